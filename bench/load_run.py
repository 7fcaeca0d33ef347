#!/usr/bin/python3
"""The whole app fed at live rates by fake venues on 127.0.0.1: CPU and resident memory over a
minute. Run through scripts/bench-backend.sh (a display of its own, loopback only).

Usage: load_run.py BINARY [SECONDS]
"""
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
from fake_venue import FakeVenue  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "fixtures"
COINS = ["BTC", "ETH", "SOL", "ADA", "DOGE", "PEPE", "BNB", "XRP", "TRX", "HYPE", "ZEC"]
DEAD_WS = ["okx_ws", "kraken_ws", "lbank", "bitget", "gate", "crypto_com", "weex", "hyperliquid", "gemini",
           "binance_us"]
DEAD_HTTP = ["okx_rest", "kucoin_rest", "twelvedata", "metals", "eia", "telegram", "github_api", "net_ping"]
DEAD_HTTP += ["fear_greed", "etf_flows", "halving", "market_macro", "congress_api"] + [f"news_feed_{k}" for k in range(27)]


def per_coin(path, *pairs):
    text = (FIXTURES / path).read_text()

    def frames(coin):
        out = text
        for a, b in pairs:
            out = out.replace(a, b.format(lower=coin.lower(), upper=coin))
        return out
    return [frames(c) for c in COINS]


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


def measure(pid):
    """(CPU seconds of the app alone, of the app and its web processes, RSS of each in MiB)."""
    procs = family(pid)
    total_cpu = total_rss = 0.0
    for p in procs:
        try:
            total_cpu += cpu_seconds(p)
            total_rss += rss_mib(p)
        except OSError:
            pass
    return cpu_seconds(pid), total_cpu, rss_mib(pid), total_rss


def main():
    binary = pathlib.Path(sys.argv[1]).resolve()
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    # Binance: each coin's depth20 ten times a second and its ticker once; Coinbase tickers five
    # times a second; Bitstamp's 100-level books five times a second.
    depth = per_coin("binance/depth20_btcusdt.json", ("btcusdt", "{lower}usdt"))
    ticker = per_coin("binance/ticker_btcusdt.json", ("btcusdt", "{lower}usdt"), ("BTCUSDT", "{upper}USDT"))
    rounds = {"n": 0}

    def binance():
        rounds["n"] += 1
        return depth + (ticker if rounds["n"] % 10 == 0 else [])

    coinbase_frames = per_coin("coinbase/ticker_btc_usd.json", ("BTC-USD", "{upper}-USD"))
    bitstamp_frames = per_coin("bitstamp/order_book_btcusd.json", ("btcusd", "{lower}usd"))
    venues = {"binance": FakeVenue(binance, 0.1), "coinbase": FakeVenue(lambda: coinbase_frames, 0.2),
              "bitstamp": FakeVenue(lambda: bitstamp_frames, 0.2)}

    with socket.create_server(("127.0.0.1", 0)) as spare:
        dead = spare.getsockname()[1]
    table = {k: f"ws://127.0.0.1:{dead}/" for k in DEAD_WS}
    table.update({k: f"http://127.0.0.1:{dead}/" for k in DEAD_HTTP})
    table.update({name: v.url for name, v in venues.items()})

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vorlan-load-"))
    app = None
    try:
        (tmp / "endpoints.json").write_text(json.dumps(table))
        for d in ("home", "data", "cache", "config", "run"):
            (tmp / d).mkdir()
        env = dict(os.environ)
        env.update({"HOME": str(tmp / "home"), "XDG_DATA_HOME": str(tmp / "data"),
                    "XDG_CACHE_HOME": str(tmp / "cache"), "XDG_CONFIG_HOME": str(tmp / "config"),
                    "XDG_RUNTIME_DIR": str(tmp / "run"), "VORLAN_ENDPOINTS": str(tmp / "endpoints.json"),
                    "DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp / 'no-bus'}", "NO_AT_BRIDGE": "1"})
        log = open(tmp / "app.log", "wb")
        app = subprocess.Popen([str(binary)], cwd=tmp, env=env, stdout=log, stderr=subprocess.STDOUT)
        # The warning box first: Return dismisses it.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vorlan Terminal$"],
                                 capture_output=True, text=True).stdout.split()
            if out:
                subprocess.run(["xdotool", "windowfocus", "--sync", out[0]])
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"])
                break
            time.sleep(0.2)
        time.sleep(10)  # start-up and the page settle
        sent_before = sum(v.sent for v in venues.values())
        start, t_start = measure(app.pid), time.monotonic()
        samples = []
        while time.monotonic() - t_start < seconds:
            time.sleep(5)
            samples.append((time.monotonic() - t_start, *measure(app.pid)))
        elapsed = time.monotonic() - t_start
        frames = sum(v.sent for v in venues.values()) - sent_before
        app_cpu = (samples[-1][1] - start[0]) / elapsed * 100
        all_cpu = (samples[-1][2] - start[1]) / elapsed * 100
        print(f"load run: {frames / elapsed:.0f} venue frames/s over {elapsed:.0f} s; CPU {app_cpu:.1f} % of one core "
              f"for the app process (back end and window), {all_cpu:.1f} % with its web view processes; resident "
              f"memory of the app {samples[0][3]:.0f} MiB at the start, {samples[-1][3]:.0f} MiB at the end "
              f"({max(s[3] for s in samples):.0f} at most), with the web view {samples[-1][4]:.0f} MiB at the end")
        for t, c, call, r, rall in samples:
            print(f"  {t:5.0f} s  cpu {c - start[0]:6.1f} s ({call - start[1]:6.1f} s with web view)  "
                  f"rss {r:6.1f} MiB ({rall:6.1f} MiB)")
        return 0
    finally:
        if app is not None:
            app.terminate()
            try:
                app.wait(timeout=20)
            except subprocess.TimeoutExpired:
                app.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
