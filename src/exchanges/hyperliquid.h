#pragma once
// Hyperliquid perpetuals: level-2 books only; each book frame also gives a mid-price ticker.
#include "app/feed.h"
#include "app/start_args.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::exchanges {

inline constexpr ExchangeId kHyperliquidExchange = "hyperliquid";
inline constexpr std::string_view kHyperliquidUrl = "wss://api.hyperliquid.xyz/ws";

inline constexpr PairRow kHyperliquidCoins[] = {
    {"BTC", "BTC"}, {"ETH", "ETH"}, {"SOL", "SOL"}, {"ADA", "ADA"}, {"DOGE", "DOGE"},
};

struct HyperliquidTiming {
  std::chrono::milliseconds connect_timeout{12000};
  std::chrono::milliseconds ping_interval{20000};
};

// One l2Book subscription per coin, in table order.
std::vector<std::string> hyperliquid_subscriptions();
std::string hyperliquid_ping();

// Level objects {"px": "...", "sz": "..."}; only string numbers are taken.
std::vector<PriceLevel> parse_hyperliquid_levels(const boost::json::array& levels);
// Ticker (mid of the best levels) when both sides have levels, then the perp book.
std::vector<FeedMessage> parse_hyperliquid_frame(std::string_view text);

// One connection; never ends cleanly.
boost::asio::awaitable<std::expected<void, std::string>> hyperliquid_session(FeedSender& feed, std::string url,
                                                                             HyperliquidTiming timing = {});

core::Task start_hyperliquid(StartArgs args);

}  // namespace vorlan::exchanges
