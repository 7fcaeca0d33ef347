// The Bybit public-trade reader: one coin per message (from its topic), venue 2, positive
// price, size and time.
#include "orderflow/bybit_feed.h"

#include "fuzz_support.h"

using namespace vorlan;
using namespace vorlan::orderflow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto trades = parse_bybit_public_trades(fuzz::as_text(data, size));
  for (const auto& t : trades) {
    fuzz::check(t.symbol == trades.front().symbol && t.symbol < kSymbolCount && t.venue == kBybit);
    fuzz::check(t.price > 0 && t.size > 0 && t.ts > 0 && std::isfinite(t.price) && std::isfinite(t.size));
  }
  return 0;
}
