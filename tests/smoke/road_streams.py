"""The road of the live streams: a candle pushed on OKX's business stream becomes the spot chart's
last candle, a big Bybit trade among the recent trades becomes one of the chart's whale prints,
trades on Bybit's public stream become SOL's live footprint candle, a liquidation on OKX's public
stream comes into the liquidations panel, and OKX's open interest and funding, changed while the
road walks, come into the open-interest panel at the next poll."""
import re
import time

from fake_streams import FakeBybitWs, FakeOkxWs, FakeRest, bybit_trade_row
from roads import Road


def squash(text):
    return re.sub(r"\s+", " ", text or "").strip()


def flat(text):
    """The text with no white space: the page's templates space their pieces as they like."""
    return re.sub(r"\s+", "", text or "")


# OKX's (oiCcy, oiUsd, funding rate) per swap, and BTC's after the update.
OPEN_INTEREST = {"BTC-USDT-SWAP": ("25000", "2500000000", "0.0001"), "ETH-USDT-SWAP": ("400000", "1200000000", "0.00005"),
                 "SOL-USDT-SWAP": ("2000000", "300000000", "-0.00002"), "ADA-USDT-SWAP": ("90000000", "38000000", "0.0001"),
                 "DOGE-USDT-SWAP": ("700000000", "77000000", "0.0001")}
BTC_OI_AFTER = ("27500", "2750000000", "0.00015")

# The live 15-minute BTC spot candle: open at the candle fake's last close, 64,000.
LIVE_CANDLE = ("64000.0", "64400.0", "63950.0", "64321.7")

# SOL's trades on Bybit in one frame: (side, price, size); the 600 SOL buy is a big print ($90,090).
SOL_TRADES = [("Buy", "150.12", "40.3"), ("Sell", "150.08", "12.4"), ("Buy", "150.15", "600"), ("Sell", "150.10", "0.6")]


def oi_row(symbol, oi_text, funding_text):
    """The open-interest table's row of a coin as its text reads: symbol, figure, trend mark, funding."""
    return re.compile(re.escape(symbol + oi_text) + "[▲▼]?" + re.escape(funding_text))


