"""Every streaming venue and service of the app faked on 127.0.0.1 for the load run, each at a
rate like the real one's and in its frame shapes, with prices that move as a market's (one
`MarketWalk` shared by all of them).

A fake answers what each connection asked for: the streams named in its URL or its subscription
messages, the pairs spelt as that venue spells them. Nothing goes out until the gate is opened
(`Gate.loud`), apart from the answers a venue gives at once (subscription acknowledgements, pongs,
the KuCoin token); the gate notes the wall time of the first frame it let out.

Rates, per coin unless said: tickers 1-2/s (Coinbase 5/s); books 5-10/s (Gate's 1 s snapshots as
subscribed, LBank's and Hyperliquid's 2/s); trades a few a second with bursts of tens; candle pushes
once a second per series; liquidations one every 10-30 s; mempool announcements ~20/s per chain,
whale stream transactions ~3/s, mempool statistics on every poll of the app's (12 s).
"""
import http.server
import json
import math
import random
import socket
import threading
import time
import urllib.parse

from fake_venue import LOAD_COINS, LOAD_PRICES, MarketWalk, _frame, _text, accept_upgrade, read_frame

# KuCoin also lists XMR.
COINS = LOAD_COINS + ["XMR"]
PRICES = dict(LOAD_PRICES, XMR=165.0)
# Coins of the order-flow trade feeds.
ORDERFLOW_COINS = ["BTC", "ETH", "SOL"]
# OKX swap contract sizes in coins, as OKX lists them.
OKX_CONTRACT = {"BTC": 0.01, "ETH": 0.1, "SOL": 1.0}


class Gate:
    """Opens every fake at once; counts what they sent and when the first frame went."""

    def __init__(self):
        self.loud = False
        self.first_frame_at = None  # wall time (s) of the first frame after the gate opened
        self._lock = threading.Lock()

    def sent_one(self):
        if self.first_frame_at is None:
            with self._lock:
                if self.first_frame_at is None:
                    self.first_frame_at = time.time()


def now_ms():
    return int(time.time() * 1000)


def iso_now():
    """Now as RFC 3339 UTC with microseconds, as Coinbase and Kraken write times."""
    us = time.time_ns() // 1000
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(us // 1_000_000)) + f".{us % 1_000_000:06d}Z"


class Market:
    """The shared walk, and what every venue's frames are built from: its quote, a book of levels that
    come and go, and trades in bursts."""

    def __init__(self, seed=35):
        self.walk = MarketWalk(coins=COINS, seed=seed, prices=PRICES)
        self.random = random.Random(seed + 1)
        self._lock = threading.Lock()

    def quote(self, coin, venue):
        return self.walk.quote(coin, venue)

    def uniform(self, a, b):
        with self._lock:
            return self.random.uniform(a, b)

    def chance(self, p):
        with self._lock:
            return self.random.random() < p

    def size(self, coin, usd):
        """A size in coins of about `usd` dollars, spread as trade and level sizes are."""
        with self._lock:
            return usd / PRICES[coin] * self.random.lognormvariate(0.0, 0.9)


class Book:
    """One coin's book on one venue's stream: `depth` levels a side at `coarse` ticks apart around
    the venue's quote. Each step keeps most levels' sizes, changes some, drops the ones the quote
    passed and fills in at the edge; `step` gives the whole book and the change since the last."""

    def __init__(self, market, coin, venue, depth, coarse=1, usd=30_000):
        self.market, self.coin, self.venue, self.depth, self.coarse, self.usd = market, coin, venue, depth, coarse, usd
        self.bids, self.asks = {}, {}  # price in steps -> size
        self.step_size = None

    def _side(self, old, start, direction, rng):
        new = {}
        k = start
        while len(new) < self.depth:
            if k in old and rng.random() < 0.85:
                new[k] = old[k]
            elif rng.random() < 0.85:
                new[k] = self.usd / PRICES[self.coin] * rng.lognormvariate(0.0, 0.8)
            k += direction
        return new

    def step(self):
        bid, ask, tick, _ = self.market.quote(self.coin, self.venue)
        step = tick * self.coarse
        if self.step_size != step:
            self.bids, self.asks, self.step_size = {}, {}, step
        top_bid = math.floor(bid / step + 1e-9)
        top_ask = max(top_bid + 1, math.ceil(ask / step - 1e-9))
        with self.market._lock:
            rng = self.market.random
            bids = self._side(self.bids, top_bid, -1, rng)
            asks = self._side(self.asks, top_ask, 1, rng)
        diff_bids = {k: v for k, v in bids.items() if self.bids.get(k) != v}
        diff_bids.update({k: 0.0 for k in self.bids if k not in bids})
        diff_asks = {k: v for k, v in asks.items() if self.asks.get(k) != v}
        diff_asks.update({k: 0.0 for k in self.asks if k not in asks})
        self.bids, self.asks = bids, asks
        return step, bids, asks, diff_bids, diff_asks


def book_rows(levels, side, step):
    """[(price text, size text)] of one side's levels ({price in steps: size}), best first; a
    removed level's size is "0"."""
    return [(_text(k * step, step), f"{v:.6f}" if v else "0") for k, v in sorted(levels.items(), reverse=side == "bids")]


class Trades:
    """Trades of one coin on one venue: a few a second, and now and then a burst of tens within half a
    second, each at the venue's quote on the taker's side."""

    def __init__(self, market, coin, venue, per_second=3.0):
        self.market, self.coin, self.venue, self.per_second = market, coin, venue, per_second
        self.burst_left = 0
        self.next_id = int(time.time() * 1000) % 10_000_000 * 100

    def round(self, seconds):
        """The trades of one round of `seconds`: [(price text, size, is_buy, id)]."""
        m = self.market
        n = 0
        with m._lock:
            rng = m.random
            expected = self.per_second * seconds
            n = int(expected) + (1 if rng.random() < expected - int(expected) else 0)
            if self.burst_left == 0 and rng.random() < 0.1 * seconds:
                self.burst_left = rng.randint(10, 40)
            if self.burst_left:
                take = min(self.burst_left, max(1, int(self.burst_left * seconds / 0.5)))
                self.burst_left -= take
                n += take
            buy_bias = rng.random()
        if not n:
            return []
        bid, ask, tick, _ = m.quote(self.coin, self.venue)
        out = []
        for _ in range(n):
            self.next_id += 1
            buy = m.chance(0.35 + 0.3 * buy_bias)
            out.append((_text(ask if buy else bid, tick), m.size(self.coin, 2_000), buy, self.next_id))
        return out


class Conn:
    """One client's stream: the path it asked for, what it subscribed to, and per-feed state."""

    def __init__(self, sock, path):
        self.sock, self.path = sock, path
        self.query = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
        self.topics = []  # what the venue's subscription reader took from the client's messages
        self.state = {}
        self.alive = True
        self._lock = threading.Lock()

    def send(self, text):
        try:
            with self._lock:
                self.sock.sendall(_frame(1, text.encode()))
            return True
        except OSError:
            self.alive = False
            return False

    def send_control(self, opcode, payload):
        try:
            with self._lock:
                self.sock.sendall(_frame(opcode, payload))
        except OSError:
            self.alive = False

    def books(self, key, make):
        if key not in self.state:
            self.state[key] = make()
        return self.state[key]


class Feed:
    """Every `interval` seconds, `make(conn, n)` gives the connection's frames for its n-th round.
    `counted`: a market frame (held back until the gate opens); else a control frame such as a
    venue's own heartbeat, sent always and not counted."""

    def __init__(self, interval, make, counted=True):
        self.interval, self.make, self.counted = interval, make, counted


class StreamFake:
    """A venue's WebSocket server: `on_text(conn, text)` reads a client message (a subscription
    adds to conn.topics) and returns the venue's answers; `on_open(conn)` gives what the venue
    says at once; `feeds` stream each connection's frames from then on."""

    def __init__(self, gate, name, feeds, on_text=None, on_open=None):
        self.gate, self.name, self.feeds = gate, name, feeds
        self.on_text, self.on_open = on_text, on_open
        self.sent = 0
        self.connections = 0
        self._lock = threading.Lock()
        self._server = socket.create_server(("127.0.0.1", 0))
        self.port = self._server.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def url(self):
        return f"ws://127.0.0.1:{self.port}"

    def _accept(self):
        while True:
            sock, _ = self._server.accept()
            threading.Thread(target=self._serve, args=(sock,), daemon=True).start()

    def _serve(self, sock):
        conn = None
        try:
            path = accept_upgrade(sock)
            if path is None:
                return
            conn = Conn(sock, path)
            with self._lock:
                self.connections += 1
            for text in (self.on_open(conn) if self.on_open else []):
                conn.send(text)
            threading.Thread(target=self._pump, args=(conn,), daemon=True).start()
            while True:
                opcode, payload, _ = read_frame(sock)
                if opcode == 1 and self.on_text:
                    for answer in self.on_text(conn, payload.decode(errors="replace")) or []:
                        conn.send(answer)
                elif opcode == 9:
                    conn.send_control(10, payload)
                elif opcode == 8:
                    conn.send_control(8, payload[:2])
                    return
        except (OSError, ConnectionError, StopIteration, IndexError):
            pass
        finally:
            if conn:
                conn.alive = False
            sock.close()

    def _pump(self, conn):
        start = time.monotonic()
        due = [start + f.interval for f in self.feeds]
        rounds = [0] * len(self.feeds)
        while conn.alive:
            t = min(due)
            time.sleep(max(0.0, t - time.monotonic()))
            now = time.monotonic()
            for i, feed in enumerate(self.feeds):
                if due[i] > now:
                    continue
                # A pump that fell behind skips the rounds it missed rather than bursting them out.
                due[i] = max(due[i] + feed.interval, now)
                if feed.counted and not self.gate.loud:
                    continue
                rounds[i] += 1
                for text in feed.make(conn, rounds[i]):
                    if not conn.send(text):
                        return
                    if feed.counted:
                        self.sent += 1
                        self.gate.sent_one()


class HttpFake:
    """An HTTP service: `routes` maps (method, path) to a function (query, body) -> (status, JSON
    value). A `counted` route answers 503 while the gate is shut: its answers are market data."""

    def __init__(self, gate, routes, counted=()):
        self.gate, self.routes, self.counted = gate, routes, set(counted)
        self.requests = []
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _answer(self, method):
                url = urllib.parse.urlsplit(self.path)
                fake.requests.append((method, url.path))
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                route = fake.routes.get((method, url.path))
                if route is None:
                    status, value = 404, {"error": "not found"}
                elif (method, url.path) in fake.counted and not fake.gate.loud:
                    status, value = 503, {"error": "not yet"}
                else:
                    status, value = route(dict(urllib.parse.parse_qsl(url.query)), body)
                out = json.dumps(value).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(out)))
                self.end_headers()
                self.wfile.write(out)

            def do_GET(self):
                self._answer("GET")

            def do_POST(self):
                self._answer("POST")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"


