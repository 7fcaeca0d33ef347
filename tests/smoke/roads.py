"""The smoke test's further roads. Each road is a class taking the test's temporary folder; it
starts its fakes in __init__, names the endpoint keys and environment variables they answer on
before the app starts, walks its road in the running window and returns what it checked, one line
each, and stops its fakes in close()."""
import itertools
import json

from page_script import hand_over, painted_script, script_path


class Road:
    def __init__(self, tmp):
        self.tmp = tmp

    def endpoints(self):
        return {}

    def env(self):
        return {}

    def walk(self, ctx):
        return []

    def close(self):
        pass


class Window:
    """What a road may do in the running window: read the page through the shell's probe, run a
    script in the page, click a view and take screenshots."""

    def __init__(self, probe, window, artifacts, main_box, wait_for, failure, screenshot, drawn_pixels,
                 drawn_main_area, xdotool):
        self.probe, self.window, self.artifacts, self.main_box = probe, window, artifacts, main_box
        self.wait_for, self.Failure, self.screenshot, self.drawn_pixels = wait_for, failure, screenshot, drawn_pixels
        self.drawn_main_area, self.xdotool = drawn_main_area, xdotool
        self.marks = itertools.count(1)

    def page(self):
        try:
            return json.loads(self.probe.read_text())
        except (OSError, ValueError):
            return None

    def testid(self, state, name):
        return (((state or {}).get("page") or {}).get("testids") or {}).get(name) or {}

    def events(self, name):
        return (((self.page() or {}).get("bridge") or {}).get("events") or {}).get(name, 0)

    def run_js(self, script):
        """Runs a script in the page at the probe's next tick and waits until the shell took it."""
        path = script_path(self.probe)
        self.wait_for("the previous page script taken", lambda: not path.exists())
        hand_over(self.probe, script)
        self.wait_for("the page script taken", lambda: not path.exists())

    def invoke(self, request_id, cmd, args):
        request = {"id": request_id, "cmd": cmd, "args": args}
        self.run_js("document.dispatchEvent(new CustomEvent('vorlan:invoke', {detail: %s}));"
                    % json.dumps(json.dumps(request)))

    def open_view(self, view, shown_testid):
        """Clicks the sidebar's item for the view and waits until the element shown_testid is laid out."""
        # A missing item throws, and the shell logs what a page script threw.
        self.run_js("(() => { const item = document.querySelector('nav.sidebar button.item[data-view=\"%s\"]');"
                    " if (!item) throw new Error('no sidebar item %s'); item.click(); })();" % (view, view))
        return self.wait_for(f"the {view} view showing its {shown_testid}",
                             lambda: (s := self.page()) and self.testid(s, shown_testid).get("w") and s)

    def painted(self, what):
        """Waits until the page has painted what its document holds now."""
        mark = str(next(self.marks))
        self.run_js(painted_script(mark))
        self.wait_for(f"{what} painted", lambda: self.testid(self.page(), "page-painted").get("text") == mark)

    def switch_burst(self, count):
        """Switches views from the sidebar `count` times in the page, 0 to 50 ms apart, and after
        each burst of six waits until the newest alone is in the main area, then painted. Returns
        the page's report: {"wrong": [...], "n", "p50", "p95", "max"} (ms from a burst's last click
        to its view painted)."""
        self.run_js(SWITCH_BURST_JS % count)
        state = self.wait_for(f"{count} view switches made in the page",
                              lambda: (s := self.page()) and self.testid(s, "switch-burst").get("text") and s,
                              limit=max(90, count))
        return json.loads(self.testid(state, "switch-burst")["text"])

    def shot(self, name):
        """A screenshot kept in the artifacts once the main area is drawn; returns its path."""
        path = self.artifacts / f"smoke-{name}.png"
        self.painted(f"the {name} view")
        self.wait_for(f"the {name} view drawn in the main area",
                      lambda: self.screenshot(path) >= 8 and self.drawn_pixels(self.main_box) >= self.drawn_main_area)
        return path


SWITCH_BURST_JS = """void (async () => {
  const ids = [...document.querySelectorAll('nav.sidebar button.item')].map((b) => b.dataset.view);
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const frame = () => new Promise((ok) => requestAnimationFrame(ok));
  const showing = () => [...document.querySelectorAll('.content > .view-wrap')]
    .map((w) => w.querySelector('section[data-view]')?.dataset.view ?? 'other');
  const wrong = [], waits = [];
  for (let i = 0; i < %d; i++) {
    const id = ids[Math.floor(Math.random() * ids.length)];
    document.querySelector(`nav.sidebar button.item[data-view="${id}"]`).click();
    if (i %% 6 < 5) { await sleep([0, 0, 16, 50, 50][i %% 6]); continue; }
    const t0 = performance.now();
    let s = showing();
    while (!(s.length === 1 && s[0] === id) && performance.now() - t0 < 10000) { await frame(); s = showing(); }
    await frame(); await frame();
    waits.push(performance.now() - t0);
    if (!(s.length === 1 && s[0] === id)) wrong.push(`switch ${i}: ${id} clicked last, shown ${JSON.stringify(s)}`);
  }
  waits.sort((a, b) => a - b);
  const at = (q) => Math.round(waits[Math.min(waits.length - 1, Math.floor(waits.length * q))]);
  const e = document.createElement('i');
  e.hidden = true;
  e.setAttribute('data-testid', 'switch-burst');
  e.textContent = JSON.stringify({ wrong, n: waits.length, p50: at(0.5), p95: at(0.95), max: at(1) });
  document.body.appendChild(e);
})();"""

# The roads walked after the built-in ones, in this order.
# Imported last: the roads' modules import this one.
from road_fetch import FetchRoad  # noqa: E402
from road_commands import CommandsRoad  # noqa: E402
from road_streams import StreamsRoad  # noqa: E402
from road_services import ServicesRoad  # noqa: E402

# The services road first: the news poller's first pass comes soon after start, its next three
# minutes later.
ROADS = [ServicesRoad, FetchRoad, CommandsRoad, StreamsRoad]
