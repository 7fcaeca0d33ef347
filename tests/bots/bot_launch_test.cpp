/*
 * Tests the choice of a bot's command line and environment, and then real bot processes from
 * launch to end. Most process cases launch a small Python script, put the child in the shared
 * process table and let a watcher poll it, while a recording sink collects the log and status
 * events. The child must be in the table before its watcher starts, and the output readers must
 * have finished before lines are counted. The parent-death case runs this same test program again
 * as a separate starter process, chosen by two environment variables.
 */
#include "bots/bot_launch.h"

#include "bot_test_support.h"
#include "bots/bot_env.h"
#include "bots/bot_lab.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <thread>

// POSIX leaves this declaration to the program; the starter's environment is copied from it.
extern char** environ;

namespace vorlan::bots {
namespace {

using testing::BotApp;
using testing::system_python;
using testing::reaped;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

TEST(BotLaunch, first_project_script_reads_only_the_scripts_table) {
  struct Case {
    std::string toml;
    std::optional<std::string> name;
  };
  // Only keys inside [project.scripts] count, so `name` under [project] is passed over and the
  // next table header ends the search. A line without an equals sign and an empty quoted key are
  // skipped, which makes "real" the first name in the fourth case.
  const Case cases[] = {
      {"[project]\nname = \"x\"\n[project.scripts]\nmybot = \"mybot.cli:main\"\n", "mybot"},
      {"[project.scripts]\r\n  \"quoted\" = 'a:b'\r\n", "quoted"},
      {"[project.scripts]\n'single' = \"a:b\"\nother = \"c:d\"\n", "single"},
      {"[project.scripts]\nno equals here\n\"\" = \"x\"\nreal = \"y\"\n", "real"},
      {"[project]\nscript = \"x\"\n[tool.x]\n[project.scripts]\n", std::nullopt},
      {"[project.scripts]\n[other]\nname = \"x\"\n", std::nullopt},
      {"  [project.scripts]  \nname=v", "name"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_project_script(c.toml), c.name) << c.toml;
}

// Makes an empty file that its owner may execute, so it can pass for a program as well as for a
// script.
fs::path touch(const fs::path& p) {
  write_file(p, "");
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(BotLaunch, command_line_by_project_type_and_entry_rules) {
  TempDir dir;
  auto request = [](fs::path folder, std::string type, std::optional<std::string> entry = std::nullopt) {
    return LaunchRequest{.folder = std::move(folder), .project_type = std::move(type), .entry_file = std::move(entry)};
  };
  for (std::string type : {"rust", "unknown"}) {
    auto r = bot_command_line(request(dir.path(), type));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "don't know how to run project type '" + type + "' yet");
  }

  // An explicit entry file needs no lookup: neither it nor the interpreter exists in this folder,
  // and the command line is still built.
  auto py = bot_command_line(request(dir.path(), "python", "whale_watcher.py"));
  ASSERT_TRUE(py);
  EXPECT_EQ(py->program, dir / ".venv/bin/python");
  EXPECT_EQ(py->args, std::vector<std::string>{(dir / "whale_watcher.py").string()});

  // Without an entry file a Node project falls back to index.js, and "node" is left bare to be
  // found through PATH.
  auto node = bot_command_line(request(dir.path(), "node"));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->program, "node");
  EXPECT_EQ(node->args, std::vector<std::string>{(dir / "index.js").string()});

  // The script named after the folder, its eight-hex-digit suffix dropped, comes before main.py.
  const fs::path hexed = dir / "mybot-0123abcd";
  touch(hexed / "mybot.py");
  touch(hexed / "main.py");
  auto own = bot_command_line(request(hexed, "python"));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->args, std::vector<std::string>{(hexed / "mybot.py").string()});
  // The last character, g, is not a hex digit, so this ending is not the kind of suffix that gets
  // dropped. The folder has no script of its own name, and bot.py is found by the general rule.
  const fs::path plain = dir / "other-0123abcg";
  touch(plain / "bot.py");
  EXPECT_EQ(bot_command_line(request(plain, "python"))->args, std::vector<std::string>{(plain / "bot.py").string()});

