/*
 * Tests how a bot's project type is detected, how its environment is installed and how a failed
 * install is worded. Most set-up cases put fake tools on a private PATH, call
 * prepare_bot_environment and then read the log those scripts wrote, which shows which commands
 * ran, where and in what order. The fakes are steered through environment overrides, so the same
 * channel that carries a user's settings also chooses the failures. The last case runs the real
 * Python and pip, kept off the network.
 */
#include "bots/bot_env.h"

#include "bot_test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace vorlan::bots {
namespace {

using testing::read_all;
using testing::TempDir;
using testing::write_file;
using testing::write_script;
namespace fs = std::filesystem;

TEST(BotEnv, project_type_comes_from_the_first_marker_file) {
  struct Case {
    std::vector<std::string> files;
    std::string type;
  };
  // The order of precedence is Python, then Node, then Rust, whatever else is in the folder. A
  // setup.py alone is not a marker.
  const Case cases[] = {
      {{"requirements.txt", "package.json"}, "python"},
      {{"pyproject.toml"}, "python"},
      {{"package.json", "Cargo.toml"}, "node"},
      {{"Cargo.toml"}, "rust"},
      {{"setup.py"}, "unknown"},
      {{}, "unknown"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The files are empty because their presence alone decides the type.
    for (const auto& f : c.files) write_file(dir / f, "");
    EXPECT_EQ(detect_project_type(dir.path()), c.type) << ::testing::PrintToString(c.files);
  }
}

TEST(BotEnv, failure_text_keeps_the_last_15_lines_of_standard_error) {
  std::string err;
  for (int i = 1; i <= 40; ++i) err += "line " + std::to_string(i) + "\r\n";
  std::string want;
  for (int i = 26; i <= 40; ++i) want += (i > 26 ? "\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(setup_exit_error(err, {.code = 1}), want);
  EXPECT_EQ(setup_exit_error("a\nb", {.code = 1}), "a\nb");
  // The byte FF is never valid UTF-8, so it becomes the replacement character, EF BF BD.
  EXPECT_EQ(setup_exit_error("bad \xFF\n", {.code = 1}), "bad \xEF\xBF\xBD");
  EXPECT_EQ(setup_exit_error("", {.code = 1}), "install exited with status exit code: 1");
  // White space counts as no message, the wide space U+3000 included, so the exit status is
  // reported instead.
  EXPECT_EQ(setup_exit_error(" \n\u3000\n", {.code = 2}), "install exited with status exit code: 2");
  EXPECT_EQ(setup_exit_error("", {.signaled = true, .signal = 9}), "install exited with status signal: 9");
}

TEST(BotEnv, hints_go_in_front_of_python_failures) {
  const std::string talib = std::string(kTaLibHint) + "\n\n";
  const std::string python = std::string(kMissingPythonHint) + "\n\n";
  struct Case {
    std::string text, out;
  };
  // Names are matched without regard to case, and the TA-Lib hint wins when both would fit, as in
  // "TALIB and os error 2". Text that fits neither comes back unchanged.
  const Case cases[] = {
      {"error: Failed building wheel for TA-Lib", talib + "error: Failed building wheel for TA-Lib"},
      {"ta_lib/_ta_lib.c missing", talib + "ta_lib/_ta_lib.c missing"},
      {"TALIB and os error 2", talib + "TALIB and os error 2"},
      {"failed to run installer: No such file or directory (os error 2)",
       python + "failed to run installer: No such file or directory (os error 2)"},
      {"The system cannot find the file specified.", python + "The system cannot find the file specified."},
      {"ERROR: no matching distribution", "ERROR: no matching distribution"},
  };
  for (const auto& c : cases) EXPECT_EQ(explain_setup_failure(c.text), c.out) << c.text;
  EXPECT_NE(kMissingPythonHint.find("Couldn't find `python` \u2014 on Windows"), std::string_view::npos);
}

// Fake python3 / pip / npm / cargo on a PATH of their own: each logs its name, cwd and arguments.
struct FakeTools {
  // The paths below are built from this member, so it has to be declared, and thus initialised,
  // before them.
  TempDir dir;
  fs::path bin = dir / "bin";
  fs::path log = dir / "calls.log";
  fs::path project = dir / "project";

  FakeTools() {
    fs::create_directories(bin);
    fs::create_directories(project);
  }
  // The fake pip: `install -r` fails when FAIL_R is set, `install -e` when FAIL_E is; PIP_ERR is its message.
  void python3(std::string_view name = "python3") {
    // The script works with relative paths, so .venv lands in the project only if the set-up
    // starts it there. Copying pip.fake stands in for what a real venv would install.
    write_script(bin / std::string(name), "echo \"" + std::string(name) + " $PWD $*\" >> " + log.string() +
                                              "\nmkdir -p .venv/bin\ncp " + (bin / "pip.fake").string() +
                                              " .venv/bin/pip");
    // The second argument tells the two installs apart, and each exits with 0 unless its variable
    // is set. PIP_ERR is used as the printf format, so a backslash and n inside it come out as a
    // line break.
    write_script(bin / "pip.fake",
                 "echo \"pip $*\" >> " + log.string() +
                     "\ncase \"$2\" in -r) [ -n \"$FAIL_R\" ] || exit 0;; -e) [ -n \"$FAIL_E\" ] || exit 0;; esac\n"
                     "[ -n \"$PIP_ERR\" ] && printf \"$PIP_ERR\" >&2\nexit 1");
  }
  // Takes the variables that steer the fakes and adds PATH to them.
  SetupOptions opts(EnvPairs extra = {}) const {
    // The shell's own tools stay reachable for the scripts, after the fakes.
    extra.emplace_back("PATH", bin.string() + ":/usr/bin:/bin");
    return {.env_overrides = std::move(extra)};
  }
  std::string calls() const { return read_all(log); }
};

TEST(BotEnvSetup, python_creates_the_venv_then_installs_requirements_and_the_project) {
  FakeTools t;
  t.python3();
  write_file(t.project / "requirements.txt", "");
  write_file(t.project / "pyproject.toml", "");
  ASSERT_TRUE(prepare_bot_environment(t.project, "python", t.opts()));
  // The full log is compared, which fixes the order: the venv first because pip comes from it,
  // then the requirements, then the project itself.
  EXPECT_EQ(t.calls(), "python3 " + t.project.string() + " -m venv .venv\npip install -r requirements.txt\n"
                                                             "pip install -e .\n");
  // A second start runs every step again over the existing environment.
  ASSERT_TRUE(prepare_bot_environment(t.project, "python", t.opts()));
  // Three logged calls for each start make six lines after two.
  EXPECT_EQ(std::ranges::count(t.calls(), '\n'), 6);
}

TEST(BotEnvSetup, pip_results_combine_as_the_last_failure_unless_one_succeeded) {
  std::string forty;
  // The backslash is doubled so that the shell's printf, not this compiler, turns it into a line
  // break.
  for (int i = 1; i <= 40; ++i) forty += "e" + std::to_string(i) + "\\n";
  std::string last15;
  for (int i = 26; i <= 40; ++i) last15 += (i > 26 ? "\n" : "") + ("e" + std::to_string(i));
  struct Case {
    std::string name;
    EnvPairs env;
    std::optional<std::string> error;  // none: success
  };
  // One successful install is enough for success, so a failing -r followed by a working -e gives
  // no error. When both fail the text goes through the same shortening and hints as above: forty
  // lines shrink to e26 to e40.
  const Case cases[] = {
      {"first fails, second succeeds", {{"FAIL_R", "1"}, {"PIP_ERR", "r broke\\n"}}, std::nullopt},
      {"both fail: the second's text", {{"FAIL_R", "1"}, {"FAIL_E", "1"}, {"PIP_ERR", "both broke\\n"}}, "both broke"},
      {"exit 1 without a word", {{"FAIL_R", "1"}, {"FAIL_E", "1"}}, "install exited with status exit code: 1"},
      {"forty lines", {{"FAIL_R", "1"}, {"FAIL_E", "1"}, {"PIP_ERR", forty}}, last15},
      {"TA-Lib", {{"FAIL_R", "1"}, {"FAIL_E", "1"}, {"PIP_ERR", "Failed to build TA-Lib\\n"}},
       std::string(kTaLibHint) + "\n\nFailed to build TA-Lib"},
  };
  for (const auto& c : cases) {
    // New tools for each case, so no log or .venv from an earlier one can affect the result.
    FakeTools t;
    t.python3();
    write_file(t.project / "requirements.txt", "");
    write_file(t.project / "setup.py", "");
    auto r = prepare_bot_environment(t.project, "python", t.opts(c.env));
    // The message after the assertion is evaluated only when it fails, so error() is not called on
    // a successful result.
    if (!c.error) EXPECT_TRUE(r) << c.name << ": " << r.error();
    else EXPECT_EQ(r ? std::string("success") : r.error(), *c.error) << c.name;
  }
}

TEST(BotEnvSetup, python_is_tried_when_python3_cannot_start_and_missing_both_gets_the_hint) {
  FakeTools t;
  t.python3("python");
  // A PATH with no python3 on it: only the fake and the two tools its script uses.
  for (const char* tool : {"mkdir", "cp"}) fs::create_symlink(fs::path("/bin") / tool, t.bin / tool);
  write_file(t.project / "requirements.txt", "");
  // PATH holds nothing but the fake folder here, otherwise the machine's own python3 would be
  // found first and the fallback would not be reached.
  ASSERT_TRUE(prepare_bot_environment(t.project, "python", {.env_overrides = {{"PATH", t.bin.string()}}}));
  EXPECT_TRUE(t.calls().starts_with("python " + t.project.string() + " -m venv .venv\n")) << t.calls();

  // An empty tool folder makes both names fail to start, and the last start error follows the
  // hint.
  FakeTools none;
  auto r = prepare_bot_environment(none.project, "python", {.env_overrides = {{"PATH", none.bin.string()}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(kMissingPythonHint) +
                           "\n\nfailed to run installer: No such file or directory (os error 2)");
}

TEST(BotEnvSetup, node_and_rust_run_their_tool_and_pass_its_failure_on_unchanged) {
  FakeTools t;
  write_script(t.bin / "npm", "echo \"npm $PWD $*\" >> " + t.log.string());
  // The message is one that would earn the missing-Python hint in a Python set-up, which makes it
  // a real check that the hint stays out here.
  write_script(t.bin / "cargo", "echo \"cargo $PWD $*\" >> " + t.log.string() + "\necho 'os error 2' >&2\nexit 101");
  EXPECT_TRUE(prepare_bot_environment(t.project, "node", t.opts()));
  auto r = prepare_bot_environment(t.project, "rust", t.opts());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "os error 2");  // no Python hint outside the python set-up
  EXPECT_EQ(t.calls(), "npm " + t.project.string() + " install\ncargo " + t.project.string() + " fetch\n");
  // A type with no known set-up is not an error: the call succeeds.
  EXPECT_TRUE(prepare_bot_environment(t.project, "unknown", t.opts()));
}

TEST(BotEnvSetup, setup_commands_get_the_short_environment_not_the_programs_keys) {
  FakeTools t;
  // The fake writes its whole environment to the log file, so calls() returns variables here
  // instead of a list of commands.
  write_script(t.bin / "npm", "env | sort > " + t.log.string());
  // A mix of names that may pass and names that must not. PYTHONUTF8 is 0 here and expected as 1
  // in the child, so the set-up's fixed value has to win over the inherited one.
  const std::map<std::string, std::string, std::less<>> own = {
      {"PATH", "/usr/bin:/bin"},       {"HOME", "/home/trader"},          {"HTTPS_PROXY", "http://proxy:3128"},
      {"CARGO_HOME", "/opt/cargo"},    {"TWELVE_DATA_API_KEY", "td-secret"}, {"ETH_RPC_WS_URL", "wss://node/key"},
      {"LD_PRELOAD", "/tmp/evil.so"}, {"PYTHONUTF8", "0"}};
  // own_env replaces the lookup in the real process environment, so the result does not depend on
  // the machine. The lambda refers to `own`, which must outlive the call.
  SetupOptions opts{.env_overrides = {{"PATH", t.bin.string() + ":/usr/bin:/bin"}},
                    .own_env = [&](std::string_view name) -> std::optional<std::string> {
                      auto it = own.find(name);
                      if (it == own.end()) return std::nullopt;
                      return it->second;
                    }};
  ASSERT_TRUE(prepare_bot_environment(t.project, "node", opts));
  const std::string env = t.calls();
  // Each text ends in a line break, so a longer value that merely begins the same way does not
  // count.
  for (const std::string& want : std::vector<std::string>{"HOME=/home/trader\n", "HTTPS_PROXY=http://proxy:3128\n", "CARGO_HOME=/opt/cargo\n",
                           "PYTHONUTF8=1\n", "PATH=" + t.bin.string() + ":/usr/bin:/bin\n"})
    EXPECT_NE(env.find(want), std::string::npos) << want << " in\n" << env;
  // The two secrets are looked for by value, so they would be noticed under any variable name.
  for (std::string_view gone : {"td-secret", "wss://node/key", "LD_PRELOAD"})
    EXPECT_EQ(env.find(gone), std::string::npos) << gone << " in\n" << env;
}

TEST(BotEnvSetup, a_setup_killed_by_a_signal_reports_it) {
  FakeTools t;
  // In the shell $$ is its own process id, so the process that the set-up waits for is the one
  // that dies.
  write_script(t.bin / "npm", "kill -9 $$");
  auto r = prepare_bot_environment(t.project, "node", t.opts());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "install exited with status signal: 9");
}

TEST(BotEnvSetup, drains_both_pipes_at_once) {
  // 1 MiB on standard output before a word on standard error: a one-pipe reader would stall.
  FakeTools t;
  // A full pipe blocks its writer, so "done" is reached only if standard output is being emptied
  // meanwhile. The non-zero exit is what makes the standard error text come back as the result.
  write_script(t.bin / "npm", "head -c 1048576 /dev/zero\necho done >&2\nhead -c 1048576 /dev/zero\nexit 3");
  auto r = prepare_bot_environment(t.project, "node", t.opts());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "done");
}

TEST(BotEnvSetup, real_python_venv_with_a_requirements_file_that_needs_no_index) {
  TempDir dir;
  write_file(dir / "requirements.txt", "# nothing to fetch\n");
  // pip reads these variables as options: no package index, no version check, no prompts and no
  // configuration file from the machine. The result then depends only on the local Python.
  const SetupOptions opts{.env_overrides = {{"PIP_NO_INDEX", "1"},
                                            {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
                                            {"PIP_NO_INPUT", "1"},
                                            {"PIP_CONFIG_FILE", "/dev/null"}}};
  auto r = prepare_bot_environment(dir.path(), "python", opts);
  ASSERT_TRUE(r) << r.error();
  // The venv helpers must point at files a real venv creates, not just at the paths the fakes use.
  EXPECT_TRUE(fs::exists(venv_python(dir.path())));
  EXPECT_TRUE(fs::exists(venv_pip(dir.path())));
}

}  // namespace
}  // namespace vorlan::bots
