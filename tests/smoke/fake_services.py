"""The data services of the news, flow and on-chain panels, faked on 127.0.0.1 for the smoke test,
each answering as the real one does: the 27 RSS feeds, the ETF-flow site's two HTML pages, the
Bitcoin explorer's balances, Etherscan's balances, the mempool service's statistics and recent
transactions (one HTTP server, one path prefix each), and the explorer's stream of unconfirmed
transactions (a WebSocket server that sends a whale when the road asks)."""
import http.server
import json
import pathlib
import re
import threading
import time
import urllib.parse

from fake_venue import FakeVenue

ROOT = pathlib.Path(__file__).resolve().parents[2]
NEWS_SOURCE = ROOT / "src" / "news" / "news.cpp"

# The exchanges' wallets the back end tracks (the explorer's five cold wallets, Etherscan's five hot ones).
BTC_WALLETS = ["34xp4vRoCGJym3xR7yCVPFHoCNxv4Twseo", "3M219KR5vEneNb47ewrPfWyb5jQ2DjxRP6",
               "bc1qgdjqv0av3q56jvd82tkdjpy7gdp9ut8tlqmgrpmv24sq90ecnvqqjwvw97",
               "bc1ql49ydapnjafl5t2cp9zqpjwe6pdgmxy98859v2", "1Ay8vMC7R1UbyCCZRVULMV7iQpHSAbguJP"]
ETH_WALLETS = ["0xf977814e90da44bfa03b6295a0616a897441acec", "0xa180fe01b906a1be37be6c534a3300785b20d947",
               "0xe9f7ecae3a53d2a67105292894676b00d1fab785", "0x4b4e14a3773ee558b6597070797fd51eb48606e5",
               "0xf89d7b9c864f589bbf53a82105107622b35eaa40"]
# Balances in satoshi and wei: 512,345.6 BTC and 2,345,678 ETH in all.
BTC_BALANCES = [24_859_712_345_678, 14_123_456_789_012, 6_012_345_678_901, 4_238_985_186_409, 2_000_060_000_000]
ETH_BALANCES = ["1200000000000000000000000", "545678000000000000000000", "300000000000000000000000",
                "200000000000000000000000", "100000000000000000000000"]
BTC_TOTAL = sum(BTC_BALANCES) / 1e8
ETH_TOTAL = sum(int(b) for b in ETH_BALANCES) / 1e18

# The mempool service's figures and its one large pending transfer.
MEMPOOL = {"count": 48213, "vsize": 27345678, "total_fee": 123456789,
           "fee_histogram": [[53.1, 102131], [38.6, 110990], [21.0, 250000]]}
MEMPOOL_WHALE = {"txid": "7d" * 32, "fee": 2820, "vsize": 141, "value": 734_560_000}
MEMPOOL_SMALL = [{"txid": "3e" * 32, "fee": 1410, "vsize": 141, "value": 12_345_678},
                 {"txid": "c4" * 32, "fee": 5600, "vsize": 280, "value": 98_000_000}]

# The explorer stream's whale: 60.12 BTC into an exchange's cold wallet.
WHALE_HASH = "9f" * 32
WHALE_OUTPUTS = [(BTC_WALLETS[0], 5_500_000_000), ("bc1qz8ka6tqyl7n0r3w4w3h2fxy4vzqjv9p8m3c5d2", 512_000_000)]

