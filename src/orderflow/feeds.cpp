#include "orderflow/feeds.h"

namespace vorlan::orderflow {

namespace {

constexpr TradeFeedRow kTradeFeeds[] = {
    {"orderflow okx"},
    {"orderflow bybit"},
    {"orderflow binance futures"},
    {"orderflow hyperliquid"},
    {"orderflow coinbase"},
};

}  // namespace

std::span<const TradeFeedRow> trade_feeds() { return kTradeFeeds; }

}  // namespace vorlan::orderflow
