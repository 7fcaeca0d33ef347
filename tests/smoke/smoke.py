#!/usr/bin/python3
"""Whole-app smoke test: drives the real executable on an X display the caller provides.

The warning box is dismissed with the keyboard as a user would, the window's size is read from
the X server, the button of the page is clicked with the mouse, and what the page shows is read
from the shell's probe file (VORLAN_SHELL_PROBE). Every peer is a fake on 127.0.0.1.

Usage: smoke.py BINARY ARTIFACT_DIR   (DISPLAY must name a running X server)
"""
import ctypes
import http.server
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import socket
import threading
import time

from fake_bots import WHALE_TXID, FakeBots, bot_processes
from fake_candles import FakeCandles
from fake_venue import FakeCoinbase, FakeVenue, per_coin
from page_script import hand_over, painted_script, script_path
from roads import ROADS, Window

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures"

PRODUCT = "Vorlan Terminal"
WAIT = 90  # seconds; a sanitizer build under a loaded machine is slow to start
started = time.monotonic()


class Failure(Exception):
    pass


def wait_for(what, probe, limit=WAIT):
    deadline = time.monotonic() + limit
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.1)


def xdotool(*args):
    run = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return run.stdout.strip() if run.returncode == 0 else ""


def windows_named(name):
    out = xdotool("search", "--onlyvisible", "--name", f"^{name}$")
    return [w for w in out.split() if w]


def geometry(window):
    # "Window 123\n  Position: 0,0 (screen: 0)\n  Geometry: 1440x900"
    for line in xdotool("getwindowgeometry", window).splitlines():
        line = line.strip()
        if line.startswith("Geometry:"):
            w, h = line.split()[1].split("x")
            return int(w), int(h)
    return None


