/*
 * Supplies the venue value that lets the shared Binance code serve a second host, with a session
 * and a start function bound to it.
 */
#pragma once
// Binance US: the Binance combined-stream feed with its own host and USD pairs.
#include "exchanges/binance.h"

namespace vorlan::exchanges {

// One table serves both directions: the second column builds the stream names, and the parser maps
// them back to the first.
inline constexpr PairRow kBinanceUsPairs[] = {
    {"BTC", "btcusd"},   {"ETH", "ethusd"}, {"SOL", "solusd"}, {"ADA", "adausd"},   {"DOGE", "dogeusd"},
    {"PEPE", "pepeusd"}, {"BNB", "bnbusd"}, {"XRP", "xrpusd"}, {"TRX", "trxusd"}, {"HYPE", "hypeusd"},
    {"ZEC", "zecusd"},
};
inline constexpr std::span<const PairRow> binance_us_pairs{kBinanceUsPairs};

// Initialized by position; three fields are plain strings or views, so keep the order of
// BinanceVenue.
inline constexpr BinanceVenue kBinanceUs{"binance_us", binance_us_pairs, "binance_us", "wss://stream.binance.us:9443"};

boost::asio::awaitable<std::expected<void, std::string>> binance_us_session(FeedSender& feed, std::string base_url,
                                                                            BinanceTiming timing = {});

core::Task start_binance_us(StartArgs args);

}  // namespace vorlan::exchanges
