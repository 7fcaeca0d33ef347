/*
 * Turns price alerts between memory, strict JSON text and command answers, and removes an alert
 * once a price reaches its target. At start the file's text is parsed record by record, and the
 * result replaces the shared list in one step. Later changes follow one path: take `state.mu`,
 * edit the vector, hand the complete new text to the file writer, then answer from the same list.
 * Since that mutex is not recursive, a caller must not already hold it when calling the functions
 * that take an AlertsState.
 */
#include "settings/alerts.h"

#include "core/files.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/time.h"
#include "core/uuid.h"
#include "settings/settings.h"

#include <boost/json.hpp>

#include <array>
#include <cmath>
#include <limits>

namespace vorlan {

namespace json = boost::json;

namespace {

constexpr std::string_view kAlertsFile = "price_alerts.json";
constexpr std::string_view kNotFinite = "targetPrice must be a finite number";
constexpr size_t kMaxAlertsFile = 16 * 1024 * 1024;
// The order is shared: index i picks the key in read_alert, the case in read_alert_field and the
// entry in alert_to_json, and it is also the position in the array form. Moving a key means
// changing all of them together.
constexpr std::array<std::string_view, 5> kAlertKeys = {"id", "symbol", "targetPrice", "direction", "createdAt"};

using Read = std::expected<void, std::string>;

Read read_text(const json::value& v, std::string& out) {
  const auto* s = v.if_string();
  if (!s) return std::unexpected(invalid_type_error(v, "a string"));
  out.assign(s->data(), s->size());
  return {};
}

// Takes integers as well as doubles, so a target written as 70000 reads as 70000.0.
Read read_f64(const json::value& v, double& out) {
  if (!v.is_number()) return std::unexpected(invalid_type_error(v, "f64"));
  out = v.to_number<double>();
  return {};
}

// An integer can arrive as signed or unsigned, so both kinds are tried. 9223372036854775807 fits;
// an unsigned 9223372036854775808 is refused before the cast could change its value. A double is a
// type error even when whole, such as 5.0.
Read read_i64(const json::value& v, int64_t& out) {
  if (const auto* i = v.if_int64()) {
    out = *i;
    return {};
  }
  if (const auto* u = v.if_uint64()) {
    if (*u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::unexpected("invalid value: integer `" + std::to_string(*u) + "`, expected i64");
    out = static_cast<int64_t>(*u);
    return {};
  }
  return std::unexpected(invalid_type_error(v, "i64"));
}

Read read_direction(const json::value& v, AlertDirection& out) {
  auto d = read_alert_direction(v);
  if (!d) return std::unexpected(std::move(d.error()));
  out = *d;
  return {};
}

// The default case stands for index 4, createdAt. Both callers keep i below the number of keys, so
// no other index gets there.
Read read_alert_field(size_t i, const json::value& v, PriceAlert& a) {
  switch (i) {
    case 0: return read_text(v, a.id);
    case 1: return read_text(v, a.symbol);
    case 2: return read_f64(v, a.target_price);
    case 3: return read_direction(v, a.direction);
    default: return read_i64(v, a.created_at);
  }
}

// Fields are read in key order and the first fault ends the read, so an object lacking both `id`
// and `symbol` reports `id`. A partly filled record is never returned.
std::expected<PriceAlert, std::string> read_alert(const json::value& v) {
  PriceAlert a;
  if (const auto* obj = v.if_object()) {
    for (size_t i = 0; i < kAlertKeys.size(); ++i) {
      const auto* member = obj->if_contains(kAlertKeys[i]);
      if (!member) return std::unexpected("missing field `" + std::string(kAlertKeys[i]) + "`");
      if (auto r = read_alert_field(i, *member, a); !r) return std::unexpected(std::move(r.error()));
    }
    return a;
  }
  if (const auto* arr = v.if_array()) {
    // Elements are read before the length is judged, so a wrong type among the first five wins
    // over a wrong length: [1] reports the type of the id, while ["a", "b"] passes both reads and
    // then reports length 2. Extra elements are never read.
    for (size_t i = 0; i < arr->size() && i < kAlertKeys.size(); ++i)
      if (auto r = read_alert_field(i, (*arr)[i], a); !r) return std::unexpected(std::move(r.error()));
    if (arr->size() < kAlertKeys.size())
      return std::unexpected("invalid length " + std::to_string(arr->size()) +
                             ", expected struct PriceAlert with 5 elements");
    if (arr->size() > kAlertKeys.size())
      return std::unexpected("invalid length " + std::to_string(arr->size()) + ", expected fewer elements in array");
    return a;
  }
  return std::unexpected(invalid_type_error(v, "struct PriceAlert"));
}

// Takes no lock itself: the caller must hold `state.mu` for the duration of the copy.
std::vector<PriceAlert> copy_list(const AlertsState& state) { return state.alerts; }

}  // namespace

std::string_view direction_text(AlertDirection d) { return d == AlertDirection::above ? "above" : "below"; }

std::expected<AlertDirection, std::string> parse_alert_direction(std::string_view text) {
  if (text == "above") return AlertDirection::above;
  if (text == "below") return AlertDirection::below;
  return std::unexpected("unknown variant `" + std::string(text) + "`, expected `above` or `below`");
}

std::expected<AlertDirection, std::string> read_alert_direction(const json::value& v) {
  if (const auto* s = v.if_string()) return parse_alert_direction(*s);
  // {"above": null} reads as above. The key is checked before its value, so {"up": 1} reports the
  // unknown variant and {"above": 1} the value's type.
  if (const auto* obj = v.if_object()) {
    if (obj->size() != 1) return std::unexpected("invalid value: map, expected map with a single key");
    const auto& only = *obj->begin();
    auto d = parse_alert_direction(only.key());
    if (!d) return d;
    if (!only.value().is_null()) return std::unexpected(invalid_type_error(only.value(), "unit variant"));
    return d;
  }
  return std::unexpected(invalid_type_error(v, "string or map"));
}

json::object alert_to_json(const PriceAlert& a) {
  json::object o;
  o.reserve(kAlertKeys.size());
  o.emplace(kAlertKeys[0], a.id);
  o.emplace(kAlertKeys[1], a.symbol);
  o.emplace(kAlertKeys[2], a.target_price);
  o.emplace(kAlertKeys[3], direction_text(a.direction));
  o.emplace(kAlertKeys[4], a.created_at);
  return o;
}

json::value alerts_to_json(const std::vector<PriceAlert>& alerts) {
  json::array out;
  out.reserve(alerts.size());
  for (const auto& a : alerts) out.push_back(alert_to_json(a));
  return out;
}

std::expected<std::vector<PriceAlert>, std::string> read_price_alerts(std::string_view text) {
  auto doc = core::parse_json_strict(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const auto* arr = doc->if_array();
  if (!arr) return std::unexpected(invalid_type_error(*doc, "a sequence"));
  std::vector<PriceAlert> out;
  out.reserve(arr->size());
  for (const auto& item : *arr) {
    auto a = read_alert(item);
    if (!a) return std::unexpected(std::move(a.error()));
    out.push_back(std::move(*a));
  }
  return out;
}

std::filesystem::path price_alerts_path(App& app) { return app.data_dir() / kAlertsFile; }

// The JSON text is built here, before the writer gets it, so later edits to the list cannot alter
// what this call writes. Callers that share the list hold its lock across the call, which also
// hands the texts over in the order of the changes.
void save_price_alerts(App& app, const std::vector<PriceAlert>& alerts) {
  app.runtime().file_writer().write(price_alerts_path(app), core::json_write(alerts_to_json(alerts), {.indent = true}));
}

void load_price_alerts(App& app, AlertsState& state) {
  auto text = core::read_file(price_alerts_path(app), kMaxAlertsFile);
  if (!text) return;
  // Reading and parsing happen without the lock, into a separate list. Either failure returns
  // before `state.alerts` is touched, so a half-read list never shows.
  auto list = read_price_alerts(*text);
  if (!list) return;
  std::lock_guard lk(state.mu);
  state.alerts = std::move(*list);
}

bool check_price_alert(std::string_view symbol, double price, std::vector<PriceAlert>& fired, const PriceAlert& alert) {
  if (alert.symbol != symbol) return true;
  // The target itself counts in both directions: with a target of 100, `above` fires at 100 and
  // 101 but not at 99.9, and `below` fires at 100 and 99.9 but not at 101. A NaN price makes both
  // comparisons false, which keeps the alert.
  const bool fires = alert.direction == AlertDirection::above ? price >= alert.target_price
                                                               : price <= alert.target_price;
  if (!fires) return true;
  fired.push_back(alert);
  return false;
}

std::vector<PriceAlert> fire_price_alerts(App& app, AlertsState& state, std::string_view symbol, double price) {
  std::vector<PriceAlert> fired;
  std::lock_guard lk(state.mu);
  // The rule answers true for keep while erase_if wants true for remove, hence the negation.
  // erase_if tests each element exactly once, so the copy into `fired` made by the test happens
  // once per fired alert, before its slot is reused.
  std::erase_if(state.alerts, [&](const PriceAlert& a) { return !check_price_alert(symbol, price, fired, a); });
  // Prices that fire nothing cause no file write.
  if (!fired.empty()) save_price_alerts(app, state.alerts);
  return fired;
}

std::vector<PriceAlert> create_price_alert(App& app, AlertsState& state, std::string symbol, double target_price,
                                           AlertDirection direction) {
  // The record is complete before the lock is taken, so the lock covers just the append, the save
  // and the copy.
  PriceAlert alert{
      .id = core::uuid_v4(),
      .symbol = std::move(symbol),
      .target_price = target_price,
      .direction = direction,
      .created_at = core::unix_millis_now(),
  };
  std::lock_guard lk(state.mu);
  state.alerts.push_back(std::move(alert));
  save_price_alerts(app, state.alerts);
  // The result is copied before `lk` is released, so it shows the list exactly as this call saved
  // it.
  return copy_list(state);
}

CommandResult add_alert(App& app, AlertsState& state, std::string symbol, double target_price,
                        AlertDirection direction) {
  // JSON text can spell an overflowing number (1e999); an infinite target would be written
  // as null and spoil the whole file at the next start.
  if (!std::isfinite(target_price)) return std::unexpected(std::string(kNotFinite));
  // The lock is taken and released inside create_price_alert; the JSON is then built from its
  // private copy.
  return alerts_to_json(create_price_alert(app, state, std::move(symbol), target_price, direction));
}

CommandResult list_alerts(AlertsState& state) {
  std::lock_guard lk(state.mu);
  return alerts_to_json(state.alerts);
}

CommandResult remove_alert(App& app, AlertsState& state, std::string id) {
  std::lock_guard lk(state.mu);
  // An unknown id removes nothing and is no error: the file is still rewritten and the full list
  // returned.
  std::erase_if(state.alerts, [&](const PriceAlert& a) { return a.id == id; });
  save_price_alerts(app, state.alerts);
  return alerts_to_json(state.alerts);
}

}  // namespace vorlan
