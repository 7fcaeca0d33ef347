#pragma once
// Bitstamp: live trades and order-book snapshots of ten USD pairs; the price is the best bid.
#include "app/feed.h"
#include "app/start_args.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::exchanges {

inline constexpr ExchangeId kBitstampExchange = "bitstamp";
inline constexpr std::string_view kBitstampUrl = "wss://ws.bitstamp.net";

struct BitstampTiming {
  std::chrono::milliseconds connect_timeout{12000};
  SupervisorTiming supervisor;
};

// The twenty subscriptions: live_trades_<pair> then order_book_<pair>, pair by pair in
// table order, each {"data":{"channel":...},"event":"bts:subscribe"}.
std::vector<std::string> bitstamp_subscriptions();

// A book snapshot gives a ticker (price = best bid) then the book; a trade gives a trade.
std::vector<FeedMessage> parse_bitstamp_frame(std::string_view text);

// One connection; never ends cleanly.
boost::asio::awaitable<std::expected<void, std::string>> bitstamp_session(FeedSender& feed, std::string url,
                                                                          BitstampTiming timing = {});

core::Task run_bitstamp_feed(std::chrono::nanoseconds start_delay, FeedSender feed, std::string url,
                             BitstampTiming timing = {});

core::Task start_bitstamp(StartArgs args);

}  // namespace vorlan::exchanges
