#pragma once
// Starting a prepared bot project: the program and entry script by project type, a small
// fixed environment plus the user's values, and the two output readers on its pipes.
#include "app/app.h"
#include "app/dotenv.h"
#include "bots/process.h"
#include "settings/notify.h"

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::bots {

// The program's own variables a bot sees, when they are set.
inline constexpr std::array<std::string_view, 7> kBotEnvPassthrough = {"TEMP", "TMP",    "HOME", "TMPDIR",
                                                                       "LANG", "LC_ALL", "TZ"};
inline constexpr std::array<std::string_view, 3> kPythonEntryCandidates = {"main.py", "bot.py", "run.py"};
inline constexpr std::array<std::string_view, 2> kNodeEntryCandidates = {"index.js", "main.js"};
// Files of the environment's program folder that are never a project's console script.
inline constexpr std::array<std::string_view, 7> kNotConsoleScripts = {
    "python", "pip", "activate", "deactivate", "wheel", "Activate.ps1", "pyvenv.cfg"};

// An address a bot reads from a variable, and the endpoint key that may override it.
struct BotEndpoint {
  std::string_view bot_id;
  std::string_view key;
  std::string_view env_var;
};
std::span<const BotEndpoint> bot_endpoints();
// The testing aid of VORLAN_ENDPOINTS reaches the bots too: each of the bot's endpoints that
// is overridden there, as the variable the bot reads it from. Without overrides, nothing.
EnvPairs bot_endpoint_overrides(std::string_view bot_id);

// The program's own environment, by name; none when unset or not valid UTF-8.
std::optional<std::string> own_env_var(std::string_view name);

struct LaunchRequest {
  std::string bot_id;
  std::string name;
  std::filesystem::path folder;
  std::string project_type;
  std::vector<std::string> extra_args;
  EnvPairs env;  // the user's values, set last
  std::optional<std::string> entry_file;
  EnvLookup own_env = own_env_var;
  TelegramOptions telegram = telegram_options();
};

// PATH, the pass-through variables and the two Python settings, before the user's values.
EnvPairs bot_base_environment(const EnvLookup& own_env);

// The first script name of a "[project.scripts]" table, quotes stripped; none without one.
std::optional<std::string> first_project_script(std::string_view pyproject);

// The script to run: the one named after the folder (a trailing "-" and eight hex digits
// dropped), else the first candidate present, else the first candidate (which need not exist).
std::filesystem::path find_entry_script(const std::filesystem::path& folder,
                                        std::span<const std::string_view> candidates);

// What would be run: the program and its arguments, or the refusal of the project type.
struct BotCommandLine {
  std::filesystem::path program;
  std::vector<std::string> args;
};
std::expected<BotCommandLine, std::string> bot_command_line(const LaunchRequest& req);

// Starts the child with its readers. Errors: "don't know how to run project type '...' yet",
// "failed to spawn bot: ...".
std::expected<ChildProcess, std::string> launch_bot_process(App& app, const LaunchRequest& req);

}  // namespace vorlan::bots