def parse(text):
    try:
        return json.loads(text)
    except ValueError:
        return None


def known(coin):
    return coin if coin in PRICES else None


# ---- the venues of the price feeds ----

def binance(gate, market, venue):
    """Binance and Binance US: the combined streams named in the URL, each pair's 24 h ticker once a
    second and its 20-level book ten times a second."""
    quote_len = 4 if venue == "binance" else 3

    def streams(conn):
        if "streams" not in conn.state:
            names = (conn.query.get("streams") or [""])[0].split("/")
            conn.state["streams"] = [(s, known(s.split("@")[0][:-quote_len].upper())) for s in names if "@" in s]
        return conn.state["streams"]

    def depth(conn, n):
        out = []
        for stream, coin in streams(conn):
            if not coin or "@depth" not in stream:
                continue
            book = conn.books(stream, lambda c=coin: Book(market, c, venue, 20, usd=50_000))
            step, bids, asks, _, _ = book.step()
            data = {"lastUpdateId": n, "bids": book_rows(bids, "bids", step), "asks": book_rows(asks, "asks", step)}
            out.append(json.dumps({"stream": stream, "data": data}))
        return out

    def ticker(conn, n):
        out = []
        for stream, coin in streams(conn):
            if not coin or "@ticker" not in stream:
                continue
            bid, ask, tick, change = market.quote(coin, venue)
            last = ask if market.chance(0.5) else bid
            t = now_ms()
            pair = stream.split("@")[0].upper()
            data = {"e": "24hrTicker", "E": t, "s": pair, "p": _text(last * change / 100, tick), "P": f"{change:.3f}",
                    "w": _text(last, tick), "c": _text(last, tick), "Q": "0.01", "b": _text(bid, tick), "B": "1.5",
                    "a": _text(ask, tick), "A": "2.1", "o": _text(last / (1 + change / 100), tick),
                    "h": _text(last * 1.02, tick), "l": _text(last * 0.97, tick), "v": "24321.92133000",
                    "q": f"{24321.92133 * last:.8f}", "O": t - 86_400_000, "C": t, "F": 1, "L": 2, "n": 1}
            out.append(json.dumps({"stream": stream, "data": data}))
        return out

    return StreamFake(gate, venue, [Feed(0.1, depth), Feed(1.0, ticker)])


