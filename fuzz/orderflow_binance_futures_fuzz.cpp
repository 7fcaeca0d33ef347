// The Binance futures aggregate-trade reader: at most one trade, venue 3, positive price,
// size and time.
#include "orderflow/binance_futures_feed.h"

#include "fuzz_support.h"

using namespace vorlan;
using namespace vorlan::orderflow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto trades = parse_binance_agg_trade(fuzz::as_text(data, size));
  fuzz::check(trades.size() <= 1);
  for (const auto& t : trades) {
    fuzz::check(t.symbol < kSymbolCount && t.venue == kBinanceFutures);
    fuzz::check(t.price > 0 && t.size > 0 && t.ts > 0 && std::isfinite(t.price) && std::isfinite(t.size));
  }
  return 0;
}
