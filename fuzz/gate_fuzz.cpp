// Gate updates: a ticker, trades, or a book snapshot as best-bid ticker then book.
#include "exchanges/gate.h"

#include "fuzz_support.h"

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ms = exchanges::parse_gate_frame(fuzz::as_text(data, size));
  fuzz::check_messages(ms, {exchanges::kGateExchange, exchanges::kGatePairs});
  if (std::ranges::any_of(ms, [](const FeedMessage& m) { return std::holds_alternative<FeedMessage::Book>(m.body); }))
    fuzz::check_ticker_then_book(ms);
  return 0;
}
