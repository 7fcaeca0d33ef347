#!/usr/bin/python3
"""The whole app as a trader has it: the window focused with the pointer over it, first idle and
then fed at live rates by fakes on 127.0.0.1 of every streaming venue and service (bench/load_fakes.py)
whose prices and books move like a market's, while the dashboard and then each other view is held
open in turn. CPU and resident memory of the app process and of each of its web view processes,
apart; the web view's CPU per view, split into its main thread and its rasteriser/compositor
threads; the memory slope once warmed up; the time from the fakes' first frame to the first live
price on screen; each view's time from its click to its document and to its paint; the delay of
events from the back end's emit to the page's listeners (the shell's event stamps). Run through
scripts/bench-backend.sh (a display of its own, loopback only).

Usage: load_run.py BINARY [SECONDS] [--minutes M] [--idle SECONDS] [--constant] [--samples FILE.csv]
                   [--log FILE] [--views V1,V2,...] [--switches N]
  SECONDS / --minutes  length of the load phase, shared evenly by the views (default 60 s)
  --idle               length of the idle phase before it: venues connected, no frames (default 30 s)
  --constant           Binance, Coinbase and Bitstamp repeat the same fixture frames (nothing on screen
                       moves) and no other fake is started
  --samples            every 5 s sample of every process, as CSV (resident memory by kind too)
  --log                where to keep what the app and its web view processes printed
  --views              the views held open in turn, in this order (default: all six), e.g. one alone
                       for a long while to see whether its memory settles
  --switches           after the views, N view switches from the sidebar to random views, one after
                       another with the market still moving: each one's time from its click until the
                       clicked view alone is painted in the main area
"""
import argparse
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "smoke"))
from fake_candles import FakeCandles  # noqa: E402
from smoke import seed_orderflow_days  # noqa: E402
from fake_venue import LOAD_COINS, FakeVenue, per_coin as frames_per_coin  # noqa: E402
from load_fakes import LoadFakes  # noqa: E402
from page_script import hand_over, script_path  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "fixtures"
DEAD_WS = ["okx_ws", "kraken_ws", "lbank", "bitget", "gate", "crypto_com", "weex", "hyperliquid", "gemini",
           "binance_us"]
DEAD_HTTP = ["okx_rest", "kucoin_rest", "twelvedata", "metals", "eia", "telegram", "github_api", "net_ping"]
SAMPLE_S = 5
# The views held open in turn, the dashboard first: those the venues' prices and books feed, and a
# text view beside them.
VIEWS = ["dashboard", "chart", "orderflow", "orderbook", "boards", "glossary"]
# Threads that rasterise or composite the page (Mesa's software GL among them); the rest of a web
# view process besides its main thread counts as other.
RASTER = re.compile(r"llvmpipe|composit|paint|raster|skia|canvas|gpu|opengl|egl|render", re.I)
DEAD_HTTP += ["fear_greed", "etf_flows", "halving", "market_macro", "congress_api"] + [f"news_feed_{k}" for k in range(27)]
DEAD_WS += ["btc_explorer_ws"]
DEAD_HTTP += ["etherscan", "btc_explorer", "btc_mempool"]
DEAD_HTTP += ["hyperliquid_rest", "bybit_rest", "coinbase_rest"]
# The order book view's depth command and the legislation tracker's site.
DEAD_HTTP += ["kraken_rest", "gemini_rest", "bitstamp_rest", "bitfinex_rest", "congress_site"]