class StreamsRoad(Road):
    def __init__(self, tmp):
        super().__init__(tmp)
        self.okx, self.bybit = FakeOkxWs(), FakeBybitWs()
        # The OKX paths it does not answer (the candles) go on to what answered okx_rest before this road.
        # SOL's candles walk near SOL's price: the order-flow view draws them beside its live candle.
        self.rest = FakeRest(lambda: getattr(self, "faked", {}).get("okx_rest"), candle_prices={"SOL": 150.1})
        self.rest.open_interest.update(OPEN_INTEREST)
        # Bybit's REST interface is down until this road walks: the roads before it find it so.
        self.bybit_rest = FakeRest(up=False)
        now = int(time.time() * 1000)
        # Bybit's recent BTC trades: all under the chart's $250K whale threshold until the road adds one.
        self.small_trades = [bybit_trade_row(f"5f1c0e2a-{k:04d}", "Buy" if k % 2 else "Sell", "63990.5", "0.150",
                                             now - k * 1500) for k in range(6)]
        self.bybit_rest.bybit_trades["BTCUSDT"] = self.small_trades

    def endpoints(self):
        return {"okx_ws": self.okx.url, "okx_business_ws": self.okx.url, "bybit_ws": self.bybit.url,
                "okx_rest": self.rest.url, "bybit_rest": self.bybit_rest.url}

    def walk(self, ctx):
        checked, began = [], time.monotonic()
        self.bybit_rest.open()
        checked.append(self.open_interest_before(ctx))
        changed = time.monotonic()
        self.rest.open_interest["BTC-USDT-SWAP"] = BTC_OI_AFTER
        checked.append(self.liquidation(ctx))
        checked.extend(self.chart(ctx))
        checked.append(self.footprint(ctx))
        checked.append(self.open_interest_after(ctx, changed))
        ctx.open_view("dashboard", "price-BTC")
        checked.append(f"live streams road took {time.monotonic() - began:.1f} s")
        return checked

    # ---- open interest ----

    def open_interest_before(self, ctx):
        ctx.open_view("openinterest", "oi-table")
        row = oi_row("BTC", "$2.50B", "+0.0100%")
        state = ctx.wait_for("the open-interest panel showing OKX's BTC figures, $2.50B and +0.0100%",
                             lambda: (s := ctx.page()) and row.search(flat(ctx.testid(s, "oi-table").get("text"))) and s)
        table = squash(ctx.testid(state, "oi-table")["text"])
        for want in (oi_row("ETH", "$1.20B", "+0.0050%"), oi_row("SOL", "$300.00M", "-0.0020%")):
            if not want.search(flat(table)):
                raise ctx.Failure(f"the open-interest panel lacks {want.pattern!r}: {table[:240]!r}")
        return f"open-interest panel from the OKX fake's polls: {table[table.index('BTC'):][:120]!r}"

    def open_interest_after(self, ctx, changed):
        ctx.open_view("openinterest", "oi-table")
        row = oi_row("BTC", "$2.75B", "+0.0150%")
        state = ctx.wait_for("the open-interest panel showing BTC's new figures, $2.75B and +0.0150%",
                             lambda: (s := ctx.page()) and row.search(flat(ctx.testid(s, "oi-table").get("text"))) and s)
        table = squash(ctx.testid(state, "oi-table")["text"])
        polls = len(self.rest.asked("/api/v5/public/open-interest?instId=BTC-USDT-SWAP"))
        shot = ctx.shot("openinterest")
        return (f"open-interest update into the panel {time.monotonic() - changed:.1f} s after OKX's figures changed: "
                f"{table[table.index('BTC'):][:60]!r} ({polls} BTC polls, {ctx.events('open-interest')} events), "
                f"screenshot {shot}")

    # ---- liquidations ----

    def liquidation(self, ctx):
        state = ctx.open_view("liquidations", "liq-total")
        before = int(re.match(r"\d+", ctx.testid(state, "liq-total").get("text", "0").strip() or "0").group(0))
        ctx.wait_for("the liquidation stream subscribed", lambda: self.okx.subscribed('"liquidation-orders"'))
        self.okx.liquidation("BTC-USDT-SWAP", "long", "63250.5", "12", int(time.time() * 1000))
        row = re.compile(r"LONGREKT.?BTC12\.00@63,250\.5\d+sago")
        total = f"{before + 1} buffered"
        state = ctx.wait_for(f"the liquidation in the panel, {total}",
                             lambda: (s := ctx.page()) and row.search(flat(ctx.testid(s, "liq-recent").get("text")))
                             and squash(ctx.testid(s, "liq-total").get("text")) == total and s)
        recent = squash(ctx.testid(state, "liq-recent")["text"])
        shot = ctx.shot("liquidations")
        return (f"liquidation from the OKX stream fake into the panel: {recent[:50]!r}, {total}, "
                f"screenshot {shot}")

    # ---- the chart: a live candle and a whale print ----

    def chart(self, ctx):
        ctx.open_view("chart", "chart-host")
        ctx.run_js("[...document.querySelectorAll('[data-view=\"chart\"] .seg button')]"
                   ".find((b) => b.textContent.trim() === 'Spot')?.click();")
        ctx.wait_for("the spot candles asked", lambda: self.rest.asked("/api/v5/market/candles?instId=BTC-USDT&"))
        # The whole history first: a finished load replaces the list, the live bar with it.
        ctx.wait_for("the spot history loaded",
                     lambda: (s := ctx.page()) and (t := flat(ctx.testid(s, "chart-stats").get("text")))
                     and t.startswith("last") and "loadinghistory" not in t and s)
        ctx.wait_for("the candle stream subscribed", lambda: self.okx.subscribed('"channel":"candle15m","instId":"BTC-USDT"'))
        candle_events = ctx.events("candle")
        o, h, l, c = LIVE_CANDLE
        last = re.compile(r"last64,321\.7thiscandle\+0\.50%")
        pushed = [0.0]

        def shown():
            # Pushed again each second: the spot list may still be loading, and a load replaces the live bar.
            if time.monotonic() - pushed[0] > 1.0:
                bar = int(time.time()) // 900 * 900 * 1000
                self.okx.candle("BTC-USDT", "candle15m", [str(bar), o, h, l, c, "85.5", "5471000.5", "5471000.5", "0"])
                pushed[0] = time.monotonic()
            s = ctx.page()
            text = flat(ctx.testid(s, "chart-stats").get("text")) if s else ""
            return last.search(text) and "loadinghistory" not in text and s

        state = ctx.wait_for("the chart's last candle following the live candle to 64,321.7", shown)
        stats = squash(ctx.testid(state, "chart-stats")["text"])
        if ctx.events("candle") <= candle_events:
            raise ctx.Failure("the chart changed with no candle event handed to the page")
        shot = ctx.shot("chart-live")
        lines = [f"live candle from the OKX business-stream fake into the spot chart: {stats[:60]!r}, screenshot {shot}"]

        # A $1.92M buy among Bybit's recent trades: the chart's whale prints ask every 10 s.
        asked = len(self.bybit_rest.asked("/v5/market/recent-trade?category=linear&symbol=BTCUSDT"))
        if "Notradesabovethethresholdyet" not in flat(ctx.testid(ctx.page(), "whale-card").get("text")):
            raise ctx.Failure(f"whale prints before the big trade: {squash(ctx.testid(ctx.page(), 'whale-card').get('text'))[:160]!r}")
        big = bybit_trade_row("9a7d2c4e-0001", "Buy", "64010.5", "30.000", int(time.time() * 1000))
        self.bybit_rest.bybit_trades["BTCUSDT"] = [big] + self.small_trades
        printed = re.compile(r"BUY\$1\.92M@64,010\.5Bybit")
        state = ctx.wait_for("the big Bybit trade among the chart's whale prints",
                             lambda: (s := ctx.page()) and printed.search(flat(ctx.testid(s, "whale-card").get("text")))
                             and s)
        card = squash(ctx.testid(state, "whale-card")["text"])
        if "buys$1.92M" not in flat(card):
            raise ctx.Failure(f"the whale card's hour lacks the buy: {card[:200]!r}")
        shot = ctx.shot("chart-whales")
        polls = len(self.bybit_rest.asked("/v5/market/recent-trade?category=linear&symbol=BTCUSDT")) - asked
        lines.append(f"big trade from the Bybit REST fake into the chart's whale prints after {polls} more asks: "
                     f"{card[card.find('BUY'):][:40]!r}, screenshot {shot}")
        ctx.run_js("[...document.querySelectorAll('[data-view=\"chart\"] .seg button')]"
                   ".find((b) => b.textContent.trim() === 'Perp')?.click();")
        return lines

    # ---- order flow: SOL's live footprint candle ----

    def footprint(self, ctx):
        ctx.open_view("orderflow", "of-side")
        ctx.run_js("[...document.querySelectorAll('[data-testid=\"of-symbols\"] button')]"
                   ".find((b) => b.textContent.trim().endsWith('SOL'))?.click();")
        # SOL has no recorded footprint: the view shows it once SOL's history (none) came back.
        ctx.wait_for("the order-flow view on SOL",
                     lambda: (s := ctx.page()) and "Nofootprintrecordedyet" in flat(ctx.testid(s, "of-legend").get("text"))
                     and s)
        ctx.wait_for("Bybit's trade stream subscribed", lambda: self.bybit.subscribed("publicTrade.SOLUSDT"))
        # The trades and the check in one five-minute candle.
        ctx.wait_for("a five-minute candle with time to spare", lambda: 300 - time.time() % 300 > 25, limit=30)
        live_events = ctx.events("orderflow-live")
        now = int(time.time() * 1000)
        self.bybit.trades("SOLUSDT", [(side, price, size, now + k, f"b3f1{k:04d}-sol")
                                      for k, (side, price, size) in enumerate(SOL_TRADES)])
        # Buys 640.3, sells 13.0: the side panel's figures as it rounds them.
        wants = ("Livecandle", "+627Δ96%", "Buy/Sell640/13.0", "Volume653SOL·4trades")
        print_row = re.compile(r"BUY\$90K@[\d.,]+Bybit")
        state = ctx.wait_for("SOL's live footprint candle from the Bybit trades",
                             lambda: (s := ctx.page()) and all(w in flat(ctx.testid(s, "of-side").get("text")) for w in wants)
                             and print_row.search(flat(ctx.testid(s, "of-prints").get("text"))) and s)
        if ctx.events("orderflow-live") <= live_events:
            raise ctx.Failure("the footprint changed with no orderflow-live event handed to the page")
        side = squash(ctx.testid(state, "of-side")["text"])
        shot = ctx.shot("orderflow-live")
        ctx.run_js("[...document.querySelectorAll('[data-testid=\"of-symbols\"] button')]"
                   ".find((b) => b.textContent.trim().endsWith('BTC'))?.click();")
        start = side.index("Live candle")
        return (f"live footprint candle from the Bybit stream fake's SOL trades: {side[start:start + 90]!r}, "
                f"big print {squash(ctx.testid(state, 'of-prints')['text'])[:40]!r}, "
                f"screenshot {shot}")

    def close(self):
        for fake in (self.okx, self.bybit, self.rest, self.bybit_rest):
            fake.close()
