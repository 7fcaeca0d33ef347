#pragma once
// What travels from every market-data source to the aggregator, and the pieces
// all feed connections share: level readers and the reconnect supervisor.
#include "core/channel.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorlan {

// Exchange and market names are static texts: a message refers to them, never copies.
using ExchangeId = std::string_view;
using MarketKind = std::string_view;
inline constexpr MarketKind kSpot = "spot";
inline constexpr MarketKind kPerp = "perp";

struct PriceLevel {
  double price = 0;
  double size = 0;
  bool operator==(const PriceLevel&) const = default;
};

struct FeedMessage {
  struct Ticker {
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> change_pct_24h;
    std::optional<double> volume_24h;
    std::string symbol;
    ExchangeId exchange;
    double price = 0;
  };
  struct Book {
    std::string symbol;
    std::vector<PriceLevel> bids;  // best first: price descending
    std::vector<PriceLevel> asks;  // best first: price ascending
    ExchangeId exchange;
    MarketKind market = kSpot;
  };
  struct Trade {
    std::string symbol;
    ExchangeId exchange;
    double size = 0;
    bool is_buy = false;
  };
  struct Connected {
    ExchangeId exchange;
  };
  struct Disconnected {
    std::string error;
    ExchangeId exchange;
  };

  std::variant<Ticker, Book, Trade, Connected, Disconnected> body;

  static FeedMessage connected(ExchangeId ex) { return {Connected{ex}}; }
  static FeedMessage disconnected(ExchangeId ex, std::string error) { return {Disconnected{std::move(error), ex}}; }
};

using FeedChannel = core::UnboundedChannel<FeedMessage>;
using FeedSender = FeedChannel::Sender;
using FeedReceiver = FeedChannel::Receiver;

// A venue's list of [price, size] pairs; items are numbers or whole-number texts.
// Malformed pairs are skipped; order is kept; nothing is sorted or filtered.
std::vector<PriceLevel> parse_price_levels(const boost::json::value& levels);
// The same rule over the first 50 entries only (a skipped entry still counts).
std::vector<PriceLevel> parse_bitstamp_levels(const boost::json::value& levels);

struct PairRow {
  std::string_view symbol;
  std::string_view pair;
};
inline constexpr PairRow kBitstampPairs[] = {
    {"BTC", "btcusd"},   {"ETH", "ethusd"}, {"SOL", "solusd"}, {"ADA", "adausd"},   {"DOGE", "dogeusd"},
    {"PEPE", "pepeusd"}, {"XRP", "xrpusd"}, {"TRX", "trxusd"}, {"HYPE", "hypeusd"}, {"ZEC", "zecusd"},
};
inline constexpr std::span<const PairRow> bitstamp_pairs{kBitstampPairs};

// The symbol of the first row whose pair equals `pair`, ASCII case ignored.
std::optional<std::string_view> pair_symbol(std::span<const PairRow> table, std::string_view pair);
std::optional<std::string_view> bitstamp_pair_symbol(std::string_view pair);

// ---- reconnect supervisor ----

struct SupervisorTiming {
  std::chrono::nanoseconds initial_backoff = std::chrono::seconds(1);
  std::chrono::nanoseconds max_backoff = std::chrono::seconds(30);
  // A connection that lasted at least this long resets the back-off.
  std::chrono::nanoseconds reset_after = std::chrono::seconds(60);
  // Seams for tests: the pause and the monotonic clock.
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// One connection from its opening to its end: success for a clean end, else the
// error text to show as the reason of the disconnection.
using FeedConnection = std::function<boost::asio::awaitable<std::expected<void, std::string>>(FeedSender&)>;

// Waits the start delay (none when zero), then runs one connection after another
// for ever, reporting each failed one as Disconnected and spacing them with a
// doubling back-off that starts again after a long-lived connection.
boost::asio::awaitable<void> run_feed_supervisor(std::chrono::nanoseconds start_delay, ExchangeId exchange,
                                                 FeedConnection connection, FeedSender feed,
                                                 SupervisorTiming timing = {});

}  // namespace vorlan
