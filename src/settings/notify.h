#pragma once
// The notifier: short texts of named categories to the user's Telegram chats, one
// fire-and-forget HTTPS POST per enabled destination. Producers never wait on it.
#include "app/app.h"
#include "app/command_args.h"
#include "net/http_client.h"
#include "settings/settings.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan {

inline constexpr std::string_view kTelegramApi = "https://api.telegram.org";
inline constexpr std::string_view kTelegramTestText =
    "Vorlan Terminal: test alert \u2014 this destination is wired up correctly.";
inline constexpr size_t kStrategyAlertMaxChars = 600;

// Where and how the Bot API is reached. Tests point it at a loopback fake.
struct TelegramOptions {
  std::string api_base;  // scheme and host, no trailing slash
  std::chrono::milliseconds timeout{10000};  // the whole request, connect to last body byte
  std::string ca_file;                        // empty: the system's roots
};
// The public Bot API, or its VORLAN_ENDPOINTS override "telegram".
TelegramOptions telegram_options();

// The ten categories that have a switch; every other category text always passes.
struct NotifyCategory {
  std::string_view name;
  bool AlertCategories::*gate;
};
extern const NotifyCategory kNotifyCategories[10];

// False only for a category whose switch is off (exact, case-sensitive match).
bool category_enabled(const AlertCategories& switches, std::string_view category);
// Enabled, with a bot token and a chat id that are not blank.
bool destination_qualifies(const TelegramDestination& d);

// The destinations and switches of this moment; starts one send task per qualifying
// destination and returns at once with their number. Never fails, never waits.
size_t send_notification(App& app, std::string_view category, std::string text,
                         const TelegramOptions& options = telegram_options());

// One sendMessage POST. The error when no answer came, with the bot token redacted.
boost::asio::awaitable<std::expected<net::HttpResponse, std::string>> post_telegram_message(
    std::string bot_token, std::string chat_id, std::string text, TelegramOptions options);

// The send task of one destination: the answer is not looked at; a transport failure
// prints "telegram: send to '<label>' failed: <error>". No retry.
boost::asio::awaitable<void> send_telegram_message(std::string label, std::string bot_token, std::string chat_id,
                                                   std::string text, TelegramOptions options);

// `test_telegram_destination` (task): arguments `botToken`, `chatId`, sent as received.
// Null when Telegram took the test text; "Telegram rejected the request: <body>" for an
// answer outside 2xx; the redacted transport error otherwise.
boost::asio::awaitable<CommandResult> test_telegram_destination(std::string bot_token, std::string chat_id,
                                                                TelegramOptions options = telegram_options());

// The text a strategy alert sends: the first 600 characters (Unicode scalar values) of the
// message, untrimmed; none when they are all blank.
std::optional<std::string> strategy_alert_text(std::string_view message);
// `send_strategy_alert`: argument `message`. Its first 600 characters as a "pattern"
// notification when they are not all blank. Always null.
CommandResult send_strategy_alert(App& app, std::string message, const TelegramOptions& options = telegram_options());

}  // namespace vorlan
