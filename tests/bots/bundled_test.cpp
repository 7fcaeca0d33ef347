/*
 * Runs the built-in bot through its whole life: the project is copied from the resource folder to
 * the data folder, set up in a virtual environment, launched, watched and stopped. BuiltinFixture
 * gives each test its own folders and a bot.py to suit, and the tests then compare the app's
 * records, process table, sink events and captured stderr. Install returns while the bot is still
 * running, so later output and status changes arrive from other threads and have to be waited for.
 * The last test covers shutdown: process groups are killed and later children are refused.
 */
#include "bots/bundled.h"

#include "bot_test_support.h"
#include "bots/bot_launch.h"
#include "bots/local_bots.h"
#include "commands/commands.h"
#include "core/endpoints.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace vorlan::bots {
namespace {

using testing::BotApp;
using testing::read_all;
using testing::reaped;
using testing::write_file;
using testing::write_script;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

const std::string kId(kBuiltinBotId);

// The built-in bot under a resource folder of the test's own: the shipped project with a
// bot.py of the test's, and no fallback to the source tree.
struct BuiltinFixture : BotApp {
  // These paths lie under the resource_dir and data_dir that BotApp gives its App, so the code
  // under test reads and writes here. They can use dir because the base is built before these
  // members.
  fs::path resource = dir / "resources/bundled-bots/btc_alert_bot";
  fs::path install = dir / "data/bot-lab/builtin-btc-alert-bot";
  fs::path tools = dir / "tools";
  std::string stderr_text;

