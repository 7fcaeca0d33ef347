#pragma once
// Hyperliquid's perpetual trades of BTC, ETH and SOL as venue 4.
#include "core/runtime.h"
#include "orderflow/trade_feed.h"

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::orderflow {

inline constexpr std::string_view kHyperliquidTradeUrl = "wss://api.hyperliquid.xyz/ws";
inline constexpr std::string_view kHyperliquidTradeEndpoint = "hyperliquid";
inline constexpr auto kHyperliquidKeepAlive = 30s;

// {"method":"subscribe","subscription":{"coin":"BTC","type":"trades"}}, then ETH, then SOL.
std::vector<std::string> hyperliquid_trade_subscriptions();
// {"method":"ping"}
std::string hyperliquid_keep_alive_text();

// One element of a "trades" message's "data": side "B" buys, "A" sells.
std::optional<OrderFlowTrade> parse_hyperliquid_trade(const boost::json::value& item);
// A message whose "channel" is "trades": its accepted elements, in order.
std::vector<OrderFlowTrade> parse_hyperliquid_trades_message(std::string_view text);

core::Task run_hyperliquid_trade_feed(OrderFlowSender tx, TradeFeedOptions opts);
core::Task hyperliquid_trade_feed(OrderFlowSender tx);

}  // namespace vorlan::orderflow
