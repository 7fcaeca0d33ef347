#pragma once
// Both Binance venues run one reader: a ticker or a book of a listed pair, sides sorted best first.
#include "exchanges/binance.h"

#include "fuzz_support.h"

namespace vorlan::fuzz {

inline int check_binance_frame(const uint8_t* data, size_t size, const exchanges::BinanceVenue& venue) {
  auto m = exchanges::parse_binance_frame(as_text(data, size), venue);
  check_messages(m, {venue.exchange, venue.pairs});
  if (const auto* b = m ? std::get_if<FeedMessage::Book>(&m->body) : nullptr) {
    check(!b->bids.empty() || !b->asks.empty());
    check(best_first_ignoring_nan(b->bids, true) && best_first_ignoring_nan(b->asks, false));
  }
  return 0;
}

}  // namespace vorlan::fuzz