  // A declared console script of the environment runs without arguments.
  const fs::path proj = dir / "proj";
  write_file(proj / "pyproject.toml", "[project.scripts]\nmybot = \"mybot.cli:main\"\n");
  touch(proj / ".venv/bin/python");
  // python and pip3 are there to be passed over later, when any other program in the environment
  // is looked for.
  touch(proj / ".venv/bin/pip3");
  // Both forms of the script exist, and the one ending in .exe is expected to win.
  const fs::path exe = touch(proj / ".venv/bin/mybot.exe");
  touch(proj / ".venv/bin/mybot");
  auto script = bot_command_line(request(proj, "python"));
  ASSERT_TRUE(script);
  EXPECT_EQ(script->program, exe);
  EXPECT_TRUE(script->args.empty());
  // Without that script, the first program that is not the environment's own.
  fs::remove(exe);
  // With both forms gone and a declared name that has no file, python, pip3 and `tool` remain, and
  // only `tool` is not part of the environment itself.
  fs::remove(proj / ".venv/bin/mybot");
  write_file(proj / "pyproject.toml", "[project.scripts]\ngone = \"x:y\"\n");
  const fs::path tool = touch(proj / ".venv/bin/tool");
  EXPECT_EQ(bot_command_line(request(proj, "python"))->program, tool);
}

TEST(BotLaunch, environment_is_rebuilt_from_a_fixed_list_and_the_users_values) {
  const std::map<std::string, std::string, std::less<>> own = {
      {"TEMP", "/tmp/t"}, {"HOME", "/home/trader"}, {"HTTPS_PROXY", "http://proxy:3128"}, {"SECRET_KEY", "k"}};
  EnvLookup lookup = [&](std::string_view n) -> std::optional<std::string> {
    auto it = own.find(n);
    return it == own.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // The pairs are compared in order. PATH appears, empty, although the lookup has none, while the
  // proxy and the secret are left out because they are not on the list.
  EXPECT_EQ(bot_base_environment(lookup), (EnvPairs{{"PATH", ""},
                                                    {"TEMP", "/tmp/t"},
                                                    {"HOME", "/home/trader"},
                                                    {"PYTHONIOENCODING", "utf-8"},
                                                    {"PYTHONUTF8", "1"}}));
}

// Builds the least that a launch needs: a link to the system interpreter where the venv's would
// be, and bot.py. This skips creating a real venv, which would slow every case down.
fs::path python_project(const fs::path& folder, std::string_view script) {
  fs::create_directories(folder / ".venv/bin");
  fs::create_symlink(system_python(), venv_python(folder));
  write_file(folder / "bot.py", script);
  return folder;
}

// ---- a program that starts a bot, to be killed ----

constexpr const char* kStarterDirVar = "VORLAN_TEST_BOT_STARTER_DIR";
constexpr const char* kStarterFdVar = "VORLAN_TEST_BOT_STARTER_FD";

// Says "alive" on SIGUSR1, so a living bot can be told from one whose death is only pending.
constexpr std::string_view kAnsweringBot = R"(import signal
signal.signal(signal.SIGUSR1, lambda *a: print('alive', flush=True))
print('up', flush=True)
while True:
    signal.pause()
)";

// Reports one line and never returns. A failure leaves through _exit, which runs no destructors,
// while a "pid " line parks the process. The caller's runtime, app and child therefore stay alive
// until the kill arrives.
[[noreturn]] void starter_says(int fd, const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  if (!line.starts_with("pid ")) ::_exit(1);
  for (;;) ::pause();
}

// Starts a bot through the launcher from a thread that ends at once, as a pool's worker may;
// makes sure the bot outlived that thread; reports its pid and waits to be killed.
[[noreturn]] void run_bot_starter(const fs::path& dir, int report_fd) {
  core::Runtime rt{1};
  auto sink = std::make_shared<testing::RecordingSink>();
  App app{rt, sink, {.data_dir = dir / "data", .resource_dir = dir}};
  const auto folder = python_project(dir / "bot", kAnsweringBot);
  // Starts as an error, so there is a defined value to test after the thread has been joined.
  std::expected<ChildProcess, std::string> child = std::unexpected(std::string("not started"));
  pid_t starting_thread = -1;
  // On Linux a parent-death signal is tied to the thread that created the child, not to the whole
  // process. Launching from a short-lived thread shows whether the bot survives the end of that
  // thread.
  std::thread([&] {
    starting_thread = ::gettid();
    child = launch_bot_process(app, {.bot_id = "b", .name = "Bot", .folder = folder, .project_type = "python",
                                     .entry_file = "bot.py"});
  }).join();
  if (!child) starter_says(report_fd, "failed: " + child.error());
  // Gone from the table only after whatever its end sets off has been sent.
  const fs::path task = "/proc/self/task/" + std::to_string(starting_thread);
  // join() can return a moment before the kernel has removed the thread, so its entry under /proc
  // is watched until it is gone.
  for (auto until = std::chrono::steady_clock::now() + 10s; fs::exists(task);) {
    if (std::chrono::steady_clock::now() > until) starter_says(report_fd, "failed: the starting thread never ended");
    std::this_thread::sleep_for(5ms);
  }
  // The bot prints "up" after installing its handler. SIGUSR1 sent any earlier would take its
  // default action and kill the bot.
  if (!sink->wait_for("bot-log", 1, 30s)) starter_says(report_fd, "failed: the bot never said up");
  ::kill(child->pid(), SIGUSR1);
  // The second log line can only be the handler's "alive", which a dead or dying bot could not
  // print.
  if (!sink->wait_for("bot-log", 2, 30s)) starter_says(report_fd, "failed: the bot died with the thread that started it");
  starter_says(report_fd, "pid " + std::to_string(child->pid()));
}

// A process started as the bot starter turns into it before the first test and never reaches them.
struct BotStarterEnvironment : ::testing::Environment {
  void SetUp() override {
    const char* dir = std::getenv(kStarterDirVar);
    const char* fd = std::getenv(kStarterFdVar);
    // In an ordinary run neither variable is set and nothing happens here. When both are, the call
    // does not return, so no test runs in the starter.
    if (dir && fd) run_bot_starter(dir, std::atoi(fd));
  }
};
// Registered while globals are initialised, before the tests start. GoogleTest takes ownership of
// the object and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const kBotStarterEnvironment =
    ::testing::AddGlobalTestEnvironment(new BotStarterEnvironment);

struct Launched {
  pid_t pid = -1;
  std::string status;
};

// Launches the project, hands the child to a fast watcher and waits for its report.
Launched launch_and_watch(BotApp& t, const fs::path& folder, EnvPairs env = {}) {
  LaunchRequest req{.bot_id = "b", .name = "Bot", .folder = folder, .project_type = "python",
                    .env = std::move(env), .entry_file = "bot.py"};
  auto child = launch_bot_process(t.app, req);
  EXPECT_TRUE(child) << child.error();
  // The failure has been recorded already; the caller gets pid -1 and an empty status to compare.
  if (!child) return {};
  // The pid is read before the child object is moved into the table.
  Launched out{child->pid(), ""};
  {
    // The watcher and the stop use the same table from other threads, so the insertion needs the
    // lock. It is released before the watcher starts.
    std::lock_guard lk(t.state.processes_mu);
    t.state.processes.emplace("b", std::move(*child));
  }
  core::spawn(t.rt, "bot watcher", watch_local_bot(t.app, "b", 20ms));
  // If no report comes within 20 s the status stays empty, and the caller's comparison fails
  // instead of hanging.
  if (t.sink->wait_for("bot-status", 1, 20s)) out.status = std::string(t.sink->events("bot-status")[0].payload().at("status").as_string());
  return out;
}

TEST(BotLaunch, a_real_bot_streams_both_pipes_and_its_clean_exit_is_stopped) {
  ASSERT_FALSE(system_python().empty());
  BotApp t;
  // Five lines come out in all: "hello", the one with the bad byte, the buy signal, the
  // environment as JSON and the working folder. The CRLF and the byte FF check line splitting and
  // decoding on the way.
  const auto folder = python_project(t.dir / "bot", R"(import os, sys, json
sys.stdout.write("hello\r\n")
sys.stdout.flush()
sys.stderr.buffer.write(b"bad \xff byte\nBUY SIGNAL BTC\n")
sys.stderr.flush()
print(json.dumps(dict(os.environ)))
print(os.getcwd())
)");
  auto got = launch_and_watch(t, folder, {{"TELEGRAM_CHAT_ID", "42"}, {"PYTHONUTF8", "0"}});
  EXPECT_EQ(got.status, "stopped");
  // The exit can be reported while output is still in the pipes, so the lines are counted only
  // after the readers have finished.
  ASSERT_TRUE(wait_for_output_readers(10s));
  EXPECT_TRUE(reaped(got.pid));
  EXPECT_EQ(t.statuses("b"), std::vector<std::string>{"stopped"});
  // The watcher has to take the ended bot out of the table, not only report it.
  EXPECT_TRUE(t.state.processes.empty());

  auto lines = t.log_lines("b");
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  // The two pipes interleave in no fixed order.
  for (const std::string& want : {std::string("hello"), std::string("bad \xEF\xBF\xBD byte"), std::string("BUY SIGNAL BTC"),
                                  folder.string()})
    EXPECT_NE(std::ranges::find(lines, want), lines.end()) << want;
  // The buy line, and the environment line: it names TELEGRAM_CHAT_ID.
  EXPECT_EQ(t.sink->events("signal").size(), 2u);

  auto env_line = std::ranges::find_if(lines, [](const std::string& l) { return l.starts_with("{"); });
  ASSERT_NE(env_line, lines.end());
  auto env = json::parse(*env_line).as_object();
  EXPECT_EQ(env.at("TELEGRAM_CHAT_ID"), "42");
  // The user's 0 replaces the built-in 1, while PYTHONIOENCODING, which the user did not set,
  // keeps its default.
  EXPECT_EQ(env.at("PYTHONUTF8"), "0");
  EXPECT_EQ(env.at("PYTHONIOENCODING"), "utf-8");
  EXPECT_FALSE(env.contains("XDG_DATA_HOME"));
  // Checks from the other side that nothing else got through. LC_CTYPE is allowed because Python
  // may set it for itself when it starts in the C locale.
  for (const auto& [k, v] : env)
    EXPECT_TRUE(k == "PATH" || k == "TELEGRAM_CHAT_ID" || k.starts_with("PYTHON") || k == "LC_CTYPE" ||
                std::ranges::find(kBotEnvPassthrough, std::string_view(k)) != kBotEnvPassthrough.end())
        << k;
}

TEST(BotLaunch, a_failing_or_killed_bot_is_an_error) {
  ASSERT_FALSE(system_python().empty());
  // The first script exits with code 1 and the second dies by a signal; both have to end as
  // "error" and leave no zombie.
  for (std::string_view script : {"import sys; sys.exit(1)", "import os, signal; os.kill(os.getpid(), signal.SIGKILL)"}) {
    BotApp t;
    auto got = launch_and_watch(t, python_project(t.dir / "bot", script));
    EXPECT_EQ(got.status, "error") << script;
    EXPECT_TRUE(reaped(got.pid));
  }
}

TEST(BotLaunch, stop_kills_the_bot_and_its_watcher_stays_silent) {
  ASSERT_FALSE(system_python().empty());
  BotApp t;
  const auto folder = python_project(t.dir / "bot", "import time\nprint('up', flush=True)\ntime.sleep(600)\n");
  auto child = launch_bot_process(t.app, {.bot_id = "b", .name = "Bot", .folder = folder, .project_type = "python",
                                          .entry_file = "bot.py"});
  // The steps of launch_and_watch are spelled out from here, because that helper waits for a
  // status and this bot would run for ten minutes.
  ASSERT_TRUE(child) << child.error();
  const pid_t pid = child->pid();
  {
    std::lock_guard lk(t.state.processes_mu);
    t.state.processes.emplace("b", std::move(*child));
  }
  // The stop is expected to turn this record from running to stopped, so it has to exist first.
  store_record(t.state, {.id = "b", .status = BotStatus::running});
  core::spawn(t.rt, "bot watcher", watch_local_bot(t.app, "b", 20ms));
  ASSERT_TRUE(t.sink->wait_for("bot-log", 1, 20s));
  // A running bot's watcher goes on.
  EXPECT_FALSE(wait_for_bot_watchers(100ms));

  EXPECT_EQ(stop_local_bot(t.app, t.state, "b"), json::value(nullptr));
  // The process must be gone when the stop returns, not merely signalled.
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(record_status(t.state, "b"), BotStatus::stopped);
  ASSERT_TRUE(wait_for_output_readers(10s));
  // Once it has found the bot gone and ended, it has said all it will.
  ASSERT_TRUE(wait_for_bot_watchers(10s));
  // The single "stopped" comes from the stop itself. A watcher that took the killed bot for a
  // crash would have added "error".
  EXPECT_EQ(t.statuses("b"), std::vector<std::string>{"stopped"});
}

// Lets a test act at the moment a watcher is about to send "error".
class ActBeforeErrorSink : public testing::RecordingSink {
 public:
  // Runs at most once, in the thread that emits. It has to be set before the watcher starts, as
  // nothing guards it.
  std::function<void()> before_error;
  void emit(std::string_view name, std::string json) override {
    // The hook is taken out before it is called, and it runs before the event is recorded, so
    // anything it emits directly would come ahead of "error" in the list.
    if (name == "bot-status" && json.find("\"error\"") != std::string::npos && before_error)
      std::exchange(before_error, {})();
    RecordingSink::emit(name, std::move(json));
  }
};

// Tells whether a process has exited but has not been waited for. A missing stat file gives false,
// so a process that is already reaped is not a zombie here.
bool is_zombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The name in parentheses may itself hold spaces and parentheses, so the last one is searched
  // for. In "12 (a) b) Z" the state letter stands two places after it.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(BotLaunch, a_bot_crashed_and_stopped_at_once_ends_stopped_whichever_is_seen_first) {
  ASSERT_FALSE(system_python().empty());
  // The three ways the crash and the stop can meet; each case below forces one of them instead of
  // hoping for the timing.
  enum Order { stop_before_the_watcher_looks, watcher_reports_then_stop, stop_while_the_watcher_reports };
  const std::vector<std::tuple<Order, std::string, std::vector<std::string>>> cases = {
      {stop_before_the_watcher_looks, "stop before the watcher looks", {"stopped"}},
      {watcher_reports_then_stop, "the watcher reports the crash, then the stop", {"error", "stopped"}},
      {stop_while_the_watcher_reports, "the stop while the watcher reports the crash", {"error", "stopped"}},
  };
  for (const auto& [order, name, want] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    // Each case builds its own runtime and app instead of using BotApp, because the sink has to be
    // the one with the hook.
    core::Runtime rt{2};
    auto sink = std::make_shared<ActBeforeErrorSink>();
    App app{rt, sink, {.data_dir = dir / "data", .resource_dir = dir / "resources"}};
    AppState& state = app.manage<AppState>();
    // It runs until a signal ends it: the test's SIGKILL.
    const auto folder = python_project(dir / "bot", "import signal\nprint('up', flush=True)\nsignal.pause()\n");
    auto child = launch_bot_process(app, {.bot_id = "b", .name = "Bot", .folder = folder, .project_type = "python",
                                          .entry_file = "bot.py"});
    ASSERT_TRUE(child) << child.error();
    const pid_t pid = child->pid();
    // From here the table owns the child, which is why the pid was copied out first.
    ASSERT_TRUE(adopt_child(state, "b", std::move(*child)));
    store_record(state, {.id = "b", .status = BotStatus::running});
    ASSERT_TRUE(sink->wait_for("bot-log", 1, 20s));
    ::kill(pid, SIGKILL);
    // Runs one watcher to its end and tells whether it finished within 20 s. The future lets a
    // case choose whether its stop comes before or after the watcher.
    auto watch = [&] {
      auto done = boost::asio::co_spawn(rt.make_strand(), watch_local_bot(app, "b", 20ms), boost::asio::use_future);
      return done.wait_for(20s) == std::future_status::ready;
    };
    switch (order) {
      case stop_before_the_watcher_looks:
        // Until the kernel has ended the bot the stop would be dealing with a living process.
        // Waiting for the zombie makes sure that it meets one that has crashed already.
        for (auto until = std::chrono::steady_clock::now() + 10s; !is_zombie(pid);) {
          ASSERT_LT(std::chrono::steady_clock::now(), until) << "the killed bot never exited";
          std::this_thread::sleep_for(1ms);
        }
        stop_local_bot(app, state, "b");
        EXPECT_TRUE(watch());
        break;
      case watcher_reports_then_stop:
        EXPECT_TRUE(watch());
        stop_local_bot(app, state, "b");
        break;
      case stop_while_the_watcher_reports:
        // The stop runs inside the watcher's own emit, before "error" has been recorded. The
        // expected order is still "error", then "stopped", so the stop's event has to wait for the
        // report to finish.
        sink->before_error = [&] { stop_local_bot(app, state, "b"); };
        EXPECT_TRUE(watch());
        break;
    }
    EXPECT_TRUE(reaped(pid));
    std::vector<std::string> got;
    for (const auto& e : sink->events("bot-status")) got.emplace_back(e.payload().at("status").as_string());
    EXPECT_EQ(got, want);
    EXPECT_EQ(record_status(state, "b"), BotStatus::stopped);
    // An entry left behind here would mean a report that never counted as finished.
    EXPECT_TRUE(state.reporting.empty());
    EXPECT_TRUE(wait_for_output_readers(10s));
    // Stops the runtime while the app and the sink still exist, since both are destroyed before
    // it.
    rt.stop();
  }
}

