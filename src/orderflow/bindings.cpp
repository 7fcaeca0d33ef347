/*
 * Turns order-flow commands into results for the command table. The history and status commands
 * find the shared OrderFlowState through the App and answer at once, while the taker history is a
 * coroutine that leaves the App alone and awaits its own query. A failed lookup, argument or query
 * comes back as the unexpected side of CommandResult.
 */
#include "orderflow/bindings.h"

#include "orderflow/history.h"
#include "orderflow/taker_history.h"

namespace vorlan::orderflow {

namespace json = boost::json;

json::value orderflow_status(OrderFlowState& state) {
  std::array<OrderFlowVenue, kVenueCount> venues;
  {
    // The inner block ends the lock before any JSON is built, so allocating and filling the arrays
    // does not hold up other users of the book.
    std::lock_guard lk(state.mu);
    venues = state.book.venues;
  }
  json::array symbols, ticks;
  for (auto s : ORDERFLOW_SYMBOLS) symbols.emplace_back(s);
  for (double t : ORDERFLOW_TICKS) ticks.emplace_back(t);
  json::object out;
  out.emplace("symbols", std::move(symbols));
  out.emplace("ticks", std::move(ticks));
  out.emplace("venues", venue_list_json(venues));
  return out;
}

}  // namespace vorlan::orderflow

namespace vorlan::bindings {

namespace json = boost::json;

CommandResult orderflow_history(App& app, const json::object& args) {
  CommandArgs in{"orderflow_history", args};
  auto parts = take_all(command_state<OrderFlowState>(app, "state", in.command), arg_text(in, "symbol"),
                        arg_opt_count(in, "minutes"), arg_opt_number(in, "row"));
  if (!parts) return std::unexpected(std::move(parts.error()));
  // These names refer into parts, which must stay alive until the query has returned.
  auto& [state, symbol, minutes, row] = *parts;
  auto bars = orderflow::query_orderflow_history(*state, symbol, minutes, row);
  if (!bars) return std::unexpected(std::move(bars.error()));
  json::array out;
  out.reserve(bars->size());
  for (const auto& bar : *bars) out.push_back(orderflow::fpbar_json(bar));
  return out;
}

CommandResult orderflow_status(App& app, const json::object&) {
  auto state = command_state<OrderFlowState>(app, "state", "orderflow_status");
  if (!state) return std::unexpected(std::move(state.error()));
  return orderflow::orderflow_status(**state);
}

// The coroutine keeps a by-value parameter in its own frame, so args stays usable however late the
// body runs.
boost::asio::awaitable<CommandResult> orderflow_taker_history(App&, json::object args) {
  CommandArgs in{"orderflow_taker_history", args};
  auto parts = take_all(arg_text(in, "symbol"), arg_text(in, "period"));
  if (!parts) co_return std::unexpected(std::move(parts.error()));
  auto& [symbol, period] = *parts;
  orderflow::TakerHistoryOptions opts;  // named: a defaulted aggregate inside co_await trips g++ 12
  co_return co_await orderflow::orderflow_taker_history(std::move(symbol), std::move(period), std::move(opts));
}

}  // namespace vorlan::bindings
