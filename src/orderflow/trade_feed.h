#pragma once
// The reconnecting loop every order-flow trade feed runs: one WebSocket connection at a time
// that subscribes, keeps itself alive, reads with a silence limit and hands each frame's trades
// to the engine as one batch; every end of a connection becomes the venue's status, followed
// by a doubling back-off. Nothing is logged: the venue status is the only report.
#include "orderflow/state.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::orderflow {

using namespace std::chrono_literals;

struct TradeFeedTiming {
  std::chrono::nanoseconds connect_timeout = 12s;
  // Each wait for the next frame; a keep-alive sent or a frame read starts it afresh.
  std::chrono::nanoseconds silence_limit = 60s;
  std::chrono::nanoseconds initial_backoff = 2s;
  std::chrono::nanoseconds max_backoff = 300s;
  // An attempt that lasted longer than this (connecting included) resets the back-off.
  std::chrono::nanoseconds reset_after = 120s;
  // When set, replaces the feed's own keep-alive period (tests, the soak).
  std::optional<std::chrono::nanoseconds> keep_alive;
  // Seams for tests: the back-off pause and the monotonic clock.
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Where a feed connects and how it is timed; an empty url: the feed's endpoint.
struct TradeFeedOptions {
  std::string url;
  TradeFeedTiming timing;
};

struct KeepAlive {
  std::chrono::nanoseconds period;
  std::string text;  // sent as a text message, not a ping frame
};

// The text of one text frame to the trades it carries; empty for anything else.
using TradeParser = std::function<std::vector<OrderFlowTrade>(std::string_view text)>;

struct TradeFeedParams {
  std::string url;
  std::vector<std::string> subscriptions;  // sent in order right after connecting
  std::optional<KeepAlive> keep_alive;
  uint8_t venue = 0;
  TradeParser parser;
};

// Success only when the trade channel was found closed; otherwise the end's text:
// "connection timed out", "no data for 60s", "stream closed" or the client's text.
using TradeSessionResult = std::expected<void, std::string>;

inline constexpr std::string_view kNoData = "no data for 60s";

// One connection from opening to its end. The connected status goes out once every
// subscription was sent; the disconnected one is the loop's.
boost::asio::awaitable<TradeSessionResult> trade_feed_session(TradeFeedParams params, OrderFlowSender& tx,
                                                              TradeFeedTiming timing = {});

// Runs one connection attempt; a feed may wrap the session with work of its own.
using TradeSessionStarter = std::function<boost::asio::awaitable<TradeSessionResult>(OrderFlowSender& tx)>;

// The wait after an attempt that ran for `lasted`, and the back-off that follows it.
struct Backoff {
  std::chrono::nanoseconds wait;
  std::chrono::nanoseconds next;
};
Backoff next_backoff(std::chrono::nanoseconds current, std::chrono::nanoseconds lasted, const TradeFeedTiming& timing);

// Attempts until the trade channel is closed: each failed one is reported as the venue not
// connected with its text, then waited out.
boost::asio::awaitable<void> run_trade_feed(uint8_t venue, OrderFlowSender tx, TradeSessionStarter start,
                                            TradeFeedTiming timing = {});

// The same over trade_feed_session with fixed parameters, each attempt with fresh copies.
boost::asio::awaitable<void> run_trade_feed(OrderFlowSender tx, uint8_t venue, std::string url,
                                            std::vector<std::string> subscriptions,
                                            std::optional<KeepAlive> keep_alive, TradeParser parser,
                                            TradeFeedTiming timing = {});

}  // namespace vorlan::orderflow
