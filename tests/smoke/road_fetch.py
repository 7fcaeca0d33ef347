"""The road of the page's own fetches: the Markets view, the Derivatives view and the market-hours
capture ask their services through the back end's http_fetch under the real host names; the
proxy's connect-to map and test CA (test-only variables) take them to one HTTPS fake on 127.0.0.1."""
import json
import re
import time

from fake_fetch import CLOSE_PRICE, OPEN_PRICE, FakeFetch
from roads import Road


def dollars(text):
    """'61234.5' as the market-hours strip writes it: '$61,235'."""
    return "${:,}".format(round(float(text) + 1e-9))


def squash(text):
    return re.sub(r"\s+", " ", text or "").strip()


class FetchRoad(Road):
    def __init__(self, tmp):
        super().__init__(tmp)
        self.fake = FakeFetch(tmp / "fetch-ca")
        self.map_file = tmp / "connect-to.json"
        self.map_file.write_text(json.dumps(self.fake.connect_to()))

    def env(self):
        return {"VORLAN_CONNECT_TO": str(self.map_file), "VORLAN_TEST_CA": str(self.fake.ca)}

    def walk(self, ctx):
        fake, checked, began = self.fake, [], time.monotonic()

        # The market-hours capture runs from the start: every card's open is OKX's candle open.
        opened, closed = dollars(OPEN_PRICE), dollars(CLOSE_PRICE)
        state = ctx.wait_for(f"the market-hours strip showing BTC at the open, {opened}",
                             lambda: (s := ctx.page()) and opened in ctx.testid(s, "market-hours").get("text", "") and s)
        strip = squash(ctx.testid(state, "market-hours")["text"])
        # The snaps read "open$61,235" or "open Dec 16$61,235", "close$61,890": every open is the candle's
        # open, and some exchange is always closed with a close of its own. (A close at the instant of
        # another exchange's open shows that open: the prices are stored by event time alone.)
        opens = re.findall(r"open(?: [A-Z][a-z]{2} \d{1,2})?(\$[\d,]+|—)", strip)
        if not opens or any(v != opened for v in opens):
            raise ctx.Failure(f"the opens are not all {opened}: {opens} in {strip[:240]!r}")
        if f"close{closed}" not in strip:
            raise ctx.Failure(f"no closed exchange shows the close {closed}: {strip[:240]!r}")
        candles = fake.asked("www.okx.com", "/api/v5/market/candles?instId=BTC-USDT&bar=1m&after=")
        if not candles or not all(r[2].endswith("&limit=1") for r in candles):
            raise ctx.Failure(f"OKX's candles not asked as the capture asks them: {candles[:2]}")
        checked.append(f"market-hours capture through http_fetch: {len(candles)} OKX one-minute candles, "
                       f"the strip shows {opened} at all {len(opens)} opens and {closed} at a close")

        # Markets: CoinGecko's coins, global figures, trending and sectors.
        ctx.open_view("markets", "markets-tiles")
        state = ctx.wait_for("the Markets view with CoinGecko's coins",
                             lambda: (s := ctx.page()) and "$65,300" in ctx.testid(s, "markets-table").get("text", "")
                             and "CoinGecko" in ctx.testid(s, "markets-subtitle").get("text", "")
                             and "$2.32T" in ctx.testid(s, "markets-tiles").get("text", "") and s)
        table = squash(ctx.testid(state, "markets-table")["text"])
        for want in ("Bitcoin", "$1.29T", "$31.00B"):
            if want not in table:
                raise ctx.Failure(f"the markets table lacks {want!r}: {table[:200]!r}")
        if not fake.asked("api.coingecko.com", "/api/v3/coins/markets?vs_currency=usd&order=market_cap_desc"):
            raise ctx.Failure("CoinGecko's markets were not asked as the view asks them")
        shot = ctx.shot("markets")
        checked.append(f"Markets view from the CoinGecko fake: {squash(ctx.testid(state, 'markets-subtitle')['text'])!r}, "
                       f"tiles {squash(ctx.testid(state, 'markets-tiles')['text'])[:60]!r}, BTC at $65,300 in the table, "
                       f"screenshot {shot}")

        # Derivatives: the six venues' funding and open interest for BTC, OKX's positioning.
        ctx.open_view("derivatives", "funding-table")
        # The cells' texts run together in the row's text: coin, OKX … dYdX, the 8h average, the APR.
        btc_row = "BTC0.0050%0.0100%0.0200%0.0100%0.0300%0.0080%0.0138%15.1%$3.59B"
        try:
            state = ctx.wait_for("the Derivatives view with every venue's BTC funding",
                                 lambda: (s := ctx.page()) and btc_row in squash(ctx.testid(s, "funding-table").get("text"))
                                 and "1.50" in ctx.testid(s, "long-short").get("text", "") and s)
        except ctx.Failure as failure:
            seen = ctx.page()
            raise ctx.Failure(f"{failure}: the table read {squash(ctx.testid(seen, 'funding-table').get('text'))[:160]!r}, "
                              f"positioning {squash(ctx.testid(seen, 'positioning').get('text'))[:120]!r}") from None
        table = squash(ctx.testid(state, "funding-table")["text"])
        if "demo data" in squash(ctx.testid(state, "demo-tag").get("text")):
            raise ctx.Failure(f"the funding table is not the venues' figures: {table[:240]!r}")
        positioning = {k: squash(ctx.testid(state, k).get("text")) for k in ("long-short", "oi-series", "taker")}
        wants = {"long-short": "1.50 60% long 25.0% vs 24h ago", "oi-series": "$2.50B", "taker": "75% buys"}
        for key, want in wants.items():
            if want not in positioning[key]:
                raise ctx.Failure(f"BTC positioning {key} lacks {want!r}: {positioning[key]!r}")
        posts = fake.asked("api.hyperliquid.xyz", "/info", method="POST")
        if not posts or json.loads(posts[0][3]) != {"type": "metaAndAssetCtxs"}:
            raise ctx.Failure(f"Hyperliquid not asked as the view asks it: {posts[:1]}")
        for host, path in (("api.bitget.com", "/api/v2/mix/market/tickers?productType=USDT-FUTURES"),
                           ("api-futures.kucoin.com", "/api/v1/contracts/active"),
                           ("api.gateio.ws", "/api/v4/futures/usdt/contracts"),
                           ("indexer.dydx.trade", "/v4/perpetualMarkets"),
                           ("www.okx.com", "/api/v5/public/funding-rate?instId=BTC-USDT-SWAP"),
                           ("www.okx.com", "/api/v5/rubik/stat/taker-volume?ccy=BTC")):
            if not fake.asked(host, path):
                raise ctx.Failure(f"{host}{path} was never asked")
        shot = ctx.shot("derivatives")
        checked.append(f"Derivatives view from the six venue fakes: BTC's row {btc_row!r}; "
                       f"positioning {positioning['long-short']!r}, {positioning['taker']!r}; screenshot {shot}")

        hosts = sorted({r[0] for r in fake.requests})
        ctx.open_view("dashboard", "price-BTC")
        checked.append(f"{len(fake.requests)} fetches over HTTPS to the fake under {len(hosts)} real host names; "
                       f"this road took {time.monotonic() - began:.1f} s")
        return checked

    def close(self):
        self.fake.close()