def coinbase(gate, market):
    """Coinbase's feed: tickers five times a second for the price feed's subscription, matches for the
    order-flow feed's, each connection only what it subscribed to."""

    def on_text(conn, text):
        sub = parse(text)
        if not isinstance(sub, dict) or sub.get("type") != "subscribe":
            return []
        products = [p for p in sub.get("product_ids") or [] if isinstance(p, str)]
        channels = [c if isinstance(c, str) else c.get("name") for c in sub.get("channels") or []]
        for channel in channels:
            conn.topics += [(channel, p, known(p.split("-")[0])) for p in products]
        return [json.dumps({"type": "subscriptions", "channels": [{"name": c, "product_ids": products} for c in channels]})]

    def tickers(conn, n):
        out = []
        for channel, product, coin in conn.topics:
            if channel != "ticker" or not coin:
                continue
            bid, ask, tick, change = market.quote(coin, "coinbase")
            last = ask if market.chance(0.5) else bid
            out.append(json.dumps({"type": "ticker", "sequence": n, "product_id": product, "price": _text(last, tick),
                                   "open_24h": _text(last / (1 + change / 100), tick), "volume_24h": "12345.67891234",
                                   "low_24h": _text(last * 0.97, tick), "high_24h": _text(last * 1.02, tick),
                                   "best_bid": _text(bid, tick), "best_ask": _text(ask, tick),
                                   "side": "buy" if last == ask else "sell", "time": iso_now(), "trade_id": n,
                                   "last_size": f"{market.size(coin, 1500):.8f}"}))
        return out

    def matches(conn, n):
        out = []
        for channel, product, coin in conn.topics:
            if channel != "matches" or not coin:
                continue
            trades = conn.books(("trades", product), lambda c=coin: Trades(market, c, "coinbase", 4.0))
            for price, size, buy, tid in trades.round(0.1):
                # Coinbase names the maker's side.
                out.append(json.dumps({"type": "match", "trade_id": tid, "maker_order_id": "m", "taker_order_id": "t",
                                       "side": "sell" if buy else "buy", "size": f"{size:.8f}", "price": price,
                                       "product_id": product, "sequence": tid, "time": iso_now()}))
        return out

    return StreamFake(gate, "coinbase", [Feed(0.2, tickers), Feed(0.1, matches)], on_text=on_text)


def bitstamp(gate, market):
    """Bitstamp: each subscribed pair's 100-level book five times a second, and its live trades."""

    def on_text(conn, text):
        sub = parse(text)
        if isinstance(sub, dict) and sub.get("event") == "bts:subscribe":
            channel = (sub.get("data") or {}).get("channel", "")
            for prefix in ("order_book_", "live_trades_"):
                if channel.startswith(prefix):
                    conn.topics.append((prefix, channel, known(channel[len(prefix):-3].upper())))
            return [json.dumps({"event": "bts:subscription_succeeded", "channel": channel, "data": {}})]
        return []

    def books(conn, n):
        out = []
        for prefix, channel, coin in conn.topics:
            if prefix != "order_book_" or not coin:
                continue
            book = conn.books(channel, lambda c=coin: Book(market, c, "bitstamp", 100, coarse=10, usd=20_000))
            step, bids, asks, _, _ = book.step()
            t = time.time()
            data = {"timestamp": str(int(t)), "microtimestamp": str(int(t * 1e6)),
                    "bids": book_rows(bids, "bids", step), "asks": book_rows(asks, "asks", step)}
            out.append(json.dumps({"data": data, "channel": channel, "event": "data"}))
        return out

    def trades(conn, n):
        out = []
        for prefix, channel, coin in conn.topics:
            if prefix != "live_trades_" or not coin:
                continue
            for price, size, buy, tid in conn.books(channel, lambda c=coin: Trades(market, c, "bitstamp", 1.0)).round(0.2):
                t = time.time()
                out.append(json.dumps({"data": {"id": tid, "timestamp": str(int(t)), "amount": round(size, 8),
                                                "amount_str": f"{size:.8f}", "price": float(price), "price_str": price,
                                                "type": 0 if buy else 1, "microtimestamp": str(int(t * 1e6)),
                                                "buy_order_id": tid * 2, "sell_order_id": tid * 2 + 1},
                                       "channel": channel, "event": "trade"}))
        return out

    return StreamFake(gate, "bitstamp", [Feed(0.2, books), Feed(0.2, trades)], on_text=on_text)


def kraken(gate, market):
    """Kraken's v2 feed: tickers twice a second; a 25-level book snapshot, then its updates five times
    a second."""

    def on_text(conn, text):
        sub = parse(text)
        if isinstance(sub, dict) and sub.get("method") == "subscribe":
            params = sub.get("params") or {}
            for pair in params.get("symbol") or []:
                conn.topics.append((params.get("channel"), pair, known(pair.split("/")[0])))
            return [json.dumps({"method": "subscribe", "result": {"channel": params.get("channel")}, "success": True,
                                "time_in": iso_now(), "time_out": iso_now()})]
        if isinstance(sub, dict) and sub.get("method") == "ping":
            return [json.dumps({"method": "pong", "time_in": iso_now(), "time_out": iso_now()})]
        return []

    def levels(rows):
        return [{"price": float(p), "qty": float(q)} for p, q in rows]

    def books(conn, n):
        out = []
        for channel, pair, coin in conn.topics:
            if channel != "book" or not coin:
                continue
            first = pair not in conn.state
            book = conn.books(pair, lambda c=coin: Book(market, c, "kraken", 25))
            step, bids, asks, db, da = book.step()
            if first:
                entry = {"symbol": pair, "bids": levels(book_rows(bids, "bids", step)),
                         "asks": levels(book_rows(asks, "asks", step)), "checksum": 0}
            else:
                entry = {"symbol": pair, "bids": levels(book_rows(db, "bids", step)),
                         "asks": levels(book_rows(da, "asks", step)), "checksum": 0, "timestamp": iso_now()}
            out.append(json.dumps({"channel": "book", "type": "snapshot" if first else "update", "data": [entry]}))
        return out

    def tickers(conn, n):
        out = []
        for channel, pair, coin in conn.topics:
            if channel != "ticker" or not coin:
                continue
            bid, ask, tick, change = market.quote(coin, "kraken")
            last = ask if market.chance(0.5) else bid
            out.append(json.dumps({"channel": "ticker", "type": "update", "data": [
                {"symbol": pair, "bid": bid, "bid_qty": 1.2, "ask": ask, "ask_qty": 0.8, "last": last,
                 "volume": 1234.5, "vwap": last, "low": last * 0.97, "high": last * 1.02,
                 "change": last * change / 100, "change_pct": round(change, 2)}]}))
        return out

    return StreamFake(gate, "kraken", [Feed(0.2, books), Feed(0.5, tickers)], on_text=on_text)


