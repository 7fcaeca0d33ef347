// WEEX frames, a chain of them (split on 0xFF) against one connection's books: tickers, whole
// local books, and answers to its pings.
#include "exchanges/weex.h"

#include "fuzz_support.h"

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  exchanges::WeexBooks books;
  fuzz::for_each_frame(fuzz::as_text(data, size), [&](std::string_view frame) {
    auto out = exchanges::weex_frame(frame, books);
    fuzz::check_messages(out.messages, {exchanges::kWeexExchange, exchanges::kWeexSymbols});
    fuzz::check(out.messages.size() <= 1);
    fuzz::check_local_books(out.messages);
    fuzz::check(!out.reply || out.messages.empty());
    fuzz::check_reply(out.reply, "method", "PONG");
    fuzz::check_book_keys(books, exchanges::kWeexSymbols);
  });
  return 0;
}
