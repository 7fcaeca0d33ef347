"""OKX's candle pages faked on 127.0.0.1 for the whole-app smoke test: a fixed random walk per
instrument and bar size, served newest first in OKX's row shape, the first page from
/market/candles and older pages from /market/history-candles (rows before "after")."""
import http.server
import json
import random
import threading
import time
import urllib.parse

BAR_SECONDS = {"m": 60, "H": 3600, "D": 86400, "W": 604800, "M": 2678400}
HISTORY = 3000  # bars behind the live one, as deep as the chart's deepest ask


def bar_seconds(bar):
    """'15m' -> 900, '1H' -> 3600, '1Dutc' -> 86400; None when the bar is not one of OKX's."""
    bar = bar.removesuffix("utc")
    if len(bar) < 2 or bar[-1] not in BAR_SECONDS or not bar[:-1].isdigit():
        return None
    return int(bar[:-1]) * BAR_SECONDS[bar[-1]]


class FakeCandles:
    """Every instrument walks from `price` backwards in time, so the newest close is near it."""

    def __init__(self, price=64000.0):
        self.price = price
        self.requests = []
        self._series = {}
        self._lock = threading.Lock()
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                fake.requests.append(url.path)
                query = dict(urllib.parse.parse_qsl(url.query))
                rows = fake.rows(url.path, query)
                if rows is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                body = json.dumps({"code": "0", "msg": "", "data": rows}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def series(self, inst, step):
        """Rows oldest first: [open time ms, o, h, l, c, volume]; the last one is still open."""
        now = int(time.time()) // step * step
        key = (inst, step)
        with self._lock:
            cached = self._series.get(key)
            if cached and cached[0] == now:
                return cached[1]
            rng = random.Random(f"{inst}|{step}")
            close, bars = self.price, []
            for k in range(HISTORY + 1):
                move = rng.gauss(0, 0.004) * close
                open_ = close - move
                high = max(open_, close) * (1 + abs(rng.gauss(0, 0.0015)))
                low = min(open_, close) * (1 - abs(rng.gauss(0, 0.0015)))
                volume = 40 + rng.expovariate(1 / 60)
                bars.append([(now - k * step) * 1000, open_, high, low, close, volume])
                close = open_
            bars.reverse()
            self._series[key] = (now, bars)
            return bars

    def rows(self, path, query):
        step = bar_seconds(query.get("bar", ""))
        inst = query.get("instId", "")
        if step is None or not inst:
            return None
        limit = max(1, min(int(query.get("limit", "100") or 100), 300))
        bars = self.series(inst, step)
        if path == "/api/v5/market/candles":
            chosen = bars[-limit:]
        elif path == "/api/v5/market/history-candles":
            after = int(query.get("after", "0") or 0)
            chosen = [b for b in bars if b[0] < after][-limit:]
        else:
            return None
        live = bars[-1][0]
        out = []
        for t, o, h, l, c, v in reversed(chosen):
            # The perp rows carry the volume in coins at index 6, as OKX's swap answers do.
            out.append([str(t), f"{o:.1f}", f"{h:.1f}", f"{l:.1f}", f"{c:.1f}", f"{v * 100:.0f}", f"{v:.4f}",
                        f"{v * c:.0f}", "0" if t == live else "1"])
        return out

    def close(self):
        self.server.shutdown()
