/*
 * Tests the local bot features from the catalogue up to whole runs. The first tests call the
 * lookup, environment and folder functions directly on small temporary trees. The run tests then
 * install a catalogue bot with a fake python3, start it as a real child process and compare the
 * status events, log lines and stored record it leaves behind. Installing, running and stopping
 * happen partly in the background, so those tests wait for events and output readers before they
 * compare anything. The last test sends the same commands by name through dispatch to pin the
 * argument errors.
 */
#include "bots/local_bots.h"

#include "bot_test_support.h"
#include "bots/bot_launch.h"
#include "commands/commands.h"
#include "core/json_write.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace vorlan::bots {
namespace {

using testing::BotApp;
using testing::read_all;
using testing::reaped;
using testing::TempDir;
using testing::write_file;
using testing::write_script;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

TEST(LocalBots, catalogue_lists_two_bots_with_their_keys_in_order) {
  const std::string got = core::json_write(list_local_bot_defs());
  // Only the start of the JSON is compared, up to the whale watcher's first two fields. Key order
  // counts here because the text is matched byte for byte; the checks on the parsed list below
  // cover the second bot.
  EXPECT_TRUE(got.starts_with(
      R"j([{"id":"whale-watcher","name":"BTC Whale Watcher","description":"Watches the live Bitcoin mempool for large )j"
      R"j(transactions and alerts on them. No exchange account, no API key.","resourceDir":"whale_watcher",)j"
      R"j("entryFile":"whale_watcher.py","envFields":[{"key":"WHALE_BTC_THRESHOLD","label":"Alert threshold (BTC)",)j"
      R"j("default":"10","secret":false},{"key":"TELEGRAM_BOT_TOKEN","label":"Telegram bot token","default":"",)j"
      R"j("secret":true},)j"))
      << got;
  const auto list = list_local_bot_defs().as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].at("id"), "arb-scanner");
  EXPECT_EQ(list[1].at("envFields").as_array().size(), 4u);
  EXPECT_EQ(list[1].at("envFields").at(0).at("default"), "0.15");
}

TEST(LocalBots, lookup_is_exact) {
  EXPECT_EQ((*find_local_bot_def("arb-scanner"))->resource_dir, "arb_scanner");
  // Each of these is close to a real id or empty: another case, a leading space, an id that is not
  // in the catalogue. None is trimmed or folded, and the error quotes the id exactly as given.
  for (std::string id : {"Whale-Watcher", " whale-watcher", "builtin-btc-alert-bot", ""}) {
    auto r = find_local_bot_def(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), "unknown local bot '" + id + "'");
  }
}

TEST(LocalBots, env_from_the_page_keeps_the_bots_own_names_and_refuses_malformed_ones) {
  // The first star unwraps the expected result and the second follows the pointer inside it, so
  // the reference is to the definition itself and not to a copy.
  const LocalBotDef& arb = **find_local_bot_def("arb-scanner");
  auto got = bot_env_from_page(arb, {{"TELEGRAM_CHAT_ID", " 42 "},
                                     {"POLL_SECONDS", "   "},
                                     {"SPREAD_ALERT_PCT", ""},
                                     {"TELEGRAM_BOT_TOKEN", "\u3000"},
                                     {"LD_PRELOAD", "/tmp/x.so"},
                                     {"HTTPS_PROXY", "http://p"},
                                     {"PYTHONUTF8", "0"},
                                     {"WHALE_BTC_THRESHOLD", "5"}});
  ASSERT_TRUE(got);
  // Two of the eight pairs survive. POLL_SECONDS, SPREAD_ALERT_PCT and TELEGRAM_BOT_TOKEN go
  // because their values are blank, where U+3000 counts as white space too. LD_PRELOAD,
  // HTTPS_PROXY and the other bot's WHALE_BTC_THRESHOLD go because of their names. A kept value is
  // not trimmed, so " 42 " holds its spaces, and the input order stays.
  EXPECT_EQ(*got, (EnvPairs{{"TELEGRAM_CHAT_ID", " 42 "}, {"PYTHONUTF8", "0"}}));

  struct Bad {
    EnvPairs env;
    std::string error;
  };
  // Strings with a NUL are built with an explicit length, since a plain literal would end at the
  // NUL: "A\0B" would shrink to the valid name "A" and the case would test nothing. Unlike a
  // foreign name, which is dropped silently, a malformed name or value fails the whole call.
  const Bad bad[] = {
      {{{"", "x"}}, "invalid environment variable name '': a name must not be empty or hold '=' or a NUL character"},
      {{{"A=B", "x"}}, "invalid environment variable name 'A=B': a name must not be empty or hold '=' or a NUL character"},
      {{{std::string("A\0B", 3), "x"}}, "invalid environment variable name '" + std::string("A\0B", 3) +
                                            "': a name must not be empty or hold '=' or a NUL character"},
      {{{"POLL_SECONDS", std::string("1\0", 2)}}, "the value of environment variable 'POLL_SECONDS' holds a NUL character"},
  };
  for (const auto& b : bad) {
    auto r = bot_env_from_page(arb, b.env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), b.error);
  }
}

