/*
 * Lists the feeds as a constant table of names and start functions. The table has static storage,
 * so the returned span stays valid for the whole run and copies nothing.
 */
#include "orderflow/feeds.h"

#include "orderflow/binance_futures_feed.h"
#include "orderflow/bybit_feed.h"
#include "orderflow/coinbase_feed.h"
#include "orderflow/hyperliquid_feed.h"
#include "orderflow/okx_feed.h"

namespace vorlan::orderflow {

namespace {

constexpr TradeFeedRow kTradeFeeds[] = {
    {"orderflow okx", okx_trade_feed},
    {"orderflow bybit", bybit_trade_feed},
    {"orderflow binance futures", binance_futures_trade_feed},
    {"orderflow hyperliquid", hyperliquid_trade_feed},
    {"orderflow coinbase", coinbase_match_feed},
};

}  // namespace

std::span<const TradeFeedRow> trade_feeds() { return kTradeFeeds; }

}  // namespace vorlan::orderflow
