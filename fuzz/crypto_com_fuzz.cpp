// Crypto.com frames, a chain of them against one connection's books (frames split on 0xFF):
// tickers, whole local books, and heartbeat answers.
#include "exchanges/crypto_com.h"

#include "fuzz_support.h"

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exchanges::CryptoComBooks books;
  fuzz::for_each_frame(fuzz::as_text(data, size), [&](std::string_view frame) {
    auto out = exchanges::crypto_com_frame(frame, books);
    fuzz::check_messages(out.messages, {exchanges::kCryptoComExchange, exchanges::kCryptoComInstruments});
    fuzz::check(out.messages.size() <= 1);
    fuzz::check_local_books(out.messages);
    // A heartbeat is answered and nothing else comes of it.
    fuzz::check(!out.reply || out.messages.empty());
    fuzz::check_reply(out.reply, "method", "public/respond-heartbeat");
    fuzz::check_book_keys(books, exchanges::kCryptoComInstruments);
  });
  return 0;
}
