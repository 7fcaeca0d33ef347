// The Twelve Data price answer after the fast JSON reader: the tickers found, in table order,
// or one of the poll's error texts.
#include "core/json_read.h"
#include "exchanges/twelvedata.h"

#include "fuzz_support.h"

using namespace vorlan;
namespace td = vorlan::exchanges::twelvedata;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc) return 0;
  auto r = td::parse_price_answer(*doc);
  if (!r) {
    fuzz::check(r.error().starts_with("API error: ") || r.error() == "no symbols found in response");
    return 0;
  }
  fuzz::check(!r->empty() && r->size() <= td::kStocks.size());
  size_t next = 0;  // tickers follow the table, each stock at most once
  for (const auto& m : *r) {
    const auto* t = std::get_if<FeedMessage::Ticker>(&m.body);
    fuzz::check(t && t->exchange == td::kExchange);
    fuzz::check(!t->bid && !t->ask && !t->change_pct_24h && !t->volume_24h);
    while (next < td::kStocks.size() && td::kStocks[next] != t->symbol) ++next;
    fuzz::check(next < td::kStocks.size());
    ++next;
  }
  return 0;
}
