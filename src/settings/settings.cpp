/*
 * Turns the settings record into JSON and back, and moves it between settings.json, SettingsState
 * and the running feeds. Tables of FieldDef, one per record type, drive both directions, so a
 * field added there is read and written alike. API keys and bot tokens are plain in memory and
 * encrypted on disk: load_settings parses, reveals and then replaces the state, while
 * apply_settings encrypts a copy, writes it, and only then touches feeds and state. A mutex guards
 * the current record, and save_settings hands its work to the file-writer lane.
 */
#include "settings/settings.h"

#include "app/redact.h"
#include "core/utf8.h"

#include "core/files.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "settings/api_feeds.h"
#include "settings/secrets.h"

#include <boost/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace vorlan {

namespace json = boost::json;

// Row order is part of the format: settings_fields appends these rows after telegramDestinations
// and alertCategories, so in the array form twelveDataApiKey is element 2 and bscRpcWsUrl element
// 8.
const SettingsTextField kSettingsTextFields[7] = {
    {"twelveDataApiKey", &Settings::twelve_data_api_key, "TWELVE_DATA_API_KEY", true},
    {"metalsApiKey", &Settings::metals_api_key, "METALS_API_KEY", true},
    {"eiaApiKey", &Settings::eia_api_key, "EIA_API_KEY", true},
    {"etherscanApiKey", &Settings::etherscan_api_key, "ETHERSCAN_API_KEY", true},
    {"congressApiKey", &Settings::congress_api_key, "CONGRESS_API_KEY", true},
    {"ethRpcWsUrl", &Settings::eth_rpc_ws_url, "ETH_RPC_WS_URL", false},
    {"bscRpcWsUrl", &Settings::bsc_rpc_ws_url, "BSC_RPC_WS_URL", false},
};

// Row order fixes the positions in the array form here too: [true, false] turns off fundingFlip
// and leaves the other nine switches on.
const AlertSwitch kAlertSwitches[10] = {
    {"patternSignals", &AlertCategories::pattern_signals}, {"fundingFlip", &AlertCategories::funding_flip},
    {"ethFlow", &AlertCategories::eth_flow},               {"priceAlerts", &AlertCategories::price_alerts},
    {"botAlerts", &AlertCategories::bot_alerts},           {"rsiAlerts", &AlertCategories::rsi_alerts},
    {"liquidations", &AlertCategories::liquidations},      {"volumeSpikes", &AlertCategories::volume_spikes},
    {"newsKeywords", &AlertCategories::news_keywords},     {"legislation", &AlertCategories::legislation},
};

