#pragma once
// WEEX spot: tickers and 200-level books kept locally from a snapshot and its updates.
#include "app/feed.h"
#include "app/start_args.h"
#include "exchanges/local_book.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlan::exchanges {

inline constexpr ExchangeId kWeexExchange = "weex";
inline constexpr std::string_view kWeexUrl = "wss://ws-spot.weex.com/v3/ws/public";

inline constexpr PairRow kWeexSymbols[] = {
    {"BTC", "BTCUSDT"}, {"ETH", "ETHUSDT"}, {"SOL", "SOLUSDT"}, {"ADA", "ADAUSDT"},
    {"DOGE", "DOGEUSDT"}, {"PEPE", "PEPEUSDT"}, {"BNB", "BNBUSDT"}, {"XRP", "XRPUSDT"},
    {"TRX", "TRXUSDT"}, {"HYPE", "HYPEUSDT"}, {"ZEC", "ZECUSDT"},
};

struct WeexTiming {
  std::chrono::milliseconds connect_timeout{12000};
};

// ASCII case ignored: "btcusdt" gives "BTC"; "BTC_USDT" gives none.
std::optional<std::string_view> weex_coin(std::string_view symbol);

// The one subscription frame: ticker and depth200 streams of every symbol.
std::string weex_subscription();

// The connection's books, by coin symbol; a new connection starts with none.
using WeexBooks = std::unordered_map<std::string, LocalBook>;

struct WeexFrame {
  std::vector<FeedMessage> messages;
  std::optional<std::string> reply;  // the answer to a "ping" push, sent before the next read
};
WeexFrame weex_frame(std::string_view text, WeexBooks& books);

// One connection; never ends cleanly.
boost::asio::awaitable<std::expected<void, std::string>> weex_session(FeedSender& feed, std::string url,
                                                                      WeexTiming timing = {});

core::Task start_weex(StartArgs args);

}  // namespace vorlan::exchanges