def okx(gate, market):
    """OKX's public feed, one fake for all who use it: spot tickers twice a second for the price feed,
    spot and swap trades for the price feed and the order-flow feed, liquidation orders every 10-30 s
    for the liquidation stream; each connection only what it subscribed to. "ping" gets "pong"."""

    def on_text(conn, text):
        if text == "ping":
            return ["pong"]
        sub = parse(text)
        if not isinstance(sub, dict) or sub.get("op") != "subscribe":
            return []
        out = []
        for arg in sub.get("args") or []:
            inst = arg.get("instId", "")
            conn.topics.append((arg.get("channel"), inst, known(inst.split("-")[0]) if inst else None))
            out.append(json.dumps({"event": "subscribe", "arg": arg, "connId": "a1b2c3"}))
        return out

    def tickers(conn, n):
        out = []
        for channel, inst, coin in conn.topics:
            if channel != "tickers" or not coin:
                continue
            bid, ask, tick, change = market.quote(coin, "okx")
            last = ask if market.chance(0.5) else bid
            t = str(now_ms())
            out.append(json.dumps({"arg": {"channel": "tickers", "instId": inst}, "data": [
                {"instType": "SPOT", "instId": inst, "last": _text(last, tick), "lastSz": "0.01",
                 "askPx": _text(ask, tick), "askSz": "1.2", "bidPx": _text(bid, tick), "bidSz": "0.8",
                 "open24h": _text(last / (1 + change / 100), tick), "high24h": _text(last * 1.02, tick),
                 "low24h": _text(last * 0.97, tick), "volCcy24h": f"{9876.5 * last:.2f}", "vol24h": "9876.5",
                 "ts": t, "sodUtc0": _text(last, tick), "sodUtc8": _text(last, tick)}]}))
        return out

    def trades(conn, n):
        out = []
        for channel, inst, coin in conn.topics:
            if channel != "trades" or not coin:
                continue
            swap = inst.endswith("-SWAP")
            rows = conn.books(("trades", inst), lambda c=coin, s=swap: Trades(market, c, "okx-swap" if s else "okx",
                                                                             5.0 if s else 3.0)).round(0.1)
            if not rows:
                continue
            data = []
            for price, size, buy, tid in rows:
                sz = max(1, round(size / OKX_CONTRACT.get(coin, 1.0))) if swap else round(size, 6)
                data.append({"instId": inst, "tradeId": str(tid), "px": price, "sz": str(sz),
                             "side": "buy" if buy else "sell", "ts": str(now_ms()), "count": "1"})
            out.append(json.dumps({"arg": {"channel": "trades", "instId": inst}, "data": data}))
        return out

    def liquidations(conn, n):
        out = []
        for channel, _, _ in conn.topics:
            if channel != "liquidation-orders":
                continue
            due = conn.state.setdefault("liquidation_due", time.monotonic() + market.uniform(3, 15))
            if time.monotonic() < due:
                continue
            conn.state["liquidation_due"] = time.monotonic() + market.uniform(10, 30)
            coin = LOAD_COINS[int(market.uniform(0, len(LOAD_COINS))) % len(LOAD_COINS)]
            bid, ask, tick, _ = market.quote(coin, "okx-swap")
            long = market.chance(0.5)
            details = [{"bkLoss": "0", "bkPx": _text(bid if long else ask, tick), "ccy": "", "posSide":
                        "long" if long else "short", "side": "sell" if long else "buy",
                        "sz": str(max(1, int(market.size(coin, 40_000) / OKX_CONTRACT.get(coin, 1.0)))),
                        "ts": str(now_ms())} for _ in range(1 + int(market.uniform(0, 3)))]
            out.append(json.dumps({"arg": {"channel": "liquidation-orders", "instType": "SWAP"}, "data": [
                {"details": details, "instFamily": f"{coin}-USDT", "instId": f"{coin}-USDT-SWAP", "instType": "SWAP",
                 "uly": f"{coin}-USDT"}]}))
        return out

    return StreamFake(gate, "okx", [Feed(0.5, tickers), Feed(0.1, trades), Feed(1.0, liquidations)], on_text=on_text)


def okx_candles(gate, market):
    """OKX's business feed: every subscribed candle series pushed once a second, its bar still open, the
    closed bar once more (confirmed) when the next one starts."""
    seconds = {"m": 60, "H": 3600, "D": 86400, "W": 604800, "M": 2678400}

    def on_text(conn, text):
        if text == "ping":
            return ["pong"]
        sub = parse(text)
        if not isinstance(sub, dict) or sub.get("op") != "subscribe":
            return []
        out = []
        for arg in sub.get("args") or []:
            bar = arg.get("channel", "").removeprefix("candle")
            inst = arg.get("instId", "")
            if bar[:-1].isdigit() and bar[-1:] in seconds and known(inst.split("-")[0]):
                conn.topics.append((arg["channel"], inst, inst.split("-")[0], int(bar[:-1]) * seconds[bar[-1]]))
            out.append(json.dumps({"event": "subscribe", "arg": arg, "connId": "d4e5f6"}))
        return out

    def pushes(conn, n):
        out = []
        now = time.time()
        for channel, inst, coin, step in conn.topics:
            bid, ask, tick, _ = market.quote(coin, "okx")
            price = (bid + ask) / 2
            start = int(now) // step * step
            bar = conn.state.get((channel, inst))
            rows = []
            if bar and bar["start"] != start:
                rows.append((bar, "1"))
                bar = None
            if not bar:
                bar = {"start": start, "o": price, "h": price, "l": price, "c": price, "v": 0.0}
                conn.state[(channel, inst)] = bar
            bar["h"], bar["l"], bar["c"] = max(bar["h"], price), min(bar["l"], price), price
            bar["v"] += market.size(coin, 5_000)
            rows.append((bar, "0"))
            for b, confirm in rows:
                out.append(json.dumps({"arg": {"channel": channel, "instId": inst}, "data": [[
                    str(b["start"] * 1000), _text(b["o"], tick), _text(b["h"], tick), _text(b["l"], tick),
                    _text(b["c"], tick), f"{b['v']:.6f}", f"{b['v'] * price:.2f}", f"{b['v'] * price:.2f}", confirm]]}))
        return out

    return StreamFake(gate, "okx_candles", [Feed(1.0, pushes)], on_text=on_text)


