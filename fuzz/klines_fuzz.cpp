// The live candle stream's pushes, and the backfill's rows when the input is a REST answer.
#include "core/json_read.h"
#include "market/klines.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;
using namespace vorlan::market;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  // The same text goes to both readers, and a text that is no push simply falls through to the
  // REST reading.
  if (auto push = parse_candle_push(text)) {
    bool known_symbol = false, known_interval = false;
    for (const auto& c : kTrackedSymbols) known_symbol |= c.symbol == push->symbol;
    for (const auto& iv : kCandleIntervals) known_interval |= iv.text == push->interval;
    fuzz::check(known_symbol && known_interval);
  }
  auto doc = core::parse_json(text);
  if (!doc || !doc->is_object()) return 0;
  const auto* rows = doc->get_object().if_contains("data");
  if (!rows || !rows->is_array()) return 0;
  // The reader moves pos forward itself, past the rows it skips as well as those it returns.
  size_t pos = 0, taken = 0;
  while (next_confirmed_candle(rows->get_array(), pos)) ++taken;
  // Stopping early would leave pos short of the end. Five rows with three confirmed must finish
  // with pos 5 and taken 3.
  fuzz::check(pos == rows->get_array().size() && taken <= pos);
  return 0;
}