# The ETF-flow site's tables, as its pages lay them out: fund names, tickers, fees, the days
# (US$ millions, outflows in brackets, "-" for none), then the summary rows.
ETF_TABLES = {
    "btc": {"funds": ["Blackrock", "Fidelity", "Bitwise", "Ark", "Grayscale"],
            "tickers": ["IBIT", "FBTC", "BITB", "ARKB", "GBTC"], "fees": ["0.25%", "0.25%", "0.20%", "0.21%", "1.50%"],
            "days": [("10 Dec 2026", ["112.4", "(20.1)", "5.0", "-", "(44.2)"]),
                     ("11 Dec 2026", ["(35.0)", "12.3", "-", "8.8", "(10.0)"]),
                     ("12 Dec 2026", ["212.6", "45.2", "10.1", "(3.4)", "(25.0)"]),
                     ("15 Dec 2026", ["1,015.3", "120.0", "14.5", "25.1", "(60.4)"]),
                     ("16 Dec 2026", ["350.2", "(12.5)", "-", "4.4", "(20.0)"])]},
    "eth": {"funds": ["Blackrock", "Fidelity", "Grayscale"],
            "tickers": ["ETHA", "FETH", "ETHE"], "fees": ["0.25%", "0.25%", "2.50%"],
            "days": [("12 Dec 2026", ["40.0", "(5.5)", "(12.0)"]),
                     ("15 Dec 2026", ["(18.2)", "2.0", "(30.3)"]),
                     ("16 Dec 2026", ["75.5", "10.0", "(4.5)"])]},
}


def flow_millions(text):
    """A cell as the site writes it, in millions."""
    if text == "-":
        return 0.0
    value = float(text.strip("()").replace(",", ""))
    return -value if text.startswith("(") else value


def etf_cell(value):
    return f"({abs(value):,.1f})" if value < 0 else f"{value:,.1f}"


def etf_day_total(asset, date):
    """The day's Total cell, as the site rounds it."""
    return round(sum(flow_millions(c) for d, cells in ETF_TABLES[asset]["days"] if d == date for c in cells), 1)


def etf_page(asset):
    t = ETF_TABLES[asset]
    cells = lambda row, tag="td": "".join(f"<{tag}><span class=\"tabletext\">{c}</span></{tag}>" for c in row)
    rows = [f"<tr>{cells([''] + t['funds'] + [''], 'th')}</tr>",
            f"<tr>{cells(['Date'] + t['tickers'] + ['Total'], 'th')}</tr>",
            f"<tr>{cells(['Fee'] + t['fees'] + [''])}</tr>"]
    columns = [[flow_millions(c) for c in cells_] for _, cells_ in t["days"]]
    for date, row in t["days"]:
        rows.append(f"<tr>{cells([date] + row + [etf_cell(etf_day_total(asset, date))])}</tr>")
    for label, pick in (("Total", sum), ("Average", lambda v: sum(v) / len(v)),
                        ("Maximum", max), ("Minimum", min)):
        by_fund = [pick([c[i] for c in columns]) for i in range(len(t["tickers"]))]
        rows.append(f"<tr>{cells([label] + [etf_cell(v) for v in by_fund] + [etf_cell(pick([sum(c) for c in columns]))])}</tr>")
    return ("<!DOCTYPE html><html lang=\"en-GB\"><head><meta charset=\"UTF-8\"><title>"
            f"{asset.upper()} ETF Flow – All Data – Farside Investors</title>"
            "<script>window.dataLayer = window.dataLayer || [];</script></head><body>"
            "<header><nav><a href=\"/\">Home</a> <a href=\"/btc/\">Bitcoin ETF Flow</a></nav></header>"
            f"<main><h1>{asset.upper()} ETF Flow (US$m)</h1><p>All data, including the most recent.</p>"
            "<div class=\"table-wrapper\"><table class=\"etf\">" + "".join(rows) + "</table></div>"
            "<p>Source: Farside Investors.</p></main></body></html>")


def feed_rows(source=NEWS_SOURCE):
    """The news poller's table, in order: (publisher's name, category, the path after the base, its site)."""
    body = re.search(r"kFeeds\[\]\s*=\s*\{(.*?)\n\};", source.read_text(), re.S)
    if not body:
        raise ValueError(f"no feed table in {source}")
    rows = re.findall(r'\{"([^"]+)",\s*"([^"]+)",\s*"([^"]+)",\s*"([^"]+)",\s*(?:true|false)\}', body.group(1))
    return [(name, category, path, base) for base, path, name, category in rows]


