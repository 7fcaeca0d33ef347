"""What the bot tests share: a loopback HTTP fake with scripted answers, and a bot module loaded
from the shipped project folder by its path."""
import http.server
import importlib.util
import json
import pathlib
import sys
import threading

# The shipped project folders are copied as they are: no bytecode is left in them.
sys.dont_write_bytecode = True

BUNDLED = pathlib.Path(__file__).resolve().parents[3] / "bundled-bots"


def load_bot(folder, file):
    spec = importlib.util.spec_from_file_location(folder, BUNDLED / folder / file)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class FakeHttp:
    """Answers GET and POST on 127.0.0.1 from `routes`: path -> (status, body) or a callable
    taking (method, path, body) and giving one. Unknown paths get 404. Every request is kept."""

    def __init__(self, routes=None):
        self.routes = routes if routes is not None else {}
        self.requests = []
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, method):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                fake.requests.append((method, self.path, body))
                route = fake.routes.get(self.path.split("?")[0]) or fake.routes.get(self.path)
                if callable(route):
                    route = route(method, self.path, body)
                status, payload = route if route else (404, "not found")
                if not isinstance(payload, (str, bytes)):
                    payload = json.dumps(payload)
                data = payload.encode() if isinstance(payload, str) else payload
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self.answer("GET")

            def do_POST(self):
                self.answer("POST")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def paths(self):
        return [p for _, p, _ in self.requests]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


SIGNAL_PHRASES = ("buy signal", "sell signal", "new trade", "closed trade", "stop loss", "take profit",
                  "entering", "exiting", "order filled", "position opened", "position closed",
                  "long position", "short position", "telegram", "notify", "alert:")


def is_signal_line(line):
    """The app's own test: a line holding one of these phrases becomes a signal."""
    lower = line.lower()
    return any(p in lower for p in SIGNAL_PHRASES)


class Lines:
    """Collects a bot's output lines in place of print."""

    def __init__(self):
        self.all = []

    def __call__(self, line, err=False):
        self.all.append(line)

    def signals(self):
        return [line for line in self.all if is_signal_line(line)]
