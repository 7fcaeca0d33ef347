#pragma once
// The Coinbase Exchange "matches" channel of BTC-USD, ETH-USD and SOL-USD as venue 5 (spot).
#include "core/runtime.h"
#include "orderflow/trade_feed.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorlan::orderflow {

inline constexpr std::string_view kCoinbaseMatchUrl = "wss://ws-feed.exchange.coinbase.com";
inline constexpr std::string_view kCoinbaseMatchEndpoint = "coinbase";

// {"channels":["matches"],"product_ids":["BTC-USD","ETH-USD","SOL-USD"],"type":"subscribe"}
std::string coinbase_match_subscription();

// One "match" message: at most one trade; the message's "side" is the maker's, so "sell" is a
// taker buy. Its RFC 3339 "time" gives ts in Unix ms.
std::vector<OrderFlowTrade> parse_coinbase_match(std::string_view text);

core::Task run_coinbase_match_feed(OrderFlowSender tx, TradeFeedOptions opts);
core::Task coinbase_match_feed(OrderFlowSender tx);

}  // namespace vorlan::orderflow
