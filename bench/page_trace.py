#!/usr/bin/python3
"""The page's own profile of one view under the load run's market, from WebKit's remote inspector:
its paints (how many a second, how long, the whole window or a part), the main thread's time by kind
of work, the frames in which the document changed and what changed in them, and where its scripts
spend their time (sampled). The load run says what a view costs; this says why.

Usage: page_trace.py BINARY [--view V] [--seconds S] [--settle S] [--maps DIR] [--css TEXT] [--out FILE.json]
  --view     the view held open (default boards); the dashboard is shown first, as in the load run
  --seconds  length of the recording (default 15 s)
  --settle   time on the view under load before the recording starts (default 10 s)
  --maps     source maps to name the scripts' functions: `npx vite build --sourcemap hidden
             --outDir DIR` in web/ builds them beside the same sources the binary embeds
  --css      a style sheet added to the page before the recording, to see what a part costs
             (for example ".ambient { display: none }")
  --out      the raw records and samples, as JSON

Run under a display of its own (scripts/with-display.sh). The app's inspector listens on 127.0.0.1 only;
every peer is one of the load run's fakes on 127.0.0.1.
"""
import argparse
import base64
import bisect
import collections
import json
import os
import pathlib
import re
import shutil
import socket
import struct
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import load_run  # noqa: E402

# Which frames changed the document, and where: one record per animation frame with a mutation in it.
MUTATION_CENSUS = r"""(function () {
  var frames = [], cur = null;
  function traceWhere(n) {
    var e = n.nodeType === 1 ? n : n.parentElement, path = [];
    while (e && e !== document.body && path.length < 2) {
      path.unshift(e.tagName.toLowerCase() + (e.dataset && e.dataset.testid ? '[' + e.dataset.testid + ']' : '') +
                   (e.classList && e.classList.length ? '.' + [].slice.call(e.classList, 0, 2).join('.') : ''));
      e = e.parentElement;
    }
    return path.join(' > ');
  }
  var observer = new MutationObserver(function (list) {
    if (!cur) { cur = {}; frames.push(cur); requestAnimationFrame(function () { cur = null; }); }
    list.forEach(function (m) { cur[(m.type === 'attributes' ? 'attribute ' + m.attributeName : m.type) + ' @ ' + traceWhere(m.target)] = 1; });
  });
  observer.observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
  window.__traceMutations = function () {
    observer.disconnect();
    var per = {};
    frames.forEach(function (f) { Object.keys(f).forEach(function (k) { per[k] = (per[k] || 0) + 1; }); });
    return JSON.stringify({frames: frames.length, per: per});
  };
  return true;
})()"""


