// The Hyperliquid trades reader: venue 4, positive price, size and time, never more trades
// than the message has elements.
#include "orderflow/hyperliquid_feed.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;
using namespace vorlan::orderflow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto trades = parse_hyperliquid_trades_message(text);
  if (!trades.empty()) {
    auto doc = core::parse_json(text);
    fuzz::check(doc && doc->is_object());
    const auto* items = doc->get_object().if_contains("data");
    fuzz::check(items && items->is_array() && trades.size() <= items->get_array().size());
  }
  for (const auto& t : trades) {
    fuzz::check(t.symbol < kSymbolCount && t.venue == kHyperliquid);
    fuzz::check(t.price > 0 && t.size > 0 && t.ts > 0 && std::isfinite(t.price) && std::isfinite(t.size));
  }
  return 0;
}
