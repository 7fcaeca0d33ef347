"""Every command of the back end's table, called from the page in the real window as the page's own
calls go (a `vorlan:invoke` event), once with arguments the app accepts and once with a bad one.
The answers are read back through the page's settle entry point, wrapped by a script of this road
so each answer by id lands in a hidden element the shell's probe reports."""
import json
import os
import pathlib
import re
import socket
import time

from fake_bots import bot_processes

TABLE_SOURCE = pathlib.Path(__file__).resolve().parents[2] / "src" / "commands" / "commands.cpp"
PROXY_SOURCE = TABLE_SOURCE.with_name("net_proxy.h")
FETCHED_HOST = "api.geckoterminal.com"

# Ids far above the page's own (it counts from 1) and the smoke test's.
FIRST_ID = 910000000

ANSWERS_TESTID = "road-command-answers"

# Wraps the settle entry point once: answers to this road's ids are kept by id in a hidden element
# (long answers as their length only), then handed on to the page as before.
RECORDER_JS = """(function () {
  if (window.__roadSettle) return;
  var answers = {};
  var box = document.createElement('i');
  box.hidden = true;
  box.setAttribute('data-testid', '%(testid)s');
  document.body.appendChild(box);
  var settle = window.__roadSettle = window.__vorlanSettle;
  window.__vorlanSettle = function (id, ok, value) {
    if (id >= %(first)d) {
      var text = JSON.stringify(value === undefined ? null : value);
      answers[id] = text.length > 20000 ? [ok, {long: text.length}] : [ok, value];
      box.textContent = JSON.stringify(answers);
    }
    return settle.apply(this, arguments);
  };
})();""" % {"testid": ANSWERS_TESTID, "first": FIRST_ID}

UNWRAP_JS = """(function () {
  if (!window.__roadSettle) return;
  window.__vorlanSettle = window.__roadSettle;
  delete window.__roadSettle;
  document.querySelector('[data-testid="%s"]')?.remove();
})();""" % ANSWERS_TESTID


def table_names(source=TABLE_SOURCE):
    """The names of the command table, in its order, read from its source (a name without a body too:
    it would answer "not found")."""
    text = source.read_text()
    body = re.search(r"kCommands\[\]\s*=\s*\{(.*?)\n\};", text, re.S)
    if not body:
        raise ValueError(f"no command table in {source}")
    return re.findall(r'\{"([^"]+)"', body.group(1))


def proxy_hosts(source=PROXY_SOURCE):
    """http_fetch's list of hosts, read from its source."""
    body = re.search(r"kProxyAllowedHosts = \{(.*?)\};", source.read_text(), re.S)
    if not body:
        raise ValueError(f"no list of hosts in {source}")
    return re.findall(r'"([a-z0-9.-]+)"', body.group(1))


def bad(command, key, detail):
    return f"invalid args `{key}` for command `{command}`: {detail}"


# A stray argument to a command that reads none: its answer must be the valid call's (a record's
# keys, for one that moves on its own).
SAME = object()
# The valid call of a command that asks a service: every service is a dead port or a fake that
# does not know the question, so its answer is the error such a peer gives, matched in full.
DEAD = r"error sending request for url \(http://127\.0\.0\.1:\d+/[^)]*\): Failed to connect to 127\.0\.0\.1 port \d+ .*"
UNKNOWING = "HTTP 404"

WHALE_ENV = {"WHALE_BTC_THRESHOLD": "100"}
NOTE = {"id": "road-note-1", "createdAt": 1765900000000, "symbol": "BTC", "side": "long", "entry": 64000,
        "stop": 63000, "target": 66000, "leverage": 2, "text": "road check", "snapshot": None}
LOGGED = "road check: a client error from the commands road"
SECRET = "road-check-key-7f3a91"

