#pragma once
// OKX liquidation orders of the tracked coins' USDT swaps: a stream of the public channel and a
// REST poller, both as `liquidation` events; orders of the stream also as a "liquidation"
// `signal` and notification.
#include "app/app.h"
#include "app/feed.h"
#include "watchers/poller.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::watchers {

struct LiquidationOrder {
  std::string id;  // "liq-{instId as received}-{ts}-{position in details}"
  std::string_view symbol;
  std::string side;  // posSide as received
  double price = 0;
  double size = 0;
  int64_t ts = 0;
  bool operator==(const LiquidationOrder&) const = default;
};

// {"args":[{"channel":"liquidation-orders","instType":"SWAP"}],"op":"subscribe"}
std::string liquidation_subscription();

// The orders of a `data` array: records of a tracked coin's USDT swap (ASCII case ignored) with a
// `details` array; orders with a text `posSide`; unreadable numbers are 0.
std::vector<LiquidationOrder> read_liquidation_orders(std::span<const boost::json::value> data);
// The `data` array of a stream frame on the "liquidation-orders" channel; none for anything else.
std::optional<boost::json::array> liquidation_frame_data(std::string_view text);

// {exchange, id, price, side, size, symbol, ts}
std::string liquidation_payload_json(const LiquidationOrder& o);
// "{SYM} {side} position liquidated — size {size} @ ${price}", numbers in plain shortest form.
std::string liquidation_message(const LiquidationOrder& o);
// The shortest text that reads back as `d`, never with an exponent: 2, 150.5, 0.0001.
std::string plain_decimal(double d);

using NotifyFn = std::function<void(std::string_view category, std::string text)>;

// Each order as `liquidation`; with `notify` also its `signal` and its notification (through
// `notify_fn` when given, else send_notification).
void emit_liquidations(std::span<const boost::json::value> data, App& app, bool notify, const NotifyFn& notify_fn = {});

struct LiquidationStreamOptions {
  std::string url;  // empty: the endpoint "okx_ws"
  std::string ca_file;
  std::chrono::milliseconds connect_timeout{12000};
  std::chrono::milliseconds silence_limit{60000};
  std::chrono::milliseconds keep_alive{20000};
  SupervisorTiming reconnect;
  std::function<void(std::string_view source, std::string_view message)> log;  // standard error when unset
  NotifyFn notify;
  // Tests only: how many connections to run before returning; none: for ever.
  std::optional<size_t> sessions;
};

// One connection: subscribe, "ping" every keep_alive, frames to emit_liquidations; always ends
// with the text that ended it.
boost::asio::awaitable<std::expected<void, std::string>> liquidation_session(App& app,
                                                                             const LiquidationStreamOptions& opts);
boost::asio::awaitable<void> run_liquidation_stream(App& app, std::chrono::nanoseconds start_delay,
                                                    LiquidationStreamOptions opts = {});

boost::asio::awaitable<void> run_liquidation_poller(App& app, std::chrono::nanoseconds start_delay,
                                                    PollerOptions opts = {});

}  // namespace vorlan::watchers
