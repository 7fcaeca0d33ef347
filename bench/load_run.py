#!/usr/bin/python3
"""The whole app, first idle and then fed at live rates by fake venues on 127.0.0.1: CPU and
resident memory of the app process and of each of its web view processes, apart, and the memory
slope once warmed up. Run through scripts/bench-backend.sh (a display of its own, loopback only).

Usage: load_run.py BINARY [SECONDS] [--minutes M] [--idle SECONDS] [--samples FILE.csv]
  SECONDS / --minutes  length of the load phase (default 60 s)
  --idle               length of the idle phase before it: venues connected, no frames (default 30 s)
  --samples            every 5 s sample of every process, as CSV
"""
import argparse
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "smoke"))
from fake_venue import LOAD_COINS, FakeVenue, per_coin as frames_per_coin  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "fixtures"
DEAD_WS = ["okx_ws", "kraken_ws", "lbank", "bitget", "gate", "crypto_com", "weex", "hyperliquid", "gemini",
           "binance_us"]
DEAD_HTTP = ["okx_rest", "kucoin_rest", "twelvedata", "metals", "eia", "telegram", "github_api", "net_ping"]
SAMPLE_S = 5
DEAD_HTTP += ["fear_greed", "etf_flows", "halving", "market_macro", "congress_api"] + [f"news_feed_{k}" for k in range(27)]
DEAD_WS += ["btc_explorer_ws"]
DEAD_HTTP += ["etherscan", "btc_explorer", "btc_mempool"]
DEAD_HTTP += ["hyperliquid_rest", "bybit_rest", "coinbase_rest"]


def per_coin(path, *pairs):
    return frames_per_coin((FIXTURES / path).read_text(), *pairs, coins=LOAD_COINS)


def family(pid):
    """The app and its descendants (the web view runs in processes of its own)."""
    parents = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parents[int(entry.name)] = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(c for c, parent in parents.items() if parent == p)
    return out


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def name_of(pid, app_pid):
    if pid == app_pid:
        return "app"
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def measure(app_pid):
    """{pid: (name, CPU seconds, RSS MiB)} for the app and each of its processes."""
    out = {}
    for p in family(app_pid):
        try:
            out[p] = (name_of(p, app_pid), cpu_seconds(p), rss_mib(p))
        except OSError:
            pass
    return out


