import threading
import time
import unittest

from loopback import FakeHttp, Lines, is_signal_line, load_bot

arb = load_bot("arb_scanner", "arb_scanner.py")

# Each venue's answer for a last price, shaped as the venue answers.
SHAPES = {
    "Binance": lambda p: {"symbol": "BTCUSDT", "price": f"{p:.2f}"},
    "Coinbase": lambda p: {"data": {"amount": f"{p:.2f}", "base": "BTC", "currency": "USD"}},
    "Kraken": lambda p: {"error": [], "result": {"XXBTZUSD": {"c": [f"{p:.1f}", "0.001"]}}},
    "Bitstamp": lambda p: {"last": f"{p:.0f}", "bid": f"{p - 1:.0f}"},
    "OKX": lambda p: {"code": "0", "data": [{"instId": "BTC-USDT", "last": f"{p:.1f}"}]},
    "Gemini": lambda p: {"last": f"{p:.2f}", "bid": f"{p - 1:.2f}"},
}


class Venues:
    """Six fake venues and the USDT/USD rate on one loopback server, each answer settable."""

    def __init__(self):
        self.prices = {name: 64000.0 for name in SHAPES}
        self.rate = 1.0
        self.delay = 0.0
        self.odd = {}
        routes = {f"/{name}": (lambda n: lambda *_: self.answer(n))(name) for name in SHAPES}
        routes["/usdt"] = lambda *_: (200, {"error": [], "result": {"USDTZUSD": {"c": [f"{self.rate:.4f}", "1"]}}})
        self.http = FakeHttp(routes)
        self.env = {var: f"{self.http.url}/{name}" for name, (var, *_rest) in arb.VENUES.items()}
        self.env["ARB_USDT_USD_URL"] = f"{self.http.url}/usdt"

    def answer(self, name):
        time.sleep(self.delay)
        if name in self.odd:
            return self.odd[name]
        return 200, SHAPES[name](self.prices[name])


