#pragma once
// A bot project's type and environment: a Python virtual environment with the project's
// requirements, npm's install, or cargo's fetch, run with the user's own tools.
#include "app/dotenv.h"
#include "bots/process.h"

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::bots {

inline constexpr size_t kSetupErrorLines = 15;
// The scheduling priority of set-up commands (and what they start): below the program's own.
inline constexpr int kSetupNice = 10;

inline constexpr std::string_view kTaLibHint =
    "Missing the TA-Lib C library \u2014 this has to be installed at the OS level before pip can build its Python "
    "wrapper. macOS: `brew install ta-lib`. Debian/Ubuntu: install the ta-lib dev package for your distro. "
    "Windows: use a precompiled TA-Lib wheel. Then try Run again.";
inline constexpr std::string_view kMissingPythonHint =
    "Couldn't find `python` \u2014 on Windows this usually means Python wasn't added to PATH during install "
    "(there's a checkbox for it in the installer). Reinstall Python from python.org with that box checked, or add "
    "it to PATH manually, then try again.";

// "python", "node", "rust" or "unknown", by the first marker file the folder holds.
std::string detect_project_type(const std::filesystem::path& folder);

// The environment's programs: ".venv/bin", its pip and its interpreter.
std::filesystem::path venv_bin_dir(const std::filesystem::path& folder);
std::filesystem::path venv_pip(const std::filesystem::path& folder);
std::filesystem::path venv_python(const std::filesystem::path& folder);

// Beyond a bot's own fixed environment, what the set-up tools need to reach their package
// registries and toolchains; nothing else of the program's environment (its API keys) is passed.
inline constexpr std::array<std::string_view, 10> kSetupEnvPassthrough = {
    "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",   "http_proxy",      "https_proxy",
    "no_proxy",   "CARGO_HOME",  "RUSTUP_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};

struct SetupOptions {
  // Set over the set-up environment for every set-up command; PATH here also decides where
  // bare program names are found.
  EnvPairs env_overrides;
  EnvLookup own_env = nullptr;  // null: the program's own environment
};

// A set-up command's whole environment: a bot's fixed one, the tools' pass-through
// variables, then the overrides.
EnvPairs setup_environment(const SetupOptions& opts);

struct SetupCommand {
  std::string program;  // a bare name is looked up on the PATH of the command's environment
  std::vector<std::string> args;
  std::filesystem::path cwd;
};

struct SetupFailure {
  std::string text;
  bool not_started = false;  // the program could not be started at all
};

// Runs one command to its end, standard input from /dev/null, both pipes drained at once.
std::expected<void, SetupFailure> run_setup_command(const SetupCommand& cmd, const SetupOptions& opts = {});

// The last `kSetupErrorLines` lines of a failed command's standard error, joined by "\n".
std::string stderr_tail(std::string_view bytes);
// The error text of a command that exited with `status`.
std::string setup_exit_error(std::string_view stderr_bytes, const ExitStatus& status);

// The TA-Lib or missing-Python hint, a blank line, then the text; or the text unchanged.
std::string explain_setup_failure(std::string_view text);

// Blocking: the set-up commands of the project type, run in `folder`.
std::expected<void, std::string> prepare_bot_environment(const std::filesystem::path& folder,
                                                         std::string_view project_type,
                                                         const SetupOptions& opts = {});

}  // namespace vorlan::bots