// a.pine exists in both places and the packaged one wins; b.pine exists only in the fallback and
// is found there. The choice is made per file, so one packaged file does not hide the rest of the
// fallback folder. c.pine is in neither, and the error names the fallback path that was tried.
TEST(BotLabFolders, resources_resolve_packaged_first_then_the_fallback) {
  BotApp t;
  const fs::path fallback = t.dir / "dev";
  write_file(t.dir / "resources/bundled-pine/a.pine", "packaged");
  write_file(fallback / "bundled-pine/a.pine", "dev");
  write_file(fallback / "bundled-pine/b.pine", "dev");
  EXPECT_EQ(*resolve_bundled_resource(t.app, "bundled-pine/a.pine", fallback), t.dir / "resources/bundled-pine/a.pine");
  EXPECT_EQ(*resolve_bundled_resource(t.app, "bundled-pine/b.pine", fallback), fallback / "bundled-pine/b.pine");
  auto missing = resolve_bundled_resource(t.app, "bundled-pine/c.pine", fallback);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "bundled resource not found \u2014 checked the packaged resource dir and (dev-mode fallback) " +
                (fallback / "bundled-pine/c.pine").string());
}

TEST(BotLabFolders, copy_replaces_shipped_files_and_leaves_the_rest) {
  TempDir dir;
  write_file(dir / "src/bot.py", "new");
  write_file(dir / "src/lib/util.py", "util");
  // An empty folder has no file that would cause its creation, so it shows that directories are
  // copied in their own right.
  fs::create_directories(dir / "src/empty");
  write_file(dir / "dst/bot.py", "old");
  write_file(dir / "dst/.venv/bin/python", "venv");
  write_file(dir / "dst/state.json", "the bot's own");
  ASSERT_TRUE(copy_dir_recursive(dir / "src", dir / "dst"));
  EXPECT_EQ(read_all(dir / "dst/bot.py"), "new");
  EXPECT_EQ(read_all(dir / "dst/lib/util.py"), "util");
  EXPECT_TRUE(fs::is_directory(dir / "dst/empty"));
  // The environment and the state file have no counterpart in the source. They must outlive a
  // copy, or installing a bot again would wipe what it had built up.
  EXPECT_EQ(read_all(dir / "dst/.venv/bin/python"), "venv");
  EXPECT_EQ(read_all(dir / "dst/state.json"), "the bot's own");

  // A missing source is reported with the plain system error text, without a path or a prefix.
  auto missing = copy_dir_recursive(dir / "nope", dir / "dst2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(BotLabFolders, readme_prefers_the_installed_copy_and_pine_names_are_exact) {
  BotApp t;
  const fs::path fallback = t.dir / "dev";
  write_file(fallback / "bundled-bots/whale_watcher/README.md", "# shipped");
  // Nothing is installed yet, so the shipped text is returned. Once the next write puts a README
  // under data/bot-lab, the same call returns that one instead. The installed path uses the bot's
  // id with a hyphen, the shipped path its resource folder with an underscore.
  EXPECT_EQ(*get_local_bot_readme(t.app, "whale-watcher", fallback), json::value("# shipped"));
  write_file(t.dir / "data/bot-lab/whale-watcher/README.md", "# installed");
  EXPECT_EQ(*get_local_bot_readme(t.app, "whale-watcher", fallback), json::value("# installed"));
  EXPECT_EQ(get_local_bot_readme(t.app, "Whale-Watcher", fallback).error(), "unknown local bot 'Whale-Watcher'");
  // The id is valid but the test wrote no README for this bot in either place, so the failure
  // comes from the resource lookup and not from the id check.
  EXPECT_TRUE(get_local_bot_readme(t.app, "arb-scanner", fallback).error().starts_with("bundled resource not found"));

  write_file(fallback / "bundled-pine/qarn_macd_sma_tpsl.pine", "//@version=5");
  EXPECT_EQ(*get_pine_script(t.app, "qarn_macd_sma_tpsl.pine", fallback), json::value("//@version=5"));
  // The name is matched against the known scripts before it is used as a path. The last of these
  // would lead to an existing file if it were simply joined to the fallback folder, yet it is
  // refused like the others.
  for (std::string name : {"../settings.json", "QARN_MACD_SMA_TPSL.pine", "bundled-pine/qarn_macd_sma_tpsl.pine"})
    EXPECT_EQ(get_pine_script(t.app, name, fallback).error(), "unknown pine script '" + name + "'");
}

TEST(BotLabFolders, the_shipped_resources_are_whole) {
  BotApp t;
  // No fallback is passed here, so the default one is used and the real resources are checked, not
  // files made by the test. A bot added to the catalogue without its folder, entry file or README
  // fails in this loop.
  for (const auto& def : local_bot_defs()) {
    auto dir = resolve_bundled_resource(t.app, "bundled-bots/" + std::string(def.resource_dir));
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_TRUE(fs::exists(*dir / def.entry_file)) << def.id;
    EXPECT_EQ(detect_project_type(*dir), "python") << def.id;
    EXPECT_TRUE(get_local_bot_readme(t.app, std::string(def.id))) << def.id;
  }
  const auto rows = list_pine_scripts().as_array();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("license"), "Provided as part of Vorlan Terminal");
    auto text = get_pine_script(t.app, std::string(row.at("filename").as_string()));
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->as_string().find("//@version=5"), json::string::npos);
  }
  EXPECT_TRUE(std::string_view(rows[2].at("description").as_string()).starts_with("Double-confirmation strategy"));
}

