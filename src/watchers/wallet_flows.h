#pragma once
// The shape both exchange-wallet flow pollers share: one request for the balances of five
// exchange addresses, their sum compared with the previous poll's, the change classified as
// "inflow", "outflow" or "flat", a notification when the direction turns, and the flow event.
#include "app/app.h"
#include "watchers/onchain.h"
#include "watchers/poller.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vorlan::watchers {

inline constexpr std::string_view kInflow = "inflow";
inline constexpr std::string_view kOutflow = "outflow";
inline constexpr std::string_view kFlat = "flat";
inline constexpr uint64_t kWalletsTracked = 5;

// What one poller keeps between successful polls.
struct WalletFlowState {
  bool has_previous = false;
  double previous_total = 0;
  std::string_view last_direction = kFlat;
};

struct FlowReading {
  double delta = 0;
  std::string_view direction = kFlat;
  bool notify = false;  // the direction turned to "inflow" or "outflow" from another word
};

// The direction rule: the first poll is flat with change 0; afterwards a change of at least
// `threshold` either way (equal counts) is a flow. Every poll becomes the new reference.
FlowReading apply_flow_reading(WalletFlowState& state, double total, double threshold);

// What differs between the ETH and the BTC poller.
struct FlowChain {
  std::string_view source;  // prefix of the standard-error lines
  std::string_view coin;    // "ETH" / "BTC"
  std::string_view event;
  std::string_view total_key;
  std::string_view delta_key;
  std::string_view category;
  double threshold;
  int change_decimals;  // places of the change in the notification
};

// "ETH exchange flow turned outflow (-1235 ETH this poll) — ETH moving off exchanges — possible accumulation"
std::string flow_notification(const FlowChain& chain, std::string_view direction, double delta);
boost::json::object flow_payload(const FlowChain& chain, const FlowReading& reading, double total, int64_t now_ms);

// The answer to the total in coin units, or the poll's error text.
using BalanceReader = std::function<std::expected<double, std::string>(const boost::json::value& answer)>;

// After the start delay: build the client, then poll `url` for ever. Every error text is passed
// through redact_api_key with `key` (empty for a keyless service) before it is printed.
boost::asio::awaitable<void> run_flow_poller(App& app, std::chrono::nanoseconds start_delay, const FlowChain& chain,
                                             std::string url, std::string key, BalanceReader read,
                                             PollerOptions opts);

}  // namespace vorlan::watchers
