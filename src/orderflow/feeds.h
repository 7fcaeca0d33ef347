#pragma once
// The five trade feeds, in their start order. Each takes its own sending end of the trade
// channel and never touches OrderFlowState; it reports trades as TradeBatch messages and its
// connection changes as VenueStatus messages.
#include "core/runtime.h"
#include "orderflow/state.h"

#include <span>
#include <string_view>

namespace vorlan::orderflow {

using TradeFeedFn = core::Task (*)(OrderFlowSender trades);

struct TradeFeedRow {
  std::string_view name;  // the source of the task's failure line
  TradeFeedFn start = nullptr;  // none while the feed is still to be built
};

// OKX, Bybit, Binance futures, Hyperliquid, Coinbase.
std::span<const TradeFeedRow> trade_feeds();

}  // namespace vorlan::orderflow