def gate_io(gate, market):
    """Gate: tickers twice a second, trades, and each pair's 100-level book as the 1 s snapshots it
    subscribed to; its spot.ping gets a spot.pong."""

    def on_text(conn, text):
        sub = parse(text)
        if not isinstance(sub, dict):
            return []
        channel, t = sub.get("channel"), int(time.time())
        if channel == "spot.ping":
            return [json.dumps({"time": t, "time_ms": now_ms(), "channel": "spot.pong", "event": "", "result": None})]
        if sub.get("event") != "subscribe":
            return []
        payload = sub.get("payload") or []
        pairs = payload[:1] if channel == "spot.order_book" else payload
        conn.topics += [(channel, p, known(p.split("_")[0])) for p in pairs]
        return [json.dumps({"time": t, "time_ms": now_ms(), "id": sub.get("id"), "channel": channel,
                            "event": "subscribe", "result": {"status": "success"}})]

    def frame(channel, result):
        return json.dumps({"time": int(time.time()), "time_ms": now_ms(), "channel": channel, "event": "update",
                           "result": result})

    def tickers(conn, n):
        out = []
        for channel, pair, coin in conn.topics:
            if channel != "spot.tickers" or not coin:
                continue
            bid, ask, tick, change = market.quote(coin, "gate")
            last = ask if market.chance(0.5) else bid
            out.append(frame(channel, {"currency_pair": pair, "last": _text(last, tick), "lowest_ask": _text(ask, tick),
                                       "highest_bid": _text(bid, tick), "change_percentage": f"{change:.2f}",
                                       "base_volume": "1234.5", "quote_volume": f"{1234.5 * last:.2f}",
                                       "high_24h": _text(last * 1.02, tick), "low_24h": _text(last * 0.97, tick)}))
        return out

    def trades(conn, n):
        out = []
        for channel, pair, coin in conn.topics:
            if channel != "spot.trades" or not coin:
                continue
            for price, size, buy, tid in conn.books(("trades", pair), lambda c=coin: Trades(market, c, "gate", 2.0)).round(0.1):
                out.append(frame(channel, {"id": tid, "create_time": int(time.time()), "create_time_ms": str(now_ms()),
                                           "side": "buy" if buy else "sell", "currency_pair": pair,
                                           "amount": f"{size:.6f}", "price": price, "range": f"{tid}-{tid}"}))
        return out

    def books(conn, n):
        out = []
        for channel, pair, coin in conn.topics:
            if channel != "spot.order_book" or not coin:
                continue
            book = conn.books(pair, lambda c=coin: Book(market, c, "gate", 100))
            step, bids, asks, _, _ = book.step()
            out.append(frame(channel, {"t": now_ms(), "lastUpdateId": n, "s": pair,
                                       "bids": book_rows(bids, "bids", step), "asks": book_rows(asks, "asks", step)}))
        return out

    return StreamFake(gate, "gate", [Feed(0.5, tickers), Feed(0.1, trades), Feed(1.0, books)], on_text=on_text)


def bitget(gate, market):
    """Bitget: tickers twice a second, the 15-level book snapshot five times a second, trades."""

    def on_text(conn, text):
        if text == "ping":
            return ["pong"]
        sub = parse(text)
        if not isinstance(sub, dict) or sub.get("op") != "subscribe":
            return []
        out = []
        for arg in sub.get("args") or []:
            inst = arg.get("instId", "")
            conn.topics.append((arg.get("channel"), inst, known(inst[:-4]) if inst.endswith("USDT") else None))
            out.append(json.dumps({"event": "subscribe", "arg": arg}))
        return out

    def frame(channel, inst, data, action="snapshot"):
        return json.dumps({"action": action, "arg": {"instType": "SPOT", "channel": channel, "instId": inst},
                           "data": data, "ts": now_ms()})

    def tickers(conn, n):
        out = []
        for channel, inst, coin in conn.topics:
            if channel != "ticker" or not coin:
                continue
            bid, ask, tick, change = market.quote(coin, "bitget")
            last = ask if market.chance(0.5) else bid
            out.append(frame(channel, inst, [{"instId": inst, "lastPr": _text(last, tick), "open24h":
                                              _text(last / (1 + change / 100), tick), "high24h": _text(last * 1.02, tick),
                                              "low24h": _text(last * 0.97, tick), "change24h": f"{change / 100:.5f}",
                                              "bidPr": _text(bid, tick), "askPr": _text(ask, tick), "bidSz": "0.5",
                                              "askSz": "0.7", "baseVolume": "1234.5",
                                              "quoteVolume": f"{1234.5 * last:.2f}", "ts": str(now_ms())}]))
        return out

    def books(conn, n):
        out = []
        for channel, inst, coin in conn.topics:
            if channel != "books15" or not coin:
                continue
            step, bids, asks, _, _ = conn.books(inst, lambda c=coin: Book(market, c, "bitget", 15)).step()
            out.append(frame(channel, inst, [{"bids": book_rows(bids, "bids", step), "asks": book_rows(asks, "asks", step),
                                              "checksum": 0, "seq": n, "ts": str(now_ms())}]))
        return out

    def trades(conn, n):
        out = []
        for channel, inst, coin in conn.topics:
            if channel != "trade" or not coin:
                continue
            rows = conn.books(("trades", inst), lambda c=coin: Trades(market, c, "bitget", 2.0)).round(0.1)
            if rows:
                out.append(frame(channel, inst, [{"ts": str(now_ms()), "price": p, "size": f"{s:.6f}",
                                                  "side": "buy" if b else "sell", "tradeId": str(t)}
                                                 for p, s, b, t in rows], action="update"))
        return out

    return StreamFake(gate, "bitget", [Feed(0.5, tickers), Feed(0.2, books), Feed(0.1, trades)], on_text=on_text)


def hyperliquid(gate, market):
    """Hyperliquid, one fake for the price feed and the order-flow feed: each subscribed coin's
    20-level book twice a second, trades; {"method":"ping"} gets {"channel":"pong"}."""

    def on_text(conn, text):
        sub = parse(text)
        if not isinstance(sub, dict):
            return []
        if sub.get("method") == "ping":
            return [json.dumps({"channel": "pong"})]
        if sub.get("method") != "subscribe":
            return []
        what = sub.get("subscription") or {}
        conn.topics.append((what.get("type"), what.get("coin"), known(what.get("coin"))))
        return [json.dumps({"channel": "subscriptionResponse", "data": {"method": "subscribe", "subscription": what}})]

    def books(conn, n):
        out = []
        for kind, name, coin in conn.topics:
            if kind != "l2Book" or not coin:
                continue
            step, bids, asks, _, _ = conn.books(name, lambda c=coin: Book(market, c, "hyperliquid", 20, coarse=10)).step()
            side = lambda levels, which: [{"px": p, "sz": q, "n": 1 + len(p) % 5}  # noqa: E731
                                          for p, q in book_rows(levels, which, step)]
            out.append(json.dumps({"channel": "l2Book", "data": {"coin": name, "time": now_ms(),
                                                                 "levels": [side(bids, "bids"), side(asks, "asks")]}}))
        return out

    def trades(conn, n):
        out = []
        for kind, name, coin in conn.topics:
            if kind != "trades" or not coin:
                continue
            rows = conn.books(("trades", name), lambda c=coin: Trades(market, c, "hyperliquid", 4.0)).round(0.1)
            if rows:
                out.append(json.dumps({"channel": "trades", "data": [
                    {"coin": name, "side": "B" if b else "A", "px": p, "sz": f"{s:.5f}", "time": now_ms(),
                     "hash": f"0x{t:064x}", "tid": t, "users": ["0x1", "0x2"]} for p, s, b, t in rows]}))
        return out

    return StreamFake(gate, "hyperliquid", [Feed(0.5, books), Feed(0.1, trades)], on_text=on_text)


