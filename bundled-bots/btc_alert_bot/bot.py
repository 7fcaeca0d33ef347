"""BTC Alert Bot: watches Bitcoin's spot price and prints an alert line for what a trader
wants to hear about.

- a move of at least MOVE_PCT percent within MOVE_WINDOW_MIN minutes, up or down;
- a crossing of a round-number level (every LEVEL_STEP dollars).

Each alert is one line that starts with "ALERT:" and holds the figures; it is printed once per
event: a move alerts again only after the move has faded and its cool-down has passed, and a
level only after the price has left the level's band and the level's cool-down has passed. A
heartbeat line, with no alert word in it, says every few minutes that the bot is alive. Network
errors and odd answers are plain lines, retried with a growing back-off.

BTC_ALERT_PRICE_URL replaces the price endpoint (a test points it at a fake). Standard library only.
"""
import json
import math
import os
import sys
import time
import urllib.error
import urllib.request

PRICE_URL = "https://api.coinbase.com/v2/prices/BTC-USD/spot"
POLL_SECONDS = 20
MAX_BACKOFF_SECONDS = 300
HEARTBEAT_SECONDS = 300

MOVE_PCT = 1.5
MOVE_WINDOW_MIN = 15
MOVE_COOLDOWN_MIN = 30
LEVEL_STEP = 1000.0
# A level counts as crossed once the price is this far past it: chop around it says nothing.
LEVEL_BAND_PCT = 0.15
LEVEL_COOLDOWN_MIN = 60

# The app turns lines holding one of these into signals; only alert lines may hold one.
SIGNAL_PHRASES = ("buy signal", "sell signal", "new trade", "closed trade", "stop loss", "take profit",
                  "entering", "exiting", "order filled", "position opened", "position closed",
                  "long position", "short position", "telegram", "notify", "alert:")


def plain(text):
    """The text with every signal phrase broken up, for lines that must not become signals."""
    out = str(text)
    lower = out.lower()
    for phrase in SIGNAL_PHRASES:
        start = lower.find(phrase)
        while start >= 0:
            cut = start + len(phrase) // 2
            out = out[:cut] + "_" + out[cut:]
            lower = lower[:cut] + "_" + lower[cut:]
            start = lower.find(phrase, cut)
    return out[:300]


def usd(x):
    return f"{x:,.2f}"


def read_price(answer):
    """The spot price of an answer shaped {"data": {"amount": "64000.12", ...}}, or None."""
    data = answer.get("data") if isinstance(answer, dict) else None
    amount = data.get("amount") if isinstance(data, dict) else None
    if isinstance(amount, bool) or not isinstance(amount, (str, int, float)):
        return None
    try:
        price = float(amount)
    except ValueError:
        return None
    return price if math.isfinite(price) and price > 0 else None