class WebSocket:
    """Just enough of a WebSocket client for the inspector's text messages."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("the inspector closed the connection during the handshake")
            data += chunk
        head, self.buffered = data.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError(head.decode(errors="replace"))

    def _take(self, n):
        while len(self.buffered) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("the inspector closed the connection")
            self.buffered += chunk
        out, self.buffered = self.buffered[:n], self.buffered[n:]
        return out

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        message = b""
        while True:
            first, second = self._take(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            if second & 0x80:
                self._take(4)  # a server never masks, but a mask would only be skipped
            payload = self._take(n)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the inspector closed the connection")
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return message.decode()


class Inspector:
    """The page's target, reached through the inspector's target wrapping."""

    def __init__(self, port):
        listing = urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10).read().decode()
        found = re.search(r"(/socket/[^'\"]+)", listing)
        if not found:
            raise RuntimeError("the inspector lists no page")
        self.ws = WebSocket(port, found.group(1))
        self.next_id = 0
        self.target = None
        self.events = []
        while self.target is None:
            message = json.loads(self.ws.receive())
            if message.get("method") == "Target.targetCreated":
                self.target = message["params"]["targetInfo"]["targetId"]

    def _message(self):
        message = json.loads(self.ws.receive())
        if message.get("method") == "Target.dispatchMessageFromTarget":
            message = json.loads(message["params"]["message"])
        return message

    def call(self, method, params=None):
        self.next_id += 1
        want = self.next_id
        inner = json.dumps({"id": want, "method": method, "params": params or {}})
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.target, "message": inner}}))
        while True:
            message = self._message()
            if message.get("id") == want:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result") or {}
            if "method" in message:
                self.events.append(message)

    def evaluate(self, expression):
        return self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True}).get("result", {}).get("value")

    def wait_event(self, name, deadline):
        while time.monotonic() < deadline:
            for i, event in enumerate(self.events):
                if event.get("method") == name:
                    return self.events.pop(i)
            message = self._message()
            if "method" in message:
                self.events.append(message)
        raise TimeoutError(f"no {name} from the inspector")


class SourceMaps:
    """Bundle positions to source positions, through vite's hidden source maps."""
    DIGITS = {c: i for i, c in enumerate("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")}

    def __init__(self, folder):
        self.folder = pathlib.Path(folder) if folder else None
        self.maps = {}

    def _decode(self, segment):
        values, value, shift = [], 0, 0
        for ch in segment:
            digit = self.DIGITS[ch]
            value += (digit & 31) << shift
            if digit & 32:
                shift += 5
            else:
                values.append(-(value >> 1) if value & 1 else value >> 1)
                value, shift = 0, 0
        return values

    def _load(self, path):
        raw = json.loads(path.read_text())
        lines, source, line, column = [], 0, 0, 0
        for text in raw["mappings"].split(";"):
            generated, segments = 0, []
            for segment in filter(None, text.split(",")):
                values = self._decode(segment)
                generated += values[0]
                if len(values) >= 4:
                    source, line, column = source + values[1], line + values[2], column + values[3]
                    segments.append((generated, source, line))
            lines.append(segments)
        return raw["sources"], lines

    def name(self, frame):
        url = frame.get("url", "")
        label = frame.get("name") or "(anonymous)"
        if not url.startswith("vorlan:"):
            return f"{label} [{'native' if not url or url == '[native code]' else url}]"
        bundle = url.rsplit("/", 1)[-1]
        where = f"{bundle}:{frame.get('line')}:{frame.get('column')}"
        path = self.folder / "assets" / f"{bundle}.map" if self.folder else None
        if path and path.exists():
            if bundle not in self.maps:
                self.maps[bundle] = self._load(path)
            sources, lines = self.maps[bundle]
            row = lines[frame["line"] - 1] if 0 < frame["line"] <= len(lines) else []
            at = bisect.bisect_right([s[0] for s in row], frame["column"] - 1) - 1
            if at >= 0:
                _, source, line = row[at]
                where = f"{sources[source].split('/src/')[-1].split('node_modules/')[-1]}:{line + 1}"
        return f"{label} {where}"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def flatten(records):
    for record in records:
        yield record
        yield from flatten(record.get("children", []))


