// KuCoin stream frames: a ticker, a book of at most 50 rows a side, or a trade.
#include "exchanges/kucoin.h"

#include "fuzz_support.h"

using namespace vorlan;
namespace kucoin = vorlan::exchanges::kucoin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = kucoin::parse_frame(fuzz::as_text(data, size));
  fuzz::check_messages(m, {kucoin::kExchange, kucoin::kucoin_pairs});
  if (const auto* b = m ? std::get_if<FeedMessage::Book>(&m->body) : nullptr) {
    fuzz::check(!b->bids.empty() || !b->asks.empty());
    fuzz::check(b->bids.size() <= 50 && b->asks.size() <= 50);
  }
  return 0;
}
