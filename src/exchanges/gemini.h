#pragma once
// Gemini market data: one connection per pair (the path names the pair). Each keeps a
// local book from the stream's change events and sends, after every frame that changed
// it, a ticker (price = best bid) and the top 50 levels a side; trades go out as they come.
#include "app/feed.h"
#include "app/start_args.h"
#include "exchanges/local_book.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::exchanges {

inline constexpr ExchangeId kGeminiExchange = "gemini";
inline constexpr std::string_view kGeminiUrl = "wss://api.gemini.com";
inline constexpr size_t kGeminiBookDepth = 50;

// (symbol, Gemini symbol), started in this order.
inline constexpr PairRow kGeminiPairs[] = {
    {"BTC", "BTCUSD"}, {"ETH", "ETHUSD"}, {"SOL", "SOLUSD"}, {"DOGE", "DOGEUSD"},  {"PEPE", "PEPEUSD"},
    {"BNB", "BNBUSD"}, {"XRP", "XRPUSD"}, {"TRX", "TRXUSD"}, {"HYPE", "HYPEUSD"}, {"ZEC", "ZECUSD"},
};
inline constexpr std::span<const PairRow> gemini_pairs{kGeminiPairs};

struct GeminiTiming {
  std::chrono::milliseconds connect_timeout{12000};
  SupervisorTiming supervisor;  // each pair keeps its own back-off
};

// base_url + "/v1/marketdata/" + pair + "?trades=true"
std::string gemini_symbol_url(std::string_view base_url, std::string_view pair);

// One text frame applied to the connection's book: the readable trades in event order,
// then, when a change event was applied and both sides hold levels, the ticker and the book.
std::vector<FeedMessage> apply_gemini_frame(std::string_view text, std::string_view symbol, LocalBook& book);

// One connection of one pair, starting from an empty book; never ends cleanly.
boost::asio::awaitable<std::expected<void, std::string>> gemini_connection(FeedSender& feed, std::string_view symbol,
                                                                           std::string url, GeminiTiming timing = {});

// One pair's connections, one after another for ever, under the reconnect supervisor (no start delay).
core::Task gemini_symbol_session(std::string_view symbol, std::string_view pair, FeedSender feed,
                                 std::string base_url = std::string(kGeminiUrl), GeminiTiming timing = {});

// Waits the start delay once, then runs one session per row of gemini_pairs, all at once
// on the calling task's executor; ends only when all of them have ended (never, in practice).
core::Task run_gemini_feeds(std::chrono::nanoseconds start_delay, FeedSender feed,
                            std::string base_url = std::string(kGeminiUrl), GeminiTiming timing = {});

core::Task start_gemini(StartArgs args);

}  // namespace vorlan::exchanges
