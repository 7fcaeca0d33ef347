"""Venue WebSocket streams faked on 127.0.0.1 for the whole-app tests and load runs: each
fake sends the frames its maker gives, at its rate, to every client that connected."""
import base64
import hashlib
import json
import math
import random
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


def accept_upgrade(conn):
    """Reads a client's opening handshake and answers it with the upgrade; the request's path, or
    None when the client left first (StopIteration when the request names no key)."""
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        request += chunk
    lines = request.split(b"\r\n")
    key = next(line.split(b":", 1)[1].strip() for line in lines if line.lower().startswith(b"sec-websocket-key:"))
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    parts = lines[0].split(b" ")
    return parts[1].decode() if len(parts) > 1 else "/"


def read_frame(conn):
    """A client's next frame: (opcode, unmasked payload, whether it came masked)."""
    b0, b1 = _read_exact(conn, 2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", _read_exact(conn, 2))[0]
    elif n == 127:
        n = struct.unpack("!Q", _read_exact(conn, 8))[0]
    mask = _read_exact(conn, 4) if b1 & 0x80 else None
    data = _read_exact(conn, n)
    return b0 & 0x0F, bytes(c ^ mask[i % 4] for i, c in enumerate(data)) if mask else data, mask is not None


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
            if accept_upgrade(conn) is None:
                return
            with self._lock:
                self.connections += 1
                self._clients.append(conn)
            while True:
                opcode, payload, masked = read_frame(conn)
                if not masked:
                    # A server must drop a client that sends unmasked frames; so does this fake.
                    self._send(conn, 8, struct.pack("!H", 1002))
                    return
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


# Where the load run's market starts: each coin near its price of the time, so every venue's
# quotes and books have the scale and tick size a real market's have.
LOAD_PRICES = {"BTC": 64000.0, "ETH": 3150.0, "SOL": 148.0, "ADA": 0.42, "DOGE": 0.11, "PEPE": 0.0000091,
               "BNB": 714.0, "XRP": 1.35, "TRX": 0.34, "HYPE": 80.0, "ZEC": 1130.0}


def _tick_of(price):
    """A price step of about a tenth of a basis point, a power of ten."""
    return 10.0 ** math.floor(math.log10(price * 1e-5))


def _text(value, tick):
    return f"{value:.{max(0, -round(math.log10(tick)))}f}"


class MarketWalk:
    """A seeded random walk of each coin's mid price, read by several venues' fakes from their own
    threads: every read moves the coin by a step that grows with the time since its last move, and
    each venue quotes around the mid with a small spread and a basis of its own. Books are built
    around the venue's quote with levels that come and go and sizes that change."""

    STEP = 0.00025  # standard deviation of the mid's move over one second, as a fraction

    def __init__(self, coins=LOAD_COINS, seed=35, prices=LOAD_PRICES):
        self._random = random.Random(seed)
        self._lock = threading.Lock()
        now = time.monotonic()
        self._mid = {c: prices[c] for c in coins}
        self._open = {c: prices[c] * (1 + self._random.uniform(-0.04, 0.04)) for c in coins}
        self._moved = {c: now for c in coins}
        self._basis = {}

    def quote(self, coin, venue):
        """(bid, ask, tick, 24 h change %) of the venue's book top for the coin."""
        with self._lock:
            now = time.monotonic()
            dt = max(0.0, now - self._moved[coin])
            self._moved[coin] = now
            self._mid[coin] *= math.exp(self._random.gauss(0.0, self.STEP * math.sqrt(dt)))
            basis = self._basis.setdefault((coin, venue), self._random.uniform(-0.0002, 0.0002))
            mid = self._mid[coin] * (1 + basis)
            tick = _tick_of(mid)
            half = max(1, self._random.choice((1, 1, 1, 2, 3))) * tick / 2
            bid = math.floor((mid - half) / tick) * tick
            change = (mid / self._open[coin] - 1) * 100
            return bid, bid + max(tick, round(2 * half / tick) * tick), tick, change

    def levels(self, start, step, n, base_size):
        """n (price, size) levels from start outward by step: a price level is missing now and then,
        so the book's rows come and go from one frame to the next."""
        with self._lock:
            out, price = [], start
            while len(out) < n:
                if not out or self._random.random() < 0.8:
                    out.append((price, base_size * self._random.lognormvariate(0.0, 0.8)))
                price += step
            return out

    def binance_depth(self, coin, update_id):
        bid, ask, tick, _ = self.quote(coin, "binance")
        size = 50_000 / bid
        book = {"lastUpdateId": update_id,
                "bids": [[_text(p, tick), f"{s:.8f}"] for p, s in self.levels(bid, -tick, 20, size)],
                "asks": [[_text(p, tick), f"{s:.8f}"] for p, s in self.levels(ask, tick, 20, size)]}
        return json.dumps({"stream": f"{coin.lower()}usdt@depth20@100ms", "data": book})

    def binance_ticker(self, coin):
        bid, ask, tick, change = self.quote(coin, "binance")
        last = ask if self._random.random() < 0.5 else bid
        now_ms = int(time.time() * 1000)
        data = {"e": "24hrTicker", "E": now_ms, "s": f"{coin}USDT", "P": f"{change:.3f}", "c": _text(last, tick),
                "b": _text(bid, tick), "a": _text(ask, tick), "o": _text(last / (1 + change / 100), tick),
                "v": "24321.92133000", "q": f"{24321.92133 * last:.8f}", "O": now_ms - 86_400_000, "C": now_ms}
        return json.dumps({"stream": f"{coin.lower()}usdt@ticker", "data": data})

    def coinbase_ticker(self, coin):
        bid, ask, tick, change = self.quote(coin, "coinbase")
        last = ask if self._random.random() < 0.5 else bid
        return json.dumps({"type": "ticker", "product_id": f"{coin}-USD", "price": _text(last, tick),
                           "open_24h": _text(last / (1 + change / 100), tick), "volume_24h": "12345.67891234",
                           "best_bid": _text(bid, tick), "best_ask": _text(ask, tick),
                           "time": time.strftime("%Y-%m-%dT%H:%M:%S.000000Z", time.gmtime())})

    def bitstamp_book(self, coin, levels=100):
        bid, ask, tick, _ = self.quote(coin, "bitstamp")
        step = tick * 10  # Bitstamp's coarser price steps
        bid, ask = math.floor(bid / step) * step, math.ceil(ask / step) * step
        if ask <= bid:
            ask = bid + step
        size = 20_000 / bid
        now = time.time()
        data = {"timestamp": str(int(now)), "microtimestamp": str(int(now * 1e6)),
                "bids": [[_text(p, step), f"{s:.8f}"] for p, s in self.levels(bid, -step, levels, size)],
                "asks": [[_text(p, step), f"{s:.8f}"] for p, s in self.levels(ask, step, levels, size)]}
        return json.dumps({"data": data, "channel": f"order_book_{coin.lower()}usd", "event": "data"})
