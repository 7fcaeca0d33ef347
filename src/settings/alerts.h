#pragma once
// Price alerts: the user's one-shot requests to be told when a coin's composite price
// reaches a level, kept in price_alerts.json, and the rule that fires them.
#include "app/app.h"
#include "app/command_args.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan {

// The page and the file name the two directions alike, so both read into one type.
using AlertDirection = Direction;

struct PriceAlert {
  std::string id;      // random v4 UUID, the page's handle for removal
  std::string symbol;  // as the page sent it, never normalised
  double target_price = 0;
  AlertDirection direction = AlertDirection::above;
  int64_t created_at = 0;  // Unix milliseconds
  bool operator==(const PriceAlert&) const = default;
};

// The active alerts in insertion order. Every change rewrites price_alerts.json while
// the lock is held, so the file always equals the list as it was written.
struct AlertsState {
  std::mutex mu;
  std::vector<PriceAlert> alerts;
};

std::string_view direction_text(AlertDirection d);
// Exactly "above" or "below"; otherwise "unknown variant `x`, expected `above` or `below`".
std::expected<AlertDirection, std::string> parse_alert_direction(std::string_view text);
// The `direction` argument: the text, or an object whose only key is the text with a null value.
std::expected<AlertDirection, std::string> read_alert_direction(const boost::json::value& v);

boost::json::object alert_to_json(const PriceAlert& a);
// The answer of the three commands: the whole list in order.
boost::json::value alerts_to_json(const std::vector<PriceAlert>& alerts);
// An array of records, each an object with all five keys (others ignored) or the array
// of the five values; one faulty record refuses the whole list.
std::expected<std::vector<PriceAlert>, std::string> read_price_alerts(std::string_view text);

std::filesystem::path price_alerts_path(App& app);
// Hands the file's whole new text (indented) to the app's file writer and returns at once.
// A failure is dropped: the list in memory stands.
void save_price_alerts(App& app, const std::vector<PriceAlert>& alerts);
// At start: the file's list, or an empty one when it is missing or faulty (the file is left alone).
void load_price_alerts(App& app, AlertsState& state);

// The trigger rule for one alert against one composite price: true keeps the alert; a
// firing alert (same symbol, byte for byte; price at or past the target, NaN never) is
// copied to `fired` and answers false.
bool check_price_alert(std::string_view symbol, double price, std::vector<PriceAlert>& fired, const PriceAlert& alert);

// The aggregator's pass for one composite price: removes every alert of `symbol` that
// fires, saves the rest when any fired (under the lock) and returns the fired ones in
// list order.
std::vector<PriceAlert> fire_price_alerts(App& app, AlertsState& state, std::string_view symbol, double price);

// Appends a new alert (fresh id, now as createdAt), saves, returns the whole list.
std::vector<PriceAlert> create_price_alert(App& app, AlertsState& state, std::string symbol, double target_price,
                                           AlertDirection direction);

// `add_alert`: arguments `symbol`, `targetPrice`, `direction`. The list after the append;
// an infinite target (an overflowing JSON number) is refused, as the file could not keep it.
CommandResult add_alert(App& app, AlertsState& state, std::string symbol, double target_price,
                        AlertDirection direction);
// `list_alerts`: no arguments.
CommandResult list_alerts(AlertsState& state);
// `remove_alert`: argument `id`. Drops every alert with that id, saves, answers the rest.
CommandResult remove_alert(App& app, AlertsState& state, std::string id);

}  // namespace vorlan
