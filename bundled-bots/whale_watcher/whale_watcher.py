"""BTC Whale Watcher: alerts on Bitcoin transactions that move a large amount.

It looks in two places:
  - the ten transactions that entered the mempool last, every 10 s: a big transaction that is
    among them is seen before it is mined. Several transactions enter each second, so most are
    not among them: this is an early look at some, not a watch over the whole mempool;
  - every transaction of each new block, read page by page: every big transaction is seen here,
    once it is mined. After a gap (the service out of reach, the computer asleep) only the newest
    blocks are read, and a line says which were skipped.
The amount counted is what a transaction actually moves: its outputs that go back to one of its
own input addresses (change) are left out. Each transaction alerts once, however often it is seen.

Settings come from the environment (the Bot Lab form):
  WHALE_BTC_THRESHOLD  alert at or above this many BTC moved (default 10)
  TELEGRAM_BOT_TOKEN, TELEGRAM_CHAT_ID  optional: also send each alert to Telegram
WHALE_MEMPOOL_API and TELEGRAM_API_URL replace the two services' addresses (tests use fakes).
Standard library only.
"""
import collections
import json
import math
import os
import re
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

MEMPOOL_API = "https://mempool.space/api"
TX_PAGE_URL = "https://mempool.space/tx/"
TELEGRAM_API = "https://api.telegram.org"
RECENT_SECONDS = 10
TIP_SECONDS = 30
PAGE_SECONDS = 1.5  # between two pages of a block: ~4 minutes for a full block
TXS_PER_PAGE = 25
MAX_TX_FETCHES = 10  # full transactions fetched per mempool poll
MAX_CATCH_UP_BLOCKS = 3
MAX_BACKOFF_SECONDS = 300
SEEN_LIMIT = 100_000
# A transaction alerted from the mempool is remembered until it is mined, or until the network's
# mempools have dropped it (two weeks by default), so its block never alerts it again.
ALERTED_KEEP_SECONDS = 14 * 24 * 3600
ALERTED_LIMIT = 100_000
SATS_PER_BTC = 100_000_000

HEX64 = re.compile(r"^[0-9a-f]{64}$")

# The app turns lines holding one of these into signals; only alert lines may hold one.
SIGNAL_PHRASES = ("buy signal", "sell signal", "new trade", "closed trade", "stop loss", "take profit",
                  "entering", "exiting", "order filled", "position opened", "position closed",
                  "long position", "short position", "telegram", "notify", "alert:")


def plain(text, secrets=()):
    """The text without secrets and with every signal phrase broken up."""
    out = str(text)
    for secret in secrets:
        if secret:
            out = out.replace(secret, "[REDACTED]")
    lower = out.lower()
    for phrase in SIGNAL_PHRASES:
        start = lower.find(phrase)
        while start >= 0:
            cut = start + len(phrase) // 2
            out = out[:cut] + "_" + out[cut:]
            lower = lower[:cut] + "_" + lower[cut:]
            start = lower.find(phrase, cut)
    return out[:300]


def describe_error(e):
    if isinstance(e, urllib.error.HTTPError):
        return f"HTTP {e.code}"
    if isinstance(e, urllib.error.URLError):
        return f"cannot reach the service ({e.reason})"
    if isinstance(e, TimeoutError):
        return "timed out"
    if isinstance(e, ValueError):
        return str(e)
    return type(e).__name__


