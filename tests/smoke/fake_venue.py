"""Venue WebSocket streams faked on 127.0.0.1 for the whole-app tests and load runs: each
fake sends the frames its maker gives, at its rate, to every client that connected."""
import base64
import hashlib
import json
import socket
import struct
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

# The coins the load run feeds on every venue.
LOAD_COINS = ["BTC", "ETH", "SOL", "ADA", "DOGE", "PEPE", "BNB", "XRP", "TRX", "HYPE", "ZEC"]


def per_coin(text, *pairs, coins=LOAD_COINS):
    """One copy of a BTC fixture frame per coin: each (a, b) pair replaces a with b formatted with
    the coin's lower- and upper-case names."""
    def frames(coin):
        out = text
        for a, b in pairs:
            out = out.replace(a, b.format(lower=coin.lower(), upper=coin))
        return out
    return [frames(c) for c in coins]


def _frame(opcode, payload):
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 1 << 16:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


def _read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


class FakeVenue:
    """`frames()` gives the frames of one round; a round goes out every `interval` seconds."""

    def __init__(self, frames, interval=0.1):
        self.frames = frames
        self.interval = interval
        self.sent = 0
        self.subscriptions = []
        self.connections = 0
        self._clients = []
        self._lock = threading.Lock()
        self._server = socket.create_server(("127.0.0.1", 0))
        self.port = self._server.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()
        threading.Thread(target=self._pump, daemon=True).start()

    @property
    def url(self):
        return f"ws://127.0.0.1:{self.port}/"

    def _accept(self):
        while True:
            conn, _ = self._server.accept()
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                request += chunk
            key = next(line.split(b":", 1)[1].strip() for line in request.split(b"\r\n")
                       if line.lower().startswith(b"sec-websocket-key:"))
            accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            with self._lock:
                self.connections += 1
                self._clients.append(conn)
            while True:
                b0, b1 = _read_exact(conn, 2)
                opcode, n = b0 & 0x0F, b1 & 0x7F
                if n == 126:
                    n = struct.unpack("!H", _read_exact(conn, 2))[0]
                elif n == 127:
                    n = struct.unpack("!Q", _read_exact(conn, 8))[0]
                if not b1 & 0x80:
                    # A server must drop a client that sends unmasked frames; so does this fake.
                    self._send(conn, 8, struct.pack("!H", 1002))
                    return
                mask = _read_exact(conn, 4)
                payload = bytes(c ^ mask[i % 4] for i, c in enumerate(_read_exact(conn, n)))
                if opcode == 1:
                    self.subscriptions.append(payload.decode())
                elif opcode == 9:
                    self._send(conn, 10, payload)
                elif opcode == 8:
                    self._send(conn, 8, payload[:2])
                    return
        except (OSError, ConnectionError, StopIteration):
            pass
        finally:
            with self._lock:
                if conn in self._clients:
                    self._clients.remove(conn)
            conn.close()

    def _send(self, conn, opcode, payload):
        with self._lock:
            conn.sendall(_frame(opcode, payload))

    def _pump(self):
        next_round = time.monotonic()
        while True:
            next_round += self.interval
            time.sleep(max(0.0, next_round - time.monotonic()))
            frames = [f.encode() for f in self.frames()]
            with self._lock:
                clients = list(self._clients)
            for conn in clients:
                for frame in frames:
                    try:
                        self._send(conn, 1, frame)
                        self.sent += 1
                    except OSError:
                        break


class FakeCoinbase(FakeVenue):
    """Coinbase-style BTC-USD tickers at the price the test sets."""

    def __init__(self, price, interval=0.1):
        self.price = price
        super().__init__(self._tickers, interval)

    def _tickers(self):
        return [json.dumps({"type": "ticker", "product_id": "BTC-USD", "price": str(self.price),
                            "best_bid": str(self.price - 0.01), "best_ask": str(self.price + 0.01),
                            "volume_24h": "1234.5"})]
