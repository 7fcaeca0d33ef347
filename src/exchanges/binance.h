#pragma once
// Binance-style combined market streams: the URL alone selects each pair's 24-hour
// ticker and 20-level book; nothing is ever subscribed. Binance US runs the same code
// with its own host and pairs (exchanges/binance_us.h).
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

// What tells the two venues apart.
struct BinanceVenue {
  ExchangeId exchange;
  std::span<const PairRow> pairs;  // stream order of the URL
  std::string_view endpoint_key;   // for core::endpoint
  std::string_view base_url;       // scheme, host and port; the path is ours
};

inline constexpr PairRow kBinancePairs[] = {
    {"BTC", "btcusdt"},   {"ETH", "ethusdt"}, {"SOL", "solusdt"}, {"ADA", "adausdt"}, {"DOGE", "dogeusdt"},
    {"PEPE", "pepeusdt"}, {"BNB", "bnbusdt"}, {"XRP", "xrpusdt"}, {"TRX", "trxusdt"}, {"ZEC", "zecusdt"},
};
inline constexpr std::span<const PairRow> binance_pairs{kBinancePairs};

inline constexpr BinanceVenue kBinance{"binance", binance_pairs, "binance", "wss://stream.binance.com:9443"};

struct BinanceTiming {
  std::chrono::milliseconds connect_timeout{12000};
  SupervisorTiming supervisor;
};

// base_url + "/stream?streams=" + "<pair>@ticker/<pair>@depth20@100ms/..." in table order.
std::string binance_stream_url(std::string_view base_url, std::span<const PairRow> pairs);

// One combined-stream frame: a ticker, a book (sides sorted best first), or none.
std::optional<FeedMessage> parse_binance_frame(std::string_view text, BinanceVenue venue);

// One connection to `base_url` (the venue's base_url unless a test gives a fake's); never ends cleanly.
boost::asio::awaitable<std::expected<void, std::string>> binance_venue_session(FeedSender& feed,
                                                                               BinanceVenue venue,
                                                                               std::string base_url,
                                                                               BinanceTiming timing = {});
boost::asio::awaitable<std::expected<void, std::string>> binance_session(FeedSender& feed, std::string base_url,
                                                                         BinanceTiming timing = {});

// The venue's task: start delay, then connections under the reconnect supervisor, for ever.
core::Task run_binance_venue(BinanceVenue venue, std::chrono::nanoseconds start_delay, FeedSender feed,
                             std::string base_url, BinanceTiming timing = {});

core::Task start_binance(StartArgs args);

}  // namespace vorlan::exchanges