  explicit BuiltinFixture(std::string_view bot_py) {
    // The test's own resource folder is still empty here, so the lookup has to find the shipped
    // project elsewhere. The copy comes before bot.py is written, or the shipped script would
    // replace the test's.
    auto shipped = resolve_bundled_resource(app, kBuiltinBotResource);
    EXPECT_TRUE(shipped) << shipped.error();
    if (shipped) EXPECT_TRUE(copy_dir_recursive(*shipped, resource));
    write_file(resource / "bot.py", bot_py);
    fs::create_directories(tools);
  }
  // The real python3 -m venv and pip, which must find nothing to fetch.
  BuiltinBotOptions options() const {
    BuiltinBotOptions o;
    // Pointing PIP_CONFIG_FILE at /dev/null keeps the pip settings of whoever runs the test from
    // changing the result.
    o.setup.env_overrides = {{"PIP_NO_INDEX", "1"},
                             {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
                             {"PIP_NO_INPUT", "1"},
                             {"PIP_CONFIG_FILE", "/dev/null"}};
    o.watch_period = 20ms;
    // Nothing creates this folder, so a test that removes the resource gets a failed lookup
    // instead of the source tree's copy.
    o.resource_fallback = dir / "no-fallback";
    return o;
  }
  // Fake set-up tools first on the PATH.
  BuiltinBotOptions fake_tools() const {
    BuiltinBotOptions o = options();
    // This replaces the pip settings from options() as a whole. The system folders stay on the
    // PATH because the fake scripts need mkdir and chmod.
    o.setup.env_overrides = {{"PATH", tools.string() + ":/usr/bin:/bin"}};
    return o;
  }
  void install_builtin(BuiltinBotOptions opts) {
    ::testing::internal::CaptureStderr();
    // Blocks until the install coroutine ends, so the capture holds what was written to stderr up
    // to then, not what the watcher may write later.
    run(install_builtin_bot(app, std::move(opts)));
    stderr_text = ::testing::internal::GetCapturedStderr();
  }
  // Takes the lock because the watcher can remove the entry at any moment, and returns a copy of
  // the pid so that a test can still check it once the entry is gone.
  std::optional<pid_t> running_pid() {
    std::lock_guard lk(state.processes_mu);
    auto it = state.processes.find(kId);
    if (it == state.processes.end()) return std::nullopt;
    return it->second.pid();
  }
};

TEST(BuiltinBot, the_shipped_project_is_a_python_bot_outside_the_catalogue) {
  BotApp t;
  auto dir = resolve_bundled_resource(t.app, kBuiltinBotResource);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_TRUE(fs::exists(*dir / "bot.py"));
  EXPECT_EQ(detect_project_type(*dir), "python");
  EXPECT_FALSE(find_local_bot_def(kId));
}

TEST(BuiltinBot, installs_in_a_real_venv_runs_and_is_reported_stopped_when_it_exits) {
  // Each print flushes, since Python would otherwise hold output to a pipe in its buffer. The
  // script then waits for a file named go in its working directory, which lets the test choose
  // when it exits.
  BuiltinFixture t("import os, sys, time\n"
                   "print('price 64000', flush=True)\n"
                   "print('ALERT: BTC crossed above 64,000', flush=True)\n"
                   "print(sys.prefix, os.environ.get('TWELVE_DATA_API_KEY', 'no key'), flush=True)\n"
                   "while not os.path.exists('go'): time.sleep(0.02)\n");
  t.install_builtin(t.options());
  EXPECT_EQ(t.stderr_text, "");
  EXPECT_EQ(t.statuses(kId), (std::vector<std::string>{"installing", "running"}));
  auto pid = t.running_pid();
  ASSERT_TRUE(pid);
  {
    std::lock_guard lk(t.state.bots_mu);
    const LocalBotRecord& rec = t.state.bots.at(kId);
    EXPECT_EQ(rec.id, kId);
    EXPECT_EQ(rec.name, "BTC Alert Bot (built-in)");
    EXPECT_EQ(rec.source, "bundled");
    EXPECT_EQ(rec.project_type, "python");
    EXPECT_EQ(rec.install_dir, t.install.string());
    EXPECT_EQ(rec.status, BotStatus::running);
  }
  // The reader works on its own, so the three printed lines may come after install has returned.
  ASSERT_TRUE(t.sink->wait_for("bot-log", 3, 20s));
  const auto lines = t.log_lines(kId);
  EXPECT_EQ(lines[1], "ALERT: BTC crossed above 64,000");
  // Its own environment's interpreter, and none of the program's keys.
  EXPECT_EQ(lines[2], (t.install / ".venv").string() + " no key");
  ASSERT_EQ(t.sink->events("signal").size(), 1u);
  EXPECT_EQ(t.sink->events("signal")[0].payload().as_object().at("source"), "BTC Alert Bot (built-in)");

  write_file(t.install / "go", "");
  // The third status is "stopped". By the time it is sent the entry must be gone and the child
  // reaped, as the checks below do not wait.
  ASSERT_TRUE(t.sink->wait_for("bot-status", 3, 20s));
  EXPECT_EQ(t.statuses(kId), (std::vector<std::string>{"installing", "running", "stopped"}));
  EXPECT_FALSE(t.running_pid());
  EXPECT_TRUE(reaped(*pid));
  EXPECT_EQ(record_status(t.state, kId), BotStatus::stopped);

  // The next start copies over the folder and sets up again; the bot's own files stay. (One
  // real venv is enough here: its second run is the set-up's own test.)
  fs::remove(t.install / "go");
  // A marker that the resource folder lacks: it would be lost if the second start emptied the
  // install folder before copying.
  write_file(t.install / ".venv/kept", "");
  write_file(t.resource / "bot.py", "import time\nprint('second start', flush=True)\ntime.sleep(600)\n");
  BuiltinBotOptions again = t.options();
  int setups = 0;
  // Stands in for the real set-up, so the bot runs with the interpreter left in .venv by the first
  // start. Capturing setups by reference works because install_builtin returns after the set-up is
  // over.
  again.prepare = [&setups](const fs::path&, const std::string& type) -> std::expected<void, std::string> {
    ++setups;
    EXPECT_EQ(type, "python");
    return {};
  };
  t.install_builtin(std::move(again));
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(t.stderr_text, "");
  EXPECT_TRUE(fs::exists(t.install / ".venv/kept"));
  EXPECT_EQ(read_all(t.install / "bot.py"), read_all(t.resource / "bot.py"));
  EXPECT_EQ(t.statuses(kId), (std::vector<std::string>{"installing", "running", "stopped", "installing", "running"}));
  pid = t.running_pid();
  ASSERT_TRUE(pid);

  // The run command refuses its id; the stop command stops it.
  auto refused = t.run(dispatch(t.app, "run_local_bot", json::parse(R"({"id":"builtin-btc-alert-bot","env":{}})")));
  // The run command looks in the catalogue, where this id is absent, so it is unknown there even
  // while the bot runs.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown local bot 'builtin-btc-alert-bot'");
  EXPECT_EQ(t.run(dispatch(t.app, "stop_local_bot", json::parse(R"({"id":"builtin-btc-alert-bot"})"))),
            CommandResult(json::value(nullptr)));
  EXPECT_TRUE(reaped(*pid));
  // 100 ms is five watch periods of 20 ms, time enough for a second "stopped" to show up if the
  // watcher sent one.
  std::this_thread::sleep_for(100ms);  // the watcher finds no entry and says nothing
  EXPECT_EQ(t.statuses(kId),
            (std::vector<std::string>{"installing", "running", "stopped", "installing", "running", "stopped"}));
  EXPECT_EQ(record_status(t.state, kId), BotStatus::stopped);
}

TEST(BuiltinBot, each_failure_is_one_line_and_its_record_and_events) {
  struct Case {
    std::string name;
    // Called after the fixture is built and before the install, so a case can change the files,
    // the options or both.
    std::function<void(BuiltinFixture&, BuiltinBotOptions&)> spoil;
    std::string line_prefix;
    bool record;  // a record (with status error) and the events installing, error
  };
  // The first two cases fail before the record is made and "installing" is sent, so they leave
  // nothing but the stderr line. The others fail later and must end in the error status.
  const Case cases[] = {
      {"resource missing", [](BuiltinFixture& t, BuiltinBotOptions&) { fs::remove_all(t.resource); },
       "builtin bot: bundled resource not found \u2014 checked the packaged resource dir and (dev-mode fallback) ",
       false},
      {"data folder not writable",
       [](BuiltinFixture& t, BuiltinBotOptions&) { write_file(t.dir / "data/bot-lab", "a file where bot-lab goes"); },
       "builtin bot: failed to copy into data dir: ", false},
      {"set-up fails",
       [](BuiltinFixture& t, BuiltinBotOptions& o) {
         write_script(t.tools / "python3", "echo 'No module named venv' >&2\nexit 1");
         o = t.fake_tools();
       },
       "builtin bot: install failed: No module named venv", true},
      {"set-up task fails",
       [](BuiltinFixture&, BuiltinBotOptions& o) {
         o.prepare = [](const fs::path&, const std::string&) -> std::expected<void, std::string> {
           throw std::runtime_error("worker lost");
         };
       },
       "builtin bot: install task panicked: worker lost", true},
      {"launch fails",
       [](BuiltinFixture& t, BuiltinBotOptions& o) {
         // An environment without its interpreter.
         write_script(t.tools / "python3", "mkdir -p .venv/bin\nprintf '#!/bin/sh\\nexit 0\\n' > .venv/bin/pip\n"
                                           "chmod +x .venv/bin/pip");
         // The fake python3 makes a pip that succeeds but no interpreter in .venv/bin. Set-up
         // therefore passes, and the launch is what fails, with ENOENT, which is error 2.
         o = t.fake_tools();
       },
       "builtin bot: failed to spawn: failed to spawn bot: No such file or directory (os error 2)", true},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps events and records of one failure out of the next.
    BuiltinFixture t("print('never')\n");
    BuiltinBotOptions opts = t.options();
    c.spoil(t, opts);
    t.install_builtin(std::move(opts));
    // Compares the start alone, as some messages go on with a path or system text that differs
    // between machines.
    EXPECT_TRUE(t.stderr_text.starts_with(c.line_prefix)) << c.name << ": " << t.stderr_text;
    EXPECT_EQ(std::ranges::count(t.stderr_text, '\n'), 1) << c.name << ": " << t.stderr_text;
    EXPECT_FALSE(t.running_pid()) << c.name;
    EXPECT_TRUE(t.sink->events("bot-log").empty()) << c.name;
    if (c.record) {
      EXPECT_EQ(t.statuses(kId), (std::vector<std::string>{"installing", "error"})) << c.name;
      EXPECT_EQ(record_status(t.state, kId), BotStatus::error) << c.name;
    } else {
      EXPECT_TRUE(t.sink->events().empty()) << c.name;
      EXPECT_FALSE(record_status(t.state, kId)) << c.name;
    }
  }
}

TEST(BuiltinBot, waits_its_start_delay_and_passes_only_overridden_endpoints) {
  BuiltinFixture t("print('never')\n");
  // With no resource the install ends right after its delay, so the time measured is the wait and
  // little else. There is no upper bound, which a busy machine could break.
  fs::remove_all(t.resource);
  BuiltinBotOptions opts = t.options();
  opts.start_delay = 150ms;
  const auto start = std::chrono::steady_clock::now();
  t.install_builtin(std::move(opts));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_TRUE(t.stderr_text.starts_with("builtin bot: bundled resource not found")) << t.stderr_text;

  // Without VORLAN_ENDPOINTS a bot is given no address of its own.
  core::reload_endpoints();
  EXPECT_TRUE(bot_endpoint_overrides(kId).empty());
  for (const auto& e : bot_endpoints()) EXPECT_TRUE(e.env_var.ends_with("_URL") || e.env_var.ends_with("_API"));
}

TEST(BotShutdown, closing_kills_every_bots_process_group_and_adopts_nothing_after) {
  BotApp t;
  const fs::path grandchild = t.dir / "grandchild.pid";
  auto spawn = [&](std::string script) {
    auto child = spawn_process({.program = "/bin/sh", .args = {"-c", script}, .env = current_environment()});
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  };
  // The shell puts a sleep in the background, which stays in the shell's process group, and writes
  // down its pid; wait keeps the shell itself alive.
  ChildProcess a = spawn("sleep 600 & echo $! > " + grandchild.string() + "; wait");
  ChildProcess b = spawn("sleep 600");
  // The pids are read before the moves, while a and b still own their processes.
  const pid_t pa = a.pid(), pb = b.pid();
  ASSERT_TRUE(adopt_child(t.state, "a", std::move(a)));
  ASSERT_TRUE(adopt_child(t.state, "b", std::move(b)));
  // The shell creates the file before echo writes to it, so the loop waits for content, not for
  // the file, for about 2 seconds at most.
  for (int i = 0; i < 200 && read_all(grandchild).empty(); ++i) std::this_thread::sleep_for(10ms);
  const pid_t pg = std::stoi(read_all(grandchild));

  stop_all_bots(t.state);
  EXPECT_TRUE(reaped(pa));
  EXPECT_TRUE(reaped(pb));
  EXPECT_TRUE(t.state.processes.empty());
  // What the bot started went with its group (gone, or a zombie left for init to reap).
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    const std::string stat = read_all("/proc/" + std::to_string(pg) + "/stat");
    // The state follows the command name in brackets, as in "123 (sleep) Z 1". Empty text means
    // that the process has no /proc entry any more.
    gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);

  ChildProcess late = spawn("sleep 600");
  const pid_t pl = late.pid();
  // After stop_all_bots the state takes no more children. The refused one must be killed and
  // reaped within the call, or a bot launched during shutdown would outlive the app.
  EXPECT_FALSE(adopt_child(t.state, "late", std::move(late)));
  EXPECT_TRUE(reaped(pl));
  EXPECT_TRUE(t.state.processes.empty());
}

}  // namespace
}  // namespace vorlan::bots
