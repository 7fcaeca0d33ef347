#pragma once
// The built-in BTC alert bot: copied from the resources into `bot-lab`, given its Python
// environment and started at every start of the program, without any action of the user.
#include "app/app.h"
#include "app/dotenv.h"
#include "bots/bot_env.h"
#include "bots/bot_lab.h"
#include "bots/state.h"
#include "core/runtime.h"
#include "settings/notify.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan::bots {

inline constexpr std::string_view kBuiltinBotId = "builtin-btc-alert-bot";
inline constexpr std::string_view kBuiltinBotName = "BTC Alert Bot (built-in)";
inline constexpr std::string_view kBuiltinBotResource = "bundled-bots/btc_alert_bot";
inline constexpr std::string_view kBuiltinBotEntry = "bot.py";

// Seams of the installation; the defaults are the system's.
struct BuiltinBotOptions {
  std::chrono::nanoseconds start_delay{0};
  SetupOptions setup;
  // The environment set-up, run on the blocking pool; null: prepare_bot_environment.
  std::function<std::expected<void, std::string>(const std::filesystem::path& folder, const std::string& type)>
      prepare;
  std::chrono::nanoseconds watch_period = kBotWatchPeriod;
  std::filesystem::path resource_fallback = dev_resource_dir();
  EnvLookup own_env = nullptr;              // null: the program's own environment
  std::optional<TelegramOptions> telegram;  // none: telegram_options()
};

// Sets the built-in bot's record, when it has one, and sends its `bot-status`.
void set_builtin_bot_status(App& app, BotStatus status);

// The task: wait, copy, record "installing", set up, launch, record "running", watch. Every
// failure is one "builtin bot: ..." line on standard error; the rest of the program goes on.
core::Task install_builtin_bot(App& app, BuiltinBotOptions opts = {});

}  // namespace vorlan::bots
