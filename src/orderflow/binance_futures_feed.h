#pragma once
// Binance's USDT-margined perpetual aggregate trades of BTC, ETH and SOL as venue 3; the
// streams are named in the URL, so nothing is sent after connecting.
#include "core/runtime.h"
#include "orderflow/trade_feed.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorlan::orderflow {

inline constexpr std::string_view kBinanceFuturesBase = "wss://fstream.binance.com";
inline constexpr std::string_view kBinanceFuturesEndpoint = "binance_futures_ws";

// base + "/stream?streams=btcusdt@aggTrade/ethusdt@aggTrade/solusdt@aggTrade"
std::string binance_futures_stream_url(std::string_view base);

// One "aggTrade" event, wrapped in a combined-stream "data" object or bare: at most one trade,
// is_buy the negation of "m".
std::vector<OrderFlowTrade> parse_binance_agg_trade(std::string_view text);

// opts.url, when given, replaces the base.
core::Task run_binance_futures_trade_feed(OrderFlowSender tx, TradeFeedOptions opts);
core::Task binance_futures_trade_feed(OrderFlowSender tx);

}  // namespace vorlan::orderflow
