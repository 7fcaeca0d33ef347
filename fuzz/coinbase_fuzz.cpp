// Coinbase ticker channel: a ticker of a known product, nothing else.
#include "exchanges/coinbase.h"

#include "fuzz_support.h"

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = exchanges::parse_coinbase_frame(fuzz::as_text(data, size));
  fuzz::check_messages(m, {exchanges::kCoinbaseExchange, exchanges::coinbase_products});
  if (m) fuzz::check(std::holds_alternative<FeedMessage::Ticker>(m->body));
  return 0;
}
