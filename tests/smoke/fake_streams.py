"""The live streams of the chart, order flow, liquidations and open interest, faked on 127.0.0.1
as the venues send them: OKX's public and business WebSockets (liquidation orders, candles; its
ticker and trade subscriptions are acknowledged and left quiet), Bybit's public trade stream,
OKX's open interest and funding rate, and Bybit's recent trades. The streams send only what the
test pushes; the REST answers follow what the test sets. OKX REST paths this fake does not answer
go on to the candle fake, which answers them as before."""
import json
import socket
import struct
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import http.server

from fake_candles import FakeCandles
from fake_venue import _frame, accept_upgrade, read_frame

# Straight to the loopback fake, whatever proxy the caller's environment names.
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class WsClient:
    def __init__(self, conn):
        self.conn, self.subscriptions, self.lock = conn, [], threading.Lock()

    def send(self, opcode, payload):
        with self.lock:
            self.conn.sendall(_frame(opcode, payload))

    def text(self, text):
        self.send(1, text.encode())

    def subscribed(self, needle):
        return any(needle in s for s in self.subscriptions)


class WsFake:
    """A WebSocket server whose `reply(text)` gives the answers to each text a client sends;
    `push(text, needle)` sends a frame to every client whose subscriptions mention needle."""

    def __init__(self):
        self.clients, self.connections = [], 0
        self._lock = threading.Lock()
        self._server = socket.create_server(("127.0.0.1", 0))
        self.port = self._server.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def url(self):
        return f"ws://127.0.0.1:{self.port}/"

    def reply(self, text):
        return []

    def subscribed(self, needle):
        with self._lock:
            return [c for c in self.clients if c.subscribed(needle)]

    def push(self, text, needle):
        sent = 0
        for client in self.subscribed(needle):
            try:
                client.text(text)
                sent += 1
            except OSError:
                pass
        return sent

    def _accept(self):
        while True:
            try:
                conn, _ = self._server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        client = WsClient(conn)
        try:
            if accept_upgrade(conn) is None:
                return
            with self._lock:
                self.connections += 1
                self.clients.append(client)
            while True:
                opcode, payload, masked = read_frame(conn)
                if not masked:
                    client.send(8, struct.pack("!H", 1002))
                    return
                if opcode == 1:
                    text = payload.decode(errors="replace")
                    if '"subscribe"' in text:
                        client.subscriptions.append(text)
                    for answer in self.reply(text):
                        client.text(answer)
                elif opcode == 9:
                    client.send(10, payload)
                elif opcode == 8:
                    client.send(8, payload[:2])
                    return
        except (OSError, ConnectionError, StopIteration):
            pass
        finally:
            with self._lock:
                if client in self.clients:
                    self.clients.remove(client)
            conn.close()

    def close(self):
        with self._lock:
            clients = list(self.clients)
        self._server.close()
        for c in clients:
            try:
                c.conn.close()
            except OSError:
                pass


class FakeOkxWs(WsFake):
    """OKX's public and business interfaces: "pong" to "ping", and one subscribe event per
    channel asked for, as OKX answers a subscription."""

    def reply(self, text):
        if text == "ping":
            return ["pong"]
        try:
            message = json.loads(text)
        except ValueError:
            return [json.dumps({"event": "error", "code": "60012", "msg": f"Invalid request: {text}", "connId": "a1b2"})]
        if message.get("op") != "subscribe":
            return []
        return [json.dumps({"event": "subscribe", "arg": arg, "connId": "a1b2"}) for arg in message.get("args", [])]

    def liquidation(self, inst_id, pos_side, price, size, ts_ms):
        frame = {"arg": {"channel": "liquidation-orders", "instType": "SWAP"},
                 "data": [{"details": [{"bkLoss": "0", "bkPx": price, "ccy": "", "posSide": pos_side,
                                        "side": "sell" if pos_side == "long" else "buy", "sz": size,
                                        "ts": str(ts_ms)}],
                           "instFamily": inst_id.removesuffix("-SWAP"), "instId": inst_id, "instType": "SWAP",
                           "uly": inst_id.removesuffix("-SWAP")}]}
        return self.push(json.dumps(frame), '"liquidation-orders"')

    def candle(self, inst_id, channel, row):
        frame = {"arg": {"channel": channel, "instId": inst_id}, "data": [row]}
        return self.push(json.dumps(frame), f'"channel":"{channel}","instId":"{inst_id}"')


class FakeBybitWs(WsFake):
    """Bybit's public linear stream: its answers to a subscription and to a ping."""

    def reply(self, text):
        try:
            message = json.loads(text)
        except ValueError:
            return []
        op = message.get("op")
        if op == "ping":
            return [json.dumps({"success": True, "ret_msg": "pong", "conn_id": "c0ffee", "op": "ping"})]
        if op == "subscribe":
            return [json.dumps({"success": True, "ret_msg": "", "conn_id": "c0ffee", "op": "subscribe"})]
        return []

    def trades(self, symbol, trades):
        """trades: (side "Buy"/"Sell", price text, size text, ts ms, id) of one frame."""
        now = int(time.time() * 1000)
        frame = {"topic": f"publicTrade.{symbol}", "type": "snapshot", "ts": now,
                 "data": [{"T": ts, "s": symbol, "S": side, "v": size, "p": price, "L": "PlusTick", "i": tid,
                           "BT": False} for side, price, size, ts, tid in trades]}
        return self.push(json.dumps(frame), f"publicTrade.{symbol}")


