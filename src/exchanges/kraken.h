#pragma once
// Kraken public stream (v2): spot tickers and books of the tracked coins against USD.
// The book channel sends a snapshot then changes, so each connection keeps its books.
#include "app/feed.h"
#include "exchanges/local_book.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlan {
struct StartArgs;
}

namespace vorlan::exchanges::kraken {

inline constexpr ExchangeId kExchange = "kraken";
inline constexpr std::string_view kWsUrl = "wss://ws.kraken.com/v2";
inline constexpr int kBookDepth = 25;

inline constexpr PairRow kPairs[] = {
    {"BTC", "BTC/USD"},   {"ETH", "ETH/USD"},   {"SOL", "SOL/USD"}, {"ADA", "ADA/USD"},
    {"DOGE", "DOGE/USD"}, {"PEPE", "PEPE/USD"}, {"BNB", "BNB/USD"}, {"XRP", "XRP/USD"},
    {"TRX", "TRX/USD"},   {"HYPE", "HYPE/USD"}, {"ZEC", "ZEC/USD"},
};
inline constexpr std::span<const PairRow> kraken_pairs{kPairs};

std::optional<std::string_view> kraken_pair_symbol(std::string_view pair);

using KrakenBook = LocalBook;
// The books of one connection, by coin symbol.
using KrakenBooks = std::unordered_map<std::string, KrakenBook>;

// Applies [{"price", "qty"}, ...]: a qty that is a number above 0 sets the level, anything
// else removes it; entries without a readable price are skipped.
void apply_kraken_levels(const boost::json::value& levels, LevelMap& side);

std::string ticker_subscription_text();
std::string book_subscription_text();

// One text frame: a ticker, the books it changed (in entry order), or nothing.
std::vector<FeedMessage> parse_frame(std::string_view text, KrakenBooks& books);

struct Timing {
  std::chrono::milliseconds connect_timeout{12000};
};

// One connection; always ends with an error text.
boost::asio::awaitable<std::expected<void, std::string>> kraken_session(FeedSender& feed, std::string url,
                                                                        Timing timing = {});

// The "kraken" task: the reconnect supervisor around kraken_session.
boost::asio::awaitable<void> start_kraken(StartArgs args);

}  // namespace vorlan::exchanges::kraken
