// Gemini change and trade events, a chain of frames (split on 0xFF) against one pair's book:
// trades first, then after an applied change the best-bid ticker and the top 50 levels a side.
#include "exchanges/gemini.h"

#include "fuzz_support.h"

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exchanges::LocalBook book;
  const fuzz::Venue venue{exchanges::kGeminiExchange, exchanges::gemini_pairs};
  fuzz::for_each_frame(fuzz::as_text(data, size), [&](std::string_view frame) {
    auto ms = exchanges::apply_gemini_frame(frame, "ETH", book);
    fuzz::check_messages(ms, venue);
    size_t trades = 0;
    while (trades < ms.size() && std::holds_alternative<FeedMessage::Trade>(ms[trades].body)) ++trades;
    std::span<const FeedMessage> rest(ms.begin() + static_cast<std::ptrdiff_t>(trades), ms.end());
    fuzz::check_ticker_then_book(rest);
    fuzz::check_local_books(rest);
    for (const auto& m : rest) {
      if (const auto* b = std::get_if<FeedMessage::Book>(&m.body)) {
        fuzz::check(b->symbol == "ETH");
        fuzz::check(b->bids.size() == std::min(book.bids.size(), exchanges::kGeminiBookDepth));
        fuzz::check(b->asks.size() == std::min(book.asks.size(), exchanges::kGeminiBookDepth));
      }
    }
  });
  return 0;
}
