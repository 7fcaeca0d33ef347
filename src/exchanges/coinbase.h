#pragma once
// Coinbase Exchange: the ticker channel of ten USD products (tickers only, no books).
#include "app/feed.h"
#include "app/start_args.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlan::exchanges {

inline constexpr ExchangeId kCoinbaseExchange = "coinbase";
inline constexpr std::string_view kCoinbaseUrl = "wss://ws-feed.exchange.coinbase.com";

// (symbol, product id), in subscription order.
inline constexpr PairRow kCoinbaseProducts[] = {
    {"BTC", "BTC-USD"},   {"ETH", "ETH-USD"}, {"SOL", "SOL-USD"}, {"ADA", "ADA-USD"},   {"DOGE", "DOGE-USD"},
    {"PEPE", "PEPE-USD"}, {"BNB", "BNB-USD"}, {"XRP", "XRP-USD"}, {"HYPE", "HYPE-USD"}, {"ZEC", "ZEC-USD"},
};
inline constexpr std::span<const PairRow> coinbase_products{kCoinbaseProducts};

struct CoinbaseTiming {
  std::chrono::milliseconds connect_timeout{12000};
  SupervisorTiming supervisor;
};

// {"channels":["ticker"],"product_ids":[...],"type":"subscribe"}
std::string coinbase_subscription();

// A "ticker" message of a known product with a readable price; none for anything else.
std::optional<FeedMessage> parse_coinbase_frame(std::string_view text);

// One connection; never ends cleanly.
boost::asio::awaitable<std::expected<void, std::string>> coinbase_session(FeedSender& feed, std::string url,
                                                                          CoinbaseTiming timing = {});

core::Task run_coinbase_feed(std::chrono::nanoseconds start_delay, FeedSender feed, std::string url,
                             CoinbaseTiming timing = {});

core::Task start_coinbase(StartArgs args);

}  // namespace vorlan::exchanges