SWITCHES_JS = """void (async function () {
  var total = %d, ids = [].map.call(document.querySelectorAll('nav.sidebar button.item'), function (b) { return b.dataset.view; });
  var frame = function () { return new Promise(function (ok) { requestAnimationFrame(ok); }); };
  var pause = function (ms) { return new Promise(function (ok) { setTimeout(ok, ms); }); };
  var showing = function () { return [].map.call(document.querySelectorAll('.content > .view-wrap'), function (w) {
    var s = w.querySelector('section[data-view]'); return s ? s.dataset.view : 'other'; }); };
  var e = document.createElement('i');
  e.hidden = true; e.setAttribute('data-testid', 'load-run-switches'); document.body.appendChild(e);
  var times = [], wrong = [], slow = [], at = showing()[0];
  for (var i = 0; i < total; i++) {
    var id = at;
    while (id === at) id = ids[Math.floor(Math.random() * ids.length)];
    var t0 = performance.now();
    document.querySelector('nav.sidebar button.item[data-view="' + id + '"]').click();
    var s = showing();
    while (!(s.length === 1 && s[0] === id) && performance.now() - t0 < 10000) { await frame(); s = showing(); }
    await frame(); await frame();
    var ms = performance.now() - t0;
    times.push(ms);
    if (!(s.length === 1 && s[0] === id)) wrong.push(i + ': ' + id + ' clicked, shown ' + JSON.stringify(s));
    if (ms > 1000) slow.push(i + ': ' + at + ' -> ' + id + ' ' + Math.round(ms) + ' ms');
    at = id;
    if (i %% 50 === 49) e.textContent = JSON.stringify({ n: times.length });
    await pause(Math.floor(Math.random() * 51));
  }
  var sorted = times.slice().sort(function (a, b) { return a - b; });
  var q = function (f) { return Math.round(sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * f))]); };
  e.textContent = JSON.stringify({ done: true, n: times.length, over1s: slow.length, wrong: wrong.slice(0, 10),
    wrongCount: wrong.length, p50: q(0.5), p95: q(0.95), max: q(1), slowest: slow.slice(0, 10) });
})();"""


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
    # pid may name a thread: "PID/task/TID".
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_mib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def rss_parts_mib(pid):
    """(anonymous, file-backed, shared memory) parts of the resident set, MiB."""
    parts = {"RssAnon:": 0.0, "RssFile:": 0.0, "RssShmem:": 0.0}
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        key = line.split(None, 1)[0] if line else ""
        if key in parts:
            parts[key] = int(line.split()[1]) / 1024
    return parts["RssAnon:"], parts["RssFile:"], parts["RssShmem:"]


def memory_parts(app_pid):
    """{pid: (anonymous, file, shared memory) MiB} for the app and each of its processes."""
    out = {}
    for p in family(app_pid):
        try:
            out[p] = rss_parts_mib(p)
        except OSError:
            pass
    return out


def name_of(pid, app_pid):
    if pid == app_pid:
        return "app"
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def threads(pid):
    """{tid: (name, CPU seconds)} of the process's live threads."""
    out = {}
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            out[int(task.name)] = ((task / "comm").read_text().strip(), cpu_seconds(f"{pid}/task/{task.name}"))
        except (OSError, ValueError):
            pass
    return out


def measure(app_pid, with_threads=False):
    """{pid: (name, CPU seconds, RSS MiB)} for the app and each of its processes; with_threads, also
    {pid: {tid: (name, CPU seconds)}} for the web view's processes."""
    out, tasks = {}, {}
    for p in family(app_pid):
        try:
            out[p] = (name_of(p, app_pid), cpu_seconds(p), rss_mib(p))
            if with_threads and is_web(out[p][0]):
                tasks[p] = threads(p)
        except OSError:
            pass
    return (out, tasks) if with_threads else out


def is_web(name):
    """The web view's own processes (the app may also run bots of its own)."""
    return name.startswith("WebKit")


def thread_split(first, last, app_pid):
    """CPU seconds between two measures with threads: (app, web, web main threads, raster/compositor
    threads, {thread name: seconds}). Threads that ended between them count as other."""
    (p0, t0), (p1, t1) = first, last
    app = web = main = raster = 0.0
    names = {}
    for pid, (name, cpu, _) in p1.items():
        spent = cpu - (p0[pid][1] if pid in p0 else 0.0)
        if pid == app_pid:
            app += spent
            continue
        if not is_web(name):
            continue
        web += spent
        for tid, (tname, tcpu) in t1.get(pid, {}).items():
            before = t0.get(pid, {}).get(tid)
            used = tcpu - (before[1] if before and before[0] == tname else 0.0)
            key = f"{name}/{re.sub(r'[-_:#]?[0-9]+$', '', tname) or tname}"
            names[key] = names.get(key, 0.0) + used
            if tid == pid and name.startswith("WebKitWeb"):
                main += used
            elif RASTER.search(tname):
                raster += used
    return app, web, main, raster, names