class ArbScanner(unittest.TestCase):
    def setUp(self):
        self.venues = Venues()
        self.addCleanup(self.venues.http.close)
        self.now = 0.0
        self.lines = Lines()
        self.sent = []
        self.scanner = arb.Scanner(self.venues.env, 0.15, notify=self.sent.append, clock=lambda: self.now,
                                   out=self.lines)
        self.addCleanup(self.scanner.pool.shutdown)

    def poll(self, seconds=15, **prices):
        self.now += seconds
        self.venues.prices.update(prices)
        self.scanner.poll()
        return self.lines.all[-1]

    def test_a_spread_alerts_once_when_it_opens_and_again_only_after_it_closed_and_cooled_down(self):
        self.assertTrue(self.poll().startswith("spread 0.000% | cheapest"))
        self.poll(Kraken=64120)  # 0.19 %
        self.assertEqual(self.lines.signals(), [
            "ALERT: BTC spread 0.188% opened: buy Binance 64,000.00, sell Kraken 64,120.00 (USD terms, 6 venues)"])
        self.assertEqual(self.sent, self.lines.signals())
        for price in (64130, 64100, 64090):  # it lasts, or dips under the threshold but not under 60 % of it
            self.poll(Kraken=price)
        self.assertEqual(len(self.lines.signals()), 1)
        self.assertEqual(self.poll(Kraken=64040), "spread back to 0.062%, under 0.090%")
        self.poll(Kraken=64150)  # opens again within ten minutes of the alert: quiet
        self.assertEqual(len(self.lines.signals()), 1)
        self.poll(Kraken=64000)
        self.poll(seconds=600, Kraken=64150)
        self.assertEqual(len(self.lines.signals()), 2)
        self.assertEqual(len(self.sent), 2)

    def test_a_spread_that_opens_in_the_cool_down_alerts_when_it_ends_if_still_open(self):
        self.poll(Kraken=64120)  # t=15: alert, cool-down until t=615
        self.poll(Kraken=64000)  # closed
        self.poll(Kraken=64150)  # t=45: open again, quiet in the cool-down
        while self.now < 600:
            self.poll()
        self.assertEqual(len(self.lines.signals()), 1)
        self.poll()  # t=615
        self.assertEqual(self.lines.signals()[1], "ALERT: BTC spread 0.234% still open after the cool-down: buy Binance"
                                                  " 64,000.00, sell Kraken 64,150.00 (USD terms, 6 venues)")
        self.assertEqual(len(self.sent), 2)
        for _ in range(10):  # it lasts: nothing more
            self.poll()
        self.assertEqual(len(self.lines.signals()), 2)

    def test_when_a_spread_alerts_by_the_cool_down(self):
        # (seconds after the last alert, spread %) in order -> the events; threshold 1, closes under 0.6
        cases = [
            ("reopens and outlasts it", [(100, 0.1), (200, 1.2), (599, 1.2), (600, 1.1)], ["closed", None, None, "still open"]),
            ("back in the band when it ends, past the threshold later", [(100, 0.1), (200, 1.2), (600, 0.8), (900, 1.0)],
             ["closed", None, None, "still open"]),
            ("closed before it ends", [(100, 0.1), (200, 1.2), (500, 0.5), (600, 0.9), (700, 0.9)],
             ["closed", None, "closed", None, None]),
            ("opens after it ended", [(100, 0.1), (700, 1.5), (800, 1.5)], ["closed", "alert", None]),
        ]
        for name, steps, want in cases:
            with self.subTest(name):
                watch = arb.SpreadWatch(1.0)
                self.assertEqual(watch.update(0, 1.5), "alert")
                self.assertEqual([watch.update(t, spread) for t, spread in steps], want)

    def test_a_venue_far_off_every_other_is_left_out(self):
        line = self.poll(Kraken=64050, Gemini=66048)  # Gemini 3.2 % over the rest: a stale or wrong quote
        self.assertTrue(line.startswith("spread 0.078% | cheapest Binance 64,000.00 | priciest Kraken 64,050.00 | 5 venues"),
                        line)
        self.poll()
        far = [line for line in self.lines.all if "off every other venue" in line]
        self.assertEqual(far, ["Gemini: 66,048.00 is 1% or more off every other venue; left out while it is"])
        self.assertEqual(self.lines.signals(), [])
        # Two venues far off together are each near another: a real spread.
        self.poll(Bitstamp=66048)
        self.assertEqual(len(self.lines.signals()), 1)
        self.assertIn("66,048.00 (USD terms, 6 venues)", self.lines.signals()[0])
        # Two venues only, that far apart: nothing tells which is wrong.
        self.assertEqual(arb.far_off({"Kraken": 64000.0, "Gemini": 66048.0}), {"Kraken", "Gemini"})
        self.assertEqual(arb.far_off({"Kraken": 64000.0, "Gemini": 64600.0, "OKX": 65200.0}), set())

    def test_usdt_quotes_are_converted_through_the_measured_rate(self):
        # USDT at a 0.2 % discount: OKX's 64,128 USDT is 64,000 USD, no spread at all.
        self.venues.rate = 0.998
        line = self.poll(Binance=64128, OKX=64128)
        self.assertTrue(line.startswith("spread 0.000%"), line)
        self.assertTrue(line.endswith("| 6 venues, USDT at 0.9980 USD"), line)
        self.assertEqual(self.lines.signals(), [])
        # Without a rate only the four USD venues are compared.
        self.venues.odd["usdt"] = (503, "")
        self.venues.http.routes["/usdt"] = lambda *_: (503, "")
        line = self.poll(Binance=70000)
        self.assertTrue(line.endswith("| 4 venues, USD venues only"), line)
        self.assertEqual(self.lines.signals(), [])
        # A rate far off the peg is not taken.
        self.venues.http.routes["/usdt"] = lambda *_: (200, {"result": {"USDTZUSD": {"c": ["64000.0"]}}})
        self.assertTrue(self.poll().endswith("| 4 venues, USD venues only"))

    def test_the_venues_are_asked_at_the_same_time(self):
        self.venues.delay = 0.3
        started = time.monotonic()
        self.poll()
        self.assertLess(time.monotonic() - started, 1.0)
        self.assertEqual(len(self.venues.http.requests), 7)

    def test_odd_answers_are_plain_lines_said_once_and_never_a_crash(self):
        self.venues.odd = {"Binance": (200, {"code": -1121, "msg": "Invalid symbol."}), "Kraken": (200, "not json"),
                           "OKX": (200, {"data": []}), "Gemini": (200, {"last": "-5"}),
                           "Bitstamp": (500, "alert: down")}
        self.poll()
        self.poll()
        errors = sorted(line for line in self.lines.all if ":" in line and not line.startswith("fewer"))
        self.assertEqual(errors, ["Binance: odd answer", "Bitstamp: HTTP 500", "Gemini: odd answer",
                                  "Kraken: the answer is not JSON", "OKX: odd answer"])
        self.assertEqual(self.lines.all[-1], "fewer than two venues answered: no spread this round")
        self.assertEqual(self.lines.signals(), [])

    def test_bad_settings_fall_back_to_their_defaults(self):
        import os
        for raw in ("abc", "-1", "nan", "0"):
            os.environ["SPREAD_ALERT_PCT"] = raw
            self.assertEqual(arb.number_setting("SPREAD_ALERT_PCT", "0.15", self.lines), 0.15)
        del os.environ["SPREAD_ALERT_PCT"]
        self.assertFalse(any(is_signal_line(line) for line in self.lines.all))


class TelegramSend(unittest.TestCase):
    def test_a_bad_token_is_a_plain_line_without_the_token_or_a_signal_phrase(self):
        fake = FakeHttp({})
        self.addCleanup(fake.close)
        lines = Lines()
        arb.send_telegram(fake.url, "bad token\r\n", "42", "ALERT: x", lines)
        arb.send_telegram("http://127.0.0.1:9", "bad", "42", "ALERT: x", lines)
        self.assertEqual(lines.all[0], "chat message not sent: HTTP 404 (check the bot token and chat ID)")
        self.assertTrue(lines.all[1].startswith("chat message not sent: cannot reach it"))
        self.assertEqual(lines.signals(), [])


if __name__ == "__main__":
    unittest.main()
