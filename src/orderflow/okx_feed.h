#pragma once
// OKX's perpetual swaps (venue 0, sizes in contracts turned into coins) and spot pairs
// (venue 1) of BTC, ETH and SOL over one connection. Venue 1 is never reported connected by
// the feed (its first trade does that), only disconnected, just before venue 0.
#include "core/runtime.h"
#include "orderflow/trade_feed.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::orderflow {

inline constexpr std::string_view kOkxTradeUrl = "wss://ws.okx.com:8443/ws/v5/public";
inline constexpr std::string_view kOkxTradeEndpoint = "okx_ws";
inline constexpr auto kOkxKeepAlive = 20s;
inline constexpr std::string_view kOkxKeepAliveText = "ping";

// Coins per perpetual contract, by symbol index.
using ContractValues = std::array<double, kSymbolCount>;
inline constexpr ContractValues kDefaultContractValues = {0.01, 0.1, 1.0};

// {"args":[{"channel":"trades","instId":"BTC-USDT-SWAP"},{..."BTC-USDT"},...],"op":"subscribe"}
std::string okx_trade_subscription();

std::optional<OrderFlowTrade> parse_okx_trade(const boost::json::value& item, size_t symbol, uint8_t venue,
                                              double multiplier);
std::vector<OrderFlowTrade> collect_okx_trades(std::span<const boost::json::value> items, size_t symbol,
                                               uint8_t venue, double multiplier);
// A "trades" message of a subscribed instrument: "<COIN>-USDT-SWAP" is venue 0 at the coin's
// contract value, "<COIN>-USDT" venue 1 as sent; any other instrument gives nothing.
std::vector<OrderFlowTrade> parse_okx_trades_message(std::string_view text, const ContractValues& contract_values);

using ContractValueFn =
    std::function<boost::asio::awaitable<std::expected<double, std::string>>(std::string inst_id)>;

struct OkxTradeFeedOptions {
  std::string url;  // empty: the endpoint "okx_ws"
  TradeFeedTiming timing;
  std::chrono::nanoseconds contract_timeout = 10s;  // per coin, at start
  ContractValueFn contract_value;                   // empty: the shared OKX contract-value lookup
};

// The defaults, each replaced by a value above 0 that arrives within the limit.
boost::asio::awaitable<ContractValues> fetch_contract_values(ContractValueFn lookup, std::chrono::nanoseconds limit);

core::Task run_okx_trade_feed(OrderFlowSender tx, OkxTradeFeedOptions opts);
core::Task okx_trade_feed(OrderFlowSender tx);

}  // namespace vorlan::orderflow