def slope_mib_per_min(points):
    """Least-squares slope of (seconds, MiB) points, in MiB a minute."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mt = sum(t for t, _ in points) / n
    mv = sum(v for _, v in points) / n
    var = sum((t - mt) ** 2 for t, _ in points)
    return 0.0 if var == 0 else sum((t - mt) * (v - mv) for t, v in points) / var * 60


def dead_table():
    """Every endpoint key at a port nobody listens on."""
    with socket.create_server(("127.0.0.1", 0)) as spare:
        dead = spare.getsockname()[1]
    table = {k: f"ws://127.0.0.1:{dead}/" for k in DEAD_WS}
    table.update({k: f"http://127.0.0.1:{dead}/" for k in DEAD_HTTP})
    return table


class ConstantVenues:
    """Three fakes repeating the BTC fixtures for every coin; silent until `loud` is set. Binance:
    each coin's depth20 ten times a second and its ticker once; Coinbase tickers five times a
    second; Bitstamp's 100-level books five times a second. Every other key is dead."""

    def __init__(self):
        self.loud = False
        self.first_frame_at = None
        rounds = {"n": 0}
        depth = per_coin("binance/depth20_btcusdt.json", ("btcusdt", "{lower}usdt"))
        ticker = per_coin("binance/ticker_btcusdt.json", ("btcusdt", "{lower}usdt"), ("BTCUSDT", "{upper}USDT"))
        coinbase = per_coin("coinbase/ticker_btc_usd.json", ("BTC-USD", "{upper}-USD"))
        bitstamp = per_coin("bitstamp/order_book_btcusd.json", ("btcusd", "{lower}usd"))

        def loud(frames):
            if not self.loud:
                return []
            if self.first_frame_at is None:
                self.first_frame_at = time.time()
            return frames

        def binance():
            rounds["n"] += 1
            return loud(depth + (ticker if rounds["n"] % 10 == 0 else []))

        # The chart's candle pages (it asks OKX's REST), near the market's BTC price.
        self.candles = FakeCandles(price=64000.0)
        self.fakes = {"binance": FakeVenue(binance, 0.1),
                      "coinbase": FakeVenue(lambda: loud(coinbase), 0.2),
                      "bitstamp": FakeVenue(lambda: loud(bitstamp), 0.2)}

    def sent(self):
        return sum(v.sent for v in self.fakes.values())

    def by_fake(self):
        return {name: v.sent for name, v in self.fakes.items()}

    def environment(self):
        return {}

    def table(self):
        table = dead_table()
        table.update({name: v.url for name, v in self.fakes.items()})
        table["okx_rest"] = self.candles.url
        return table


class MarketVenues:
    """The fakes of every streaming venue and service (bench/load_fakes.py), silent until `loud` is
    set, with the chart's candle pages; the keys they do not serve (REST pollers, news, the rest)
    are dead."""

    def __init__(self):
        self.fakes = LoadFakes()
        self.candles = FakeCandles(price=64000.0)

    @property
    def loud(self):
        return self.fakes.gate.loud

    @loud.setter
    def loud(self, value):
        self.fakes.gate.loud = value

    @property
    def first_frame_at(self):
        return self.fakes.gate.first_frame_at

    def sent(self):
        return self.fakes.sent()

    def by_fake(self):
        return self.fakes.by_fake()

    def environment(self):
        return self.fakes.environment()

    def table(self):
        table = dead_table()
        table.update(self.fakes.table())
        table["okx_rest"] = self.candles.url
        return table


def xdotool(*args):
    # Bounded: an X server that stops answering must not hold the run for ever.
    try:
        run = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return ""
    return run.stdout.strip() if run.returncode == 0 else ""


def windows():
    return xdotool("search", "--onlyvisible", "--name", "^Vorlan Terminal$").split()


def geometry(window):
    for line in xdotool("getwindowgeometry", window).splitlines():
        if line.strip().startswith("Geometry:"):
            w, h = line.split()[1].split("x")
            return int(w), int(h)
    return None


