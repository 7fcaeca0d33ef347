"""Cross-Exchange Arb Scanner: BTC's price on six exchanges and the spread between them.

The six venues are asked at the same time. Binance and OKX quote BTC in USDT, the other four in
USD: the USDT quotes are converted to USD through the USDT/USD rate measured on Kraken in the same
round, so like is compared with like (without that rate, only the USD venues are compared).

A spread alerts once, when it opens: it must then fall below 60 % of the threshold before it can
alert again, and not within ten minutes of the last alert; one that opens within those ten minutes
alerts when they end, if it is still past the threshold then. A venue whose price is 1 % or more
away from every other venue's is left out of the round (a stale or wrong quote, not a spread).

Settings come from the environment (the Bot Lab form):
  SPREAD_ALERT_PCT  alert when (priciest - cheapest) / cheapest reaches this many percent (default 0.15)
  POLL_SECONDS      seconds between polls (default 15)
  TELEGRAM_BOT_TOKEN, TELEGRAM_CHAT_ID  optional: also send each alert to Telegram
ARB_<VENUE>_URL, ARB_USDT_USD_URL and TELEGRAM_API_URL replace the services' addresses (tests use
fakes). Standard library only.
"""
import concurrent.futures
import json
import math
import os
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

TELEGRAM_API = "https://api.telegram.org"
CLOSE_RATIO = 0.6
COOLDOWN_SECONDS = 600
# A venue this far (in percent) from every other venue has a stale or wrong quote.
OUTLIER_PCT = 1.0
TIMEOUT_SECONDS = 10


def kraken_last(j):
    return next(iter(j["result"].values()))["c"][0]


# Each venue: its variable, its public ticker URL, the quote currency and how to read the last price.
VENUES = {
    "Binance": ("ARB_BINANCE_URL", "https://api.binance.com/api/v3/ticker/price?symbol=BTCUSDT", "USDT",
                lambda j: j["price"]),
    "Coinbase": ("ARB_COINBASE_URL", "https://api.coinbase.com/v2/prices/BTC-USD/spot", "USD",
                 lambda j: j["data"]["amount"]),
    "Kraken": ("ARB_KRAKEN_URL", "https://api.kraken.com/0/public/Ticker?pair=XBTUSD", "USD", kraken_last),
    "Bitstamp": ("ARB_BITSTAMP_URL", "https://www.bitstamp.net/api/v2/ticker/btcusd/", "USD", lambda j: j["last"]),
    "OKX": ("ARB_OKX_URL", "https://www.okx.com/api/v5/market/ticker?instId=BTC-USDT", "USDT",
            lambda j: j["data"][0]["last"]),
    "Gemini": ("ARB_GEMINI_URL", "https://api.gemini.com/v1/pubticker/btcusd", "USD", lambda j: j["last"]),
}
USDT_USD = ("ARB_USDT_USD_URL", "https://api.kraken.com/0/public/Ticker?pair=USDTUSD", kraken_last)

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
        return f"cannot reach it ({e.reason})"
    if isinstance(e, TimeoutError):
        return "timed out"
    if isinstance(e, json.JSONDecodeError):
        return "the answer is not JSON"
    if isinstance(e, (KeyError, IndexError, TypeError, StopIteration, AttributeError, ValueError)):
        return "odd answer"
    return type(e).__name__


def number_setting(name, default, out):
    raw = os.environ.get(name, default)
    try:
        value = float(raw)
        if math.isfinite(value) and value > 0:
            return value
    except ValueError:
        pass
    out(f"{name} is not a positive number; using {default}", True)
    return float(default)


def fetch_last(url, read):
    req = urllib.request.Request(url, headers={"User-Agent": "vorlan-arb-scanner"})
    try:
        with urllib.request.urlopen(req, timeout=TIMEOUT_SECONDS) as resp:
            answer = json.loads(resp.read(1 << 20))
    except urllib.error.HTTPError as e:
        e.close()
        raise
    price = float(read(answer))
    if not math.isfinite(price) or price <= 0:
        raise ValueError("not a price")
    return price


def venue_urls(env):
    urls = {name: (env.get(var, "").strip() or url, quote, read) for name, (var, url, quote, read) in VENUES.items()}
    var, url, read = USDT_USD
    return urls, (env.get(var, "").strip() or url, read)


def fetch_round(pool, urls, rate_source):
    """Every venue and the USDT/USD rate at once: ({venue: (price, quote)}, rate or None, {venue: error})."""
    jobs = {pool.submit(fetch_last, url, read): (name, quote) for name, (url, quote, read) in urls.items()}
    rate_job = pool.submit(fetch_last, *rate_source)
    prices, errors = {}, {}
    for job, (name, quote) in jobs.items():
        try:
            prices[name] = (job.result(), quote)
        except Exception as e:
            errors[name] = describe_error(e)
    try:
        rate = rate_job.result()
        # A rate far from the peg is a wrong answer, not a measurement.
        rate = rate if 0.8 < rate < 1.2 else None
    except Exception as e:
        rate = None
        errors["USDT/USD"] = describe_error(e)
    return prices, rate, errors


