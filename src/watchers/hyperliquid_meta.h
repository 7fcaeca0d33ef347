#pragma once
// Hyperliquid's perpetual metadata and asset contexts, every 30 s, as one `hyperliquid-meta` per
// coin: mark price, open interest, funding, maximum leverage and estimated liquidation clusters.
#include "app/app.h"
#include "watchers/poller.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::watchers {

inline constexpr std::array<std::string_view, 5> hyperliquid_meta_coins = {"BTC", "ETH", "SOL", "ADA", "DOGE"};
inline constexpr std::array<double, 5> liquidation_leverage_tiers = {3, 5, 10, 20, 40};

// 3 and each further tier up to the maximum; below 3 the maximum alone, at least 1.
std::vector<double> leverage_tiers(double max_leverage);

// The payloads of one answer, in coin order (coins not listed, without a context or without a
// positive mark price and open interest are left out); "missing universe", "missing asset ctxs".
std::expected<std::vector<boost::json::object>, std::string> hyperliquid_meta_payloads(const boost::json::value& answer,
                                                                                       int64_t now_ms);

boost::asio::awaitable<void> run_hyperliquid_meta_poller(App& app, std::chrono::nanoseconds start_delay,
                                                         PollerOptions opts = {});

}  // namespace vorlan::watchers