def weex(gate, market):
    """WEEX: tickers twice a second; a 50-level depth snapshot, then its changes five times a second.
    It pings now and then and expects a PONG."""

    def on_text(conn, text):
        sub = parse(text)
        if isinstance(sub, dict) and sub.get("method") == "SUBSCRIBE":
            for param in sub.get("params") or []:
                symbol, _, kind = param.partition("@")
                conn.topics.append((kind, symbol, known(symbol[:-4]) if symbol.endswith("USDT") else None))
            return [json.dumps({"id": sub.get("id"), "result": None})]
        return []

    def tickers(conn, n):
        out = []
        for kind, symbol, coin in conn.topics:
            if kind != "ticker" or not coin:
                continue
            bid, ask, tick, change = market.quote(coin, "weex")
            last = ask if market.chance(0.5) else bid
            out.append(json.dumps({"e": "ticker", "E": now_ms(), "s": symbol, "c": _text(last, tick), "b": _text(bid, tick),
                                   "a": _text(ask, tick), "P": f"{change:.2f}", "v": "1234.5",
                                   "o": _text(last / (1 + change / 100), tick), "h": _text(last * 1.02, tick),
                                   "l": _text(last * 0.97, tick)}))
        return out

    def depth(conn, n):
        out = []
        for kind, symbol, coin in conn.topics:
            if not kind.startswith("depth") or not coin:
                continue
            first = symbol not in conn.state
            step, bids, asks, db, da = conn.books(symbol, lambda c=coin: Book(market, c, "weex", 50)).step()
            b, a = (bids, asks) if first else (db, da)
            out.append(json.dumps({"e": "depthSnapshot" if first else "depth", "E": now_ms(), "s": symbol, "U": n, "u": n,
                                   "b": book_rows(b, "bids", step), "a": book_rows(a, "asks", step)}))
        return out

    def pings(conn, n):
        return [json.dumps({"event": "ping", "id": str(n)})]

    return StreamFake(gate, "weex", [Feed(0.5, tickers), Feed(0.2, depth), Feed(20.0, pings, counted=False)],
                      on_text=on_text)


def kucoin(gate, market):
    """KuCoin: the token service (REST) names the stream fake; the stream says welcome, then gives
    tickers twice a second, the 50-level book snapshot five times a second and matches."""

    def on_open(conn):
        return [json.dumps({"id": (conn.query.get("connectId") or ["x"])[0], "type": "welcome"})]

    def on_text(conn, text):
        sub = parse(text)
        if not isinstance(sub, dict):
            return []
        if sub.get("type") == "ping":
            return [json.dumps({"id": sub.get("id"), "type": "pong", "timestamp": int(time.time() * 1e6)})]
        if sub.get("type") != "subscribe":
            return []
        prefix, _, pairs = (sub.get("topic") or "").partition(":")
        conn.topics += [(prefix, p, known(p.split("-")[0])) for p in pairs.split(",") if p]
        return [json.dumps({"id": sub.get("id"), "type": "ack"})] if sub.get("response") else []

    def message(topic, subject, data):
        return json.dumps({"type": "message", "topic": topic, "subject": subject, "data": data})

    def tickers(conn, n):
        out = []
        for prefix, pair, coin in conn.topics:
            if prefix != "/market/ticker" or not coin:
                continue
            bid, ask, tick, _ = market.quote(coin, "kucoin")
            last = ask if market.chance(0.5) else bid
            out.append(message(f"{prefix}:{pair}", "trade.ticker", {
                "bestAsk": _text(ask, tick), "bestAskSize": "1.24", "bestBid": _text(bid, tick), "bestBidSize": "0.52",
                "price": _text(last, tick), "sequence": str(n), "size": "0.0001", "time": now_ms()}))
        return out

    def books(conn, n):
        out = []
        for prefix, pair, coin in conn.topics:
            if prefix != "/spotMarket/level2Depth50" or not coin:
                continue
            step, bids, asks, _, _ = conn.books(pair, lambda c=coin: Book(market, c, "kucoin", 50)).step()
            out.append(message(f"{prefix}:{pair}", "level2", {"asks": book_rows(asks, "asks", step),
                                                            "bids": book_rows(bids, "bids", step), "timestamp": now_ms()}))
        return out

    def matches(conn, n):
        out = []
        for prefix, pair, coin in conn.topics:
            if prefix != "/market/match" or not coin:
                continue
            for p, s, b, t in conn.books(("trades", pair), lambda c=coin: Trades(market, c, "kucoin", 2.0)).round(0.1):
                out.append(message(f"{prefix}:{pair}", "trade.l3match", {
                    "makerOrderId": "m", "price": p, "sequence": str(t), "side": "buy" if b else "sell",
                    "size": f"{s:.6f}", "symbol": pair, "takerOrderId": "t", "time": str(time.time_ns()),
                    "tradeId": str(t), "type": "match"}))
        return out

    stream = StreamFake(gate, "kucoin", [Feed(0.5, tickers), Feed(0.2, books), Feed(0.1, matches)],
                        on_text=on_text, on_open=on_open)

    def bullet(query, body):
        return 200, {"code": "200000", "data": {"token": "load-run-token", "instanceServers": [
            {"endpoint": stream.url + "/endpoint", "encrypt": False, "protocol": "websocket", "pingInterval": 18000,
             "pingTimeout": 10000}]}}

    rest = HttpFake(gate, {("POST", "/api/v1/bullet-public"): bullet})
    return stream, rest


def crypto_com(gate, market):
    """Crypto.com: tickers twice a second; a 50-level book snapshot, then its updates ten times a
    second; a heartbeat every 30 s that the client must answer."""

    def on_text(conn, text):
        sub = parse(text)
        if isinstance(sub, dict) and sub.get("method") == "subscribe":
            for channel in (sub.get("params") or {}).get("channels") or []:
                parts = channel.split(".")
                if len(parts) >= 2:
                    conn.topics.append((parts[0], parts[1], known(parts[1].split("_")[0])))
        return []

    def result(channel, subscription, instrument, data, **extra):
        return json.dumps({"id": -1, "method": "subscribe", "code": 0, "result": dict(
            {"instrument_name": instrument, "subscription": subscription, "channel": channel, "data": data}, **extra)})

    def tickers(conn, n):
        out = []
        for kind, inst, coin in conn.topics:
            if kind != "ticker" or not coin:
                continue
            bid, ask, tick, change = market.quote(coin, "crypto_com")
            last = ask if market.chance(0.5) else bid
            out.append(result("ticker", f"ticker.{inst}", inst, [
                {"i": inst, "a": _text(last, tick), "b": _text(bid, tick), "k": _text(ask, tick),
                 "c": f"{change / 100:.4f}", "v": "1234.5", "vv": f"{1234.5 * last:.2f}",
                 "h": _text(last * 1.02, tick), "l": _text(last * 0.97, tick), "t": now_ms()}]))
        return out

    def books(conn, n):
        out = []
        for kind, inst, coin in conn.topics:
            if kind != "book" or not coin:
                continue
            first = inst not in conn.state
            step, bids, asks, db, da = conn.books(inst, lambda c=coin: Book(market, c, "crypto_com", 50)).step()
            rows = lambda levels, which: [[p, q, "1"] for p, q in book_rows(levels, which, step)]  # noqa: E731
            t = now_ms()
            if first:
                out.append(result("book", f"book.{inst}.50", inst, [
                    {"bids": rows(bids, "bids"), "asks": rows(asks, "asks"), "t": t, "tt": t, "u": n}], depth=50))
            else:
                out.append(result("book.update", f"book.{inst}.50", inst, [
                    {"update": {"bids": rows(db, "bids"), "asks": rows(da, "asks")}, "t": t, "tt": t, "u": n,
                     "pu": n - 1}], depth=50))
        return out

    def heartbeat(conn, n):
        return [json.dumps({"id": now_ms(), "method": "public/heartbeat", "code": 0})]

    return StreamFake(gate, "crypto_com", [Feed(0.5, tickers), Feed(0.1, books), Feed(30.0, heartbeat, counted=False)],
                      on_text=on_text)