// A catalogue bot under a resource folder of the test's own, set up by a fake python3 that
// links the system's Python in as the environment's interpreter.
struct RunFixture : BotApp {
  // Both paths build on the base's dir, which is ready because the base is constructed before
  // these members.
  fs::path tools = dir / "tools";
  fs::path bot_dir = dir / "resources/bundled-bots/arb_scanner";

  // The fake python3 works relative to the folder it is started in and ignores its arguments. It
  // leaves a link to the real interpreter and a pip that exits with 0, so set-up succeeds without
  // a download while the bot's script still runs under real Python. The script text becomes the
  // bot's entry file.
  explicit RunFixture(std::string_view script) {
    fs::create_directories(tools);
    write_script(tools / "python3", "mkdir -p .venv/bin\nln -sf " + testing::system_python().string() +
                                        " .venv/bin/python\nprintf '#!/bin/sh\\nexit 0\\n' > .venv/bin/pip\n"
                                        "chmod +x .venv/bin/pip");
    write_file(bot_dir / "requirements.txt", "");
    write_file(bot_dir / "arb_scanner.py", script);
  }
  RunOptions options() const {
    RunOptions o;
    // The tools folder comes first so that the fake python3 is found before a real one. The rest
    // of PATH must follow, because the fake itself needs mkdir, ln and chmod.
    o.setup.env_overrides = {{"PATH", tools.string() + ":" + own_env_var("PATH").value_or("/usr/bin:/bin")}};
    // A short period lets the tests see an exit within milliseconds. The fallback below is never
    // created, so removing bot_dir is enough to make the resource missing.
    o.watch_period = 20ms;
    o.resource_fallback = dir / "no-fallback";
    return o;
  }
  // This hides the base's run, which takes a command ready to be driven. A test that needs that
  // one has to write t.BotApp::run, as the stop test does.
  CommandResult run(std::string id, EnvPairs env = {}) {
    return BotApp::run(run_local_bot(app, state, std::move(id), std::move(env), options()));
  }
};