def fetch_price(url, timeout=10):
    req = urllib.request.Request(url, headers={"User-Agent": "vorlan-btc-alert-bot", "Accept": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            body = resp.read(1 << 20)
    except urllib.error.HTTPError as e:
        e.close()
        raise
    try:
        answer = json.loads(body)
    except ValueError:
        raise ValueError("the answer is not JSON") from None
    price = read_price(answer)
    if price is None:
        raise ValueError("the answer holds no price")
    return price


def describe_error(e):
    if isinstance(e, urllib.error.HTTPError):
        return f"HTTP {e.code}"
    if isinstance(e, urllib.error.URLError):
        return f"cannot reach the price service ({e.reason})"
    if isinstance(e, TimeoutError):
        return "timed out"
    if isinstance(e, ValueError):
        return str(e)
    return type(e).__name__


class MoveWatch:
    """A move of at least `pct` percent from the window's low (up) or high (down)."""

    def __init__(self, pct=MOVE_PCT, window_s=MOVE_WINDOW_MIN * 60, cooldown_s=MOVE_COOLDOWN_MIN * 60):
        self.pct, self.window_s, self.cooldown_s = pct, window_s, cooldown_s
        self.samples = []  # (t, price), oldest first, within the window
        self.armed = {"up": True, "down": True}
        self.last_alert = {"up": -math.inf, "down": -math.inf}

    def update(self, t, price):
        self.samples.append((t, price))
        while self.samples and self.samples[0][0] < t - self.window_s:
            self.samples.pop(0)
        # The latest of equal extremes: a drop after a flat hour took minutes, not the hour.
        low_t, low = min(self.samples, key=lambda s: (s[1], -s[0]))
        high_t, high = max(self.samples, key=lambda s: (s[1], s[0]))
        moves = {"up": ((price - low) / low * 100, low_t, low), "down": ((high - price) / high * 100, high_t, high)}
        alerts = []
        for side, (move, since, start) in moves.items():
            if not self.armed[side]:
                # Hysteresis: the move must fade to half before it can alert again.
                if move < self.pct / 2:
                    self.armed[side] = True
                continue
            if move >= self.pct and t - self.last_alert[side] >= self.cooldown_s:
                self.armed[side] = False
                self.last_alert[side] = t
                minutes = max(1, round((t - since) / 60))
                sign = "+" if side == "up" else "-"
                alerts.append(f"ALERT: BTC {side} {sign}{move:.2f}% in {minutes} min: "
                              f"{usd(start)} -> {usd(price)}")
        return alerts

    def range(self):
        prices = [p for _, p in self.samples]
        return (min(prices), max(prices)) if prices else None


class LevelWatch:
    """Crossings of the round numbers every `step` dollars, confirmed outside a band."""

    def __init__(self, step=LEVEL_STEP, band_pct=LEVEL_BAND_PCT, cooldown_s=LEVEL_COOLDOWN_MIN * 60):
        self.step, self.band_pct, self.cooldown_s = step, band_pct, cooldown_s
        self.zone = None  # the confirmed level index: the price is above zone*step, below (zone+1)*step
        self.last_alert = {}  # level -> time of its last alert

    def confirmed_zone(self, price):
        zone = math.floor(price / self.step)
        if self.zone is None:
            return zone
        band = self.band_pct / 100
        # Inside the band just past a level, that level is not crossed yet.
        if zone > self.zone and price < zone * self.step * (1 + band):
            return max(self.zone, zone - 1)
        if zone < self.zone and price > (zone + 1) * self.step * (1 - band):
            return min(self.zone, zone + 1)
        return zone

    def update(self, t, price):
        zone = self.confirmed_zone(price)
        previous, self.zone = self.zone, zone
        if previous is None or zone == previous:
            return []
        # A jump over several levels is one event, named by the farthest level crossed.
        if zone > previous:
            level, side = zone * self.step, "above"
        else:
            level, side = (zone + 1) * self.step, "below"
        for old in [k for k, at in self.last_alert.items() if t - at >= self.cooldown_s]:
            del self.last_alert[old]
        if level in self.last_alert:
            return []
        self.last_alert[level] = t
        return [f"ALERT: BTC crossed {side} {level:,.0f}: now {usd(price)}"]


class Bot:
    def __init__(self, url, clock=time.monotonic, out=None):
        self.url, self.clock = url, clock
        self.out = out or (lambda line, err=False: print(line, file=sys.stderr if err else sys.stdout, flush=True))
        self.moves, self.levels = MoveWatch(), LevelWatch()
        self.failures = 0
        self.next_heartbeat = None
        self.last_price = None

    def step(self):
        """One poll; answers the seconds to wait before the next one."""
        try:
            price = fetch_price(self.url)
        except Exception as e:  # an odd answer or a network error is a line, never a crash
            self.failures += 1
            wait = min(MAX_BACKOFF_SECONDS, POLL_SECONDS * 2 ** min(self.failures, 8))
            self.out(plain(f"price fetch failed: {describe_error(e)}; retrying in {wait:g}s"), True)
            return wait
        if self.failures:
            self.out("price service reachable again")
        self.failures = 0
        now = self.clock()
        self.last_price = price
        for line in self.moves.update(now, price) + self.levels.update(now, price):
            self.out(line)
        if self.next_heartbeat is None or now >= self.next_heartbeat:
            self.next_heartbeat = now + HEARTBEAT_SECONDS
            low, high = self.moves.range()
            self.out(f"heartbeat: BTC {usd(price)}, {MOVE_WINDOW_MIN} min range {usd(low)} - {usd(high)}")
        return POLL_SECONDS


def main():
    url = os.environ.get("BTC_ALERT_PRICE_URL", "").strip() or PRICE_URL
    print(f"watching BTC for {MOVE_PCT:g}% moves within {MOVE_WINDOW_MIN} min and {LEVEL_STEP:,.0f} levels",
          flush=True)
    bot = Bot(url)
    while True:
        time.sleep(bot.step())


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