class FakeRest:
    """OKX's open interest and funding rate, and Bybit's recent trades, on one HTTP server (the
    two venues' paths do not meet). `open_interest` maps an OKX swap to (oiCcy, oiUsd, funding
    rate) texts; `bybit_trades` maps a Bybit symbol to its recent-trade rows, newest first.
    `upstream()` names where the OKX paths not answered here go. A server made with `up=False` holds
    its port but refuses connections, as a service that is down, until `open()`."""

    def __init__(self, upstream=lambda: None, up=True, candle_prices=None):
        self.upstream = upstream
        # Coins whose OKX candles walk from a price of their own, not from the candle fake's.
        self.candles = {}
        for coin, price in (candle_prices or {}).items():
            self.candles[coin] = FakeCandles(price=price)
            self.candles[coin].close()  # only its rows are used
        self.open_interest = {}
        self.bybit_trades = {}
        self.requests = []
        self._lock = threading.Lock()
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with fake._lock:
                    fake.requests.append(self.path)
                status, kind, body = fake.answer(self.path)
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler, bind_and_activate=False)
        self.server.daemon_threads = True
        self.server.server_bind()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.serving = False
        if up:
            self.open()

    def open(self):
        if not self.serving:
            self.server.server_activate()
            threading.Thread(target=self.server.serve_forever, daemon=True).start()
            self.serving = True

    def asked(self, prefix):
        with self._lock:
            return [r for r in self.requests if r.startswith(prefix)]

    def answer(self, target):
        url = urllib.parse.urlsplit(target)
        path, query = url.path, dict(urllib.parse.parse_qsl(url.query))
        if path in ("/api/v5/public/open-interest", "/api/v5/public/funding-rate"):
            return self._json(200, self.okx_answer(path, query.get("instId", "")))
        if path == "/v5/market/recent-trade":
            return self._json(200, self.bybit_answer(query))
        own = self.candles.get(query.get("instId", "").split("-")[0])
        if own and path in ("/api/v5/market/candles", "/api/v5/market/history-candles"):
            rows = own.rows(path, query)
            if rows is not None:
                return self._json(200, {"code": "0", "msg": "", "data": rows})
        if path.startswith("/api/v5/"):
            return self._forward(target)
        return 404, "text/plain", b"404 page not found"

    def okx_answer(self, path, inst):
        with self._lock:
            figures = self.open_interest.get(inst)
        if figures is None:
            return {"code": "51001", "msg": f"Instrument ID {inst} does not exist", "data": []}
        ccy, usd, funding = figures
        now = int(time.time() * 1000)
        if path.endswith("/open-interest"):
            row = {"instId": inst, "instType": "SWAP", "oi": ccy, "oiCcy": ccy, "oiUsd": usd, "ts": str(now)}
        else:
            hour = now // 3_600_000 * 3_600_000
            row = {"fundingRate": funding, "fundingTime": str(hour + 3_600_000), "instId": inst, "instType": "SWAP",
                   "method": "current_period", "nextFundingRate": "", "nextFundingTime": str(hour + 7_200_000)}
        return {"code": "0", "data": [row], "msg": ""}

    def bybit_answer(self, query):
        symbol = query.get("symbol", "")
        if query.get("category") != "linear" or not symbol:
            return {"retCode": 10001, "retMsg": "params error: symbol invalid", "result": {}, "retExtInfo": {},
                    "time": int(time.time() * 1000)}
        with self._lock:
            rows = list(self.bybit_trades.get(symbol, []))
        return {"retCode": 0, "retMsg": "OK", "result": {"category": "linear", "list": rows}, "retExtInfo": {},
                "time": int(time.time() * 1000)}

    def _json(self, status, answer):
        return status, "application/json", json.dumps(answer).encode()

    def _forward(self, target):
        base = self.upstream()
        if not base:
            return 404, "text/plain", b""
        try:
            with _DIRECT.open(base.rstrip("/") + target, timeout=10) as reply:
                return reply.status, reply.headers.get("Content-Type", "application/json"), reply.read()
        except urllib.error.HTTPError as failure:
            return failure.code, failure.headers.get("Content-Type", "text/plain"), failure.read()
        except OSError as failure:
            return 502, "text/plain", str(failure).encode()

    def close(self):
        if self.serving:
            self.server.shutdown()
        self.server.server_close()


def bybit_trade_row(exec_id, side, price, size, ts_ms, symbol="BTCUSDT"):
    """One row of Bybit's recent-trade answer."""
    return {"execId": exec_id, "symbol": symbol, "price": price, "size": size, "side": side, "time": str(ts_ms),
            "isBlockTrade": False, "isRFQTrade": False, "mP": "", "iP": "", "mIv": "", "iv": ""}
