/*
 * Prepares a bot's folder so that the bot can run: it tells the project type by marker files and
 * runs the matching install tools as child processes. prepare_bot_environment picks the commands;
 * run_setup_command builds the environment, finds the program on that environment's PATH, waits
 * for its end and turns a bad exit into text from its standard error. For Python the virtual
 * environment has to come first, because the later installs run the pip inside it. Nothing is kept
 * in memory between calls; the results live in the folder.
 */
#include "bots/bot_env.h"

#include "bots/bot_launch.h"
#include "bots/bot_output.h"

#include <sys/resource.h>

#include <algorithm>
#include <system_error>

namespace vorlan::bots {

namespace fs = std::filesystem;

namespace {

// A lookup that fails, as in a folder that may not be entered, counts as absent and does not
// throw.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

std::string env_value(const EnvPairs& env, std::string_view name) {
  for (const auto& [k, v] : env)
    if (k == name) return v;
  return {};
}

}  // namespace

// The order settles mixed folders: one with both requirements.txt and package.json is "python".
std::string detect_project_type(const fs::path& folder) {
  if (path_exists(folder / "requirements.txt") || path_exists(folder / "pyproject.toml")) return "python";
  if (path_exists(folder / "package.json")) return "node";
  if (path_exists(folder / "Cargo.toml")) return "rust";
  return "unknown";
}

fs::path venv_bin_dir(const fs::path& folder) { return folder / ".venv" / "bin"; }
fs::path venv_pip(const fs::path& folder) { return venv_bin_dir(folder) / "pip"; }
fs::path venv_python(const fs::path& folder) { return venv_bin_dir(folder) / "python"; }

std::string stderr_tail(std::string_view bytes) {
  const std::string text = utf8_lossy(bytes);
  // These views point into `text`, which must stay unchanged until the tail is joined.
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  for (;;) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      // Output that ends in a newline leaves nothing here, so no empty last line takes up a place
      // in the tail.
      if (!rest.empty()) lines.push_back(rest);
      break;
    }
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    rest.remove_prefix(nl + 1);
  }
  // With 20 lines, first is 5 and indexes 5 to 19 are kept; the comparison stops the unsigned
  // subtraction from wrapping on shorter output.
  const size_t first = lines.size() > kSetupErrorLines ? lines.size() - kSetupErrorLines : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::string setup_exit_error(std::string_view stderr_bytes, const ExitStatus& status) {
  std::string tail = stderr_tail(stderr_bytes);
  // Blank output says nothing: the status does.
  if (is_blank_text(tail)) return "install exited with status " + status.text();
  return tail;
}

std::string explain_setup_failure(std::string_view text) {
  const std::string lower = lower_for_match(text);
  auto has = [&](std::string_view p) { return lower.find(p) != std::string::npos; };
  // Tested before the missing-file phrases: a compiler's "ta-lib/...: No such file or directory"
  // matches both and would otherwise get the Python hint.
  if (has("ta-lib") || has("ta_lib") || has("talib")) return std::string(kTaLibHint) + "\n\n" + std::string(text);
  if (has("cannot find the file") || has("no such file or directory") || has("os error 2"))
    return std::string(kMissingPythonHint) + "\n\n" + std::string(text);
  return std::string(text);
}

EnvPairs setup_environment(const SetupOptions& opts) {
  const EnvLookup own = opts.own_env ? opts.own_env : EnvLookup(own_env_var);
  EnvPairs env = bot_base_environment(own);
  for (auto name : kSetupEnvPassthrough)
    if (auto v = own(name)) set_env(env, std::string(name), std::move(*v));
  // Set last, so that an override wins over a passed-through value of the same name.
  for (const auto& [k, v] : opts.env_overrides) set_env(env, k, v);
  return env;
}

std::expected<void, SetupFailure> run_setup_command(const SetupCommand& cmd, const SetupOptions& opts) {
  const EnvPairs env = setup_environment(opts);
  auto program = find_program(cmd.program, env_value(env, "PATH"));
  // The `true` is not_started, which lets the caller try another program name; a command that ran
  // and failed leaves it false.
  if (!program) return std::unexpected(SetupFailure{"failed to run installer: " + os_error_text(ENOENT), true});
  auto child = spawn_process({.program = *program, .args = cmd.args, .cwd = cmd.cwd, .env = env, .stdin_null = true});
  if (!child) return std::unexpected(SetupFailure{"failed to run installer: " + child.error(), true});
  // A set-up compiles and installs for a while: it yields the processor to the window.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(child->pid()), std::min(19, ::getpriority(PRIO_PROCESS, 0) + kSetupNice));
  auto run = run_to_end(*child);
  if (!run) return std::unexpected(SetupFailure{"failed to run installer: " + run.error()});
  if (run->status.success()) return {};
  return std::unexpected(SetupFailure{setup_exit_error(run->stderr_bytes, run->status)});
}

std::expected<void, std::string> prepare_bot_environment(const fs::path& folder, std::string_view project_type,
                                                         const SetupOptions& opts) {
  auto plain = [](std::expected<void, SetupFailure> r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(std::move(r.error().text));
    return {};
  };
  if (project_type == "node") return plain(run_setup_command({"npm", {"install"}, folder}, opts));
  if (project_type == "rust") return plain(run_setup_command({"cargo", {"fetch"}, folder}, opts));
  // A type without an install step succeeds with nothing run.
  if (project_type != "python") return {};

  // python3 first: many systems have no bare "python".
  auto venv = run_setup_command({"python3", {"-m", "venv", ".venv"}, folder}, opts);
  // Only a python3 that could not be started leads to "python"; one that ran and failed keeps its
  // own error.
  if (!venv && venv.error().not_started) venv = run_setup_command({"python", {"-m", "venv", ".venv"}, folder}, opts);
  if (!venv) return std::unexpected(explain_setup_failure(venv.error().text));

  const bool requirements = path_exists(folder / "requirements.txt");
  const bool project = path_exists(folder / "pyproject.toml") || path_exists(folder / "setup.py");
  if (!requirements && !project) return {};
  // The environment's own pip, so that packages land in .venv.
  const std::string pip = venv_pip(folder).string();
  // One good install is enough: if requirements.txt fails and "-e ." works, the result is success.
  // If both fail, the second error replaces the first.
  bool any_ok = false;
  std::string last_error;
  if (requirements) {
    auto r = run_setup_command({pip, {"install", "-r", "requirements.txt"}, folder}, opts);
    if (r) any_ok = true;
    else last_error = std::move(r.error().text);
  }
  if (project) {
    auto r = run_setup_command({pip, {"install", "-e", "."}, folder}, opts);
    if (r) any_ok = true;
    else last_error = std::move(r.error().text);
  }
  if (any_ok) return {};
  return std::unexpected(explain_setup_failure(last_error));
}

}  // namespace vorlan::bots
