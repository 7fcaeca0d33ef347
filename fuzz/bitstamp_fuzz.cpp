// Bitstamp frames: a book snapshot (best-bid ticker, then at most 50 levels a side) or a trade.
#include "exchanges/bitstamp.h"

#include "fuzz_support.h"

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ms = exchanges::parse_bitstamp_frame(fuzz::as_text(data, size));
  fuzz::check_messages(ms, {exchanges::kBitstampExchange, bitstamp_pairs});
  if (ms.size() == 1) {
    fuzz::check(std::holds_alternative<FeedMessage::Trade>(ms[0].body));
  } else {
    fuzz::check_ticker_then_book(ms);
    if (!ms.empty()) {
      const auto& b = std::get<FeedMessage::Book>(ms[1].body);
      fuzz::check(b.bids.size() <= 50 && b.asks.size() <= 50);
    }
  }
  return 0;
}