def usd_prices(prices, rate):
    """The quotes in USD: USDT ones through the rate, or left out without one."""
    out = {}
    for name, (price, quote) in prices.items():
        if quote == "USD":
            out[name] = price
        elif rate is not None:
            out[name] = price * rate
    return out


class SpreadWatch:
    """Alerts when the spread opens: hysteresis (it must close below CLOSE_RATIO of the
    threshold first) and a cool-down between two alerts. A spread that opens during the
    cool-down alerts when the cool-down ends, if it is still past the threshold then."""

    def __init__(self, threshold_pct, close_ratio=CLOSE_RATIO, cooldown_s=COOLDOWN_SECONDS):
        self.threshold, self.close_ratio, self.cooldown_s = threshold_pct, close_ratio, cooldown_s
        self.open = False
        self.alerted = False  # this opening has had its alert
        self.last_alert = -math.inf

    def update(self, t, spread):
        """Answers "alert" (it opened now), "still open" (it opened during the cool-down and
        lasted past it), "closed" or None."""
        if self.open and spread < self.threshold * self.close_ratio:
            self.open = False
            return "closed"
        fresh = not self.open and spread >= self.threshold
        if fresh:
            self.open, self.alerted = True, False
        if self.open and not self.alerted and spread >= self.threshold and t - self.last_alert >= self.cooldown_s:
            self.alerted, self.last_alert = True, t
            return "alert" if fresh else "still open"
        return None


def far_off(usd, outlier_pct=OUTLIER_PCT):
    """The venues whose price is outlier_pct or more away from every other venue's price.
    With two venues that far apart both are: nobody can tell which one is wrong."""
    def apart(a, b):
        return abs(a - b) / min(a, b) * 100
    return {name for name, price in usd.items()
            if all(apart(price, other) >= outlier_pct for o, other in usd.items() if o != name)}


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


class Scanner:
    def __init__(self, env, threshold_pct, notify=None, clock=time.monotonic, out=None):
        self.urls, self.rate_source = venue_urls(env)
        self.watch = SpreadWatch(threshold_pct)
        self.notify = notify
        self.clock = clock
        self.out = out or (lambda line, err=False: print(line, file=sys.stderr if err else sys.stdout, flush=True))
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=len(self.urls) + 1)
        self.last_errors = {}
        self.last_far = set()

    def poll(self):
        prices, rate, errors = fetch_round(self.pool, self.urls, self.rate_source)
        # A venue's failure is said when it starts, not at every poll while it lasts.
        for name, error in errors.items():
            if self.last_errors.get(name) != error:
                self.out(plain(f"{name}: {error}"), True)
        self.last_errors = errors
        usd = usd_prices(prices, rate)
        far = far_off(usd) if len(usd) > 1 else set()
        for name in sorted(far - self.last_far):
            self.out(plain(f"{name}: {usd[name]:,.2f} is {OUTLIER_PCT:g}% or more off every other venue; left out"
                           " while it is"))
        self.last_far = far
        usd = {name: price for name, price in usd.items() if name not in far}
        if len(usd) < 2:
            self.out("fewer than two venues answered: no spread this round")
            return
        low = min(usd, key=usd.get)
        high = max(usd, key=usd.get)
        spread = (usd[high] - usd[low]) / usd[low] * 100
        basis = f"USDT at {rate:.4f} USD" if rate is not None else "USD venues only"
        line = (f"spread {spread:.3f}% | cheapest {low} {usd[low]:,.2f} | priciest {high} {usd[high]:,.2f}"
                f" | {len(usd)} venues, {basis}")
        event = self.watch.update(self.clock(), spread)
        if event in ("alert", "still open"):
            how = "opened" if event == "alert" else "still open after the cool-down"
            text = (f"ALERT: BTC spread {spread:.3f}% {how}: buy {low} {usd[low]:,.2f}, sell {high} "
                    f"{usd[high]:,.2f} (USD terms, {len(usd)} venues)")
            self.out(text)
            if self.notify:
                self.notify(text)
        elif event == "closed":
            self.out(f"spread back to {spread:.3f}%, under {self.watch.threshold * self.watch.close_ratio:.3f}%")
        else:
            self.out(line)


def main():
    out = lambda line, err=False: print(line, file=sys.stderr if err else sys.stdout, flush=True)
    threshold = number_setting("SPREAD_ALERT_PCT", "0.15", out)
    interval = max(1.0, number_setting("POLL_SECONDS", "15", out))
    token = os.environ.get("TELEGRAM_BOT_TOKEN", "").strip()
    chat_id = os.environ.get("TELEGRAM_CHAT_ID", "").strip()
    telegram_api = (os.environ.get("TELEGRAM_API_URL", "").strip() or TELEGRAM_API).rstrip("/")
    notify = (lambda text: send_telegram(telegram_api, token, chat_id, text, out)) if token and chat_id else None
    out(f"scanning {len(VENUES)} venues every {interval:g}s, alerting once when the spread opens past {threshold:g}%")
    scanner = Scanner(os.environ, threshold, notify=notify, out=out)
    while True:
        started = time.monotonic()
        scanner.poll()
        time.sleep(max(0.0, interval - (time.monotonic() - started)))


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
