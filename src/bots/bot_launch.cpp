/*
 * Turns a launch request into a running child process with its output being read. bot_command_line
 * chooses the program and arguments from the project type, an explicit entry file, the project's
 * console script or a conventional script name. launch_bot_process then layers the user's values
 * over a small base environment, resolves a bare program name, spawns the child in the project
 * folder and hands its pipes to the output readers. A failure at any of these steps comes back as
 * text. For Python the virtual environment must already have been prepared, since its interpreter
 * is the program run.
 */
#include "bots/bot_launch.h"

#include "bots/bot_env.h"
#include "bots/bot_output.h"
#include "core/endpoints.h"
#include "core/files.h"

#include <cstdlib>
#include <system_error>

namespace vorlan::bots {

namespace fs = std::filesystem;

namespace {

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

bool is_hex8(std::string_view s) {
  if (s.size() != 8) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Strips every leading and trailing `q`, paired or not, so a name with a quote on one side only is
// still cleaned.
std::string_view strip_both(std::string_view s, char q) {
  while (!s.empty() && s.front() == q) s.remove_prefix(1);
  while (!s.empty() && s.back() == q) s.remove_suffix(1);
  return s;
}

// The console script a project declares, or the first other program of its environment.
std::optional<fs::path> project_program(const fs::path& folder) {
  const fs::path bin = venv_bin_dir(folder);
  if (auto text = core::read_file(folder / "pyproject.toml")) {
    // A declared script counts only if it is installed in the environment; otherwise the folder
    // scan below decides.
    if (auto name = first_project_script(*text)) {
      if (fs::path exe = bin / (*name + ".exe"); path_exists(exe)) return exe;
      if (fs::path bare = bin / *name; path_exists(bare)) return bare;
    }
  }
  std::error_code ec;
  fs::directory_iterator it(bin, ec);
  // Without an environment folder there is no program, and the caller falls back to an entry
  // script.
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = utf8_lossy(it->path().filename().string());
    bool excluded = false;
    // These are prefixes, not whole names: "pip" also rules out "pip3", and "python" rules out
    // "python3".
    for (auto prefix : kNotConsoleScripts) excluded = excluded || name.starts_with(prefix);
    if (excluded) continue;
    std::error_code kind_ec;
    // The first match in directory order is taken, and that order is unspecified when several
    // programs are installed.
    if (it->is_regular_file(kind_ec) && !kind_ec) return it->path();
  }
  return std::nullopt;
}

// A bot has one row for each variable it reads, so an id may repeat, and so may a key that two
// bots share. The views point at literals, which keeps the span from bot_endpoints() valid for the
// whole run.
constexpr BotEndpoint kBotEndpoints[] = {
    {"builtin-btc-alert-bot", "btc_alert_price", "BTC_ALERT_PRICE_URL"},
    {"whale-watcher", "whale_watcher_mempool", "WHALE_MEMPOOL_API"},
    {"whale-watcher", "telegram", "TELEGRAM_API_URL"},
    {"arb-scanner", "arb_binance", "ARB_BINANCE_URL"},
    {"arb-scanner", "arb_coinbase", "ARB_COINBASE_URL"},
    {"arb-scanner", "arb_kraken", "ARB_KRAKEN_URL"},
    {"arb-scanner", "arb_bitstamp", "ARB_BITSTAMP_URL"},
    {"arb-scanner", "arb_okx", "ARB_OKX_URL"},
    {"arb-scanner", "arb_gemini", "ARB_GEMINI_URL"},
    {"arb-scanner", "arb_usdt_usd", "ARB_USDT_USD_URL"},
    {"arb-scanner", "telegram", "TELEGRAM_API_URL"},
};

}  // namespace

std::span<const BotEndpoint> bot_endpoints() { return kBotEndpoints; }

EnvPairs bot_endpoint_overrides(std::string_view bot_id) {
  EnvPairs out;
  for (const auto& e : kBotEndpoints)
    if (e.bot_id == bot_id)
      if (std::string url = core::endpoint(e.key, ""); !url.empty()) out.emplace_back(e.env_var, std::move(url));
  return out;
}

std::optional<std::string> own_env_var(std::string_view name) {
  // The copy into a string supplies the terminating zero that getenv needs and a string_view may
  // lack.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

EnvPairs bot_base_environment(const EnvLookup& own_env) {
  EnvPairs env;
  // PATH is present even when the program has none, as an empty value; the other variables are
  // left out when unset.
  env.emplace_back("PATH", own_env("PATH").value_or(""));
  for (auto name : kBotEnvPassthrough)
    if (auto v = own_env(name)) env.emplace_back(std::string(name), std::move(*v));
  env.emplace_back("PYTHONIOENCODING", "utf-8");
  env.emplace_back("PYTHONUTF8", "1");
  return env;
}

// Reads line by line, not as full TOML. In a "[project.scripts]" table the line `"my-bot" =
// "pkg:main"` is cut at the first "=", trimmed and stripped of quotes, which gives my-bot.
std::optional<std::string> first_project_script(std::string_view text) {
  bool in_scripts = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_space(line);
    if (line.starts_with('[')) {
      // The header must match exactly, so any other table, a subtable included, ends the search
      // until the right one appears.
      in_scripts = line == "[project.scripts]";
      continue;
    }
    if (!in_scripts) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = strip_both(strip_both(trim_space(line.substr(0, eq)), '"'), '\'');
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

fs::path find_entry_script(const fs::path& folder, std::span<const std::string_view> candidates) {
  // `candidates` must not be empty: its first entry gives the extension and the final fallback.
  const std::string_view first = candidates.front();
  const size_t dot = first.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? first : first.substr(dot + 1);
  const std::string dir_name = folder.filename().string();
  if (!dir_name.empty() && is_valid_utf8(dir_name)) {
    std::string_view stem = dir_name;
    // With "main.py" as first candidate, the folder "whale-watcher-1a2b3c4d" leads to
    // "whale-watcher.py". A last part that is not eight hex digits stays in the name.
    if (const size_t dash = stem.rfind('-'); dash != std::string_view::npos && is_hex8(stem.substr(dash + 1)))
      stem = stem.substr(0, dash);
    if (fs::path own = folder / (std::string(stem) + "." + std::string(ext)); path_exists(own)) return own;
  }
  for (auto c : candidates)
    if (fs::path p = folder / c; path_exists(p)) return p;
  return folder / first;
}

std::expected<BotCommandLine, std::string> bot_command_line(const LaunchRequest& req) {
  BotCommandLine out;
  if (req.project_type == "node") {
    out.program = "node";
    out.args.push_back(
        (req.entry_file ? req.folder / *req.entry_file : find_entry_script(req.folder, kNodeEntryCandidates)).string());
  } else if (req.project_type == "python") {
    out.program = venv_python(req.folder);
    std::optional<fs::path> program;
    if (req.entry_file) {
      out.args.push_back((req.folder / *req.entry_file).string());
    } else if ((path_exists(req.folder / "pyproject.toml") || path_exists(req.folder / "setup.py")) &&
               (program = project_program(req.folder))) {
      // A console script replaces the interpreter as the program and gets no script argument, so
      // the extra arguments come first.
      out.program = *program;
    } else {
      out.args.push_back(find_entry_script(req.folder, kPythonEntryCandidates).string());
    }
  } else {
    // Any type but "node" and "python" is refused here, "rust" included, before a process exists.
    return std::unexpected("don't know how to run project type '" + req.project_type + "' yet");
  }
  for (const auto& a : req.extra_args) out.args.push_back(a);
  return out;
}

std::expected<ChildProcess, std::string> launch_bot_process(App& app, const LaunchRequest& req) {
  auto line = bot_command_line(req);
  if (!line) return std::unexpected(line.error());
  EnvPairs env = bot_base_environment(req.own_env);
  // The user's values come after the base and so win over it. A PATH among them changes what the
  // bot sees, but not where a bare program name is looked up below.
  for (const auto& [k, v] : req.env) set_env(env, k, v);
  fs::path program = line->program;
  if (!program.has_parent_path()) {
    // A bare name is found on the program's own PATH.
    auto found = find_program(program.string(), req.own_env("PATH").value_or(""));
    if (!found) return std::unexpected("failed to spawn bot: " + os_error_text(ENOENT));
    program = *found;
  }
  auto child = spawn_process({.program = program, .args = line->args, .cwd = req.folder, .env = std::move(env)});
  if (!child) return std::unexpected("failed to spawn bot: " + child.error());
  BotOutputContext ctx{req.bot_id, req.name, req.telegram};
  // On failure the readers' function has already killed and reaped the child, so only the error is
  // passed on.
  if (auto readers = start_output_readers(app, ctx, *child); !readers)
    return std::unexpected("failed to spawn bot: " + readers.error());
  return std::move(*child);
}

}  // namespace vorlan::bots
