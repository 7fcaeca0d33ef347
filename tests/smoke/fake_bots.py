"""The bots' outside services for the smoke test, on 127.0.0.1: the built-in bot's spot price
(shaped as Coinbase answers it) and the whale watcher's mempool explorer (as mempool.space
answers), whose recent list holds one whale."""
import http.server
import json
import threading

WHALE_TXID = "ab" * 32
WHALE_BTC = 125


class FakeBots:
    def __init__(self, price=64000.0):
        self.price = price
        self.hits = []
        fake = self
        whale = {"txid": WHALE_TXID, "status": {"confirmed": False},
                 "vin": [{"is_coinbase": False, "prevout": {"scriptpubkey_address": "bc1qsender", "value": 0}}],
                 "vout": [{"scriptpubkey_address": "bc1qreceiver", "value": WHALE_BTC * 100_000_000},
                          {"scriptpubkey_address": "bc1qsender", "value": 300_000_000}]}
        routes = {
            "/btc-price": lambda: {"data": {"amount": f"{fake.price:.2f}", "base": "BTC", "currency": "USD"}},
            "/api/mempool/recent": lambda: [{"txid": WHALE_TXID, "fee": 2000, "vsize": 141,
                                             "value": (WHALE_BTC + 3) * 100_000_000}],
            f"/api/tx/{WHALE_TXID}": lambda: whale,
            "/api/blocks/tip/hash": lambda: "cd" * 32,
        }

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                fake.hits.append(self.path)
                route = routes.get(self.path)
                body = route() if route else "not found"
                data = (body if isinstance(body, str) else json.dumps(body)).encode()
                self.send_response(200 if route else 404)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def asked(self, path):
        return path in self.hits


def bot_processes(bot_lab):
    """Pids of the processes working in a folder under bot_lab (the bots and their children)."""
    import os
    import pathlib

    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cwd = os.readlink(entry / "cwd")
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z" and cwd.startswith(str(bot_lab) + "/"):
            found.append(int(entry.name))
    return found
