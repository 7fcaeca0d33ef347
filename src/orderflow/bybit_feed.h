#pragma once
// Bybit's linear perpetual trades of BTC, ETH and SOL as venue 2.
#include "core/runtime.h"
#include "orderflow/trade_feed.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorlan::orderflow {

inline constexpr std::string_view kBybitTradeUrl = "wss://stream.bybit.com/v5/public/linear";
inline constexpr std::string_view kBybitTradeEndpoint = "bybit_ws";
inline constexpr auto kBybitKeepAlive = 20s;

// {"args":["publicTrade.BTCUSDT","publicTrade.ETHUSDT","publicTrade.SOLUSDT"],"op":"subscribe"}
std::string bybit_trade_subscription();
// {"op":"ping"}
std::string bybit_keep_alive_text();

// A "publicTrade.<coin>USDT" message's accepted trades, in its "data" order.
std::vector<OrderFlowTrade> parse_bybit_public_trades(std::string_view text);

core::Task run_bybit_trade_feed(OrderFlowSender tx, TradeFeedOptions opts);
// The task body run_orderflow starts.
core::Task bybit_trade_feed(OrderFlowSender tx);

}  // namespace vorlan::orderflow
