"""The road of the polled data services: a news keyword typed into the News view's own form, then a
headline holding it served by the feeds' fake, into the News view and the signal feed; the ETF
flows, both exchange-wallet flows, a whale from the explorer's stream and the mempool's figures
into their panels. Each panel's text is read as the trader reads it, figures formatted as the
panel formats the fake's payload, and each view is kept as a screenshot."""
import json
import re
import time

from fake_services import (BTC_TOTAL, ETF_TABLES, ETH_TOTAL, MEMPOOL, MEMPOOL_WHALE, WHALE_OUTPUTS, FakeServices,
                           etf_day_total, flow_millions)
from roads import Road

KEYWORD = "Saylor"
HEADLINE = {"title": "Saylor's Strategy buys another 10,624 BTC as bitcoin holds above $64,000",
            "link": "https://cointelegraph.com/news/saylor-strategy-buys-another-10624-btc",
            "summary": "The company now holds over 660,000 BTC after its latest purchase.",
            "author": "Helen Partz"}
ETHERSCAN_KEY = "road-etherscan-key-52c1"


def squash(text):
    return re.sub(r"\s+", " ", text or "").strip()


def bare(text):
    """The text without any white space: the page's markup decides where blanks fall between elements."""
    return re.sub(r"\s+", "", text or "")


def etf_flow(v):
    """A flow in US$ millions as the ETF panel writes it: '+$322.1M', '-$1.25B'."""
    sign = "+" if v > 0 else "-" if v < 0 else ""
    a = abs(v)
    return f"{sign}${a / 1000:.2f}B" if a >= 1000 else f"{sign}${a:.1f}M"


def amount(v, unit, decimals):
    """An amount as the flow and whale panels write it: en-US grouping, at most `decimals` places."""
    text = f"{v:,.{decimals}f}"
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return f"{text} {unit}"


def short_hash(value):
    return value if len(value) <= 14 else f"{value[:8]}…{value[-6:]}"


