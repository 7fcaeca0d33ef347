// LBank frames: ticks, depth as best-bid ticker then book, and answers to its JSON pings.
#include "exchanges/lbank.h"

#include "fuzz_support.h"

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto out = exchanges::lbank_frame(fuzz::as_text(data, size));
  fuzz::check_messages(out.messages, {exchanges::kLbankExchange, exchanges::kLbankPairs});
  fuzz::check(!out.reply || out.messages.empty());
  fuzz::check_reply(out.reply, "action", "pong");
  if (out.messages.size() != 1) fuzz::check_ticker_then_book(out.messages);
  else fuzz::check(std::holds_alternative<FeedMessage::Ticker>(out.messages[0].body));
  return 0;
}