# name -> (round of the valid call, its arguments or a function of earlier answers, "ok" or its peer's error,
#          the bad call's arguments, its exact error text or SAME). The rounds keep a call after the
#          answers it needs and apart from the calls that change what it reads.
CALLS = {
    "add_alert": (2, {"symbol": "ETH", "targetPrice": 1e9, "direction": "above"}, "ok",
                  {"symbol": "ETH", "targetPrice": 1e9, "direction": "sideways"},
                  bad("add_alert", "direction", "unknown variant `sideways`, expected `above` or `below`")),
    "list_alerts": (1, {}, "ok", {"stray": [1]}, SAME),
    "remove_alert": (3, lambda a: {"id": a["add_alert"][-1]["id"]}, "ok", {"id": 5},
                     bad("remove_alert", "id", "invalid type: integer `5`, expected a string")),
    "get_settings": (1, {}, "ok", {"stray": [1]}, SAME),
    # With a key: it must read back, and not stand in the clear in settings.json.
    "save_settings": (2, lambda a: {"settings": dict(a["get_settings"], twelveDataApiKey=SECRET)}, "ok",
                      {"settings": 5},
                      bad("save_settings", "settings", "invalid type: integer `5`, expected struct Settings")),
    "test_telegram_destination": (1, {"botToken": "123456:road-check", "chatId": "1"},
                                  # the token never shows in the error
                                  DEAD.replace("[^)]*", "/bot\\[REDACTED\\]/sendMessage"),
                                  {"botToken": 5, "chatId": "1"},
                                  bad("test_telegram_destination", "botToken",
                                      "invalid type: integer `5`, expected a string")),
    "send_strategy_alert": (1, {"message": "road check"}, "ok", {},
                            bad("send_strategy_alert", "message",
                                "command send_strategy_alert missing required key message")),
    "fetch_depth": (1, {"symbol": "BTC", "rangePct": 10},
                    r"no venue returned a book \((?:[A-Za-z. ]+: (?:%s|%s)(?:; |\)$))+" % (DEAD[:-2] + "[^;]*", UNKNOWING),
                    {"symbol": "BTC", "rangePct": "1"},
                    bad("fetch_depth", "rangePct", 'invalid type: string "1", expected a number')),
    "fetch_candles": (1, {"symbol": "BTC", "interval": "1h", "limit": 50, "market": "perp"}, "ok",
                      {"symbol": "BTC", "interval": "7m"}, "unsupported interval 7m"),
    "get_candle_history": (1, {"symbol": "BTC", "interval": "1m"}, "ok", {"symbol": "BTC"},
                           bad("get_candle_history", "interval",
                               "command get_candle_history missing required key interval")),
    "list_local_bot_defs": (1, {}, "ok", {"stray": [1]}, SAME),
    # The whale watcher the smoke test started is stopped in the first round and started again here.
    "run_local_bot": (2, {"id": "whale-watcher", "env": WHALE_ENV}, "ok",
                      {"id": "whale-watcher", "env": {"A=B": "1"}},
                      "invalid environment variable name 'A=B': a name must not be empty or hold '=' or a NUL "
                      "character"),
    "stop_local_bot": (1, {"id": "whale-watcher"}, "ok", {"id": 5},
                       bad("stop_local_bot", "id", "invalid type: integer `5`, expected a string")),
    "get_local_bot_readme": (1, {"id": "whale-watcher"}, "ok", {"id": "no-such-bot"},
                             "unknown local bot 'no-such-bot'"),
    "list_pine_scripts": (1, {}, "ok", {"stray": [1]}, SAME),
    "get_pine_script": (2, lambda a: {"filename": a["list_pine_scripts"][0]["filename"]}, "ok",
                        {"filename": "../settings.json"}, "unknown pine script '../settings.json'"),
    "orderflow_history": (1, {"symbol": "BTC", "minutes": 30}, "ok", {"symbol": "BTC", "minutes": -5},
                          bad("orderflow_history", "minutes",
                              "invalid value: integer `-5`, expected a non-negative integer")),
    "orderflow_status": (1, {}, "ok", {"stray": [1]}, SAME),
    "orderflow_taker_history": (1, {"symbol": "BTC", "period": "5m"}, UNKNOWING, {"symbol": "BTC", "period": "7m"},
                                "unsupported period 7m"),
    "fetch_big_trades": (1, {"symbol": "BTC", "minUsd": 100000},
                         r"(?:(?:%s|%s)(?:; |$))+" % (DEAD[:-2] + "[^;]*", UNKNOWING),
                         {"symbol": "BTC", "minUsd": "x"},
                         bad("fetch_big_trades", "minUsd", 'invalid type: string "x", expected a number')),
    "list_news_keywords": (1, {}, "ok", {"stray": [1]}, SAME),
    "add_news_keyword": (2, {"keyword": "road check"}, "ok", {"keyword": "   "}, "Keyword can't be empty"),
    "remove_news_keyword": (4, lambda a: {"id": keyword_id(a)}, "ok", {"id": 5},
                            bad("remove_news_keyword", "id", "invalid type: integer `5`, expected a string")),
    "set_news_keyword_enabled": (3, lambda a: {"id": keyword_id(a), "enabled": False}, "ok",
                                 {"id": "x", "enabled": "no"},
                                 bad("set_news_keyword_enabled", "enabled",
                                     'invalid type: string "no", expected a boolean')),
    # Through a proxy on a dead port: the host's name is never looked up.
    "http_fetch": (1, {"url": f"https://{FETCHED_HOST}/api/v2/networks"},
                   r"error sending request for url \(https://%s/api/v2/networks\): .*127\.0\.0\.1 port \d+.*"
                   % re.escape(FETCHED_HOST),
                   {"url": "http://api.coingecko.com/"}, "host not allowed: api.coingecko.com"),
    "search_crypto_repos": (1, {"query": "orderbook", "category": "trading-bots"}, DEAD,
                            {"query": "orderbook", "category": 5},
                            bad("search_crypto_repos", "category", "invalid type: integer `5`, expected a string")),
    "notes_folder": (1, {}, "ok", {"stray": [1]}, SAME),
    "notes_load": (1, {}, "ok", {"stray": [1]}, SAME),
    "notes_save": (2, {"json": json.dumps([NOTE])}, "ok", {"json": "[1, 2"},
                   "not valid JSON: unexpected end of input at line 1 column 6"),
    "log_client_error": (1, {"message": LOGGED}, "ok", {"message": 5},
                         bad("log_client_error", "message", "invalid type: integer `5`, expected a string")),
}

