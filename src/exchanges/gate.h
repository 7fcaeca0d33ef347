#pragma once
// Gate spot v4: tickers, trades and 100-level book snapshots of the USDT pairs.
#include "app/feed.h"
#include "app/start_args.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::exchanges {

inline constexpr ExchangeId kGateExchange = "gate";
inline constexpr std::string_view kGateUrl = "wss://api.gateio.ws/ws/v4/";

// Subscribed in this order; the symbols are what the messages carry.
inline constexpr PairRow kGatePairs[] = {
    {"BTC", "BTC_USDT"}, {"ETH", "ETH_USDT"}, {"SOL", "SOL_USDT"}, {"ADA", "ADA_USDT"},
    {"DOGE", "DOGE_USDT"}, {"PEPE", "PEPE_USDT"}, {"BNB", "BNB_USDT"}, {"XRP", "XRP_USDT"},
    {"TRX", "TRX_USDT"}, {"HYPE", "HYPE_USDT"}, {"ZEC", "ZEC_USDT"},
};

struct GateTiming {
  std::chrono::milliseconds connect_timeout{12000};
  std::chrono::milliseconds ping_interval{20000};
};

// ASCII case ignored: "btc_usdt" gives "BTC".
std::optional<std::string_view> gate_pair_symbol(std::string_view pair);

// The thirteen subscription frames, all stamped with the connection's Unix second.
std::vector<std::string> gate_subscriptions(int64_t unix_seconds);
std::string gate_ping(int64_t unix_seconds);

// Readers of the "result" member of each kind of update.
std::optional<FeedMessage> gate_ticker_update(const boost::json::value& result);
std::vector<FeedMessage> gate_trades_update(const boost::json::value& result);
// Ticker from the best levels (price = best bid), then the book as listed.
std::vector<FeedMessage> gate_book_update(const boost::json::value& result);
// One text frame: whatever it yields; nothing for frames we do not read.
std::vector<FeedMessage> parse_gate_frame(std::string_view text);

// One connection; never ends cleanly.
boost::asio::awaitable<std::expected<void, std::string>> gate_session(FeedSender& feed, std::string url,
                                                                      GateTiming timing = {});

core::Task start_gate(StartArgs args);

}  // namespace vorlan::exchanges