def start_app(binary, tmp, table, extra_env=None):
    """Starts the app with the shell's probe file at tmp/probe.json; returns (process, main window)."""
    (tmp / "endpoints.json").write_text(json.dumps(table))
    for d in ("home", "data", "cache", "config", "run"):
        (tmp / d).mkdir(exist_ok=True)
    # The order-flow view's footprint of the last hours, as the back end reloads it at start.
    seed_orderflow_days(tmp / "data", int(time.time()))
    env = dict(os.environ)
    env.update({"HOME": str(tmp / "home"), "XDG_DATA_HOME": str(tmp / "data"),
                "XDG_CACHE_HOME": str(tmp / "cache"), "XDG_CONFIG_HOME": str(tmp / "config"),
                "XDG_RUNTIME_DIR": str(tmp / "run"), "VORLAN_ENDPOINTS": str(tmp / "endpoints.json"),
                "VORLAN_SHELL_PROBE": str(tmp / "probe.json"),
                # Each snapshot reads every marked element of the page: at the shell's 250 ms it
                # cost about 0.9 % of a core in the web view and 0.8 % in the app, counted as theirs.
                "VORLAN_SHELL_PROBE_MS": "500",
                # An unreadable map: every page fetch through the proxy fails at once, none leaves the machine.
                "VORLAN_CONNECT_TO": str(tmp / "no-connect-to.json"),
                "DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp / 'no-bus'}", "NO_AT_BRIDGE": "1"})
    env.update(extra_env or {})
    log = open(tmp / "app.log", "wb")
    app = subprocess.Popen([str(binary)], cwd=tmp, env=env, stdout=log, stderr=subprocess.STDOUT)

    # The warning box first: Return dismisses it. Then the main window (1440 x 900) takes the focus
    # and the pointer rests over it, as a trader's window has them (the page lets its loops run
    # only while focused).
    deadline = time.monotonic() + 60
    box = None
    while time.monotonic() < deadline and not box:
        box = (windows() or [None])[0]
        time.sleep(0.2)
    if box:
        xdotool("windowfocus", "--sync", box)
        xdotool("key", "--clearmodifiers", "Return")
    while time.monotonic() < deadline:
        main = [w for w in windows() if w != box and geometry(w) == (1440, 900)]
        if main:
            xdotool("windowfocus", "--sync", main[0])
            # Over the main area, clear of the sidebar.
            xdotool("mousemove", "--window", main[0], "900", "450")
            return app, main[0]
        time.sleep(0.2)
    return app, None


