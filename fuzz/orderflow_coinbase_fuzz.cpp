// The Coinbase match reader and its RFC 3339 times: at most one trade, venue 5, positive
// price, size and time; no time reads from a text shorter than its shortest form.
#include "core/rfc3339.h"
#include "orderflow/coinbase_feed.h"

#include "fuzz_support.h"

using namespace vorlan;
using namespace vorlan::orderflow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // The shortest readable form is "YYYY-MM-DDTHH:MM:SSZ".
  if (core::parse_rfc3339_ms(text)) fuzz::check(text.size() >= 20);
  const auto trades = parse_coinbase_match(text);
  fuzz::check(trades.size() <= 1);
  for (const auto& t : trades) {
    fuzz::check(t.symbol < kSymbolCount && t.venue == kCoinbase);
    fuzz::check(t.price > 0 && t.size > 0 && t.ts > 0 && std::isfinite(t.price) && std::isfinite(t.size));
  }
  return 0;
}