namespace {

constexpr std::string_view kSettingsFile = "settings.json";
constexpr size_t kMaxSettingsFile = 16 * 1024 * 1024;

// ---- reading: one field table per record drives both the reader and the writer ----

using Read = std::expected<void, std::string>;

// Hides the member's type behind two functions, so one vector can hold texts, booleans and nested
// records. read changes the record only through its second argument and reports a wrong type as
// text.
template <class T>
struct FieldDef {
  std::string_view key;
  bool required;
  std::function<Read(const json::value&, T&)> read;
  std::function<json::value(const T&)> write;
};

// What the value was, in the words of the JSON reader's type errors.
std::unexpected<std::string> invalid_type(const json::value& v, std::string_view expected) {
  return std::unexpected(invalid_type_error(v, expected));
}

Read read_text(const json::value& v, std::string& out) {
  const auto* s = v.if_string();
  if (!s) return invalid_type(v, "a string");
  out.assign(s->data(), s->size());
  return {};
}

Read read_bool(const json::value& v, bool& out) {
  const auto* b = v.if_bool();
  if (!b) return invalid_type(v, "a boolean");
  out = *b;
  return {};
}

template <class T>
FieldDef<T> text_field(std::string_view key, std::string T::*m, bool required) {
  return {key, required, [m](const json::value& v, T& t) { return read_text(v, t.*m); },
          [m](const T& t) { return json::value(json::string_view(t.*m)); }};
}

// Switches are never required: a missing one keeps the default that T{} gave it, so a destination
// without "enabled" is enabled.
template <class T>
FieldDef<T> bool_field(std::string_view key, bool T::*m) {
  return {key, false, [m](const json::value& v, T& t) { return read_bool(v, t.*m); },
          [m](const T& t) { return json::value(t.*m); }};
}

// A record from an object (members matched by exact key, others skipped) or from the
// array of its values in declaration order (missing trailing values take defaults).
template <class T>
std::expected<T, std::string> read_record(const json::value& v, std::string_view name,
                                          const std::vector<FieldDef<T>>& fields) {
  T out{};
  if (const auto* obj = v.if_object()) {
    // Marks the fields met so far, for both the duplicate check in the loop and the required check
    // after it.
    std::vector<bool> seen(fields.size());
    for (const auto& member : *obj) {
      auto it = std::ranges::find(fields, std::string_view(member.key()), &FieldDef<T>::key);
      if (it == fields.end()) continue;
      const auto i = static_cast<size_t>(it - fields.begin());
      if (seen[i]) return std::unexpected("duplicate field `" + std::string(it->key) + "`");
      seen[i] = true;
      if (auto r = it->read(member.value(), out); !r) return std::unexpected(std::move(r.error()));
    }
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
    return out;
  }
  if (const auto* arr = v.if_array()) {
    // Reads the elements that have a field before judging the length, so a wrong type among them
    // is reported first. For a destination with its five fields, four elements are enough and
    // enabled keeps its default; two give "invalid length 2, expected struct TelegramDestination
    // with 5 elements"; six are refused as too many.
    const size_t n = std::min(arr->size(), fields.size());
    for (size_t i = 0; i < n; ++i)
      if (auto r = fields[i].read((*arr)[i], out); !r) return std::unexpected(std::move(r.error()));
    if (arr->size() > fields.size())
      return std::unexpected("invalid length " + std::to_string(arr->size()) + ", expected fewer elements in array");
    for (size_t i = n; i < fields.size(); ++i)
      if (fields[i].required)
        return std::unexpected("invalid length " + std::to_string(n) + ", expected " + std::string(name) + " with " +
                               std::to_string(fields.size()) + " elements");
    return out;
  }
  return invalid_type(v, name);
}

template <class T>
json::object write_record(const T& t, const std::vector<FieldDef<T>>& fields) {
  // A Boost.JSON object keeps insertion order, so the members come out in table order.
  json::object o;
  o.reserve(fields.size());
  for (const auto& f : fields) o.emplace(f.key, f.write(t));
  return o;
}

const std::vector<FieldDef<TelegramDestination>>& destination_fields() {
  // Built on the first call and shared from then on; callers get a reference that stays valid
  // while the program runs.
  static const std::vector<FieldDef<TelegramDestination>> fields = {
      text_field("id", &TelegramDestination::id, true),
      text_field("label", &TelegramDestination::label, true),
      text_field("botToken", &TelegramDestination::bot_token, true),
      text_field("chatId", &TelegramDestination::chat_id, true),
      bool_field("enabled", &TelegramDestination::enabled),
  };
  return fields;
}

const std::vector<FieldDef<AlertCategories>>& category_fields() {
  static const auto fields = [] {
    std::vector<FieldDef<AlertCategories>> f;
    for (const auto& s : kAlertSwitches) f.push_back(bool_field(s.key, s.member));
    return f;
  }();
  return fields;
}

const std::vector<FieldDef<Settings>>& settings_fields() {
  static const auto fields = [] {
    std::vector<FieldDef<Settings>> f;
    f.push_back({"telegramDestinations", false,
                 [](const json::value& v, Settings& s) -> Read {
                   const auto* arr = v.if_array();
                   if (!arr) return invalid_type(v, "a sequence");
                   // Collected aside, and one bad destination refuses the whole settings record.
                   // An empty array is valid; null is not, as it is no sequence.
                   std::vector<TelegramDestination> list;
                   list.reserve(arr->size());
                   for (const auto& item : *arr) {
                     auto d = read_record(item, "struct TelegramDestination", destination_fields());
                     if (!d) return std::unexpected(std::move(d.error()));
                     list.push_back(std::move(*d));
                   }
                   s.telegram_destinations = std::move(list);
                   return {};
                 },
                 [](const Settings& s) {
                   json::array a;
                   for (const auto& d : s.telegram_destinations) a.push_back(write_record(d, destination_fields()));
                   return json::value(std::move(a));
                 }});
    f.push_back({"alertCategories", false,
                 [](const json::value& v, Settings& s) -> Read {
                   auto c = read_record(v, "struct AlertCategories", category_fields());
                   if (!c) return std::unexpected(std::move(c.error()));
                   s.alert_categories = *c;
                   return {};
                 },
                 [](const Settings& s) { return json::value(write_record(s.alert_categories, category_fields())); }});
    // None of the nine fields is required, so both {} and [] read as a default Settings.
    for (const auto& t : kSettingsTextFields) f.push_back(text_field(t.key, t.member, false));
    return f;
  }();
  return fields;
}

// The one place that says which members are encrypted: the table rows marked secret, then each bot
// token. f gets a reference and may replace the text in place. Nothing can stop the walk, so a
// callback that fails has to remember that itself.
template <class F>
void for_each_secret(Settings& s, F&& f) {
  for (const auto& t : kSettingsTextFields)
    if (t.secret) f(s.*t.member);
  for (auto& d : s.telegram_destinations) f(d.bot_token);
}

}  // namespace

