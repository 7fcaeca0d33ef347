// Binance US frames, the Binance reader with the US pairs: a ticker or a book of a listed pair,
// sides sorted best first.
#include "exchanges/binance_us.h"

#include "fuzz_support.h"

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& venue = exchanges::kBinanceUs;
  auto m = exchanges::parse_binance_frame(fuzz::as_text(data, size), venue);
  fuzz::check_messages(m, {venue.exchange, venue.pairs});
  if (const auto* b = m ? std::get_if<FeedMessage::Book>(&m->body) : nullptr) {
    fuzz::check(!b->bids.empty() || !b->asks.empty());
    fuzz::check(fuzz::best_first_ignoring_nan(b->bids, true) && fuzz::best_first_ignoring_nan(b->asks, false));
  }
  return 0;
}
