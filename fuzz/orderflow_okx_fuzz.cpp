// The OKX trade-message reader: swaps as venue 0 at the contract value, spot as venue 1, every
// trade of one coin with a positive price, size and time.
#include "orderflow/okx_feed.h"

#include "fuzz_support.h"

using namespace vorlan;
using namespace vorlan::orderflow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto trades = parse_okx_trades_message(fuzz::as_text(data, size), kDefaultContractValues);
  for (const auto& t : trades) {
    fuzz::check(t.symbol == trades.front().symbol && t.venue == trades.front().venue);
    fuzz::check(t.symbol < kSymbolCount && (t.venue == kOkxPerp || t.venue == kOkxSpot));
    fuzz::check(t.price > 0 && t.size > 0 && t.ts > 0 && std::isfinite(t.price));
  }
  return 0;
}
