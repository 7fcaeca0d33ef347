#pragma once
// The user's one stored configuration: Telegram destinations, notification switches,
// API keys and node addresses; its JSON forms, settings.json and the two commands.
#include "app/app.h"
#include "app/command_args.h"
#include "app/dotenv.h"
#include "core/json_read.h"
#include "core/utf8.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan {

struct TelegramDestination {
  std::string id;  // made by the page; never checked or compared here
  std::string label;
  std::string bot_token;
  std::string chat_id;
  bool enabled = true;
  bool operator==(const TelegramDestination&) const = default;
};

struct AlertCategories {
  bool pattern_signals = true;
  bool funding_flip = true;
  bool eth_flow = true;
  bool price_alerts = true;
  bool bot_alerts = true;
  bool rsi_alerts = true;
  bool liquidations = true;
  bool volume_spikes = true;
  bool news_keywords = true;
  bool legislation = true;
  bool operator==(const AlertCategories&) const = default;
};

// Members in declaration order, which is also the order of every written form.
// Texts are kept exactly as received: blank values are valid here.
struct Settings {
  std::vector<TelegramDestination> telegram_destinations;
  AlertCategories alert_categories;
  std::string twelve_data_api_key;
  std::string metals_api_key;
  std::string eia_api_key;
  std::string etherscan_api_key;
  std::string congress_api_key;
  std::string eth_rpc_ws_url;
  std::string bsc_rpc_ws_url;
  bool operator==(const Settings&) const = default;
};

// The seven text members with their JSON keys and start-up environment fallbacks.
struct SettingsTextField {
  std::string_view key;
  std::string Settings::*member;
  const char* env_var;
  bool secret;  // stored in protected form in settings.json
};
extern const SettingsTextField kSettingsTextFields[7];

// The ten switches with their JSON keys, in declaration order.
struct AlertSwitch {
  std::string_view key;
  bool AlertCategories::*member;
};
extern const AlertSwitch kAlertSwitches[10];

// The current record. Readers copy it whole under the lock; a change replaces it whole.
struct SettingsState {
  SettingsState();  // the secrets key of this user (see secrets.h)
  explicit SettingsState(std::filesystem::path secrets_key_file);

  Settings snapshot();
  void replace(Settings next);

  // Where the key that protects the stored secrets lives; fixed for the life of the state.
  const std::filesystem::path secrets_key_file;

 private:
  std::mutex mu_;
  Settings current_;
};

// ---- JSON forms ----

// Reads a record from an already parsed value: an object (unknown members skipped) or the
// array form; every refusal is one text naming the fault the way the JSON reader does
// ("missing field `chatId`", "invalid type: null, expected a string", ...).
std::expected<Settings, std::string> read_settings(const boost::json::value& v);
// The same rules over a whole text: exactly one value with only JSON white space around
// it; a key given twice, a byte-order mark or invalid UTF-8 refuse it.
std::expected<Settings, std::string> read_settings_text(std::string_view text);

using core::invalid_type_error;

// Members in declaration order, texts as held (callers protect secrets first for the file).
boost::json::object settings_to_json(const Settings& s);
// The pretty form of settings.json: two-space indentation, no line break at the end.
std::string settings_pretty(const Settings& s);

// ---- protected secrets ----

// The five API keys and every bot token in protected form; empty texts stay empty.
std::expected<Settings, std::string> protect_settings_secrets(Settings s, const std::filesystem::path& key_file);
// Plain texts back: a protected value that cannot be decrypted (no key, wrong key,
// damaged) becomes empty; a plain value stays as it is.
Settings reveal_settings_secrets(Settings s, const std::filesystem::path& key_file);

// ---- settings.json ----

// settings.json in the data folder (created with its parents; a failure shows at the write).
std::filesystem::path settings_path(App& app);

// Puts the stored record into SettingsState; a missing, unreadable or refused file leaves
// the defaults, silently, and is never written here. Returns the record now in force.
Settings load_settings(App& app, SettingsState& state);

// ---- start-up fallbacks ----

// The stored value when it has a non-blank character (returned untrimmed), else the
// environment variable's value (untrimmed, even if blank), else the empty text.
std::string resolve_api_key(std::string_view stored, std::string_view env_var, const EnvLookup& env);
// The process environment (a value that is not valid UTF-8 counts as unset).
EnvLookup process_env();

// ---- commands ----

// `get_settings`: no arguments. The record in compact form, secrets as plain texts.
CommandResult get_settings(SettingsState& state);

struct ApiFeedsState;

// Writes settings.json (mode 0600, secrets protected), restarts each keyed price service
// whose key changed, then replaces the record. A failed write changes nothing. Waits on the disk.
std::expected<void, std::string> apply_settings(App& app, SettingsState& state, ApiFeedsState& feeds, Settings next);

// `save_settings`: argument `settings` (read with `read_settings`; states `state`, `feeds`).
// Null, or the error text of the failed write. apply_settings runs in the app's file-writer lane,
// so saves land and apply in the order they were handed, and the caller's thread never waits on the disk.
boost::asio::awaitable<CommandResult> save_settings(App& app, SettingsState& state, ApiFeedsState& feeds,
                                                    Settings settings);

// redact_api_key for every secret the record holds: the five API keys, the two node addresses
// (they often carry a key of their own) and each bot token. Blank values are left alone.
std::string redact_settings_secrets(std::string text, const Settings& settings);

}  // namespace vorlan