class ServicesRoad(Road):
    def __init__(self, tmp):
        super().__init__(tmp)
        self.probe = tmp / "probe.json"
        self.fake = FakeServices(self.page_listens)

    def endpoints(self):
        return self.fake.endpoints()

    def page_listens(self):
        """The shell's probe counts an event handed to the page: its feeds listen."""
        try:
            return any(json.loads(self.probe.read_text())["bridge"]["events"].values())
        except (OSError, ValueError, KeyError, TypeError, AttributeError):
            return False

    def env(self):
        # The ETH flows need an Etherscan key; at start the environment's stands in for a stored one.
        return {"ETHERSCAN_API_KEY": ETHERSCAN_KEY}

    def walk(self, ctx):
        fake, checked, began = self.fake, [], time.monotonic()
        page_text = lambda s, name: squash(ctx.testid(s, name).get("text"))

        # The keyword through the News view's own form, as a trader adds one.
        ctx.open_view("news", "news-keywords")
        ctx.run_js("""(() => {
  const input = document.querySelector('[data-testid="keyword-input"]');
  input.value = %s;
  input.dispatchEvent(new Event('input', {bubbles: true}));
  input.form.requestSubmit();
})();""" % json.dumps(KEYWORD))
        ctx.wait_for(f"the keyword chip {KEYWORD!r}",
                     lambda: (s := ctx.page()) and KEYWORD in page_text(s, "news-keywords") and s)
        stored_file = self.tmp / "data" / "co.vorlan.terminal" / "news_keywords.json"

        def stored_enabled():
            # The file is written off the command's thread: it may land just after the answer.
            try:
                stored = json.loads(stored_file.read_text())
            except (OSError, ValueError):
                return False
            return any(k.get("keyword") == KEYWORD and k.get("enabled") for k in stored)
        ctx.wait_for(f"the keyword {KEYWORD!r} stored enabled in news_keywords.json", stored_enabled)
        fake.want_keyword_headline(dict(HEADLINE, published=time.time() - 60))
        keyword_set = time.monotonic()

        # Meanwhile the poller's next pass reads the feeds; the panels fed since the start come first.
        # ETF flows: both assets' latest day and period totals, the funds of the latest day.
        self.open_view(ctx, "etfflows", "etf-block", "etf-flows")
        shown = {}
        for asset in ("btc", "eth"):
            table = ETF_TABLES[asset]
            days = [d for d, _ in table["days"]]
            latest, cells = table["days"][-1]
            shown[asset] = [f"{asset.upper()} spot ETFs", f"{latest} {etf_flow(etf_day_total(asset, latest))}",
                            f"Over last {len(days)} days {etf_flow(sum(etf_day_total(asset, d) for d in days))}"]
            shown[asset] += [f"{t} {etf_flow(flow_millions(c))}" for t, c in zip(table["tickers"], cells) if c != "-"]
        self.wait_texts(ctx, "the ETF flows of both assets", "main-area", shown["btc"] + shown["eth"])
        checked.append(f"ETF flows view from the site's two pages: BTC {shown['btc'][1]!r}, {shown['btc'][2]!r}; "
                       f"ETH {shown['eth'][1]!r}; the first answers waited {fake.held_for_page} s for the page "
                       f"to listen; screenshot {ctx.shot('etfflows')}")

        # The exchange-wallet flows: the first poll is the reference, flat with no change.
        for view, unit, total, decimals, path in (("btcflow", "BTC", BTC_TOTAL, 1, "/explorer/balance?active="),
                                                 ("ethflow", "ETH", ETH_TOTAL, 0, "/etherscan/v2/api?chainid=1")):
            self.open_view(ctx, view, "flow-figures", f"{unit.lower()}-flow")
            balance = amount(total, unit, decimals)
            state = ctx.wait_for(f"the {unit} flow panel showing {balance}",
                                 lambda: (s := ctx.page()) and page_text(s, "flow-balance") == balance and s)
            figures = {k: page_text(state, k) for k in ("flow-delta", "flow-direction")}
            if figures != {"flow-delta": f"+0 {unit}", "flow-direction": "flat"}:
                raise ctx.Failure(f"the {unit} flow's first poll is not flat with no change: {figures}")
            if not fake.asked(path):
                raise ctx.Failure(f"the {unit} balances were not asked as the poller asks them")
            checked.append(f"{unit} exchange flow from the balance fake: tracked balance {balance}, "
                           f"{figures['flow-delta']} {figures['flow-direction']}; screenshot {ctx.shot(view)}")
        if any(ETHERSCAN_KEY not in r for r in fake.asked("/etherscan/")):
            raise ctx.Failure("Etherscan was asked without the key from the environment")

        # The whale stream: one transfer of 60.12 BTC into an exchange's cold wallet.
        ctx.wait_for("the whale watcher subscribed to the stream",
                     lambda: any(json.loads(m) == {"op": "unconfirmed_sub"} for m in fake.stream.subscriptions))
        fake.send_whale()
        ctx.open_view("whalewatcher", "whale-count")
        whale_btc = sum(v for _, v in WHALE_OUTPUTS) / 1e8
        top = max(WHALE_OUTPUTS, key=lambda o: o[1])[0]
        row = ["TO EXCHANGE", amount(whale_btc, "BTC", 1), f"→ {short_hash(top)}", f"{len(WHALE_OUTPUTS)} outputs"]
        state = self.wait_texts(ctx, "the whale in the whale watcher's list", "whale-list", row)
        if page_text(state, "whale-count") != "1 buffered":
            raise ctx.Failure(f"the whale watcher counts {page_text(state, 'whale-count')!r}, not one whale")
        checked.append(f"whale watcher from the explorer stream's fake: {' '.join(row)!r}; "
                       f"screenshot {ctx.shot('whalewatcher')}")

        # The mempool service's statistics and its one large pending transfer.
        self.open_view(ctx, "mempool", "mempool-figures", "mempool-stats")
        # The count in the web view's locale: grouped or not.
        count = f"{MEMPOOL['count']:,}"
        figures = [re.compile(count.replace(",", "[,.\u00a0\u202f']?") + "txpending"),
                   f"{MEMPOOL['vsize'] / 1e6:.1f} MvB", f"{MEMPOOL['total_fee'] / 1e8:.3f} BTC"]
        self.wait_texts(ctx, "the mempool's figures", "mempool-figures", figures)
        transfer = [f"{MEMPOOL_WHALE['value'] / 1e8:,.2f} BTC", f"{round(MEMPOOL_WHALE['fee'] / MEMPOOL_WHALE['vsize'])} sat/vB"]
        state = self.wait_texts(ctx, "the large pending transfer", "transfer-list", transfer)
        if page_text(state, "mempool-count") != "1 pending buffered":
            raise ctx.Failure(f"the mempool panel counts {page_text(state, 'mempool-count')!r}, not the one large transfer")
        checked.append(f"mempool watcher from the mempool fake: {MEMPOOL['count']} tx pending, "
                       f"{', '.join(figures[1:])}; transfer {' '.join(transfer)!r}; "
                       f"screenshot {ctx.shot('mempool')}")

        # The headline with the keyword: in the News view, marked as a match.
        # Under All: the first feed answered after the keyword was stored may be any publisher's.
        ctx.open_view("news", "news-keywords")
        ctx.run_js("document.querySelector('section[data-view=\"news\"] button[data-tab=\"all\"]')?.click();")
        try:
            state = ctx.wait_for("the keyword headline in the News view",
                                 lambda: (s := ctx.page()) and HEADLINE["title"] in page_text(s, "headlines") and s,
                                 limit=300)
        except ctx.Failure as failure:
            asked = [f"{t - keyword_set:+.0f}s:{k}" for t, k in fake.feed_asked]
            raise ctx.Failure(f"{failure}: served by {fake.keyword_served}, feeds asked {asked}, "
                              f"the headlines read {page_text(ctx.page(), 'headlines')[:160]!r}") from None
        waited = time.monotonic() - keyword_set
        number, source = fake.keyword_served
        passes = sum(1 for _, k in fake.feed_asked if k == number)
        # The view's keyword list arrives a moment after the view: then the headline is marked.
        marked = re.compile(re.escape(bare(HEADLINE["title"]) + "🔔" + bare(source) + "·") + r"\d+[sm]")
        try:
            ctx.wait_for(f"the headline marked as a keyword match from {source}",
                         lambda: (s := ctx.page()) and marked.search(bare(page_text(s, "headlines"))) and s)
        except ctx.Failure as failure:
            raise ctx.Failure(f"{failure}: {page_text(ctx.page(), 'headlines')[:240]!r}") from None
        checked.append(f"news headline from feed {number} ({source}, its pass {passes}) with the keyword {KEYWORD!r} "
                       f"typed in the News view's form {keyword_set - fake.feed_asked[0][0]:.0f} s after the feeds were first "
                       f"asked, shown {waited:.0f} s after it was stored, marked 🔔; "
                       f"screenshot {ctx.shot('news')}")

        # And in the signal feed: the whale under its Whale tab, the headline under News (kept on screen).
        ctx.open_view("signals", "signal-count")
        message = f'News keyword "{KEYWORD}" matched: {HEADLINE["title"]} ({source})'
        whale_message = f"{amount(whale_btc, 'BTC', 1)} moved — → exchange (possible sell pressure)"
        for tab, want in (("whale", whale_message), ("news", message)):
            ctx.run_js("document.querySelector('section[data-view=\"signals\"] button[data-tab=\"%s\"]')?.click();" % tab)
            ctx.wait_for(f"the {tab} tab's latest signal {want!r}",
                         lambda: (s := ctx.page()) and page_text(s, "latest-signal") == want and s)
        checked.append(f"signal feed: {message!r} under News, the whale under Whale; screenshot {ctx.shot('signals')}")

        ctx.open_view("dashboard", "price-BTC")
        checked.append(f"{len(fake.requests)} requests to the services' fake; this road took "
                       f"{time.monotonic() - began:.1f} s")
        return checked

    @staticmethod
    def open_view(ctx, view, testid, event):
        """The view, once its element is laid out; a failure tells whether its event reached the page."""
        try:
            return ctx.open_view(view, testid)
        except ctx.Failure as failure:
            raise ctx.Failure(f"{failure}: {ctx.events(event)} {event} events handed to the page") from None

    @staticmethod
    def wait_texts(ctx, what, testid, wants):
        """Waits until the element's text holds every piece (a text, or a pattern of the text without
        white space); the failure names the ones missing."""
        def holds(text, want):
            return want.search(bare(text)) if isinstance(want, re.Pattern) else bare(want) in bare(text)

        try:
            return ctx.wait_for(what, lambda: (s := ctx.page())
                                and all(holds(ctx.testid(s, testid).get("text"), w) for w in wants) and s)
        except ctx.Failure as failure:
            seen = squash(ctx.testid(ctx.page(), testid).get("text"))
            missing = [w if isinstance(w, str) else w.pattern for w in wants if not holds(seen, w)]
            raise ctx.Failure(f"{failure}: {testid} lacks {missing}: {seen[:240]!r}") from None

    def close(self):
        self.fake.close()
