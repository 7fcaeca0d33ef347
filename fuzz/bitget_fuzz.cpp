// Bitget pushes: a ticker, the best-bid ticker with its book, or trades.
#include "exchanges/bitget.h"

#include "fuzz_support.h"

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ms = exchanges::parse_bitget_frame(fuzz::as_text(data, size));
  fuzz::check_messages(ms, {exchanges::kBitgetExchange, exchanges::kBitgetInstruments});
  // A books15 push is the only one that gives a book, and it always comes as ticker then book.
  if (std::ranges::any_of(ms, [](const FeedMessage& m) { return std::holds_alternative<FeedMessage::Book>(m.body); }))
    fuzz::check_ticker_then_book(ms);
  return 0;
}