def lbank(gate, market):
    """LBank: each pair's tick once a second and its 100-level depth twice a second; it pings now and
    then and expects the pong."""

    def on_text(conn, text):
        sub = parse(text)
        if isinstance(sub, dict) and sub.get("action") == "subscribe":
            pair = sub.get("pair", "")
            conn.topics.append((sub.get("subscribe"), pair, known(pair.split("_")[0].upper())))
        return []

    def ts():
        return iso_now()[:-4]  # milliseconds, no zone

    def ticks(conn, n):
        out = []
        for kind, pair, coin in conn.topics:
            if kind != "tick" or not coin:
                continue
            bid, ask, tick, change = market.quote(coin, "lbank")
            last = ask if market.chance(0.5) else bid
            out.append(json.dumps({"tick": {"to_cny": 7.2, "high": last * 1.02, "vol": 1234.5, "low": last * 0.97,
                                            "change": round(change, 2), "usd": last, "to_usd": 1, "dir": "buy",
                                            "turnover": 1234.5 * last, "latest": float(_text(last, tick)), "cny": last * 7.2},
                                   "type": "tick", "pair": pair, "SERVER": "V2", "TS": ts()}))
        return out

    def depth(conn, n):
        out = []
        for kind, pair, coin in conn.topics:
            if kind != "depth" or not coin:
                continue
            step, bids, asks, _, _ = conn.books(pair, lambda c=coin: Book(market, c, "lbank", 100)).step()
            out.append(json.dumps({"depth": {"asks": book_rows(asks, "asks", step), "bids": book_rows(bids, "bids", step)},
                                   "count": 100, "type": "depth", "pair": pair, "SERVER": "V2", "TS": ts()}))
        return out

    def pings(conn, n):
        return [json.dumps({"action": "ping", "ping": f"load-{n}"})]

    return StreamFake(gate, "lbank", [Feed(1.0, ticks), Feed(0.5, depth), Feed(30.0, pings, counted=False)],
                      on_text=on_text)


