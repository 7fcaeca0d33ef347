import unittest

from loopback import FakeHttp, Lines, is_signal_line, load_bot

ww = load_bot("whale_watcher", "whale_watcher.py")

SENDER, RECEIVER, OTHER = "bc1qsender", "bc1qreceiver", "bc1qother"


def txid(n):
    return f"{n:064x}"


def tx(n, outputs, inputs=(SENDER,), coinbase=False):
    """A transaction as the explorer answers it: inputs' addresses, outputs (address, BTC)."""
    return {"txid": txid(n),
            "vin": [{"is_coinbase": coinbase, "prevout": None if coinbase else
                     {"scriptpubkey_address": a, "value": 0}} for a in inputs],
            "vout": [{"scriptpubkey_address": a, "value": round(btc * 1e8)} for a, btc in outputs],
            "status": {"confirmed": False}}


def recent(*txs):
    return [{"txid": t["txid"], "fee": 1000, "vsize": 200, "value": sum(o["value"] for o in t["vout"])} for t in txs]


HASH_A, HASH_B = "a" * 64, "b" * 64


class Chain:
    """A fake mempool explorer: its recent list, its transactions, its tip and blocks."""

    def __init__(self):
        self.recent = []
        self.txs = {}
        self.tip = HASH_A
        self.blocks = {HASH_A: {"id": HASH_A, "height": 900000, "tx_count": 1, "previousblockhash": "0" * 64}}
        self.block_txs = {HASH_A: []}
        chain = self

        class Routes(dict):
            """The fixed paths, then the ones that name a transaction or a block."""

            def get(self, path, default=None):
                if path == "/api/mempool/recent":
                    return 200, chain.recent
                if path == "/api/blocks/tip/hash":
                    return 200, chain.tip
                parts = path.split("/")
                if path.startswith("/api/tx/") and parts[3] in chain.txs:
                    return 200, chain.txs[parts[3]]
                if path.startswith("/api/block/") and len(parts) == 4 and parts[3] in chain.blocks:
                    return 200, chain.blocks[parts[3]]
                if path.startswith("/api/block/") and len(parts) == 6 and parts[4] == "txs":
                    return 200, chain.block_txs.get(parts[3], [])[int(parts[5]):int(parts[5]) + 25]
                return default

        self.http = FakeHttp(Routes())
        self.api = self.http.url + "/api"

    def mine(self, block_hash, txs):
        height = self.blocks[self.tip]["height"] + 1
        self.blocks[block_hash] = {"id": block_hash, "height": height, "tx_count": len(txs), "previousblockhash": self.tip}
        self.block_txs[block_hash] = txs
        self.tip = block_hash