def report(records, samples, mutations, seconds, maps):
    span = max(seconds, 1e-9)
    paints = [r for r in flatten(records) if r["type"] == "Paint"]
    by_clip = collections.defaultdict(lambda: [0, 0.0])
    for p in paints:
        clip = p.get("data", {}).get("clip") or []
        xs, ys = clip[0::2], clip[1::2]
        key = f"{max(xs) - min(xs):.0f} x {max(ys) - min(ys):.0f} at {min(xs):.0f},{min(ys):.0f}" if clip else "?"
        by_clip[key][0] += 1
        by_clip[key][1] += p.get("endTime", p["startTime"]) - p["startTime"]
    print(f"paints: {len(paints) / span:.1f} a second, {sum(t for _, t in by_clip.values()) / span * 100:.1f} % of the main thread")
    for key, (n, t) in sorted(by_clip.items(), key=lambda kv: -kv[1][1])[:6]:
        print(f"  {n / span:5.1f}/s  {t / span * 100:5.1f} %  {t / n * 1000:6.1f} ms each   {key}")

    own = collections.Counter()
    for r in flatten(records):
        took = r.get("endTime", r["startTime"]) - r["startTime"]
        within = sum(c.get("endTime", c["startTime"]) - c["startTime"] for c in r.get("children", []))
        own[r["type"]] += max(0.0, took - within)
    print("main thread by kind of work (own time, % of the recording):")
    for kind, t in own.most_common(8):
        print(f"  {t / span * 100:5.1f} %  {kind}")

    if mutations:
        print(f"frames that changed the document: {mutations['frames'] / span:.1f} a second; what changed, in how many a second:")
        for key, n in sorted(mutations["per"].items(), key=lambda kv: -kv[1])[:12]:
            print(f"  {n / span:5.1f}/s  {key}")

    traces = (samples or {}).get("stackTraces") or []
    if traces:
        own_js, within_js = collections.Counter(), collections.Counter()
        for trace in traces:
            names = [maps.name(f) for f in trace.get("stackFrames", [])]
            if names:
                own_js[names[0]] += 1
                for name in set(names):
                    within_js[name] += 1
        n = len(traces)
        print(f"script samples: {n} (about {n / span / 10:.1f} % of the main thread at the sampler's 1 ms)")
        print("  own time:")
        for name, k in own_js.most_common(12):
            print(f"    {k / n * 100:5.1f} %  {name}")
        print("  with what it calls:")
        for name, k in within_js.most_common(15):
            print(f"    {k / n * 100:5.1f} %  {name}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--view", default="boards")
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--settle", type=float, default=10)
    parser.add_argument("--maps")
    parser.add_argument("--css")
    parser.add_argument("--out")
    args = parser.parse_args()

    venues = load_run.MarketVenues()
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vorlan-trace-"))
    port = free_port()
    app = None
    try:
        app, _ = load_run.start_app(pathlib.Path(args.binary).resolve(), tmp, venues.table(),
                                    {"VORLAN_PAGE_INSPECTOR": "1", "WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}",
                                     **venues.environment()})
        page = load_run.Page(tmp / "probe.json")
        page.wait("page", lambda s: s["page"].get("readyState") == "complete" and s["page"].get("shell"))
        page.wait("entry", lambda s: s["page"].get("entryPoints"))
        inspector = Inspector(port)
        page.open_view("dashboard")
        venues.loud = True
        time.sleep(5)
        page.open_view(args.view)
        if args.css:
            inspector.evaluate("document.head.appendChild(Object.assign(document.createElement('style'), {textContent: %s})) && true"
                               % json.dumps(args.css))
        time.sleep(args.settle)

        # The page agent starts the timeline's clock; left enabled, its overlay makes every frame
        # repaint the whole window, so it is turned off again before the recording.
        for method in ("Inspector.enable", "Inspector.initialized", "Page.enable", "Page.disable"):
            inspector.call(method)
        inspector.call("Timeline.enable")
        inspector.call("Timeline.setInstruments", {"instruments": ["Timeline"]})
        inspector.evaluate(MUTATION_CENSUS)
        inspector.events.clear()
        inspector.call("Timeline.start")
        inspector.call("ScriptProfiler.startTracking", {"includeSamples": True})
        started = time.monotonic()
        while time.monotonic() - started < args.seconds:
            time.sleep(0.5)
            inspector.evaluate("0")  # reads what the inspector sent meanwhile
        mutations = json.loads(inspector.evaluate("window.__traceMutations()") or "null")
        inspector.call("ScriptProfiler.stopTracking")
        inspector.call("Timeline.stop")
        elapsed = time.monotonic() - started
        done = inspector.wait_event("ScriptProfiler.trackingComplete", time.monotonic() + 30)
        records = [e["params"]["record"] for e in inspector.events if e.get("method") == "Timeline.eventRecorded"]
        samples = done["params"].get("samples")
        print(f"{args.view}: {elapsed:.1f} s recorded under load; {len(records)} timeline records")
        report(records, samples, mutations, elapsed, SourceMaps(args.maps))
        if args.out:
            pathlib.Path(args.out).write_text(json.dumps({"view": args.view, "seconds": elapsed, "records": records,
                                                          "samples": samples, "mutations": mutations}))
    finally:
        load_run.stop_app(app)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