class Page:
    """The page as the shell's probe file shows it, and scripts run in it through the probe's
    ".js" side file."""

    def __init__(self, probe):
        self.probe = probe
        self.script = script_path(probe)
        self.marks_written = 0

    def state(self):
        try:
            return json.loads(self.probe.read_text())
        except (OSError, ValueError):
            return None

    def wait(self, what, test, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            state = self.state()
            if state and state.get("page") and test(state):
                return state
            time.sleep(0.1)
        raise RuntimeError(f"timed out waiting for {what}")

    def run(self, js, limit=30):
        hand_over(self.probe, js)
        deadline = time.monotonic() + limit
        while self.script.exists():
            if time.monotonic() > deadline:
                raise RuntimeError("the shell never ran the probe script")
            time.sleep(0.05)

    def marks(self, limit=10):
        """Leaves in a hidden element what the page says of itself: the views in its main area, its
        focus, whether its loops run, how long the last switch took (to its document and to its
        paint), when the first live price was on screen and the event delays the page kept; waits
        for a probe that reports this very writing (a mark of its own), not an earlier one."""
        self.marks_written += 1
        mark = self.marks_written
        self.run("""(function () {
  var e = document.getElementById('load-run-marks');
  if (!e) { e = document.createElement('i'); e.id = 'load-run-marks'; e.hidden = true;
    e.setAttribute('data-testid', 'load-run-marks'); document.body.appendChild(e); }
  e.textContent = JSON.stringify({mark: %d, views: [].map.call(document.querySelectorAll('.content > .view-wrap'), function (w) {
    var s = w.querySelector('section[data-view]'); return s ? s.dataset.view : null; }), focused: document.hasFocus(), visible: document.visibilityState,
    loops: document.documentElement.dataset.loops || null, shown: window.__loadRunShown,
    painted: window.__loadRunPainted, firstPrice: window.__loadRunFirstPrice || null,
    delays: window.__vorlanEventDelays ? window.__vorlanEventDelays.read() : null,
    venues: window.__loadRunVenues || null});
})();""" % mark)
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            time.sleep(0.1)
            state = self.state() or {}
            text = (((state.get("page") or {}).get("testids") or {}).get("load-run-marks") or {}).get("text")
            try:
                marks = json.loads(text) if text else {}
            except ValueError:
                marks = {}
            if marks.get("mark") == mark:
                return marks
        return {}

    def open_view(self, view, limit=30):
        """Clicks the view's sidebar item; (seconds from the click until the view was alone in the
        main area's document, seconds until that document was painted), as the page timed them.
        Painted: the second animation frame after it began, so the frame that drew it is done."""
        self.run("""(function () {
  var want = %s, t0 = performance.now();
  window.__loadRunShown = null;
  window.__loadRunPainted = null;
  function check() {
    if (window.__loadRunShown !== null) return;
    var wraps = document.querySelectorAll('.content > .view-wrap');
    var s = wraps.length === 1 && wraps[0].querySelector('section[data-view]');
    if (!s || s.dataset.view !== want) return;
    window.__loadRunShown = (performance.now() - t0) / 1000;
    seen.disconnect();
    requestAnimationFrame(function () { requestAnimationFrame(function () {
      window.__loadRunPainted = (performance.now() - t0) / 1000; }); });
  }
  var seen = new MutationObserver(check);
  seen.observe(document.querySelector('.content'), {childList: true, subtree: true});
  document.querySelector('nav.sidebar button.item[data-view="' + want + '"]')?.click();
  check();
})();""" % json.dumps(view))
        deadline = time.monotonic() + limit
        shown = None
        while time.monotonic() < deadline:
            marks = self.marks()
            shown = marks.get("shown")
            if shown is not None and marks.get("painted") is not None:
                return shown, marks["painted"]
        return shown, None

    def switches(self, count):
        """Switches `count` times from the sidebar to a random other view, 0 to 50 ms after the
        previous one was painted; {"n", "over1s", "wrong", "p50", "p95", "max", "slowest"} in ms,
        as the page timed each click to the second animation frame after its view stood alone."""
        self.run(SWITCHES_JS % count)
        limit = time.monotonic() + 15 * count
        while time.monotonic() < limit:
            text = (((self.state() or {}).get("page") or {}).get("testids") or {}).get("load-run-switches", {}).get("text")
            if text:
                report = json.loads(text)
                if report.get("done"):
                    return report
            time.sleep(1)
        raise RuntimeError(f"timed out waiting for {count} view switches to be painted")

    def watch_first_price(self):
        """From now on: the wall time (ms) at which a coin's live price was first on screen, the
        second animation frame after a price tile first showed a price. False when one already
        shows (nothing to time)."""
        self.run("""(function () {
  window.__loadRunFirstPrice = null;
  var root = document.querySelector('.content') || document.body;
  function priced() {
    return [].some.call(root.querySelectorAll('[data-testid^="price-"]'), function (e) {
      return e.textContent.trim().charAt(0) === '$'; });
  }
  if (priced()) { window.__loadRunFirstPrice = -1; return; }
  var seen = new MutationObserver(function () {
    if (!priced()) return;
    seen.disconnect();
    requestAnimationFrame(function () { requestAnimationFrame(function () {
      window.__loadRunFirstPrice = performance.timeOrigin + performance.now(); }); });
  });
  seen.observe(root, {childList: true, subtree: true, characterData: true});
})();""")

    def watch_venues(self):
        """From now on: each venue's last connection status and how many composite prices it was
        part of, as the events reaching the page tell (the shell's entry point, wrapped)."""
        self.run("""(function () {
  var deliver = window.__vorlanEvents;
  if (window.__loadRunVenues || typeof deliver !== 'function') return;
  var seen = window.__loadRunVenues = {status: {}, prices: {}};
  window.__vorlanEvents = function (batch) {
    for (var i = 0; i < batch.length; i++) {
      var e = batch[i], p = e && e[1];
      if (!p) continue;
      if (e[0] === 'exchange-status' && typeof p.exchange === 'string') seen.status[p.exchange] = p.connected === true;
      else if (e[0] === 'price-composite' && p.byExchange)
        for (var k in p.byExchange) seen.prices[k] = (seen.prices[k] || 0) + 1;
    }
    return deliver(batch);
  };
})();""")

    def reset_delays(self):
        self.run("window.__vorlanEventDelays && window.__vorlanEventDelays.reset();")


class BridgeWatch:
    """Twice a second, the bridge's backlog as the shell's probe file tells it: the events waiting for
    the page, their text, and the batch texts the view still holds."""

    def __init__(self, page):
        self.page, self.readings, self.stopped = page, [], threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopped.wait(0.5):
            bridge = (self.page.state() or {}).get("bridge") or {}
            if "queued" in bridge:
                self.readings.append((time.monotonic(), bridge["queued"], bridge.get("queuedBytes", 0), bridge.get("lent", 0)))

    def between(self, t0, t1):
        return [r for r in self.readings if t0 <= r[0] < t1]

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=5)


