#include "bots/bot_launch.h"

#include "bot_test_support.h"
#include "bots/bot_env.h"
#include "bots/bot_lab.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>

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

  auto py = bot_command_line(request(dir.path(), "python", "whale_watcher.py"));
  ASSERT_TRUE(py);
  EXPECT_EQ(py->program, dir / ".venv/bin/python");
  EXPECT_EQ(py->args, std::vector<std::string>{(dir / "whale_watcher.py").string()});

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
  const fs::path plain = dir / "other-0123abcg";
  touch(plain / "bot.py");
  EXPECT_EQ(bot_command_line(request(plain, "python"))->args, std::vector<std::string>{(plain / "bot.py").string()});

  // A declared console script of the environment runs without arguments.
  const fs::path proj = dir / "proj";
  write_file(proj / "pyproject.toml", "[project.scripts]\nmybot = \"mybot.cli:main\"\n");
  touch(proj / ".venv/bin/python");
  touch(proj / ".venv/bin/pip3");
  const fs::path exe = touch(proj / ".venv/bin/mybot.exe");
  touch(proj / ".venv/bin/mybot");
  auto script = bot_command_line(request(proj, "python"));
  ASSERT_TRUE(script);
  EXPECT_EQ(script->program, exe);
  EXPECT_TRUE(script->args.empty());
  // Without that script, the first program that is not the environment's own.
  fs::remove(exe);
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
  EXPECT_EQ(bot_base_environment(lookup), (EnvPairs{{"PATH", ""},
                                                    {"TEMP", "/tmp/t"},
                                                    {"HOME", "/home/trader"},
                                                    {"PYTHONIOENCODING", "utf-8"},
                                                    {"PYTHONUTF8", "1"}}));
}

fs::path python_project(const fs::path& folder, std::string_view script) {
  fs::create_directories(folder / ".venv/bin");
  fs::create_symlink(system_python(), venv_python(folder));
  write_file(folder / "bot.py", script);
  return folder;
}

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
  if (!child) return {};
  Launched out{child->pid(), ""};
  {
    std::lock_guard lk(t.state.processes_mu);
    t.state.processes.emplace("b", std::move(*child));
  }
  core::spawn(t.rt, "bot watcher", watch_local_bot(t.app, "b", 20ms));
  if (t.sink->wait_for("bot-status", 1, 20s)) out.status = std::string(t.sink->events("bot-status")[0].payload().at("status").as_string());
  return out;
}

TEST(BotLaunch, a_real_bot_streams_both_pipes_and_its_clean_exit_is_stopped) {
  ASSERT_FALSE(system_python().empty());
  BotApp t;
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
  ASSERT_TRUE(wait_for_output_readers(10s));
  EXPECT_TRUE(reaped(got.pid));
  EXPECT_EQ(t.statuses("b"), std::vector<std::string>{"stopped"});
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
  EXPECT_EQ(env.at("PYTHONUTF8"), "0");
  EXPECT_EQ(env.at("PYTHONIOENCODING"), "utf-8");
  EXPECT_FALSE(env.contains("XDG_DATA_HOME"));
  for (const auto& [k, v] : env)
    EXPECT_TRUE(k == "PATH" || k == "TELEGRAM_CHAT_ID" || k.starts_with("PYTHON") || k == "LC_CTYPE" ||
                std::ranges::find(kBotEnvPassthrough, std::string_view(k)) != kBotEnvPassthrough.end())
        << k;
}

TEST(BotLaunch, a_failing_or_killed_bot_is_an_error) {
  ASSERT_FALSE(system_python().empty());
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
  ASSERT_TRUE(child) << child.error();
  const pid_t pid = child->pid();
  {
    std::lock_guard lk(t.state.processes_mu);
    t.state.processes.emplace("b", std::move(*child));
  }
  store_record(t.state, {.id = "b", .status = BotStatus::running});
  core::spawn(t.rt, "bot watcher", watch_local_bot(t.app, "b", 20ms));
  ASSERT_TRUE(t.sink->wait_for("bot-log", 1, 20s));

  EXPECT_EQ(stop_local_bot(t.app, t.state, "b"), json::value(nullptr));
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(record_status(t.state, "b"), BotStatus::stopped);
  ASSERT_TRUE(wait_for_output_readers(10s));
  std::this_thread::sleep_for(100ms);  // several watcher ticks
  EXPECT_EQ(t.statuses("b"), std::vector<std::string>{"stopped"});
}

TEST(BotLaunch, a_missing_interpreter_fails_to_spawn) {
  BotApp t;
  auto r = launch_bot_process(t.app, {.bot_id = "b", .folder = t.dir.path(), .project_type = "python", .entry_file = "bot.py"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to spawn bot: No such file or directory (os error 2)");
  EXPECT_TRUE(t.sink->events().empty());
}

TEST(BotProcess, a_child_gets_no_descriptor_of_ours_beyond_its_three_streams) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // without close-on-exec, as another library's descriptor may be
  const std::string probe = "for fd in " + std::to_string(fds[0]) + " " + std::to_string(fds[1]) +
                            "; do [ -e /proc/self/fd/$fd ] && echo \"leaked $fd\" >&2; done; echo done >&2";
  auto child = spawn_process({.program = "/bin/sh", .args = {"-c", probe}, .env = current_environment(), .stdin_null = true});
  ASSERT_TRUE(child) << child.error();
  auto run = run_to_end(*child);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stderr_bytes, "done\n");
}

}  // namespace
}  // namespace vorlan::bots