def close_window(window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise Failure("cannot open the X display")
    event = Event()
    event.client.type = 33  # ClientMessage
    event.client.window = int(window)
    event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XFlush(display)
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay(display)


def screenshot(path, box=None, near=None):
    """The whole screen as PNG; returns how many distinct colours it has, or with box (x, y, w, h) and
    near (r, g, b) how many sampled pixels of that box are close to that colour."""
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    if pixbuf is None:
        raise Failure("could not read the screen")
    pixbuf.savev(str(path), "png", [], [])
    pixels = pixbuf.get_pixels()
    step = pixbuf.get_n_channels()
    if box and near:
        x0, y0, w, h = (int(v) for v in box)
        stride = pixbuf.get_rowstride()
        close = 0
        for y in range(max(0, y0), min(pixbuf.get_height(), y0 + h), 2):
            for x in range(max(0, x0), min(pixbuf.get_width(), x0 + w), 2):
                i = y * stride + x * step
                if sum(abs(pixels[i + k] - near[k]) for k in range(3)) < 60:
                    close += 1
        return close
    return len({bytes(pixels[i:i + 3]) for i in range(0, len(pixels), step * 97)})


def drawn_pixels(box):
    """Sampled pixels of the box (page coordinates: the window sits at 0,0) that differ sharply from
    the pixel beside them: text, borders and plots. A blank main area (only the page's soft
    background) has next to none, whatever the sidebar beside it shows."""
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    if pixbuf is None:
        raise Failure("could not read the screen")
    pixels, step, stride = pixbuf.get_pixels(), pixbuf.get_n_channels(), pixbuf.get_rowstride()
    x0, y0, w, h = (int(v) for v in box)
    x1, y1 = min(pixbuf.get_width() - 1, x0 + w), min(pixbuf.get_height(), y0 + h)
    sharp = 0
    for y in range(max(0, y0), y1, 3):
        for x in range(max(0, x0), x1, 3):
            i = y * stride + x * step
            if sum(abs(pixels[i + k] - pixels[i + step + k]) for k in range(3)) > 120:
                sharp += 1
    return sharp


# A view's main area counts as drawn with this many sharp pixels (a blank one has a handful).
DRAWN_MAIN_AREA = 150


def candle_pixels_shown(path, box):
    """Pixels of the candle colours inside the box (page coordinates: the window sits at 0,0)."""
    import gi

    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf

    image = GdkPixbuf.Pixbuf.new_from_file(str(path))
    pixels, stride, step = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    x0, y0 = max(0, int(box["x"])), max(0, int(box["y"]))
    x1, y1 = min(image.get_width(), int(box["x"] + box["w"])), min(image.get_height(), int(box["y"] + box["h"]))
    n = 0
    for y in range(y0, y1):
        row = pixels[y * stride + x0 * step:y * stride + x1 * step]
        for i in range(0, len(row), step):
            r, g, b = row[i], row[i + 1], row[i + 2]
            if abs(r - 45) + abs(g - 212) + abs(b - 191) < 24 or abs(r - 251) + abs(g - 113) + abs(b - 133) < 24:
                n += 1
    return n


# Endpoint keys of the venues this test does not fake.
DEAD_WS_ENDPOINTS = ["okx_ws", "kraken_ws", "lbank", "bitget", "gate", "crypto_com", "weex", "hyperliquid",
                     "gemini", "binance_us", "bybit_ws", "binance_futures_ws"]
DEAD_HTTP_ENDPOINTS = ["okx_rest", "kucoin_rest", "twelvedata", "metals", "eia", "telegram", "github_api"]
DEAD_HTTP_ENDPOINTS += ["fear_greed", "etf_flows", "halving", "market_macro", "congress_api"] + [f"news_feed_{k}" for k in range(27)]
DEAD_WS_ENDPOINTS += ["btc_explorer_ws"]
DEAD_HTTP_ENDPOINTS += ["etherscan", "btc_explorer", "btc_mempool"]
DEAD_HTTP_ENDPOINTS += ["hyperliquid_rest", "bybit_rest", "coinbase_rest"]
# Asked on demand: the order book snapshot's other venues, the live candles, the bills' site.
DEAD_HTTP_ENDPOINTS += ["kraken_rest", "gemini_rest", "bitstamp_rest", "bitfinex_rest", "congress_site"]
DEAD_WS_ENDPOINTS += ["okx_business_ws"]


# Counts opaque pixels of the chart's candle colours (#2dd4bf, #fb7185) on its canvases and leaves
# the count in an element the shell's probe reports.
CANDLE_INK_JS = """(function () {
  var n = 0;
  document.querySelectorAll('[data-testid="chart-host"] canvas').forEach(function (c) {
    if (!c.width || !c.height) return;
    var d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (var i = 0; i < d.length; i += 4) {
      if (d[i + 3] < 250) continue;
      var bull = Math.abs(d[i] - 45) + Math.abs(d[i + 1] - 212) + Math.abs(d[i + 2] - 191) < 24;
      var bear = Math.abs(d[i] - 251) + Math.abs(d[i + 1] - 113) + Math.abs(d[i + 2] - 133) < 24;
      if (bull || bear) n++;
    }
  });
  var e = document.getElementById('smoke-ink');
  if (!e) { e = document.createElement('i'); e.id = 'smoke-ink'; e.hidden = true; e.setAttribute('data-testid', 'smoke-ink'); document.body.appendChild(e); }
  e.textContent = '%d:' + n;
})();"""

def seed_orderflow_days(data_dir, now_s, minutes=200, price=64000.0):
    """BTC footprint bars of the last minutes, in the day files the back end reloads at start.
    Over 28 five-minute bars, as many as the view shows at first: the candle fake's older candles
    then stay out of view and cannot squeeze the footprint's price scale."""
    folder = data_dir / "co.vorlan.terminal" / "orderflow"
    folder.mkdir(parents=True, exist_ok=True)
    last = now_s // 60 * 60 - 60
    lines = {}
    for i in range(minutes):
        t = last - (minutes - 1 - i) * 60
        base = price - 30 + (i * 7 % 23) - (i // 15) * 4
        rows = []
        for k in range(40):
            buy = round(0.2 + ((k * 7 + i) % 13) * 0.15 + (2.5 if k in (12, 13, 14) and i % 9 == 0 else 0), 6)
            sell = round(0.2 + ((k * 5 + 2 * i) % 11) * 0.15, 6)
            rows.append([base + k, buy, sell])
        buy, sell = sum(r[1] for r in rows), sum(r[2] for r in rows)
        o, c = base + 18 + (i % 5), base + 20 + (3 if i % 2 else -4)
        bar = {"t": t, "o": o, "h": base + 39, "l": base, "c": c, "buy": round(buy, 6), "sell": round(sell, 6),
               "perpBuy": round(buy * 0.7, 6), "perpSell": round(sell * 0.7, 6), "spotBuy": round(buy * 0.3, 6),
               "spotSell": round(sell * 0.3, 6), "maxD": round(max(0.0, buy - sell), 6),
               "minD": round(min(0.0, buy - sell), 6), "n": 300 + i, "rows": rows,
               "big": [{"ts": t * 1000 + 5000, "px": base + 10, "usd": 450000.0, "side": 1 if i % 8 else -1, "v": i % 6}]
               if i % 4 == 0 else []}
        day = time.strftime("%Y-%m-%d", time.gmtime(t))
        lines.setdefault(day, []).append(json.dumps(bar, separators=(",", ":")))
    for day, day_lines in lines.items():
        (folder / f"BTC-{day}.jsonl").write_text("\n".join(day_lines) + "\n")


class PingPeer(http.server.BaseHTTPRequestHandler):
    """The latency probe's fake: answers HEAD and GET with 204."""

    hits = 0

    def do_HEAD(self):
        PingPeer.hits += 1
        self.send_response(204)
        self.end_headers()

    do_GET = do_HEAD

    def log_message(self, *args):
        pass


def main():
    binary, artifacts = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    artifacts.mkdir(parents=True, exist_ok=True)
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vorlan-smoke-"))
    app = None
    try:
        peer = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PingPeer)
        threading.Thread(target=peer.serve_forever, daemon=True).start()
        venue = FakeCoinbase(price=64000.0)
        # Books at the load run's rates (Binance's depth20 of eleven coins ten times a second,
        # Bitstamp's 100-level books five times a second): the page must keep up with them.
        bitstamp_frames = per_coin((FIXTURES / "bitstamp" / "order_book_btcusd.json").read_text(),
                                   ("btcusd", "{lower}usd"))
        books = FakeVenue(lambda: bitstamp_frames, interval=0.2)
        depth_frames = per_coin((FIXTURES / "binance" / "depth20_btcusdt.json").read_text(),
                                ("btcusdt", "{lower}usdt"))
        depth = FakeVenue(lambda: depth_frames, interval=0.1)
        # Every other venue is sent to a port nothing listens on: nothing leaves the machine.
        with socket.create_server(("127.0.0.1", 0)) as spare:
            dead = spare.getsockname()[1]
        table = {key: f"ws://127.0.0.1:{dead}/" for key in DEAD_WS_ENDPOINTS}
        table.update({key: f"http://127.0.0.1:{dead}/" for key in DEAD_HTTP_ENDPOINTS})
        table.update({"net_ping": f"http://127.0.0.1:{peer.server_address[1]}/", "coinbase": venue.url,
                      "bitstamp": books.url, "binance": depth.url})
        candles = FakeCandles(price=64000.0)
        table["okx_rest"] = candles.url
        bots = FakeBots(price=64000.0)
        table.update({"btc_alert_price": f"{bots.url}/btc-price", "whale_watcher_mempool": f"{bots.url}/api"})
        # Each further road starts its own fakes and names the endpoints and variables they answer on.
        roads = [road(tmp) for road in ROADS]
        road_env = {}
        for road in roads:
            road.faked = dict(table)  # what is faked so far: a road's fake may pass on what it does not answer
            table.update(road.endpoints())
            road_env.update(road.env())
        endpoints = tmp / "endpoints.json"
        endpoints.write_text(json.dumps(table))

        home, probe = tmp / "home", tmp / "probe.json"
        for d in ("home", "data", "cache", "config", "run", "work"):
            (tmp / d).mkdir()
        # The bots' set-up runs pip: it must look for nothing on an index.
        (tmp / "config" / "pip").mkdir()
        (tmp / "config" / "pip" / "pip.conf").write_text("[global]\nno-index = true\ndisable-pip-version-check = true\n")
        # The endpoint table comes from a .env one folder above the working folder: the ping
        # reaching the fake shows the file was read before the background tasks started.
        (tmp / ".env").write_text(f"# smoke test\nexport VORLAN_ENDPOINTS='{endpoints}'\n")
        env = dict(os.environ)
        env.update({
            "HOME": str(home), "XDG_DATA_HOME": str(tmp / "data"), "XDG_CACHE_HOME": str(tmp / "cache"),
            "XDG_CONFIG_HOME": str(tmp / "config"), "XDG_RUNTIME_DIR": str(tmp / "run"),
            "VORLAN_SHELL_PROBE": str(probe),
            # No session bus: nothing outside this test is reached or started.
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp / 'no-bus'}", "NO_AT_BRIDGE": "1",
            "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0", "UBSAN_OPTIONS": "print_stacktrace=1",
        })
        for key in ("VORLAN_ENDPOINTS", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                    "ALL_PROXY", "no_proxy", "NO_PROXY", "ETH_RPC_WS_URL", "BSC_RPC_WS_URL"):
            env.pop(key, None)
        # After the caller's proxies are dropped: a road may name one of its own.
        env.update(road_env)

        # 0. Without a display the shell cannot start: exit code 101, nothing written.
        headless = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = subprocess.run([str(binary)], cwd=tmp / "work", env=headless, capture_output=True, text=True,
                             timeout=WAIT)
        if run.returncode != 101 or "running the application failed" not in run.stderr:
            raise Failure(f"without a display: exit {run.returncode}, {run.stderr.strip()[-200:]!r}")
        if any((tmp / "data").iterdir()):
            raise Failure("a failed start wrote into the data folder")

        seed_orderflow_days(tmp / "data", int(time.time()))
        log = open(tmp / "app.log", "wb")
        app = subprocess.Popen([str(binary)], cwd=tmp / "work", env=env, stdout=log, stderr=subprocess.STDOUT)

        # 1. The warning box comes first, alone: the page is not there yet.
        box = wait_for("the warning box", lambda: windows_named(PRODUCT))
        if len(box) != 1 or probe.exists():
            raise Failure("something besides the warning box is up before it was dismissed")
        box_size = geometry(box[0])
        if not box_size or box_size == (1440, 900):
            raise Failure(f"the first window is not the warning box: {box_size}")
        xdotool("windowfocus", "--sync", box[0])
        xdotool("key", "--clearmodifiers", "Return")

        # 2. The main window, 1440 × 900.
        def main_window():
            for w in windows_named(PRODUCT):
                if geometry(w) == (1440, 900):
                    return w
            return None

        window = wait_for("the main window at 1440x900", main_window)
        if app.poll() is not None:
            raise Failure(f"the app ended early with {app.returncode}")

        def page_script(script):
            # The shell takes one script a tick: one written over another that was not taken yet is lost.
            wait_for("the previous page script taken", lambda: not script_path(probe).exists())
            hand_over(probe, script)

        def page():
            try:
                return json.loads(probe.read_text())
            except (OSError, ValueError):
                return None

        def testid(state, name):
            return ((state.get("page") or {}).get("testids") or {}).get(name) or {}

        # 3. The page loaded from the embedded files and found the shell.
        state = wait_for("the page in the shell",
                         lambda: (s := page()) and s.get("page") and s["page"].get("readyState") == "complete"
                         and s["page"].get("shell") and s)
        if state["page"]["url"] != "vorlan://localhost/index.html" or state["page"]["title"] != PRODUCT:
            raise Failure(f"unexpected page: {state['page']['url']} {state['page']['title']!r}")
        checked = []

        # 4. One command there and back: a click on the stand-in page's button, or else the
        #    page's own first calls.
        button = testid(state, "run-command")
        if button.get("w"):
            before = testid(state, "command-result").get("text")
            x, y = int(button["x"] + button["w"] / 2), int(button["y"] + button["h"] / 2)
            xdotool("mousemove", "--window", window, str(x), str(y))
            xdotool("click", "1")
            state = wait_for("the command's answer on the page",
                             lambda: (s := page()) and s["bridge"]["settled"] >= 1
                             and testid(s, "command-result").get("text") != before and s)
            answer = testid(state, "command-result")["text"]
            if not (answer.startswith("ok:") or answer.startswith("error:")):
                raise Failure(f"odd command answer: {answer!r}")
            checked.append(f"clicked the page's button, answer on the page: {answer[:60]!r}")
        else:
            state = wait_for("a command answered", lambda: (s := page()) and s["bridge"]["settled"] >= 1 and s)
            checked.append(f"{state['bridge']['settled']} of the page's own commands answered")

        # 5. One event from the back end: the latency probe against the local fake.
        before = testid(state, "ping").get("text")
        state = wait_for("a network-ping event handed to the page",
                         lambda: (s := page()) and s["bridge"]["events"].get("network-ping", 0) >= 1 and s)
        if PingPeer.hits < 1:
            raise Failure("the ping fake was never asked")
        if "ping" in state["page"]["testids"]:
            state = wait_for("the network-ping event shown on the page",
                             lambda: (s := page()) and testid(s, "ping").get("text") != before and s)
            checked.append(f"network-ping shown on the page: {testid(state, 'ping')['text']!r}")
        elif state["page"].get("entryPoints"):
            checked.append("network-ping handed to the page's event entry point")
        else:
            raise Failure("the page has no event entry point")

        # 6. The road of a price: the fake venue's ticker becomes a composite price on the page; an
        #    alert set through the page's command path is crossed by the fake and fires.
        state = wait_for("a composite price handed to the page",
                         lambda: (s := page()) and s["bridge"]["events"].get("price-composite", 0) >= 1 and s)
        if not any('"product_ids"' in sub and "BTC-USD" in sub for sub in venue.subscriptions):
            raise Failure(f"the venue fake saw no subscription: {venue.subscriptions[:2]}")
        # What the trader reads: BTC's two sources, the Coinbase ticker and the best bid of Bitstamp's
        # book, both stand at 64,000, so the tile shows it.
        wait_for("the BTC tile showing the venues' price $64,000",
                 lambda: (s := page()) and testid(s, "price-BTC").get("text") == "$64,000.00" and s)
        alerts_file = tmp / "data" / "co.vorlan.terminal" / "price_alerts.json"
        request = {"id": 900000001, "cmd": "add_alert",
                   "args": {"symbol": "BTC", "targetPrice": 64050.0, "direction": "above"}}
        page_script(
            "document.dispatchEvent(new CustomEvent('vorlan:invoke', {detail: %s}));" % json.dumps(json.dumps(request)))

        def stored_alerts():
            try:
                return json.loads(alerts_file.read_text())
            except (OSError, ValueError):
                return None

        added = wait_for("the alert stored", lambda: (a := stored_alerts()) and len(a) == 1 and a)
        if added[0]["symbol"] != "BTC" or added[0]["direction"] != "above":
            raise Failure(f"odd stored alert: {added}")
        fired_before = state["bridge"]["events"].get("alert-fired", 0)
        venue.price = 64150.0
        wait_for("alert-fired handed to the page",
                 lambda: (s := page()) and s["bridge"]["events"].get("alert-fired", 0) > fired_before and s)
        wait_for("the fired alert removed from the file", lambda: stored_alerts() == [])
        # Coinbase moved to 64,150: the composite is the median of the two sources.
        wait_for("the BTC tile following the composite to $64,075",
                 lambda: (s := page()) and testid(s, "price-BTC").get("text") == "$64,075.00" and s)
        checked.append(f"composite price from the venue fakes shown in the BTC tile, $64,000 then $64,075, with "
                       f"{depth.sent + books.sent} book frames sent meanwhile ({venue.connections} connection); "
                       "alert set through the page's command fired and left price_alerts.json")

        # 7. The order book view shows the merged levels of the fake venues' books.
        page_script(
            "document.querySelector('[data-view=\"orderbook\"]')?.click();")
        state = wait_for("the order book view with the fake venue's levels",
                         lambda: (s := page()) and "bitstamp" in testid(s, "book-sources").get("text", "") and s)
        # The view is in the document before it is painted: wait for the dashboard to leave, then the paint.
        wait_for("the dashboard to leave", lambda: (s := page()) and not testid(s, "price-BTC").get("w") and s)
        page_script(painted_script("orderbook"))
        wait_for("the order book painted", lambda: testid(page() or {}, "page-painted").get("text") == "orderbook")
        book_shot = artifacts / "smoke-orderbook.png"
        main_area = testid(state, "main-area")
        main_box = (main_area["x"], main_area["y"], main_area["w"], main_area["h"])
        wait_for("the order book drawn in the main area",
                 lambda: screenshot(book_shot) >= 8 and drawn_pixels(main_box) >= DRAWN_MAIN_AREA)
        checked.append(f"order book view: {testid(state, 'book-sources')['text'].strip()[:70]!r}, "
                       f"screenshot {book_shot}")
        page_script(
            "document.querySelector('[data-view=\"dashboard\"]')?.click();")
        wait_for("the dashboard again", lambda: (s := page()) and testid(s, "price-BTC").get("w") and s)

        # 7b. The chart view draws the candles the back end fetched from the candle fake: the stats
        #     show its last close, and the chart's canvases hold candle-coloured pixels.
        chart_opened = time.monotonic()
        page_script(
            "document.querySelector('nav.sidebar button.item[data-view=\"chart\"]')?.click();")
        state = wait_for("the chart's stats showing the candle fake's close",
                         lambda: (s := page()) and re.search(r"last\s*6[34],\d{3}", testid(s, "chart-stats").get("text", ""))
                         and s)
        if not any(r == "/api/v5/market/candles" for r in candles.requests):
            raise Failure("the candle fake was never asked")

        ink_rounds = iter(range(1, 1_000_000))

        def candle_pixels():
            # Each count is marked with its round: the probe read after it shows this round's.
            mark = next(ink_rounds)
            page_script(CANDLE_INK_JS % mark)
            ink = wait_for("the ink probe's count", lambda: (t := testid(page() or {}, "smoke-ink").get("text") or "")
                           .startswith(f"{mark}:") and t)
            return int(ink.split(":")[1])

        ink = wait_for("candles drawn on the chart's canvas", lambda: (n := candle_pixels()) >= 400 and n)
        chart_drawn = time.monotonic() - chart_opened
        # And on the screen: the window shows what the canvas holds once the web view has painted it.
        chart_shot, host = artifacts / "smoke-chart.png", testid(page(), "chart-host")
        shown = wait_for("candles in the chart screenshot",
                         lambda: screenshot(chart_shot) >= 8 and (n := candle_pixels_shown(chart_shot, host)) >= 400 and n)
        pages = sum(1 for r in candles.requests if r.endswith("candles"))
        checked.append(f"chart view from {pages} candle-fake pages, candles drawn {chart_drawn:.1f} s after the click: "
                       f"{testid(state, 'chart-stats')['text'].strip()[:40]!r}, {ink} candle pixels on the canvas and {shown} on "
                       f"the screen, screenshot {chart_shot}")
        page_script(
            "document.querySelector('nav.sidebar button.item[data-view=\"dashboard\"]')?.click();")
        wait_for("the dashboard after the chart", lambda: (s := page()) and testid(s, "price-BTC").get("w") and s)

        # The order-flow view draws the footprint of the bars reloaded from the seeded day files.
        page_script(
            "document.querySelector('[data-view=\"orderflow\"]')?.click();")
        state = wait_for("the order-flow view with the reloaded footprint",
                         lambda: (s := page()) and "Footprint recorded since" in testid(s, "of-legend").get("text", "")
                         # a big print of the reloaded bars (the live candle is empty in the first
                         # minute of a five-minute candle: the seeded bars end a minute ago)
                         and "$450K" in testid(s, "of-side").get("text", "") and s)
        wait_for("the dashboard to leave", lambda: (s := page()) and not testid(s, "price-BTC").get("w") and s)
        host = testid(state, "of-chart-host")
        flow_shot = artifacts / "smoke-orderflow.png"
        # The window sits at the screen's origin, and the screen follows the page late. Every candle's point
        # of control is outlined in yellow and the spot CVD is a sky-blue line: both on screen means this view.
        box = (host["x"], host["y"], host["w"], host["h"])
        wait_for("the footprint painted on the screen",
                 lambda: screenshot(flow_shot, box, (250, 204, 21)) >= 20 and screenshot(flow_shot, box, (56, 189, 248)) >= 20)
        checked.append(f"order-flow view: {testid(state, 'of-legend')['text'].strip()[:90]!r}, screenshot {flow_shot}")
        page_script(
            "document.querySelector('[data-view=\"dashboard\"]')?.click();")
        wait_for("the dashboard again", lambda: (s := page()) and testid(s, "price-BTC").get("w") and s)

        # 7c. The Bot Lab: the built-in bot, installed at start, asks the price fake; a shipped bot
        #     started through the page's command path asks the mempool fake for its whale. Both run
        #     as processes of their own in the data folder's bot-lab.
        bot_lab = tmp / "data" / "co.vorlan.terminal" / "bot-lab"
        wait_for("the built-in bot asking the price fake", lambda: bots.asked("/btc-price"), limit=WAIT * 2)
        # My Bots open first, so the whale watcher's card is there to take its output lines.
        page_script(
            "document.querySelector('nav.sidebar button.item[data-view=\"mybots\"]')?.click();")
        wait_for("the My Bots view", lambda: (s := page()) and testid(s, "bots-summary").get("w") and s)
        signals_before = ((page() or {}).get("bridge") or {}).get("events", {}).get("signal", 0)
        request = {"id": 900000002, "cmd": "run_local_bot",
                   "args": {"id": "whale-watcher", "env": {"WHALE_BTC_THRESHOLD": "100"}}}
        page_script(
            "document.dispatchEvent(new CustomEvent('vorlan:invoke', {detail: %s}));" % json.dumps(json.dumps(request)))
        wait_for("the whale watcher fetching the fake's whale", lambda: bots.asked(f"/api/tx/{WHALE_TXID}"),
                 limit=WAIT * 2)
        # Its alert line becomes a signal handed to the page (no other signal source sees a whale).
        state = wait_for("a signal handed to the page after the whale",
                         lambda: (s := page()) and s["bridge"]["events"].get("signal", 0) > signals_before and s)
        running = wait_for("both bots running", lambda: len(r := bot_processes(bot_lab)) >= 2 and r)
        # The alert line is on the whale watcher's card: its logs opened through the card's own button.
        page_script(
            "(() => { const card = document.querySelector('[data-testid=\"bot-card\"][data-bot=\"whale-watcher\"]');"
            "[...(card?.querySelectorAll('.actions button') ?? [])].find((b) => b.textContent.trim() === 'Logs')?.click(); })();")
        state = wait_for("the whale alert among the card's log lines",
                         lambda: (s := page()) and "ALERT: whale transaction" in testid(s, "bot-logs").get("text", "") and s)
        checked.append(f"built-in bot asked the price fake; whale-watcher started by run_local_bot fetched the "
                       f"fake's whale, its alert line is on the card's logs and a signal reached the page; "
                       f"{len(running)} bot processes in bot-lab")

        # 7d. The further roads, each in its own module, in the same window.
        ctx = Window(probe=probe, window=window, artifacts=artifacts, main_box=main_box, wait_for=wait_for,
                     failure=Failure, screenshot=screenshot, drawn_pixels=drawn_pixels,
                     drawn_main_area=DRAWN_MAIN_AREA, xdotool=xdotool)
        for road in roads:
            checked.extend(road.walk(ctx))

        # 7e. Views switched in bursts from the sidebar: each burst ends on its newest view.
        burst = ctx.switch_burst(120)
        if burst["wrong"]:
            raise Failure(f"view switches that did not end on the newest click: {burst['wrong'][:5]}")
        checked.append(f"120 view switches made in the page in bursts of six, 0 to 50 ms apart: each burst's "
                       f"newest view painted alone in p50 {burst['p50']} ms, p95 {burst['p95']} ms, max {burst['max']} ms")
        ctx.open_view("dashboard", "price-BTC")

        # 8. The screen as an artefact, and it is not blank.
        # The page paints a moment after its document is ready, later still on a loaded machine.
        shot = artifacts / "smoke-screenshot.png"
        colours = wait_for("a screenshot whose main area is drawn",
                           lambda: (n := screenshot(shot)) >= 8 and drawn_pixels(main_box) >= DRAWN_MAIN_AREA and n)

        # 9. Closing the window ends the program normally, and a note saved just before, inside the
        #    page's quiet time before it saves, is on disk when it has ended. The note's text ends in
        #    half an emoji, which the back end's strict reader would refuse: it is kept as U+FFFD.
        notes_file = tmp / "data" / "co.vorlan.terminal" / "trade-notes.json"
        page_script("document.querySelector('[data-testid=\"notes-tab\"]')?.click();")
        wait_for("the notes drawer open", lambda: (s := page()) and testid(s, "notes-drawer").get("w") and s)
        page_script("[...document.querySelectorAll('[data-testid=\"notes-drawer\"] button')]"
                    ".find((b) => b.textContent.includes('New trade note'))?.click();")
        # With its snapshot in (its price and quote shown), the click adds the note at once. The
        # snapshot holds the coin's merged book, which the back end sends once the composer reads it.
        snap = wait_for("the composer's first snapshot",
                        lambda: (s := page()) and "USDT" in testid(s, "composer-snapshot").get("text", "") and s)
        if "Book near price" not in testid(snap, "composer-snapshot").get("text", ""):
            raise Failure("the note's snapshot has no book figures: "
                          + testid(snap, "composer-snapshot").get("text", "")[:160])
        page_script("(() => { const box = document.querySelector('[data-testid=\"composer\"] textarea');"
                    "box.value = 'closed at once \\ud83d'; box.dispatchEvent(new Event('input', { bubbles: true }));"
                    "[...document.querySelectorAll('[data-testid=\"composer\"] button')]"
                    ".find((b) => b.textContent.trim() === 'Save note').click(); })();")
        # The close must follow the click well within the 300 ms: the script is watched closely.
        script, deadline = pathlib.Path(str(probe) + ".js"), time.monotonic() + 10
        while script.exists():
            if time.monotonic() > deadline:
                raise Failure("timed out waiting for the save script taken")
            time.sleep(0.005)
        close_window(window)
        try:
            code = app.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("the app did not end after its window was closed")
        app = None
        if code != 0:
            raise Failure(f"the app ended with {code} after its window was closed")
        try:
            stored_notes = notes_file.read_text(encoding="utf-8")
        except OSError as e:
            raise Failure(f"the note saved just before the close is not on disk: {e}")
        if "closed at once \ufffd" not in stored_notes:
            raise Failure(f"the note saved just before the close is not in {notes_file.name}: {stored_notes[:200]!r}")
        checked.append("a note saved just before the window closed is in trade-notes.json, its half emoji as U+FFFD")
        left = bot_processes(bot_lab)
        if left:
            raise Failure(f"bots still running after the program ended: {left}")
        text = (tmp / "app.log").read_text(errors="replace")
        if "AddressSanitizer" in text or "runtime error:" in text:
            raise Failure("the sanitizers reported an error (see the app log)")

        shutil.copy(tmp / "app.log", artifacts / "smoke-app.log")
        elapsed = time.monotonic() - started
        checked.append(f"screenshot {shot} ({colours} colours)")
        print(f"checked: warning box first, then {PRODUCT} at 1440x900 showing {state['page']['url']}; "
              + "; ".join(checked) + f"; closed with exit 0; {elapsed:.1f} s")
        return 0
    except Exception as failure:  # a Failure, or a fault of this script: either way one line
        kept = ""
        log_path = tmp / "app.log"
        if log_path.exists():
            shutil.copy(log_path, artifacts / "smoke-app.log")
            kept = f" (app log: {artifacts / 'smoke-app.log'})"
        try:
            screenshot(artifacts / "smoke-failure.png")
        except Exception:
            pass
        reason = str(failure) if isinstance(failure, Failure) else f"{type(failure).__name__}: {failure}"
        print(f"smoke: FAILED: {reason}{kept}")
        return 1
    finally:
        for road in locals().get("roads") or []:
            road.close()
        if app is not None and app.poll() is None:
            app.send_signal(signal.SIGKILL)
            app.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