TEST(RunLocalBot, installs_starts_and_reports_a_clean_exit) {
  RunFixture t(R"(import os
print("spread 0.01%")
print("ALERT: spread 0.2%")
print("chat", os.environ.get("TELEGRAM_CHAT_ID"), os.environ.get("POLL_SECONDS", "unset"), os.environ.get("HTTPS_PROXY", "no proxy"))
)");
  auto r = t.run("arb-scanner", {{"TELEGRAM_CHAT_ID", " 42"}, {"POLL_SECONDS", "  "}, {"HTTPS_PROXY", "http://p"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::value(nullptr));
  // The command returns once the bot has started, and its exit is noticed later by the watcher.
  // Waiting for the third status event keeps the checks below from racing it.
  ASSERT_TRUE(t.sink->wait_for("bot-status", 3, 20s));
  EXPECT_EQ(t.statuses("arb-scanner"), (std::vector<std::string>{"installing", "running", "stopped"}));
  EXPECT_EQ(record_status(t.state, "arb-scanner"), BotStatus::stopped);
  // The last output can still be in the pipe when the process has ended, so the log is compared
  // only after the readers are done. The chat line has two spaces: one is print's separator, the
  // other belongs to the value " 42". The blank POLL_SECONDS and the proxy never reached the bot.
  ASSERT_TRUE(wait_for_output_readers(10s));
  EXPECT_EQ(t.log_lines("arb-scanner"),
            (std::vector<std::string>{"spread 0.01%", "ALERT: spread 0.2%", "chat  42 unset no proxy"}));
  // Three lines were printed but exactly one signal event is expected.
  ASSERT_EQ(t.sink->events("signal").size(), 1u);
  // Installed under the bot's id, not its resource folder.
  EXPECT_TRUE(fs::exists(t.dir / "data/bot-lab/arb-scanner/arb_scanner.py"));
  // Background work may touch the records too, so they are read under their mutex, which stays
  // held to the end of the test because rec refers into the map.
  std::lock_guard lk(t.state.bots_mu);
  const auto& rec = t.state.bots.at("arb-scanner");
  EXPECT_EQ(rec.name, "Cross-Exchange Arb Scanner");
  EXPECT_EQ(rec.source, "bundled");
  EXPECT_EQ(rec.project_type, "python");
  EXPECT_EQ(rec.install_dir, (t.dir / "data/bot-lab/arb-scanner").string());
}

TEST(RunLocalBot, a_second_run_is_refused_while_the_bot_runs_and_stop_ends_it) {
  RunFixture t("import time\nprint('up', flush=True)\ntime.sleep(600)\n");
  ASSERT_TRUE(t.run("arb-scanner"));
  pid_t pid;
  {
    // The pid is copied out now because stopping removes the entry. The inner block gives the lock
    // back before the next commands run.
    std::lock_guard lk(t.state.processes_mu);
    pid = t.state.processes.at("arb-scanner").pid();
  }
  auto again = t.run("arb-scanner");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "bot 'arb-scanner' is already installing or running; stop it first");

  auto stop = dispatch(t.app, "stop_local_bot", json::parse(R"({"id":"arb-scanner"})"));
  EXPECT_EQ(t.BotApp::run(std::move(stop)), CommandResult(json::value(nullptr)));
  EXPECT_TRUE(reaped(pid));
  ASSERT_TRUE(wait_for_output_readers(10s));
  std::this_thread::sleep_for(100ms);  // several watcher ticks: it finds no entry and says nothing
  // The refused second run happened in between, so this exact list also shows that a refusal sends
  // no status event, and that the stop was announced once and not again by the watcher.
  EXPECT_EQ(t.statuses("arb-scanner"), (std::vector<std::string>{"installing", "running", "stopped"}));
  // Once stopped, it runs again.
  ASSERT_TRUE(t.run("arb-scanner"));
}

// Each case breaks one later stage than the case before it: finding the resource, copying, setting
// up, launching. Whatever the stage, the page must see "installing" followed by "error", or it
// would show an install that never ends.
TEST(RunLocalBot, every_failure_after_installing_reports_error) {
  struct Case {
    std::string name;
    std::function<void(RunFixture&)> spoil;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"resource missing", [](RunFixture& t) { fs::remove_all(t.bot_dir); }, "bundled resource not found"},
      {"copy fails",
       [](RunFixture& t) {
         // An ordinary file occupies the install path, so the folder cannot be created there.
         write_file(t.dir / "data/bot-lab/arb-scanner", "a file where the folder goes");
       },
       "failed to copy into data dir: "},
      {"set-up fails",
       [](RunFixture& t) { write_script(t.tools / "python3", "echo 'venv broke' >&2\nexit 1"); },
       "venv broke"},
      {"launch fails",
       [](RunFixture& t) {
         // This is the usual fake without the interpreter link. Pip is present, so set-up passes,
         // and the failure first shows when .venv/bin/python is started.
         write_script(t.tools / "python3", "mkdir -p .venv/bin\nprintf '#!/bin/sh\\nexit 0\\n' > .venv/bin/pip\n"
                                           "chmod +x .venv/bin/pip");
       },
       "failed to spawn bot: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    RunFixture t("print('never')\n");
    c.spoil(t);
    auto r = t.run("arb-scanner");
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.name << ": " << r.error();
    EXPECT_EQ(t.statuses("arb-scanner"), (std::vector<std::string>{"installing", "error"})) << c.name;
    auto status = record_status(t.state, "arb-scanner");
    // A failure may come before a record exists, so its absence is accepted. A record that does
    // exist must not be left as installing or running.
    if (status) {
      EXPECT_EQ(*status, BotStatus::error) << c.name;
    }
    // The id is free again after a failure.
    EXPECT_TRUE(t.state.starting.empty()) << c.name;
  }
}

// An unknown id and a malformed variable name are both caught before the first status event, so
// the page gets only the error and has no "installing" to undo.
TEST(RunLocalBot, refusals_before_installing_send_no_event) {
  RunFixture t("print('never')\n");
  for (std::string id : {"builtin-btc-alert-bot", "Arb-Scanner"})
    EXPECT_EQ(t.run(id).error(), "unknown local bot '" + id + "'");
  EXPECT_TRUE(t.run("arb-scanner", {{"A=B", "1"}}).error().starts_with("invalid environment variable name 'A=B'"));
  EXPECT_TRUE(t.sink->events().empty());
}

TEST(BotCommands, arguments_are_read_with_the_dispatch_layers_texts) {
  BotApp t;
  struct Case {
    std::string cmd, args, error;
  };
  const Case cases[] = {
      {"run_local_bot", R"({"env":{}})",
       "invalid args `id` for command `run_local_bot`: command run_local_bot missing required key id"},
      {"run_local_bot", R"({"id":"arb-scanner"})",
       "invalid args `env` for command `run_local_bot`: command run_local_bot missing required key env"},
      {"run_local_bot", R"({"id":"arb-scanner","env":{"POLL_SECONDS":15}})",
       "invalid args `env` for command `run_local_bot`: invalid type: integer `15`, expected a string"},
      {"run_local_bot", R"({"id":"arb-scanner","env":[]})",
       "invalid args `env` for command `run_local_bot`: invalid type: sequence, expected a map"},
      {"get_pine_script", R"({})",
       "invalid args `filename` for command `get_pine_script`: command get_pine_script missing required key filename"},
      {"stop_local_bot", R"({"id":5})",
       "invalid args `id` for command `stop_local_bot`: invalid type: integer `5`, expected a string"},
  };
  // The commands go through the real table by name, so these texts come from argument reading.
  // None of the cases gets as far as a body that sends an event, which the check after the loop
  // confirms.
  for (const auto& c : cases) {
    auto r = t.run(dispatch(t.app, c.cmd, json::parse(c.args)));
    ASSERT_FALSE(r) << c.cmd << " " << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(t.sink->events().empty());
  // A bot that never ran still gets its "stopped".
  EXPECT_EQ(t.run(dispatch(t.app, "stop_local_bot", json::parse(R"({"id":"nobody"})"))), CommandResult(nullptr));
  // Stopping does not require a catalogue id or a running process: it answers null and still
  // announces "stopped", so a page with an outdated view can always settle.
  EXPECT_EQ(t.statuses("nobody"), std::vector<std::string>{"stopped"});
  EXPECT_EQ(t.run(dispatch(t.app, "list_pine_scripts", json::object())), CommandResult(list_pine_scripts()));
}

}  // namespace
}  // namespace vorlan::bots