TEST(BotLaunch, a_missing_interpreter_fails_to_spawn) {
  BotApp t;
  // The folder has no .venv, so the interpreter path names no file and the launch itself has to
  // fail.
  auto r = launch_bot_process(t.app, {.bot_id = "b", .folder = t.dir.path(), .project_type = "python", .entry_file = "bot.py"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to spawn bot: No such file or directory (os error 2)");
  // The failure travels only in the return value; no log or status event is sent for a bot that
  // never ran.
  EXPECT_TRUE(t.sink->events().empty());
}

TEST(BotProcess, a_child_gets_no_descriptor_of_ours_beyond_its_three_streams) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // without close-on-exec, as another library's descriptor may be
  // The shell looks for both numbers among its own descriptors and names the ones it finds. The
  // closing "done" tells a clean result from a probe that never ran.
  const std::string probe = "for fd in " + std::to_string(fds[0]) + " " + std::to_string(fds[1]) +
                            "; do [ -e /proc/self/fd/$fd ] && echo \"leaked $fd\" >&2; done; echo done >&2";
  auto child = spawn_process({.program = "/bin/sh", .args = {"-c", probe}, .env = current_environment(), .stdin_null = true});
  ASSERT_TRUE(child) << child.error();
  auto run = run_to_end(*child);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(run);
  // The whole text is compared, so a single "leaked" line is enough to fail.
  EXPECT_EQ(run->stderr_bytes, "done\n");
}

TEST(BotProcess, a_bot_dies_with_the_program_that_started_it_even_when_that_is_killed) {
  ASSERT_FALSE(system_python().empty());
  TempDir dir;
  // The starter's orphans come to us, so the bot can be waited for and is reaped here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int fds[2];
  // Both ends close on exec, so the starter gets the write end only as the copy made below. Once
  // this process has closed its own write end, a dead starter shows as end of file.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // A number fixed in advance, because the environment text naming it is built before the starter
  // exists.
  const int child_fd = 100;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A duplicate made by dup2 does not inherit close-on-exec, so descriptor 100 stays open in the
  // starter.
  posix_spawn_file_actions_adddup2(&actions, fds[1], child_fd);
  std::vector<std::string> env_texts;
  for (char** e = environ; *e; ++e) env_texts.emplace_back(*e);
  env_texts.push_back(std::string(kStarterDirVar) + "=" + dir.path().string());
  env_texts.push_back(std::string(kStarterFdVar) + "=" + std::to_string(child_fd));
  std::vector<char*> envp;
  // The pointers are taken only after the last string has been added, since growing the vector
  // could move the strings and leave earlier pointers dangling.
  for (auto& t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  // Resolved in the new process before it changes its program, when it is still running this test
  // binary. No arguments are passed; the two variables alone select the starter's role.
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t starter = -1;
  // posix_spawn returns the error number itself and does not report through errno, so the result
  // is kept and checked after the clean-up.
  const int rc = ::posix_spawn(&starter, self, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  ASSERT_EQ(rc, 0);

  std::string said;
  for (char c = 0; c != '\n';) {
    pollfd p{fds[0], POLLIN, 0};
    // Reads one byte at a time up to the line break, because the starter stays alive afterwards
    // and end of file would not come. A minute of silence, an error or a closed pipe ends the loop
    // with whatever has arrived.
    if (::poll(&p, 1, 60000) <= 0 || ::read(fds[0], &c, 1) != 1) break;
    said += c;
  }
  ::close(fds[0]);
  ASSERT_TRUE(said.starts_with("pid ")) << "the starter said: " << said;
  // For "pid 123" the number starts at index 4, and stoi stops at the line break.
  const pid_t bot = std::stoi(said.substr(4));

  ::kill(starter, SIGKILL);
  int st = 0;
  // Waits for the starter's real end, because only then is the bot handed over to this process. A
  // wait interrupted by a signal is repeated.
  while (::waitpid(starter, &st, 0) < 0 && errno == EINTR) {
  }
  // By now the bot is ours: it is reaped here once it has died.
  bool died = false;
  for (auto until = std::chrono::steady_clock::now() + 10s; !died && std::chrono::steady_clock::now() < until;) {
    // With WNOHANG the call returns at once, giving 0 while the bot lives and its pid once it has
    // been reaped. That lets the loop keep its ten-second limit.
    const pid_t r = ::waitpid(bot, &st, WNOHANG);
    died = r == bot;
    if (!died) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(died) << "the bot outlived its killed program for 10 s";
  if (died) {
    // A bot that left by itself would also count as dead, so the cause is checked: it must have
    // been ended by SIGKILL.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "wait status " << st;
  } else {
    ::kill(bot, SIGKILL);
    // On the failing path the bot is killed and reaped here, so it does not outlive the test.
    while (::waitpid(bot, &st, 0) < 0 && errno == EINTR) {
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace vorlan::bots
