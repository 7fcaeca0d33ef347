#pragma once
// The local bots the user may start from the page, the shipped Pine scripts, and the
// commands that list, start, stop and describe them.
#include "app/app.h"
#include "app/command_args.h"
#include "app/dotenv.h"
#include "bots/bot_env.h"
#include "bots/bot_lab.h"
#include "bots/process.h"
#include "bots/state.h"
#include "settings/notify.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlan::bots {

struct EnvField {
  std::string_view key;
  std::string_view label;
  std::string_view default_value;
  bool secret = false;
};

struct LocalBotDef {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view resource_dir;
  std::string_view entry_file;
  std::span<const EnvField> env_fields;
};

std::span<const LocalBotDef> local_bot_defs();
// The entry with exactly this id, or "unknown local bot '<id>'".
std::expected<const LocalBotDef*, std::string> find_local_bot_def(std::string_view id);
boost::json::value list_local_bot_defs();

struct PineScriptInfo {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view license;
  std::string_view filename;
};
std::span<const PineScriptInfo> pine_scripts();
boost::json::value list_pine_scripts();

// The installed copy's README.md when it exists, else the shipped one.
CommandResult get_local_bot_readme(App& app, const std::string& id,
                                   const std::filesystem::path& fallback = dev_resource_dir());
// One of the three shipped scripts, by its exact file name.
CommandResult get_pine_script(App& app, const std::string& filename,
                              const std::filesystem::path& fallback = dev_resource_dir());

// The page's values as the bot's environment: a name that is empty or holds "=" or NUL, or a
// value with NUL, is refused; blank values are dropped; only the bot's own setting names and
// the names of the fixed bot environment get through (a user value may replace a fixed one).
std::expected<EnvPairs, std::string> bot_env_from_page(const LocalBotDef& def, const EnvPairs& page_env);

// Seams of the run command; the defaults are the system's.
struct RunOptions {
  SetupOptions setup;
  std::chrono::nanoseconds watch_period = kBotWatchPeriod;
  std::filesystem::path resource_fallback = dev_resource_dir();
  EnvLookup own_env = nullptr;           // null: the program's own environment
  std::optional<TelegramOptions> telegram;  // none: telegram_options()
};

// `run_local_bot` (task): copies the bot into `bot-lab`, prepares its environment, starts it
// and its watcher. Null once the process runs, or the error text.
boost::asio::awaitable<CommandResult> run_local_bot(App& app, AppState& state, std::string id, EnvPairs env,
                                                    RunOptions opts = {});

}  // namespace vorlan::bots