def slope_mib_per_min(points):
    """Least-squares slope of (seconds, MiB) points, in MiB a minute."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mt = sum(t for t, _ in points) / n
    mv = sum(v for _, v in points) / n
    var = sum((t - mt) ** 2 for t, _ in points)
    return 0.0 if var == 0 else sum((t - mt) * (v - mv) for t, v in points) / var * 60


class Venues:
    """The three fakes of the load run; silent until `loud` is set."""

    def __init__(self):
        # Binance: each coin's depth20 ten times a second and its ticker once; Coinbase tickers five
        # times a second; Bitstamp's 100-level books five times a second.
        depth = per_coin("binance/depth20_btcusdt.json", ("btcusdt", "{lower}usdt"))
        ticker = per_coin("binance/ticker_btcusdt.json", ("btcusdt", "{lower}usdt"), ("BTCUSDT", "{upper}USDT"))
        coinbase = per_coin("coinbase/ticker_btc_usd.json", ("BTC-USD", "{upper}-USD"))
        bitstamp = per_coin("bitstamp/order_book_btcusd.json", ("btcusd", "{lower}usd"))
        self.loud = False
        rounds = {"n": 0}

        def binance():
            if not self.loud:
                return []
            rounds["n"] += 1
            return depth + (ticker if rounds["n"] % 10 == 0 else [])

        self.fakes = {"binance": FakeVenue(binance, 0.1),
                      "coinbase": FakeVenue(lambda: coinbase if self.loud else [], 0.2),
                      "bitstamp": FakeVenue(lambda: bitstamp if self.loud else [], 0.2)}

    def sent(self):
        return sum(v.sent for v in self.fakes.values())

    def table(self):
        with socket.create_server(("127.0.0.1", 0)) as spare:
            dead = spare.getsockname()[1]
        table = {k: f"ws://127.0.0.1:{dead}/" for k in DEAD_WS}
        table.update({k: f"http://127.0.0.1:{dead}/" for k in DEAD_HTTP})
        table.update({name: v.url for name, v in self.fakes.items()})
        return table


def start_app(binary, tmp, table, extra_env=None):
    (tmp / "endpoints.json").write_text(json.dumps(table))
    for d in ("home", "data", "cache", "config", "run"):
        (tmp / d).mkdir(exist_ok=True)
    env = dict(os.environ)
    env.update({"HOME": str(tmp / "home"), "XDG_DATA_HOME": str(tmp / "data"),
                "XDG_CACHE_HOME": str(tmp / "cache"), "XDG_CONFIG_HOME": str(tmp / "config"),
                "XDG_RUNTIME_DIR": str(tmp / "run"), "VORLAN_ENDPOINTS": str(tmp / "endpoints.json"),
                "DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp / 'no-bus'}", "NO_AT_BRIDGE": "1"})
    env.update(extra_env or {})
    log = open(tmp / "app.log", "wb")
    app = subprocess.Popen([str(binary)], cwd=tmp, env=env, stdout=log, stderr=subprocess.STDOUT)
    def windows():
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vorlan Terminal$"],
                              capture_output=True, text=True).stdout.split()

    # The warning box first: Return dismisses it. Then the main window takes the focus, as a
    # trader's window has it (the page lets its loops run only while focused).
    deadline = time.monotonic() + 60
    box = None
    while time.monotonic() < deadline and not box:
        box = (windows() or [None])[0]
        time.sleep(0.2)
    if box:
        subprocess.run(["xdotool", "windowfocus", "--sync", box])
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"])
    while time.monotonic() < deadline:
        main = [w for w in windows() if w != box]
        if main:
            subprocess.run(["xdotool", "windowfocus", "--sync", main[0]])
            break
        time.sleep(0.2)
    return app


def stop_app(app):
    if app is None:
        return
    app.terminate()
    try:
        app.wait(timeout=20)
    except subprocess.TimeoutExpired:
        app.kill()


def run_phase(app_pid, seconds, t0, phase, samples):
    """Samples every 5 s for `seconds`; returns (first measure, last measure, wall seconds)."""
    first, t_first = measure(app_pid), time.monotonic()
    last = first
    while time.monotonic() - t_first < seconds:
        time.sleep(SAMPLE_S)
        last = measure(app_pid)
        samples.append((phase, time.monotonic() - t0, last))
    return first, last, time.monotonic() - t_first


def phase_report(label, first, last, elapsed):
    lines, web_cpu = [], 0.0
    for pid, (name, cpu, rss) in sorted(last.items(), key=lambda kv: (kv[1][0] != "app", kv[0])):
        before = first.get(pid)
        share = (cpu - (before[1] if before else 0.0)) / elapsed * 100
        if name != "app":
            web_cpu += share
        lines.append(f"    {name:<16} pid {pid:<7} CPU {share:6.1f} %  RSS {before[2] if before else 0:7.1f} -> "
                     f"{rss:7.1f} MiB")
    total_first = sum(r for _, _, r in first.values())
    total_last = sum(r for _, _, r in last.values())
    head = (f"  {label} ({elapsed:.0f} s): web view processes together {web_cpu:.1f} % of one core; "
            f"all resident memory {total_first:.0f} -> {total_last:.0f} MiB")
    return [head, *lines]


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("seconds", nargs="?", type=int, default=60)
    parser.add_argument("--minutes", type=float)
    parser.add_argument("--idle", type=int, default=30)
    parser.add_argument("--samples")
    args = parser.parse_args(argv)
    binary = pathlib.Path(args.binary).resolve()
    seconds = int(args.minutes * 60) if args.minutes else args.seconds

    venues = Venues()
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vorlan-load-"))
    app = None
    try:
        app = start_app(binary, tmp, venues.table())
        time.sleep(10)  # start-up and the page settle
        t0 = time.monotonic()
        samples = []
        idle = run_phase(app.pid, args.idle, t0, "idle", samples) if args.idle > 0 else None
        venues.loud = True
        sent_before = venues.sent()
        load = run_phase(app.pid, seconds, t0, "load", samples)
        frames = venues.sent() - sent_before

        print(f"load run: idle {args.idle} s, then {frames / load[2]:.0f} venue frames/s for {load[2]:.0f} s")
        if idle:
            print("\n".join(phase_report("idle", *idle)))
        print("\n".join(phase_report("load", *load)))

        # Warm-up: two minutes when the load phase is long enough to show a plateau, else its first third.
        load_samples = [(t, m) for phase, t, m in samples if phase == "load"]
        load_start = load_samples[0][0] - SAMPLE_S if load_samples else 0
        warm = 120 if seconds >= 360 else seconds / 3
        after = [(t, m) for t, m in load_samples if t - load_start >= warm]
        if len(after) >= 2:
            total = [(t, sum(r for _, _, r in m.values())) for t, m in after]
            app_only = [(t, m[app.pid][2]) for t, m in after if app.pid in m]
            span = max(v for _, v in total) - min(v for _, v in total)
            print(f"  memory after {warm:.0f} s of load: all {total[0][1]:.0f} -> {total[-1][1]:.0f} MiB "
                  f"(spread {span:.0f} MiB, {span / total[0][1] * 100:.1f} %), slope "
                  f"{slope_mib_per_min(total):+.2f} MiB/min; app process {slope_mib_per_min(app_only):+.2f} MiB/min")
        print("  samples (s: app CPU s / web CPU s / all RSS MiB):")
        for phase, t, m in samples:
            app_cpu = sum(c for n, c, _ in m.values() if n == "app")
            web_cpu = sum(c for n, c, _ in m.values() if n != "app")
            print(f"    {phase} {t:6.0f}  {app_cpu:7.1f} / {web_cpu:7.1f} / {sum(r for _, _, r in m.values()):7.1f}")
        if args.samples:
            with open(args.samples, "w") as out:
                out.write("phase,seconds,pid,name,cpu_s,rss_mib\n")
                for phase, t, m in samples:
                    for pid, (name, cpu, rss) in m.items():
                        out.write(f"{phase},{t:.1f},{pid},{name},{cpu:.2f},{rss:.1f}\n")
        return 0
    finally:
        stop_app(app)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
