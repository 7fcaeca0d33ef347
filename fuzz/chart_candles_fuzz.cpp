// The OKX candle answers of the chart command after the fast JSON reader, and their ordering.
#include "core/json_read.h"
#include "market/candle_rows.h"

#include "fuzz_support.h"

#include <algorithm>

using namespace vorlan;
using namespace vorlan::market;

// Runs one parsed JSON answer through the candle reader and then the sorter, trapping when an
// error text, a row's time or the final order breaks its rule.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc) return 0;
  for (bool second : {false, true}) {
    auto rows = parse_okx_candles(*doc, second);
    if (!rows) {
      fuzz::check(rows.error() == "missing data array" || rows.error().starts_with("OKX error "));
      // An error under one flag value still leaves the other to be tried.
      continue;
    }
    for (const auto& r : *rows) fuzz::check(r.time == r.ts_ms / 1000);
    // Counted before the move below gives the rows away.
    const size_t n = rows->size();
    auto out = sort_dedupe_candles(std::move(*rows));
    fuzz::check(out.size() <= n);
    // Only a falling pair is caught: times 5, 4 trap, while 5, 5 pass.
    fuzz::check(std::ranges::adjacent_find(out, [](const auto& a, const auto& b) { return a.time > b.time; }) ==
                out.end());
  }
  return 0;
}