// ---- SettingsState ----

SettingsState::SettingsState() : SettingsState(secrets::default_key_file()) {}

SettingsState::SettingsState(std::filesystem::path key_file) : secrets_key_file(std::move(key_file)) {}

Settings SettingsState::snapshot() {
  std::lock_guard lk(mu_);
  return current_;
}

void SettingsState::replace(Settings next) {
  std::lock_guard lk(mu_);
  current_ = std::move(next);
}

// ---- JSON forms ----

std::expected<Settings, std::string> read_settings(const json::value& v) {
  return read_record(v, "struct Settings", settings_fields());
}

std::expected<Settings, std::string> read_settings_text(std::string_view text) {
  auto doc = core::parse_json_strict(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_settings(*doc);
}

json::object settings_to_json(const Settings& s) { return write_record(s, settings_fields()); }

std::string settings_pretty(const Settings& s) {
  return core::json_write(settings_to_json(s), core::JsonStyle{.indent = true});
}

// ---- protected secrets ----

std::expected<Settings, std::string> protect_settings_secrets(Settings s, const std::filesystem::path& key_file) {
  // Fetched at the first non-empty secret, so settings without secrets never create a key file.
  // After an error the remaining calls return at once, and the half-encrypted copy is dropped.
  std::optional<secrets::SecretKey> key;
  std::string error;
  for_each_secret(s, [&](std::string& value) {
    if (value.empty() || !error.empty()) return;
    if (!key) {
      auto k = secrets::load_or_create_key(key_file);
      if (!k) {
        error = "cannot protect the stored secrets: " + k.error();
        return;
      }
      key = *k;
    }
    // No is_protected test here: the input counts as plain text, so a text that happens to start
    // with the prefix is encrypted too and comes back unchanged from one unprotect.
    auto sealed = secrets::protect(value, *key);
    if (!sealed) {
      error = "cannot protect the stored secrets: " + sealed.error();
      return;
    }
    value = std::move(*sealed);
  });
  if (!error.empty()) return std::unexpected(std::move(error));
  return s;
}

Settings reveal_settings_secrets(Settings s, const std::filesystem::path& key_file) {
  std::optional<std::expected<secrets::SecretKey, std::string>> key;  // loaded on the first protected value
  for_each_secret(s, [&](std::string& value) {
    if (!secrets::is_protected(value)) return;
    // Tried once, and a failure is remembered in key for the values that follow. load_key and not
    // load_or_create_key, because a newly made key could not decrypt what is already stored.
    if (!key) key = secrets::load_key(key_file);
    auto plain = *key ? secrets::unprotect(value, **key) : std::unexpected(std::string());
    // Never hand ciphertext on as if it were a key.
    value = plain ? std::move(*plain) : std::string();
  });
  return s;
}

// ---- settings.json ----

std::filesystem::path settings_path(App& app) { return app.data_dir() / kSettingsFile; }

Settings load_settings(App& app, SettingsState& state) {
  auto text = core::read_file(settings_path(app), kMaxSettingsFile);
  if (!text) return state.snapshot();
  auto read = read_settings_text(*text);
  if (!read) return state.snapshot();
  // Must come before replace: the state holds plain texts, and apply_settings would encrypt a
  // protected value a second time.
  auto plain = reveal_settings_secrets(std::move(*read), state.secrets_key_file);
  state.replace(plain);
  return plain;
}

// ---- start-up fallbacks ----

std::string resolve_api_key(std::string_view stored, std::string_view env_var, const EnvLookup& env) {
  // A stored " k " is returned with its spaces, while a blank one falls through to the
  // environment. An empty variable name or an empty lookup ends the search with an empty text.
  if (!is_blank(stored)) return std::string(stored);
  if (env_var.empty() || !env) return {};
  return env(env_var).value_or(std::string());
}

EnvLookup process_env() {
  // The view need not end in a NUL, so it is copied into a string that lives until env_value has
  // returned.
  return [](std::string_view name) { return env_value(std::string(name).c_str()); };
}

// ---- commands ----

CommandResult get_settings(SettingsState& state) { return json::value(settings_to_json(state.snapshot())); }

std::expected<void, std::string> apply_settings(App& app, SettingsState& state, ApiFeedsState& feeds, Settings next) {
  // Works on a copy: only stored goes to disk in encrypted form, while next keeps the plain texts
  // that the feeds and the state need.
  auto stored = protect_settings_secrets(next, state.secrets_key_file);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (auto written = core::write_file_atomic(settings_path(app), settings_pretty(*stored), {.mode = 0600}); !written)
    return std::unexpected(std::move(written.error()));
  // Reached only after the write succeeded, so neither the feeds nor the state run ahead of the
  // file.
  restart_changed_feeds(feeds, next);
  state.replace(std::move(next));
  return {};
}

// The closure owns the new settings but holds app, state and feeds by reference, so those three
// must outlive the awaited save. It is mutable because next is moved out of it, which makes it
// good for one run.
boost::asio::awaitable<CommandResult> save_settings(App& app, SettingsState& state, ApiFeedsState& feeds,
                                                    Settings settings) {
  // Named: see the g++ 12 note on co_await temporaries.
  auto save = [&app, &state, &feeds, next = std::move(settings)]() mutable -> CommandResult {
    if (auto applied = apply_settings(app, state, feeds, std::move(next)); !applied)
      return std::unexpected(std::move(applied.error()));
    return json::value(nullptr);
  };
  co_return co_await app.runtime().file_writer().run(std::move(save));
}

std::string redact_settings_secrets(std::string text, const Settings& settings) {
  std::vector<std::string_view> secrets;
  // Takes the whole table and not for_each_secret, which would skip the two node addresses. The
  // views point into settings, so they stay valid while text is rewritten.
  for (const auto& f : kSettingsTextFields) secrets.push_back(settings.*f.member);
  for (const auto& d : settings.telegram_destinations) secrets.push_back(d.bot_token);
  // Longest first: a node address may hold a key, and the key's marker must not split it.
  std::ranges::sort(secrets, std::ranges::greater{}, &std::string_view::size);
  for (auto secret : secrets)
    if (!is_blank(secret)) text = redact_api_key(std::move(text), secret);
  return text;
}

}  // namespace vorlan
