import os
import subprocess
import sys
import unittest

from loopback import BUNDLED, FakeHttp, Lines, is_signal_line, load_bot

bot = load_bot("btc_alert_bot", "bot.py")


def price_answer(p):
    return 200, {"data": {"amount": str(p), "base": "BTC", "currency": "USD"}}


class PriceFeed:
    """A fake price service whose next answer the test sets."""

    def __init__(self):
        self.answer = price_answer(64200)
        self.http = FakeHttp({"/v2/prices/BTC-USD/spot": lambda *_: self.answer})
        self.url = self.http.url + "/v2/prices/BTC-USD/spot"


class BtcAlertBot(unittest.TestCase):
    def setUp(self):
        self.feed = PriceFeed()
        self.addCleanup(self.feed.http.close)
        self.now = 0.0
        self.lines = Lines()
        self.bot = bot.Bot(self.feed.url, clock=lambda: self.now, out=self.lines)

    def poll(self, price, minutes=0.5):
        self.now += minutes * 60
        self.feed.answer = price_answer(price) if isinstance(price, (int, float)) else price
        return self.bot.step()

    def only(self, watch):
        """Leaves one of the two watches: the other never alerts."""
        if watch == "moves":
            self.bot.levels = bot.LevelWatch(step=1e12)
        else:
            self.bot.moves = bot.MoveWatch(pct=1e6)

    def test_a_fast_move_alerts_once_while_it_lasts_and_again_after_it_faded_and_cooled_down(self):
        self.only("moves")
        for p in (64200, 64300, 64250):
            self.poll(p)
        self.assertEqual(self.lines.signals(), [])
        self.poll(65300)  # +1.72 % from the window's low of 64,200
        self.assertEqual(self.lines.signals(), ["ALERT: BTC up +1.71% in 2 min: 64,200.00 -> 65,300.00"])
        for p in (65400, 65600, 65500):  # the move lasts: no repeat
            self.poll(p)
        self.assertEqual(len(self.lines.signals()), 1)
        # Faded (the window has moved on) and 30 min passed: a new move alerts again.
        for _ in range(40):
            self.poll(65500)
        self.poll(64400)
        self.assertEqual(self.lines.signals()[1:], ["ALERT: BTC down -1.68% in 1 min: 65,500.00 -> 64,400.00"])

    def test_a_move_spread_over_more_than_the_window_says_nothing(self):
        self.only("moves")
        for k in range(40):  # +2 % over 40 min, 0.05 % a step
            self.poll(64200 * (1 + 0.0005 * k), minutes=1)
        self.assertEqual(self.lines.signals(), [])

    def test_a_round_level_alerts_once_past_its_band_and_chop_stays_quiet(self):
        self.only("levels")
        for p in (64800, 64900, 65050):  # 65,050 is inside the band above 65,000
            self.poll(p, minutes=5)
        self.assertEqual(self.lines.signals(), [])
        self.poll(65120, minutes=5)
        self.assertEqual(self.lines.signals(), ["ALERT: BTC crossed above 65,000: now 65,120.00"])
        for p in (64950, 65150, 64850, 65200):  # chop around the level within its hour
            self.poll(p, minutes=5)
        self.assertEqual(len(self.lines.signals()), 1)
        # A jump over two levels is one alert, named by the farthest.
        self.poll(67150, minutes=20)
        self.assertEqual(self.lines.signals()[1:], ["ALERT: BTC crossed above 67,000: now 67,150.00"])

    def test_odd_answers_and_network_errors_are_plain_lines_with_a_growing_back_off(self):
        odd = [(200, "not json"), (200, {"data": {"amount": "NaN"}}), (200, {"data": []}), (200, [1, 2]),
               (200, {"data": {"amount": True}}), (500, "alert: upstream down"), (429, "")]
        waits = [self.poll(answer) for answer in odd]
        self.assertEqual(waits, [40, 80, 160, 300, 300, 300, 300])
        self.assertEqual(self.lines.signals(), [])
        self.assertEqual(self.lines.all[0], "price fetch failed: the answer is not JSON; retrying in 40s")
        self.assertEqual(self.lines.all[5], "price fetch failed: HTTP 500; retrying in 300s")
        self.assertEqual(self.poll(64000), bot.POLL_SECONDS)
        self.assertEqual(self.lines.all[7:9], ["price service reachable again",
                                               "heartbeat: BTC 64,000.00, 15 min range 64,000.00 - 64,000.00"])
        closed = bot.Bot("http://127.0.0.1:9/", out=self.lines)
        self.assertEqual(closed.step(), 40)
        self.assertTrue(self.lines.all[-1].startswith("price fetch failed: cannot reach the price service"))

    def test_the_heartbeat_comes_every_five_minutes_and_holds_no_signal_phrase(self):
        for _ in range(31):  # 15.5 min at a flat price
            self.poll(64200)
        beats = [line for line in self.lines.all if line.startswith("heartbeat:")]
        self.assertEqual(len(beats), 4)
        self.assertFalse(any(is_signal_line(line) for line in self.lines.all))

    def test_plain_breaks_every_phrase(self):
        self.assertEqual(bot.plain("Alert: see Telegram, notify"), "Ale_rt: see Tele_gram, not_ify")
        self.assertFalse(is_signal_line(bot.plain("x " + " ".join(bot.SIGNAL_PHRASES).upper())))

    def test_the_script_runs_against_the_fake_and_prints_with_flush(self):
        env = {"PATH": os.environ.get("PATH", ""), "BTC_ALERT_PRICE_URL": self.feed.url}
        proc = subprocess.Popen([sys.executable, str(BUNDLED / "btc_alert_bot" / "bot.py")], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(proc.wait, timeout=10)
        self.addCleanup(proc.kill)
        first = proc.stdout.readline().strip()
        beat = proc.stdout.readline().strip()
        self.assertTrue(first.startswith("watching BTC for 1.5% moves"), first)
        self.assertEqual(beat, "heartbeat: BTC 64,200.00, 15 min range 64,200.00 - 64,200.00")
        self.assertEqual(self.feed.http.paths(), ["/v2/prices/BTC-USD/spot"])


if __name__ == "__main__":
    unittest.main()