def gemini(gate, market):
    """Gemini's market data, one connection a pair (the pair in the path): the initial book of 50 levels
    a side, then its changes five times a second with the trades between them."""

    def pair_of(conn):
        return urllib.parse.urlsplit(conn.path).path.rstrip("/").split("/")[-1]

    def updates(conn, n):
        pair = pair_of(conn)
        coin = known(pair[:-3])
        if not coin:
            return []
        first = "book" not in conn.state
        step, bids, asks, db, da = conn.books("book", lambda: Book(market, coin, "gemini", 50)).step()
        b, a = (bids, asks) if first else (db, da)
        events = [{"type": "change", "side": "bid", "price": p, "remaining": q, "delta": q,
                   "reason": "initial" if first else "place"} for p, q in book_rows(b, "bids", step)]
        events += [{"type": "change", "side": "ask", "price": p, "remaining": q, "delta": q,
                    "reason": "initial" if first else "place"} for p, q in book_rows(a, "asks", step)]
        if not first:
            for p, s, buy, t in conn.books("trades", lambda: Trades(market, coin, "gemini", 1.5)).round(0.2):
                events.insert(0, {"type": "trade", "tid": t, "price": p, "amount": f"{s:.6f}",
                                  "makerSide": "ask" if buy else "bid"})
        t = now_ms()
        frame = {"type": "update", "eventId": t * 10 + n, "socket_sequence": n - 1, "events": events}
        if not first:
            frame.update({"timestamp": t // 1000, "timestampms": t})
        return [json.dumps(frame)]

    return StreamFake(gate, "gemini", [Feed(0.2, updates)])


# ---- order flow's own trade feeds ----

def bybit(gate, market):
    """Bybit's linear trades for the order-flow feed; {"op":"ping"} gets its pong."""

    def on_text(conn, text):
        sub = parse(text)
        if not isinstance(sub, dict):
            return []
        if sub.get("op") == "ping":
            return [json.dumps({"success": True, "ret_msg": "pong", "conn_id": "load", "op": "ping"})]
        if sub.get("op") == "subscribe":
            for topic in sub.get("args") or []:
                symbol = topic.removeprefix("publicTrade.")
                conn.topics.append((topic, symbol, known(symbol[:-4])))
            return [json.dumps({"success": True, "ret_msg": "", "conn_id": "load", "req_id": "", "op": "subscribe"})]
        return []

    def trades(conn, n):
        out = []
        for topic, symbol, coin in conn.topics:
            if not coin:
                continue
            rows = conn.books(topic, lambda c=coin: Trades(market, c, "bybit", 5.0)).round(0.1)
            if rows:
                t = now_ms()
                out.append(json.dumps({"topic": topic, "type": "snapshot", "ts": t, "data": [
                    {"T": t, "s": symbol, "S": "Buy" if b else "Sell", "v": f"{s:.3f}", "p": p, "L": "PlusTick",
                     "i": f"{tid:x}", "BT": False} for p, s, b, tid in rows]}))
        return out

    return StreamFake(gate, "bybit", [Feed(0.1, trades)], on_text=on_text)


def binance_futures(gate, market):
    """Binance futures' aggregate trades of the streams named in the URL."""

    def trades(conn, n):
        if "streams" not in conn.state:
            names = (conn.query.get("streams") or [""])[0].split("/")
            conn.state["streams"] = [(s, known(s.split("@")[0][:-4].upper())) for s in names if "@aggTrade" in s]
        out = []
        for stream, coin in conn.state["streams"]:
            if not coin:
                continue
            for p, s, b, tid in conn.books(stream, lambda c=coin: Trades(market, c, "binance-futures", 6.0)).round(0.1):
                t = now_ms()
                out.append(json.dumps({"stream": stream, "data": {"e": "aggTrade", "E": t, "s": stream.split("@")[0].upper(),
                                                                  "a": tid, "p": p, "q": f"{s:.3f}", "f": tid, "l": tid,
                                                                  "T": t, "m": not b}}))
        return out

    return StreamFake(gate, "binance_futures", [Feed(0.1, trades)])


# ---- on-chain streams ----

def whale_stream(gate, market):
    """The Bitcoin explorer's unconfirmed transactions, about five a second once subscribed; one in a
    hundred or so moves a whale's amount."""

    def on_text(conn, text):
        sub = parse(text)
        if isinstance(sub, dict) and sub.get("op") == "unconfirmed_sub":
            conn.topics.append("utx")
        elif isinstance(sub, dict) and sub.get("op") == "ping":
            return [json.dumps({"op": "pong"})]
        return []

    def txs(conn, n):
        if not conn.topics:
            return []
        out = []
        for k in range(int(market.uniform(0, 3)) + (1 if n % 2 else 0)):
            big = market.chance(0.01)
            btc = market.uniform(100, 900) if big else market.size("BTC", 3_000)
            outs = [{"spent": False, "value": int(btc * 0.97e8), "addr": f"bc1qload{n:06d}{k}", "type": 0},
                    {"spent": False, "value": int(btc * 0.03e8), "addr": f"bc1qchange{n:06d}{k}", "type": 0}]
            out.append(json.dumps({"op": "utx", "x": {"hash": f"{n:032x}{k:032x}", "time": int(time.time()),
                                                       "size": 250, "vin_sz": 1, "vout_sz": 2, "relayed_by": "0.0.0.0",
                                                       "inputs": [{"prev_out": {"value": int(btc * 1.0001e8),
                                                                                "addr": f"bc1qfrom{n:06d}"}}],
                                                       "out": outs}}))
        return out

    return StreamFake(gate, "whale_stream", [Feed(0.5, txs)], on_text=on_text)


def evm_node(gate, market, chain):
    """A JSON-RPC node's pending transactions: about twenty announcements a second once subscribed,
    each lookup answered with the transaction (now and then a large transfer, now and then a call
    sent again with a higher gas price)."""
    sent = {}

    def on_text(conn, text):
        msg = parse(text)
        if not isinstance(msg, dict):
            return []
        if msg.get("method") == "eth_subscribe":
            conn.topics.append("0xload")
            return [json.dumps({"id": msg.get("id"), "jsonrpc": "2.0", "result": "0xload"})]
        if msg.get("method") == "eth_getTransactionByHash":
            h = (msg.get("params") or [""])[0]
            seq = int(h[-8:], 16) if h.startswith("0x") and len(h) > 10 else 0
            big = seq % 37 == 0
            value = int((market.uniform(25, 400) if big else market.uniform(0, 2)) * 10**18)
            gas = 20_000_000_000 + (seq % 5) * 1_000_000_000
            tx = {"hash": h, "from": f"0x{seq:040x}", "to": f"0x{(seq % 11) + 1:040x}", "value": hex(value),
                  "gasPrice": hex(gas), "input": "0xa9059cbb" + "0" * 128 if seq % 3 else "0x", "nonce": hex(seq),
                  "gas": hex(21000)}
            return [json.dumps({"id": msg.get("id"), "jsonrpc": "2.0", "result": tx})]
        return []

    def announce(conn, n):
        if not conn.topics:
            return []
        base = sent.setdefault(id(conn), int(time.time()) % 100_000 * 1000)
        return [json.dumps({"jsonrpc": "2.0", "method": "eth_subscription",
                            "params": {"subscription": "0xload", "result": f"0x{'ab' * 28}{base + n * 2 + k:08x}"}})
                for k in range(2)]

    return StreamFake(gate, f"mempool_{chain}", [Feed(0.1, announce)], on_text=on_text)


def btc_mempool(gate, market):
    """The Bitcoin mempool service the watcher polls: its statistics and its latest transactions."""
    seq = {"n": 0}

    def stats(query, body):
        return 200, {"count": 40_000 + int(market.uniform(0, 5000)), "vsize": 30_000_000 + int(market.uniform(0, 1e6)),
                     "total_fee": 25_000_000 + int(market.uniform(0, 1e6)), "fee_histogram": [[12.5, 120000], [8.1, 340000]]}

    def recent(query, body):
        seq["n"] += 1
        n = seq["n"]
        return 200, [{"txid": f"{n:032x}{k:032x}", "fee": 2500 + k, "vsize": 141,
                      "value": int((market.uniform(5, 60) if k == 0 and n % 3 == 0 else market.uniform(0, 1)) * 1e8)}
                     for k in range(10)]

    return HttpFake(gate, {("GET", "/api/mempool"): stats, ("GET", "/api/mempool/recent"): recent},
                    counted=[("GET", "/api/mempool"), ("GET", "/api/mempool/recent")])


class LoadFakes:
    """Every fake of the load run and the endpoint table entries that point the app at them."""

    def __init__(self, seed=35):
        self.gate = Gate()
        self.market = Market(seed)
        g, m = self.gate, self.market
        kucoin_stream, kucoin_rest = kucoin(g, m)
        self.streams = {
            "binance": binance(g, m, "binance"), "binance_us": binance(g, m, "binance_us"),
            "coinbase": coinbase(g, m), "bitstamp": bitstamp(g, m), "kraken_ws": kraken(g, m), "okx_ws": okx(g, m),
            "okx_business_ws": okx_candles(g, m), "gate": gate_io(g, m), "bitget": bitget(g, m),
            "hyperliquid": hyperliquid(g, m), "weex": weex(g, m), "kucoin": kucoin_stream,
            "crypto_com": crypto_com(g, m), "lbank": lbank(g, m), "gemini": gemini(g, m), "bybit_ws": bybit(g, m),
            "binance_futures_ws": binance_futures(g, m), "btc_explorer_ws": whale_stream(g, m),
            "mempool_eth": evm_node(g, m, "eth"), "mempool_bnb": evm_node(g, m, "bnb"),
        }
        self.http = {"kucoin_rest": kucoin_rest, "btc_mempool": btc_mempool(g, m)}

    def table(self):
        """Endpoint keys to the fakes' base URLs."""
        # KuCoin's stream is named by its token service; the nodes' URLs go through the environment.
        out = {k: v.url + "/" for k, v in self.streams.items() if k != "kucoin" and not k.startswith("mempool_")}
        # Each of these appends its own path to the base.
        for key in ("binance", "binance_us", "binance_futures_ws", "gemini"):
            out[key] = self.streams[key].url
        out["kucoin_rest"] = self.http["kucoin_rest"].url
        out["btc_mempool"] = self.http["btc_mempool"].url + "/api"
        return out

    def environment(self):
        return {"ETH_RPC_WS_URL": self.streams["mempool_eth"].url + "/", "BSC_RPC_WS_URL": self.streams["mempool_bnb"].url + "/"}

    def sent(self):
        return sum(s.sent for s in self.streams.values())

    def by_fake(self):
        return {name: s.sent for name, s in self.streams.items()}
