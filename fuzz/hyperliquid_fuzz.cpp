// Hyperliquid l2Book frames: a mid-price ticker when both sides hold levels, then the perp book.
#include "exchanges/hyperliquid.h"

#include "fuzz_support.h"

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ms = exchanges::parse_hyperliquid_frame(fuzz::as_text(data, size));
  fuzz::check_messages(ms, {exchanges::kHyperliquidExchange, exchanges::kHyperliquidCoins, kPerp});
  fuzz::check(ms.size() <= 2);
  // An empty result is a valid outcome for a frame, and it has to leave here because back() on an
  // empty list is undefined.
  if (ms.empty()) return 0;
  const auto* b = std::get_if<FeedMessage::Book>(&ms.back().body);
  fuzz::check(b && (!b->bids.empty() || !b->asks.empty()));
  // Holds both ways: bids alone must give one message, bids and asks together two.
  fuzz::check((ms.size() == 2) == (!b->bids.empty() && !b->asks.empty()));
  if (ms.size() == 2) {
    const auto* t = std::get_if<FeedMessage::Ticker>(&ms[0].body);
    fuzz::check(t && t->symbol == b->symbol && t->bid && t->ask);
    fuzz::check(fuzz::same_bits(*t->bid, b->bids.front().price) && fuzz::same_bits(*t->ask, b->asks.front().price));
    // The midpoint is compared bit for bit, so the parser has to add first and then halve: 100 and
    // 101 give 100.5.
    fuzz::check(fuzz::same_bits(t->price, (*t->bid + *t->ask) * 0.5));
  }
  return 0;
}