# Valid calls whose answer no later round needs and that take seconds.
SLOW = {"run_local_bot"}

# Calls that read back what the rounds stored.
READ_BACK = {3: [("notes_load", {}), ("get_settings", {})],
             4: [("list_alerts", {}), ("save_settings", lambda a: {"settings": a["get_settings"]})]}


def whale_processes(bot_lab):
    """Pids of the whale watcher's processes: those working in its folder of the bot lab."""
    folder = str(bot_lab / "whale-watcher")
    found = set()
    for pid in bot_processes(bot_lab):
        try:
            cwd = os.readlink(f"/proc/{pid}/cwd")
        except OSError:
            continue
        if cwd == folder or cwd.startswith(folder + "/"):
            found.add(pid)
    return found


def same_shape(a, b):
    """Equal, but records only by their keys: a status that moved between two calls is still the same answer."""
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys()
    return a == b


def keyword_id(answers):
    return next(k["id"] for k in answers["add_news_keyword"] if k["keyword"] == "road check")


class CommandsRoad:
    """A road as roads.Road describes one (not derived from it: roads.py imports this module)."""

    def __init__(self, tmp):
        self.tmp = tmp
        with socket.create_server(("127.0.0.1", 0)) as spare:
            self.dead = spare.getsockname()[1]

    def endpoints(self):
        return {}

    def close(self):
        pass

    def env(self):
        # http_fetch's hosts are fixed names, not endpoints. The one this road asks goes to a proxy
        # on a dead port; every other host of the list stays direct, for roads that fake them.
        direct = [h for h in proxy_hosts() if h != FETCHED_HOST]
        return {"https_proxy": f"http://127.0.0.1:{self.dead}", "no_proxy": ",".join(direct)}

    def walk(self, ctx):
        names = table_names()
        missing = [n for n in names if n not in CALLS]
        gone = [n for n in CALLS if n not in names]
        if missing or gone:
            raise ctx.Failure(f"the commands road does not know {missing} or knows commands the table lacks: {gone}")
        data = self.tmp / "data" / "co.vorlan.terminal"
        bot_lab = data / "bot-lab"
        outside_before = self.files_outside(data)
        whale_before = whale_processes(bot_lab)
        if not whale_before:
            raise ctx.Failure("the whale watcher is not running before the commands road")
        started = time.monotonic()
        ctx.run_js(RECORDER_JS)
        valid, wrong, read_back = {}, {}, {}
        next_id = FIRST_ID
        rounds = sorted({spec[0] for spec in CALLS.values()} | set(READ_BACK))
        took, late = [], {}
        for number in rounds:
            round_started = time.monotonic()
            calls = []  # (name, arguments, where its answer goes)
            for name in names:
                when, args, _, bad_args, _ = CALLS[name]
                if when == number:
                    try:
                        calls.append((name, args(valid) if callable(args) else args, valid))
                    except (KeyError, IndexError, TypeError, StopIteration) as e:
                        raise ctx.Failure(f"{name}: an earlier answer it needs is missing ({e!r}): {valid}")
                if number == 1:
                    calls.append((name, bad_args, wrong))
            calls += [(name, args(valid) if callable(args) else args, read_back.setdefault(number, {}))
                      for name, args in READ_BACK.get(number, [])]
            ids = {}
            requests = []
            for name, args, into in calls:
                ids[next_id] = (name, into)
                requests.append({"id": next_id, "cmd": name, "args": args})
                next_id += 1
            script = "".join("document.dispatchEvent(new CustomEvent('vorlan:invoke', {detail: %s}));"
                             % json.dumps(json.dumps(r)) for r in requests)
            ctx.run_js(script)
            # A bot's start sets up its environment again (seconds): the later rounds do not wait for it.
            waited = {i: c for i, c in ids.items() if not (c[0] in SLOW and c[1] is valid)}
            late.update({i: c for i, c in ids.items() if i not in waited})
            self.collect(ctx, f"round {number} of the commands", waited)
            took.append(f"{time.monotonic() - round_started:.1f}")
            if number == 1 and whale_processes(bot_lab) & whale_before:
                raise ctx.Failure("the whale watcher still runs after stop_local_bot answered")
            if number == 2:
                self.settings_with_key = (data / "settings.json").read_text()
        self.collect(ctx, "the commands' slow answers", late)
        ctx.run_js(UNWRAP_JS)
        answered = time.monotonic() - started
        (ctx.artifacts / "smoke-commands.json").write_text(json.dumps(
            {"valid": valid, "bad": wrong, "read back": read_back},
            default=lambda e: {"error": e.text}, indent=1))

        problems = []
        for name in names:
            _, _, want, _, bad_want = CALLS[name]
            got, refused = valid[name], wrong[name]
            for answer in (got, refused):
                if isinstance(answer, Error) and re.fullmatch(r"Command .* not found", answer.text):
                    problems.append(f"{name}: {answer.text!r}")
            if want == "ok" and isinstance(got, Error):
                problems.append(f"{name} valid call failed: {got.text!r}")
            if want != "ok" and not (isinstance(got, Error) and re.fullmatch(want, got.text)):
                problems.append(f"{name} valid call answered {got!r}, not its peer's error")
            if bad_want is SAME:
                if not same_shape(refused, got):
                    problems.append(f"{name} with a stray argument answered {refused!r}, not {got!r}")
            elif not isinstance(refused, Error) or refused.text != bad_want:
                problems.append(f"{name} bad argument answered {refused!r}, not the error {bad_want!r}")
        if problems:
            raise ctx.Failure("commands from the page: " + "; ".join(problems))

        self.check_data(ctx, data, valid, read_back)
        # The per-user key that protects the stored API keys lives in the config folder, by design.
        written = self.files_outside(data) - outside_before - {"config/co.vorlan.terminal",
                                                               "config/co.vorlan.terminal/secrets.key"}
        if written:
            raise ctx.Failure(f"the commands wrote outside the data folder: {sorted(written)}")
        running = ctx.wait_for("the whale watcher running again after run_local_bot",
                               lambda: (r := whale_processes(bot_lab)) and r)
        if running & whale_before:
            raise ctx.Failure(f"the whale watcher's processes {sorted(running)} are the ones stopped")
        ctx.open_view("mybots", "bots-summary")
        shot = ctx.shot("commands")
        peers = [n for n in names if CALLS[n][2] != "ok"]
        return [f"all {len(names)} commands of the table answered from the page in {answered:.1f} s (rounds "
                f"{'/'.join(took)} s, then the bot's start), none 'not found': {len(names) - len(peers)} valid calls ok, "
                f"{len(peers)} with the error of their dead or unknowing peer ({', '.join(peers)}), {len(names)} bad or "
                "stray arguments answered as they must (answers in smoke-commands.json); alerts, keywords, settings "
                "with an API key kept out of the clear, notes and the client log read back from the data folder, "
                f"nothing written outside it, the whale watcher stopped (process {min(whale_before)} gone) and "
                f"started again (process {min(running)}), screenshot {shot}"]

    def files_outside(self, data):
        """Files of the test's folder outside the data folder, but the web view's cache and the probe's."""
        return {str(p.relative_to(self.tmp)) for p in self.tmp.rglob("*")
                if data not in p.parents and p != data and (self.tmp / "cache") not in p.parents
                and not p.name.startswith("probe.json")}

    def collect(self, ctx, what, ids):
        """Waits until every id has its answer and files each, by its command's name, where it belongs."""
        answers = ctx.wait_for(f"the page's answers to {what}",
                               lambda: (a := self.answers(ctx)) is not None and all(str(i) in a for i in ids) and a,
                               limit=120)
        for request_id, (name, into) in ids.items():
            ok, value = answers[str(request_id)]
            into[name] = value if ok else Error(value)

    def answers(self, ctx):
        text = ctx.testid(ctx.page(), ANSWERS_TESTID).get("text")
        try:
            return json.loads(text) if text else None
        except ValueError:
            return None

    def check_data(self, ctx, data, valid, read_back):
        def stored(name):
            try:
                return json.loads((data / name).read_text())
            except (OSError, ValueError) as e:
                raise ctx.Failure(f"{name} does not read back: {e}")

        def landed(name, want):
            # The app writes these files off the command's thread: the last write may land just after its answer.
            def holds():
                try:
                    return json.loads((data / name).read_text()) == want
                except (OSError, ValueError):
                    return False
            try:
                ctx.wait_for(f"{name} to hold what the commands left", holds, limit=10)
            except ctx.Failure:
                pass  # the check below says what it holds instead

        landed("price_alerts.json", [])
        landed("news_keywords.json", valid["list_news_keywords"])
        if stored("price_alerts.json") != [] or read_back[4]["list_alerts"] != []:
            raise ctx.Failure(f"the alert added and removed is still stored: {stored('price_alerts.json')}")
        if stored("news_keywords.json") != valid["list_news_keywords"]:
            raise ctx.Failure(f"news_keywords.json is not as before the road: {stored('news_keywords.json')}")
        if valid["set_news_keyword_enabled"] != [dict(k, enabled=False) if k["keyword"] == "road check" else k
                                                 for k in valid["add_news_keyword"]]:
            raise ctx.Failure(f"set_news_keyword_enabled answered {valid['set_news_keyword_enabled']}")
        if read_back[3]["get_settings"] != dict(valid["get_settings"], twelveDataApiKey=SECRET):
            raise ctx.Failure(f"the settings saved read back otherwise: {read_back[3]['get_settings']}")
        if SECRET in self.settings_with_key:
            raise ctx.Failure("settings.json holds the API key in the clear")
        if read_back[4]["save_settings"] is not None or stored("settings.json") != valid["get_settings"]:
            raise ctx.Failure(f"the settings saved back as they were read otherwise: {stored('settings.json')}")
        notes = CALLS["notes_save"][1]["json"]
        if (data / "trade-notes.json").read_text() != notes or read_back[3]["notes_load"] != notes:
            raise ctx.Failure("trade-notes.json does not hold the notes saved")
        left = [str(p.relative_to(data)) for p in data.rglob("*.tmp")]
        if left:
            raise ctx.Failure(f"temporary files left in the data folder: {left}")
        log = (data / "client-errors.log").read_text()
        if not re.search(r"\[\d+\] " + re.escape(LOGGED) + r"\n$", log):
            raise ctx.Failure(f"client-errors.log does not end with the logged message: {log[-200:]!r}")


class Error:
    """A command's error answer, kept apart from a result that happens to be text."""

    def __init__(self, text):
        self.text = text

    def __eq__(self, other):
        return isinstance(other, Error) and other.text == self.text

    def __repr__(self):
        return f"error {self.text!r}"