class WhaleWatcher(unittest.TestCase):
    def setUp(self):
        self.chain = Chain()
        self.addCleanup(self.chain.http.close)
        self.now = 0.0
        self.lines = Lines()
        self.sent = []
        self.watcher = ww.Watcher(self.chain.api, 10, notify=self.sent.append, clock=lambda: self.now, out=self.lines)

    def run_for(self, seconds):
        end = self.now + seconds
        while self.now < end:
            self.now += max(0.01, self.watcher.step())

    def test_the_amount_moved_leaves_change_out(self):
        cases = [
            ("payment with change", tx(1, [(RECEIVER, 12), (SENDER, 400)]), 12e8),
            ("all change: a self-transfer", tx(2, [(SENDER, 500)]), 0),
            ("two inputs, change to the second", tx(3, [(RECEIVER, 3), (OTHER, 9)], inputs=(SENDER, OTHER)), 3e8),
            ("output without an address", tx(4, [(None, 0.5), (RECEIVER, 1)]), 1.5e8),
            ("coinbase", tx(5, [(RECEIVER, 3.1)], coinbase=True), None),
            ("odd vout", dict(tx(6, [(RECEIVER, 1)]), vout=[{"value": "lots"}]), None),
            ("no vin", dict(tx(7, [(RECEIVER, 1)]), vin=[]), None),
        ]
        for name, t, want in cases:
            self.assertEqual(ww.moved_sats(t), want, name)

    def test_a_whale_alerts_once_whether_seen_in_the_mempool_then_in_its_block(self):
        whale = tx(1, [(RECEIVER, 250.5), (SENDER, 3)])
        change_only = tx(2, [(RECEIVER, 2), (SENDER, 800)])  # 802 BTC of outputs, 2 moved: routine
        small = tx(3, [(RECEIVER, 1)])
        self.chain.recent = recent(whale, change_only, small)
        self.chain.txs = {t["txid"]: t for t in (whale, change_only, small)}
        self.run_for(60)
        want = f"ALERT: whale transaction 250.50 BTC moved (unconfirmed) https://mempool.space/tx/{txid(1)}"
        self.assertEqual(self.lines.signals(), [want])
        self.assertEqual(self.sent, [want])
        # The small one is never fetched: its outputs cannot reach the threshold.
        self.assertNotIn(f"/api/tx/{txid(3)}", self.chain.http.paths())
        # Mined with 60 others, one of them a whale the mempool polls never saw.
        missed = tx(4, [(OTHER, 31.25)])
        filler = [tx(100 + k, [(RECEIVER, 0.1)]) for k in range(60)]
        self.chain.mine(HASH_B, [tx(99, [(RECEIVER, 3.125)], coinbase=True), whale, change_only] + filler + [missed])
        self.run_for(120)
        self.assertEqual(self.lines.signals(), [
            want, f"ALERT: whale transaction 31.25 BTC moved (confirmed in block 900,001) https://mempool.space/tx/{txid(4)}"])
        pages = [p for p in self.chain.http.paths() if "/txs/" in p]
        self.assertEqual(pages, [f"/api/block/{HASH_B}/txs/{k}" for k in (0, 25, 50)])
        # The block mined before the start was not read.
        self.assertNotIn(f"/api/block/{HASH_A}/txs/0", self.chain.http.paths())

    def test_a_whale_seen_unconfirmed_never_alerts_again_after_its_id_left_the_seen_set(self):
        self.addCleanup(setattr, ww, "SEEN_LIMIT", ww.SEEN_LIMIT)
        ww.SEEN_LIMIT = 5
        whale = tx(1, [(RECEIVER, 40)])
        self.chain.txs[whale["txid"]] = whale
        self.chain.recent = recent(whale)
        self.run_for(20)
        self.assertEqual(len(self.lines.signals()), 1)
        # It waits while many others go by, then is mined among them.
        others = [tx(100 + k, [(RECEIVER, 0.1)]) for k in range(20)]
        self.chain.mine("c" * 64, others)
        self.run_for(120)
        self.assertNotIn(whale["txid"], self.watcher.seen)
        self.chain.mine("d" * 64, [whale])
        self.run_for(120)
        self.assertEqual(len(self.lines.signals()), 1, self.lines.signals())
        self.assertEqual(len(self.watcher.alerted), 0)  # mined: nothing left to remember
        # One never mined is forgotten once the network has dropped it.
        lost = tx(2, [(RECEIVER, 50)])
        self.chain.txs[lost["txid"]] = lost
        self.chain.recent = recent(lost)
        self.run_for(20)
        self.assertEqual(list(self.watcher.alerted), [lost["txid"]])
        self.now += ww.ALERTED_KEEP_SECONDS + 1
        self.chain.txs[txid(3)] = tx(3, [(RECEIVER, 60)])
        self.chain.recent = recent(self.chain.txs[txid(3)])
        self.run_for(20)
        self.assertEqual(list(self.watcher.alerted), [txid(3)])

    def test_blocks_skipped_after_a_gap_are_said_in_a_line(self):
        self.run_for(40)  # the tip at start: 900,000
        for k in range(6):  # 900,001 to 900,006 while it is not looking
            self.chain.mine(f"{k + 1:x}" * 64, [tx(200 + k, [(OTHER, 40)])])
        self.run_for(120)
        skipped = [line for line in self.lines.all if line.startswith("skipped")]
        self.assertEqual(skipped, ["skipped 3 blocks (900,001 to 900,003) after a gap: only the newest 3 blocks are read,"
                                   " so big transactions in those were not looked at"])
        self.assertFalse(is_signal_line(skipped[0]))
        self.assertEqual([s.split("block ")[1].split(")")[0] for s in self.lines.signals()],
                         ["900,004", "900,005", "900,006"])
        # Three new blocks: all read, nothing skipped.
        for k in range(3):
            self.chain.mine(f"{k + 7:x}" * 64, [])
        self.run_for(120)
        self.assertEqual(len([line for line in self.lines.all if line.startswith("skipped")]), 1)

    def test_odd_answers_and_a_dead_service_are_plain_lines_not_a_crash(self):
        odd = [(200, {"not": "a list"}), (200, "not json"), (200, [1, "x", {"txid": "../../etc"}, {"txid": 5}]),
               (500, "alert: down")]
        for answer in odd:
            self.chain.http.routes = {"/api/mempool/recent": (lambda a: lambda *_: a)(answer),
                                      "/api/blocks/tip/hash": (200, "<html>")}
            self.watcher.next_recent = self.watcher.next_tip = -1
            self.watcher.step()
            self.watcher.step()
        self.assertEqual(self.lines.signals(), [])
        self.assertTrue(any(line.startswith("mempool service: odd answer for the chain tip") for line in self.lines.all))
        dead = ww.Watcher("http://127.0.0.1:9/api", 10, out=self.lines)
        self.assertEqual(dead.step(), 20)
        self.assertTrue(self.lines.all[-1].startswith("mempool service: cannot reach the service"))


class TelegramSend(unittest.TestCase):
    def test_a_bad_token_is_a_plain_line_without_the_token_or_a_signal_phrase(self):
        fake = FakeHttp({"/botsecret-123:ABC/sendMessage": (200, {"ok": True})})
        self.addCleanup(fake.close)
        lines = Lines()
        ww.send_telegram(fake.url, "secret-123:ABC", "42", "ALERT: x", lines)
        self.assertEqual(lines.all, [])
        self.assertEqual(fake.requests[0][2], b"chat_id=42&text=ALERT%3A+x")
        for token in ("wrong-token", "has space\nand newline"):
            ww.send_telegram(fake.url, token, "42", "ALERT: x", lines)
        ww.send_telegram("http://127.0.0.1:9", "wrong-token", "42", "ALERT: x", lines)
        self.assertEqual(lines.all[:2], ["chat message not sent: HTTP 404 (check the bot token and chat ID)"] * 2)
        self.assertTrue(lines.all[2].startswith("chat message not sent: cannot reach the service"))
        for line in lines.all:
            self.assertFalse(is_signal_line(line), line)
            self.assertNotIn("wrong-token", line)
            self.assertNotIn("has space", line)


if __name__ == "__main__":
    unittest.main()
