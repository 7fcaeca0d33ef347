// Kraken v2 frames, a chain of them (split on 0xFF) against one connection's books: tickers
// and the whole local book of each coin a book frame changed.
#include "exchanges/kraken.h"

#include "fuzz_support.h"

using namespace vorlan;
namespace kraken = vorlan::exchanges::kraken;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kraken::KrakenBooks books;
  fuzz::for_each_frame(fuzz::as_text(data, size), [&](std::string_view frame) {
    auto ms = kraken::parse_frame(frame, books);
    fuzz::check_messages(ms, {kraken::kExchange, kraken::kraken_pairs});
    fuzz::check_local_books(ms);
    // Tickers come alone; a book frame gives books only.
    const bool ticker = !ms.empty() && std::holds_alternative<FeedMessage::Ticker>(ms[0].body);
    fuzz::check(!ticker || ms.size() == 1);
    fuzz::check_book_keys(books, kraken::kraken_pairs);
  });
  return 0;
}