def backlog_report(watch, spans):
    """Per view, the bridge's backlog at its peak and on average."""
    lines = ["  bridge backlog per view (events waiting / their MiB / batch texts the view holds; peak, mean):"]
    for view, t0, t1 in spans:
        rs = watch.between(t0, t1)
        if not rs:
            lines.append(f"    {view:<12} no reading")
            continue
        peak = [max(r[k] for r in rs) for k in (1, 2, 3)]
        mean = [sum(r[k] for r in rs) / len(rs) for k in (1, 2, 3)]
        lines.append(f"    {view:<12} peak {peak[0]:6d} / {peak[1] / 2**20:6.1f} / {peak[2]:2d}   "
                     f"mean {mean[0]:8.1f} / {mean[1] / 2**20:6.1f} / {mean[2]:4.1f}")
    return lines


def stop_app(app):
    if app is None:
        return
    app.terminate()
    try:
        app.wait(timeout=20)
    except subprocess.TimeoutExpired:
        app.kill()


def run_phase(app_pid, seconds, t0, phase, samples, first=None):
    """Samples every 5 s for `seconds` (from `first`, a measure with threads, when given); returns
    (first measure, last measure, wall seconds), both measures with threads."""
    t_first = time.monotonic()
    first = first or (measure(app_pid, True), t_first)
    first, t_first = first
    last = first
    # At least one measure after the first, even when the view took longer to show than its share.
    while (left := seconds - (time.monotonic() - t_first)) > 0 or last is first:
        time.sleep(min(SAMPLE_S, max(0.0, left)))
        last = measure(app_pid, True)
        samples.append((phase, time.monotonic() - t0, last[0], memory_parts(app_pid)))
    return first, last, time.monotonic() - t_first


def view_report(rows):
    lines = ["  views, each held open in turn, from its click (% of one core):",
             f"    {'view':<12} {'in doc':>7} {'painted':>8} {'web':>7} {'main':>7} {'raster':>7} {'other':>7} {'app':>7}"]
    seconds = lambda v: '—' if v is None else f'{v:.2f} s'  # noqa: E731
    for view, (shown, painted), (first, last, elapsed), app_pid in rows:
        app, web, main, raster, _ = thread_split(first, last, app_pid)
        pct = [v / elapsed * 100 for v in (web, main, raster, web - main - raster, app)]
        lines.append(f"    {view:<12} {seconds(shown):>7} {seconds(painted):>8} " + " ".join(f"{v:7.1f}" for v in pct))
    lines.append("    (in doc: from the click until the view alone is in the page's document; painted: until "
                 "the frame that drew it was done (two animation frames later); web: the web view's processes "
                 "together; main: its page's main thread; raster: its rasteriser and compositor threads; "
                 "other: the rest of them)")
    return lines


def delay_report(delays, top=40):
    """The page's event delays (from the back end's emit to the listeners), overall and per name."""
    if not delays or not delays.get("all", {}).get("count"):
        return ["  event delay, back end emit -> page listener: none measured (no stamped event reached a listener)"]
    row = lambda name, d: (f"    {name:<22} {d['count']:>7} {d['p50Ms']:>8.1f} {d['p99Ms']:>8.1f} "  # noqa: E731
                           f"{d['meanMs']:>8.1f} {d['maxMs']:>8.1f}")
    lines = ["  event delay, back end emit -> page listener, during the load (ms):",
             f"    {'event':<22} {'count':>7} {'median':>8} {'p99':>8} {'mean':>8} {'max':>8}",
             row("all", delays["all"])]
    names = sorted(delays.get("byName", {}).items(), key=lambda kv: -kv[1]["count"])
    lines += [row(name, d) for name, d in names[:top]]
    return lines


def thread_report(first, last, app_pid, top=8):
    *_, names = thread_split(first, last, app_pid)
    busy = sorted(names.items(), key=lambda kv: -kv[1])[:top]
    return ["  busiest web view threads over the load (CPU s): "
            + ", ".join(f"{name} {cpu:.1f}" for name, cpu in busy if cpu >= 0.05)]


def phase_report(label, first, last, elapsed):
    first, last = first[0], last[0]
    lines, web_cpu = [], 0.0
    for pid, (name, cpu, rss) in sorted(last.items(), key=lambda kv: (kv[1][0] != "app", kv[0])):
        before = first.get(pid)
        share = (cpu - (before[1] if before else 0.0)) / elapsed * 100
        if is_web(name):
            web_cpu += share
        lines.append(f"    {name:<16} pid {pid:<7} CPU {share:6.1f} %  RSS {before[2] if before else 0:7.1f} -> "
                     f"{rss:7.1f} MiB")
    total_first = sum(r for _, _, r in first.values())
    total_last = sum(r for _, _, r in last.values())
    head = (f"  {label} ({elapsed:.0f} s): web view processes together {web_cpu:.1f} % of one core; "
            f"all resident memory {total_first:.0f} -> {total_last:.0f} MiB")
    return [head, *lines]


