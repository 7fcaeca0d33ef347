/*
 * Sends short texts to Telegram chats, either as detached tasks for notifications or as an awaited
 * request for the settings test. A notification passes its category's switch, then goes out once
 * for each destination that is enabled and filled in, all judged on one copy of the settings. Both
 * routes share one function that builds the request and redacts the bot token from its errors,
 * because the token is part of the URL. They differ in the answer: the detached task ignores the
 * HTTP status, the test reports it.
 */
#include "settings/notify.h"

#include "app/dotenv.h"
#include "app/redact.h"
#include "core/endpoints.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"

#include <boost/json.hpp>

namespace vorlan {

namespace json = boost::json;

// Producers pass these names as plain text. Renaming one here without its producers would let
// their messages bypass the switch, since a name not found in the table counts as enabled.
const NotifyCategory kNotifyCategories[10] = {
    {"pattern", &AlertCategories::pattern_signals}, {"funding", &AlertCategories::funding_flip},
    {"ethflow", &AlertCategories::eth_flow},         {"price_alert", &AlertCategories::price_alerts},
    {"bot_alert", &AlertCategories::bot_alerts},     {"rsi", &AlertCategories::rsi_alerts},
    {"liquidation", &AlertCategories::liquidations}, {"volume_spike", &AlertCategories::volume_spikes},
    {"news_keyword", &AlertCategories::news_keywords}, {"legislation", &AlertCategories::legislation},
};

namespace {

constexpr std::string_view kSource = "telegram";

// The token as it goes into the URL path. Real tokens ("123456:AA-bb_cc") pass unchanged;
// anything that could change the URL's structure ('/', '?', '#', '%', blanks) is escaped.
std::string token_path_segment(std::string_view token) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(token.size());
  // Unsigned matters: a byte from 0x80 up could be negative as a plain char and index outside
  // kHex. '/' is 0x2F, so its halves 2 and 15 give "%2F".
  for (unsigned char c : token) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == ':';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// An error text may quote the token as typed or as it stands in the URL, so both spellings are
// redacted. For a token of plain characters the two are the same.
std::string redact_token(std::string text, std::string_view token) {
  text = redact_api_key(std::move(text), token);
  return redact_api_key(std::move(text), token_path_segment(token));
}

// The first `max` Unicode scalar values of UTF-8 text.
std::string_view first_chars(std::string_view text, size_t max) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // The cut falls just before the lead byte of character max + 1, so no character is split. For
    // "aé" and a max of 1, 'a' raises the count to 1, and the lead byte of 'é' at index 1 then
    // returns "a". Shorter text comes back whole.
    if (count++ == max) return text.substr(0, i);
  }
  return text;
}

}  // namespace

TelegramOptions telegram_options() { return TelegramOptions{.api_base = core::endpoint("telegram", kTelegramApi)}; }

bool category_enabled(const AlertCategories& switches, std::string_view category) {
  for (const auto& c : kNotifyCategories)
    if (c.name == category) return switches.*c.gate;
  return true;
}

bool destination_qualifies(const TelegramDestination& d) {
  return d.enabled && !is_blank(d.bot_token) && !is_blank(d.chat_id);
}

// Returns 0 when no SettingsState is registered, when the category is off or when no destination
// qualifies. The number counts tasks started, not messages delivered.
size_t send_notification(App& app, std::string_view category, std::string text, const TelegramOptions& options) {
  auto* state = app.try_state<SettingsState>();
  if (!state) return 0;
  const Settings settings = state->snapshot();
  if (!category_enabled(settings.alert_categories, category)) return 0;
  size_t started = 0;
  for (const auto& d : settings.telegram_destinations) {
    if (!destination_qualifies(d)) continue;
    // The task can outlive this call and its local `settings`, so the coroutine takes its strings
    // and options by value. `text` is copied, not moved, because the next destination needs it
    // too.
    core::spawn(app.runtime(), kSource, send_telegram_message(d.label, d.bot_token, d.chat_id, text, options));
    ++started;
  }
  return started;
}

// An answer with any HTTP status is a success here; judging it is left to the caller. The error
// side covers a client that could not be created and a request that failed.
boost::asio::awaitable<std::expected<net::HttpResponse, std::string>> post_telegram_message(
    std::string bot_token, std::string chat_id, std::string text, TelegramOptions options) {
  // A plain client for each request: no user agent, the time-out on the whole request.
  auto client = net::HttpClient::create({.timeout = options.timeout, .ca_file = options.ca_file});
  if (!client) co_return std::unexpected(redact_token(std::move(client.error()), bot_token));

  json::object body;
  body.emplace("chat_id", chat_id);
  body.emplace("text", text);
  net::HttpRequest req{
      .method = "POST",
      .url = options.api_base + "/bot" + token_path_segment(bot_token) + "/sendMessage",
      .body = core::json_write(body),
      .headers = {{"Content-Type", "application/json"}},
  };
  auto answer = co_await client->send(std::move(req));
  if (!answer) co_return std::unexpected(redact_token(std::move(answer.error()), bot_token));
  co_return std::move(*answer);
}

boost::asio::awaitable<void> send_telegram_message(std::string label, std::string bot_token, std::string chat_id,
                                                   std::string text, TelegramOptions options) {
  auto answer = co_await post_telegram_message(bot_token, std::move(chat_id), std::move(text), std::move(options));
  // The error was already redacted by post_telegram_message, so the token does not reach the log
  // through it.
  if (!answer) core::log_line(kSource, "send to '" + label + "' failed: " + answer.error());
}

boost::asio::awaitable<CommandResult> test_telegram_destination(std::string bot_token, std::string chat_id,
                                                                TelegramOptions options) {
  auto answer =
      co_await post_telegram_message(bot_token, std::move(chat_id), std::string(kTelegramTestText), std::move(options));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // 200 and 204 both pass; a 302 or 401 goes on to the rejection text.
  if (answer->status >= 200 && answer->status <= 299) co_return json::value(nullptr);
  // A body that is not text reads as empty; one that echoes the token does not show it.
  std::string body = is_valid_utf8(answer->body) ? redact_token(std::move(answer->body), bot_token) : std::string();
  co_return std::unexpected("Telegram rejected the request: " + excerpt(body));
}

std::optional<std::string> strategy_alert_text(std::string_view message) {
  auto kept = first_chars(message, kStrategyAlertMaxChars);
  // The blank test looks at the shortened text: 600 spaces followed by words yield nothing.
  if (is_blank(kept)) return std::nullopt;
  return std::string(kept);
}

CommandResult send_strategy_alert(App& app, std::string message, const TelegramOptions& options) {
  // The count of started sends is dropped, so the caller gets the same null whether the message
  // was blank, its category was off or tasks were started.
  if (auto text = strategy_alert_text(message)) send_notification(app, "pattern", std::move(*text), options);
  return json::value(nullptr);
}

}  // namespace vorlan