def http_get(url, timeout=15):
    req = urllib.request.Request(url, headers={"User-Agent": "vorlan-whale-watcher"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            return resp.read(16 << 20)
    except urllib.error.HTTPError as e:
        e.close()
        raise


def get_json(url):
    try:
        return json.loads(http_get(url))
    except ValueError:
        raise ValueError("the answer is not JSON") from None


def sats(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) or value < 0:
        return None
    return int(value)


def moved_sats(tx):
    """What the transaction sends away from its inputs' addresses, in satoshis; None for a
    coinbase or an answer of an odd shape."""
    vin, vout = tx.get("vin"), tx.get("vout")
    if not isinstance(vin, list) or not isinstance(vout, list) or not vin:
        return None
    own = set()
    for i in vin:
        if not isinstance(i, dict) or i.get("is_coinbase"):
            return None
        prevout = i.get("prevout")
        if isinstance(prevout, dict) and isinstance(prevout.get("scriptpubkey_address"), str):
            own.add(prevout["scriptpubkey_address"])
    total = 0
    for o in vout:
        if not isinstance(o, dict):
            return None
        value = sats(o.get("value"))
        if value is None:
            return None
        if o.get("scriptpubkey_address") not in own:
            total += value
    return total


def send_telegram(api, token, chat_id, text, out):
    url = f"{api}/bot{urllib.parse.quote(token, safe=':')}/sendMessage"
    body = urllib.parse.urlencode({"chat_id": chat_id, "text": text}).encode()
    try:
        urllib.request.urlopen(url, data=body, timeout=10).close()
    except Exception as e:  # never a traceback: it would hold the token
        if isinstance(e, urllib.error.HTTPError):
            e.close()
        hint = " (check the bot token and chat ID)" if isinstance(e, urllib.error.HTTPError) else ""
        out(plain(f"chat message not sent: {describe_error(e)}{hint}", (token,)), True)


class Watcher:
    def __init__(self, api, threshold_btc, notify=None, clock=time.monotonic, out=None):
        self.api = api.rstrip("/")
        self.threshold = round(threshold_btc * SATS_PER_BTC)
        self.notify = notify
        self.clock = clock
        self.out = out or (lambda line, err=False: print(line, file=sys.stderr if err else sys.stdout, flush=True))
        self.seen = collections.OrderedDict()
        self.alerted = collections.OrderedDict()  # txid alerted unconfirmed -> when
        self.tip = None
        self.pages = collections.deque()  # (block hash, height, start index)
        self.next_recent = self.next_tip = -math.inf
        self.failures = 0

    def step(self):
        """One request's worth of work; answers the seconds to wait before the next step."""
        now = self.clock()
        try:
            if now >= self.next_recent:
                self.next_recent = now + RECENT_SECONDS
                self.poll_recent()
            elif now >= self.next_tip:
                self.next_tip = now + TIP_SECONDS
                self.poll_tip()
            elif self.pages:
                self.read_page()
        except Exception as e:  # an odd answer or a network error is a line, never a crash
            self.failures += 1
            wait = min(MAX_BACKOFF_SECONDS, RECENT_SECONDS * 2 ** min(self.failures, 8))
            self.out(plain(f"mempool service: {describe_error(e)}; retrying in {wait:g}s"), True)
            return wait
        if self.failures:
            self.out("mempool service reachable again")
        self.failures = 0
        if self.pages:
            return PAGE_SECONDS
        return max(0.0, min(self.next_recent, self.next_tip) - now)

    def poll_recent(self):
        recent = get_json(f"{self.api}/mempool/recent")
        if not isinstance(recent, list):
            raise ValueError("odd answer for the recent transactions")
        fetched = 0
        for entry in recent:
            if not isinstance(entry, dict):
                continue
            txid, total = entry.get("txid"), sats(entry.get("value"))
            # Its outputs together bound what it can move: only a big one is worth fetching.
            if not self.valid_new(txid) or total is None or total < self.threshold or fetched >= MAX_TX_FETCHES:
                continue
            fetched += 1
            tx = get_json(f"{self.api}/tx/{txid}")
            if isinstance(tx, dict) and tx.get("txid") == txid:
                self.consider(tx, "unconfirmed")

    def poll_tip(self):
        tip = http_get(f"{self.api}/blocks/tip/hash").decode("ascii", "replace").strip()
        if not HEX64.match(tip):
            raise ValueError("odd answer for the chain tip")
        if tip == self.tip:
            return
        if self.tip is None:  # at start: blocks mined before are not news
            self.tip = tip
            return
        blocks = []
        block = tip
        while block and block != self.tip and len(blocks) < MAX_CATCH_UP_BLOCKS:
            info = get_json(f"{self.api}/block/{block}")
            count = info.get("tx_count") if isinstance(info, dict) else None
            height = info.get("height") if isinstance(info, dict) else None
            if isinstance(count, bool) or not isinstance(count, int) or not isinstance(height, int) or count < 0:
                raise ValueError("odd answer for a block")
            blocks.append((block, height, min(count, 100_000)))
            previous = info.get("previousblockhash")
            block = previous if isinstance(previous, str) and HEX64.match(previous) else None
        if block and block != self.tip:
            self.say_skipped(blocks[-1][1])
        self.tip = tip
        for block, height, count in reversed(blocks):
            for start in range(0, count, TXS_PER_PAGE):
                self.pages.append((block, height, start))

    def say_skipped(self, oldest_read):
        """A line for the blocks between the last tip and the oldest block read now."""
        try:
            info = get_json(f"{self.api}/block/{self.tip}")
            last = info.get("height") if isinstance(info, dict) else None
        except Exception:
            last = None
        if isinstance(last, int) and not isinstance(last, bool):
            if oldest_read - last <= 1:
                return  # the chain changed under us, nothing was mined unread
            first, end = last + 1, oldest_read - 1
            which = f"{end - first + 1} block{'s' if end > first else ''} ({first:,} to {end:,})"
        else:
            which = f"the blocks before {oldest_read:,}"
        self.out(plain(f"skipped {which} after a gap: only the newest {MAX_CATCH_UP_BLOCKS} blocks are read,"
                       " so big transactions in those were not looked at"))

    def read_page(self):
        block, height, start = self.pages[0]
        txs = get_json(f"{self.api}/block/{block}/txs/{start}")
        self.pages.popleft()
        if not isinstance(txs, list):
            return
        for tx in txs:
            if isinstance(tx, dict):
                self.consider(tx, f"confirmed in block {height:,}", mined=True)

    def valid_new(self, txid):
        return (isinstance(txid, str) and HEX64.match(txid) is not None and txid not in self.seen
                and txid not in self.alerted)

    def consider(self, tx, where, mined=False):
        txid = tx.get("txid")
        if isinstance(txid, str) and txid in self.alerted:
            if mined:  # its last sighting; seen anew, in case a list still shows it
                del self.alerted[txid]
                self.seen[txid] = None
                while len(self.seen) > SEEN_LIMIT:
                    self.seen.popitem(last=False)
            return
        if not self.valid_new(txid):
            return
        self.seen[txid] = None
        while len(self.seen) > SEEN_LIMIT:
            self.seen.popitem(last=False)
        moved = moved_sats(tx)
        if moved is None or moved < self.threshold:
            return
        if not mined:
            now = self.clock()
            self.alerted[txid] = now
            while self.alerted and (len(self.alerted) > ALERTED_LIMIT or
                                    now - next(iter(self.alerted.values())) > ALERTED_KEEP_SECONDS):
                self.alerted.popitem(last=False)
        text = f"ALERT: whale transaction {moved / SATS_PER_BTC:,.2f} BTC moved ({where}) {TX_PAGE_URL}{txid}"
        self.out(text)
        if self.notify:
            self.notify(text)


def threshold_setting(out):
    raw = os.environ.get("WHALE_BTC_THRESHOLD", "10")
    try:
        value = float(raw)
        if math.isfinite(value) and value > 0:
            return value
    except ValueError:
        pass
    out("WHALE_BTC_THRESHOLD is not a positive number; using 10", True)
    return 10.0


def main():
    out = lambda line, err=False: print(line, file=sys.stderr if err else sys.stdout, flush=True)
    threshold = threshold_setting(out)
    token = os.environ.get("TELEGRAM_BOT_TOKEN", "").strip()
    chat_id = os.environ.get("TELEGRAM_CHAT_ID", "").strip()
    api = os.environ.get("WHALE_MEMPOOL_API", "").strip() or MEMPOOL_API
    telegram_api = (os.environ.get("TELEGRAM_API_URL", "").strip() or TELEGRAM_API).rstrip("/")
    notify = (lambda text: send_telegram(telegram_api, token, chat_id, text, out)) if token and chat_id else None
    out(f"watching the newest mempool transactions and each new block for transactions moving {threshold:g} BTC or more")
    watcher = Watcher(api, threshold, notify=notify, out=out)
    while True:
        time.sleep(watcher.step())


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
