// The order-flow value readers on any JSON value: integers and finite numbers only, Bybit trades
// with positive price, size and time under venue 2, taker rows of finite numbers.
#include "orderflow/parsers.h"

#include "fuzz_support.h"

#include <cmath>

using namespace vorlan;
using namespace vorlan::orderflow;

namespace {

void check_value(const boost::json::value& v) {
  if (auto d = json_finite_f64(v)) fuzz::check(std::isfinite(*d));
  (void)json_i64(v);
  if (auto row = parse_taker_volume_row(v))
    for (double d : *row) fuzz::check(std::isfinite(d));
  if (auto t = parse_bybit_trade(v, 1))
    fuzz::check(t->price > 0 && t->size > 0 && t->ts > 0 && t->venue == kBybit && t->symbol == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto index = orderflow_symbol_index(text)) fuzz::check(text.size() == 3 && *index < kSymbolCount);
  auto doc = core::parse_json(text);
  if (!doc) return 0;
  check_value(*doc);
  if (const auto* a = doc->if_array()) {
    for (const auto& item : *a) check_value(item);
    auto trades = collect_bybit_trades(*a, 2);
    fuzz::check(trades.size() <= a->size());
    for (const auto& t : trades) fuzz::check(t.price > 0 && t.size > 0 && t.ts > 0 && t.symbol == 2);
  }
  if (const auto* o = doc->if_object()) {
    for (const auto& m : *o) check_value(m.value());
  }
  return 0;
}