def rss(channel_title, site, items):
    """An RSS 2.0 channel as the publishers send it: titles and descriptions in CDATA, RFC 2822 dates."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/" '
           'xmlns:media="http://search.yahoo.com/mrss/"><channel>',
           f"<title><![CDATA[{channel_title}]]></title><link>{site}/</link>"
           "<description><![CDATA[The latest news]]></description><language>en</language>"]
    for item in items:
        out.append(f"<item><title><![CDATA[{item['title']}]]></title><link>{item['link']}</link>"
                   f'<guid isPermaLink="false">{item["link"]}</guid>'
                   f"<dc:creator><![CDATA[{item.get('author', 'Newsdesk')}]]></dc:creator>"
                   f"<pubDate>{time.strftime('%a, %d %b %Y %H:%M:%S +0000', time.gmtime(item['published']))}</pubDate>"
                   f"<category><![CDATA[Bitcoin]]></category>"
                   f"<description><![CDATA[<p>{item['summary']}</p>]]></description></item>")
    out.append("</channel></rss>")
    return "\n".join(out)


class FakeServices:
    """One HTTP server for every polled service, and the whale stream.

    The news feeds hold their answers for up to `hold` seconds while no keyword headline is wanted
    yet, which stretches the poller's first pass over the walk's start (a feed's request times out
    after 15 s). The ETF and wallet-flow pollers ask once at start and then wait 5 to 30 minutes,
    while the page hears events only once its feeds listen (it keeps a short queue before that):
    those answers wait for `page_listens()`, within the pollers' time-outs; the wallets' balances
    are refused as a rate limit meanwhile, which the pollers retry 20 s later. The mempool's large
    transfer, told once, appears in its recent list once the page listens too."""

    def __init__(self, page_listens, hold=14.0):
        self.feeds = feed_rows()
        self.hold = hold
        self.page_listens = page_listens
        self.requests = []  # (path with query) in arrival order
        self.keyword_headline = None  # set by the road once its keyword is stored
        self.keyword_served = None  # (feed number, publisher) that first carried it
        self.feed_asked = []  # (time.monotonic(), feed number) of each feed request
        self.held_for_page = {}  # path -> seconds its first answer waited for the page to listen
        self.ordinary = {"title": "Bitcoin miners send fewer coins to exchanges as hashprice recovers",
                         "link": "https://cointelegraph.com/news/bitcoin-miners-send-fewer-coins-to-exchanges",
                         "summary": "On-chain data shows miner outflows at a three-month low.",
                         "published": time.time() - 1800}
        self._wanted = threading.Event()
        self._lock = threading.Lock()
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with fake._lock:
                    fake.requests.append(self.path)
                status, kind, body = fake.answer(self.path)
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                try:
                    self.wfile.write(data)
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self._outbox = []
        self.stream = FakeVenue(self._stream_frames, interval=0.2)

    def endpoints(self):
        table = {f"news_feed_{k}": f"{self.url}/news/{k}" for k in range(len(self.feeds))}
        table.update({"etf_flows": f"{self.url}/etf", "btc_explorer": f"{self.url}/explorer",
                      "etherscan": f"{self.url}/etherscan", "btc_mempool": f"{self.url}/mempool/api",
                      "btc_explorer_ws": self.stream.url})
        return table

    def asked(self, prefix):
        with self._lock:
            return [r for r in self.requests if r.startswith(prefix)]

    # ---- the news ----

    def want_keyword_headline(self, headline):
        """From now on the feeds carry the headline (a dict as `ordinary`), first in the next feed answered."""
        self.keyword_headline = headline
        self._wanted.set()

    def news(self, k):
        name, _, _, site = self.feeds[k]
        items = []
        with self._lock:
            self.feed_asked.append((time.monotonic(), k))
        if not self._wanted.is_set():
            self._wanted.wait(self.hold)
        with self._lock:
            if self.keyword_headline and (self.keyword_served is None or self.keyword_served[0] == k):
                self.keyword_served = (k, name)
                items.append(self.keyword_headline)
        if k == 0:
            items.append(self.ordinary)
        return rss(name, site, items)

    # ---- the whale stream ----

    def send_whale(self):
        now = int(time.time())
        outputs = [{"spent": False, "tx_index": 0, "type": 0, "addr": addr, "value": value, "n": n,
                    "script": "a914" + "00" * 20 + "87"} for n, (addr, value) in enumerate(WHALE_OUTPUTS)]
        inputs = [{"sequence": 4294967293, "witness": "", "script": "",
                   "prev_out": {"spent": True, "tx_index": 0, "type": 0, "n": 1, "script": "0014" + "11" * 20,
                                "addr": "bc1qv3n7hq3xk9c4r2m8p0s6t5y4u3w2e1q0a9z8x7", "value": 6_012_400_000}}]
        frame = {"op": "utx", "x": {"lock_time": 0, "ver": 2, "size": 223, "inputs": inputs, "time": now,
                                    "tx_index": 0, "vin_sz": len(inputs), "hash": WHALE_HASH,
                                    "vout_sz": len(outputs), "relayed_by": "0.0.0.0", "out": outputs}}
        with self._lock:
            self._outbox.append(json.dumps(frame, separators=(",", ":")))

    def _stream_frames(self):
        with self._lock:
            out, self._outbox = self._outbox, []
        return out

    def wait_for_page(self, path, limit):
        asked = time.monotonic()
        listens = self.page_listens()
        while not listens and time.monotonic() < asked + limit:
            time.sleep(0.1)
            listens = self.page_listens()
        with self._lock:
            self.held_for_page.setdefault(path, round(time.monotonic() - asked, 1))
        return listens

    # ---- every answer ----

    def answer(self, target):
        url = urllib.parse.urlsplit(target)
        path, query = url.path, dict(urllib.parse.parse_qsl(url.query))
        xml, html, js = "application/rss+xml; charset=utf-8", "text/html; charset=UTF-8", "application/json"
        news = re.fullmatch(r"/news/(\d+)(/.*)", path)
        if news and int(news.group(1)) < len(self.feeds) and news.group(2) == self.feeds[int(news.group(1))][2]:
            return 200, xml, self.news(int(news.group(1)))
        if path in ("/etf/btc/", "/etf/eth/"):
            self.wait_for_page(path, 17)  # of the poller's 20 s
            return 200, html, etf_page(path.split("/")[2])
        if path == "/explorer/balance":
            if not self.wait_for_page(path, 12):  # of the poller's 15 s
                return 429, "text/plain", "Too Many Requests"
            asked = query.get("active", "").split("|")
            found = {a: {"final_balance": b, "n_tx": 1200 + i, "total_received": b * 3}
                     for i, (a, b) in enumerate(zip(BTC_WALLETS, BTC_BALANCES)) if a in asked}
            if not found:
                return 400, "text/plain", "Invalid Bitcoin Address"
            return 200, js, json.dumps(found)
        if path == "/etherscan/v2/api":
            if not query.get("apikey"):
                return 200, js, json.dumps({"status": "0", "message": "NOTOK", "result": "Missing/Invalid API Key"})
            if query.get("module") != "account" or query.get("action") != "balancemulti":
                return 200, js, json.dumps({"status": "0", "message": "NOTOK", "result": "Error! Invalid action"})
            if not self.wait_for_page(path, 12):
                return 200, js, json.dumps({"status": "0", "message": "NOTOK",
                                            "result": "Max calls per sec rate limit reached (5/sec)"})
            asked = query.get("address", "").split(",")
            result = [{"account": a, "balance": b} for a, b in zip(ETH_WALLETS, ETH_BALANCES) if a in asked]
            return 200, js, json.dumps({"status": "1", "message": "OK", "result": result})
        if path == "/mempool/api/mempool":
            return 200, js, json.dumps(MEMPOOL)
        if path == "/mempool/api/mempool/recent":
            # The watcher tells each transaction once: the large one is broadcast once the page hears it.
            return 200, js, json.dumps(([MEMPOOL_WHALE] if self.page_listens() else []) + MEMPOOL_SMALL)
        return 404, "text/plain", "Not Found"

    def close(self):
        self._wanted.set()
        self.server.shutdown()
        self.server.server_close()