def parts_report(points, app_pid, samples):
    """Per process, the slope of each kind of resident memory over the points: which one grows."""
    if len(points) < 2:
        return []
    names = {pid: name for *_, m, _ in samples for pid, (name, _, _) in m.items()}
    lines = ["  resident memory by kind after warm-up, first -> last (slope MiB/min):"]
    for pid in sorted(points[-1][1], key=lambda p: (p != app_pid, p)):
        series = [(t, parts[pid]) for t, parts in points if pid in parts]
        if len(series) < 2:
            continue
        cells = []
        for k, label in enumerate(("anon", "file", "shmem")):
            cells.append(f"{label} {series[0][1][k]:.0f} -> {series[-1][1][k]:.0f} "
                         f"({slope_mib_per_min([(t, v[k]) for t, v in series]):+.2f})")
        lines.append(f"    {names.get(pid, '?'):<16} pid {pid:<7} " + ", ".join(cells))
    return lines


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("seconds", nargs="?", type=int, default=60)
    parser.add_argument("--minutes", type=float)
    parser.add_argument("--idle", type=int, default=30)
    parser.add_argument("--constant", action="store_true")
    parser.add_argument("--samples")
    parser.add_argument("--log")
    parser.add_argument("--views")
    parser.add_argument("--switches", type=int, default=0)
    args = parser.parse_args(argv)
    binary = pathlib.Path(args.binary).resolve()
    seconds = int(args.minutes * 60) if args.minutes else args.seconds
    views = args.views.split(",") if args.views else VIEWS
    if unknown := [v for v in views if v not in VIEWS]:
        parser.error(f"unknown views: {', '.join(unknown)} (known: {', '.join(VIEWS)})")
    per_view = max(1.0, seconds / len(views))

    venues = ConstantVenues() if args.constant else MarketVenues()
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vorlan-load-"))
    app = None
    try:
        app, window = start_app(binary, tmp, venues.table(),
                                {"VORLAN_EVENT_STAMPS": "1", **venues.environment()})
        page = Page(tmp / "probe.json")
        page.wait("the page in the shell", lambda s: s["page"].get("readyState") == "complete" and s["page"].get("shell"))
        page.wait("the page's event entry point", lambda s: s["page"].get("entryPoints"))
        page.watch_venues()
        time.sleep(10)  # start-up and the page settle
        marks = page.marks()
        t0 = time.monotonic()
        samples = []
        idle = run_phase(app.pid, args.idle, t0, "idle", samples) if args.idle > 0 else None
        # The dashboard (the first view) is on screen when the first frames come.
        page.open_view(views[0])
        page.watch_first_price()
        page.reset_delays()
        venues.loud = True
        sent_before = venues.sent()
        by_fake_before = venues.by_fake()
        events_before = ((page.state() or {}).get("bridge") or {}).get("events", {})
        start, rows = (measure(app.pid, True), time.monotonic()), []
        held = start
        first_price = None
        watch, spans = BridgeWatch(page), []
        for view in views:
            clicked = (measure(app.pid, True), time.monotonic())
            shown = page.open_view(view)
            part = run_phase(app.pid, per_view, t0, "load", samples, first=clicked)
            if first_price is None:
                first_price = page.marks().get("firstPrice")
            rows.append((view, shown, part, app.pid))
            held = (part[1], time.monotonic())
            spans.append((view, clicked[1], held[1]))
        watch.stop()
        load = (start[0], held[0], held[1] - start[1])
        frames = venues.sent() - sent_before
        by_fake = {k: n - by_fake_before.get(k, 0) for k, n in venues.by_fake().items()}
        switched = page.switches(args.switches) if args.switches > 0 else None
        events = ((page.state() or {}).get("bridge") or {}).get("events", {})
        handed = {k: n - events_before.get(k, 0) for k, n in events.items() if n > events_before.get(k, 0)}
        final = page.marks()
        delays, seen_venues = final.get("delays"), final.get("venues") or {}

        print(f"load run: {'constant fixtures' if args.constant else 'a market (prices and books moving)'}; "
              f"window {'focused' if marks.get('focused') else 'NOT focused'} ({window or 'not found'}), "
              f"page {marks.get('visible', '?')}, loops {marks.get('loops') or '?'}; idle {args.idle} s, then "
              f"{frames / load[2]:.0f} venue frames/s for {load[2]:.0f} s, {per_view:.0f} s a view")
        if idle:
            print("\n".join(phase_report("idle", *idle)))
            idle_parts = [(t, parts) for phase, t, _, parts in samples if phase == "idle"]
            print("\n".join(parts_report(idle_parts, app.pid, samples)).replace("after warm-up", "while idle"))
        print("\n".join(phase_report("load", *load)))
        first_frame = venues.first_frame_at
        if first_price == -1:
            print("  first live price on screen: a price was already shown before the first frame (not timed)")
        elif first_price and first_frame:
            print(f"  first live price on screen: {first_price / 1000 - first_frame:.2f} s after the fakes' first frame")
        else:
            print(f"  first live price on screen: not seen during the dashboard's {per_view:.0f} s"
                  + ("" if first_frame else " (no frame was sent)"))
        print("  venue frames sent a second, by fake: "
              + ", ".join(f"{k} {n / load[2]:.0f}" for k, n in sorted(by_fake.items(), key=lambda kv: -kv[1])))
        status, priced = seen_venues.get("status", {}), seen_venues.get("prices", {})
        print(f"  venues connected at the end, as the page heard: {sum(status.values())} of {len(status)}"
              + (f" (down: {', '.join(sorted(k for k, up in status.items() if not up))})" if not all(status.values()) else "")
              + f"; in composite prices: {', '.join(f'{k} {n}' for k, n in sorted(priced.items(), key=lambda kv: -kv[1]))}")
        print("\n".join(view_report(rows)))
        if switched:
            print(f"  view switches under the load, click -> painted: {switched['n']} made, {switched['over1s']} over 1 s, "
                  f"{switched['wrongCount']} not ending on the clicked view; median {switched['p50']} ms, "
                  f"p95 {switched['p95']} ms, max {switched['max']} ms")
            for line in switched["wrong"] + switched["slowest"]:
                print(f"    {line}")
        print("\n".join(delay_report(delays)))
        if watch.readings:
            print("\n".join(backlog_report(watch, spans)))
        print("\n".join(thread_report(load[0], load[1], app.pid)))
        print("  events handed to the page during the load: "
              + ", ".join(f"{k} {n}" for k, n in sorted(handed.items(), key=lambda kv: -kv[1])))

        # Warm-up: two minutes when the load phase is long enough to show a plateau, else its first third.
        load_samples = [(t, m) for phase, t, m, _ in samples if phase == "load"]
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
            print("\n".join(parts_report([(t, parts) for phase, t, _, parts in samples
                                           if phase == "load" and t - load_start >= warm], app.pid, samples)))
        print("  samples (s: app CPU s / web CPU s / all RSS MiB):")
        for phase, t, m, _ in samples:
            app_cpu = sum(c for n, c, _ in m.values() if n == "app")
            web_cpu = sum(c for n, c, _ in m.values() if is_web(n))
            print(f"    {phase} {t:6.0f}  {app_cpu:7.1f} / {web_cpu:7.1f} / {sum(r for _, _, r in m.values()):7.1f}")
        if args.samples:
            with open(args.samples, "w") as out:
                out.write("phase,seconds,pid,name,cpu_s,rss_mib,anon_mib,file_mib,shmem_mib\n")
                for phase, t, m, parts in samples:
                    for pid, (name, cpu, rss) in m.items():
                        anon, file, shmem = parts.get(pid, (0.0, 0.0, 0.0))
                        out.write(f"{phase},{t:.1f},{pid},{name},{cpu:.2f},{rss:.1f},{anon:.1f},{file:.1f},{shmem:.1f}\n")
        # What the app said on its standard error, by source: a fake it could not read shows here.
        sources = {}
        for line in (tmp / "app.log").read_text(errors="replace").splitlines():
            head = line.split(":", 1)[0] if ":" in line[:40] else "(other)"
            sources[head] = sources.get(head, 0) + 1
        print("  app log lines by source: " + ", ".join(f"{k} {n}" for k, n in sorted(sources.items(), key=lambda kv: -kv[1])))
        return 0
    except Exception:
        # What the app said, for the failure's cause.
        log = tmp / "app.log"
        if log.exists():
            print("app log (last lines):\n" + "\n".join(log.read_text(errors="replace").splitlines()[-40:]), file=sys.stderr)
        raise
    finally:
        stop_app(app)
        if args.log and (tmp / "app.log").exists():
            shutil.copyfile(tmp / "app.log", args.log)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
