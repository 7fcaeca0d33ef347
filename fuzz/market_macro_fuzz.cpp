// The global statistics answer: five numbers and the time, or its one error text.
#include "core/json_read.h"
#include "news/market_macro.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc) return 0;
  auto r = news::parse_market_macro_answer(*doc, 3);
  if (!r) {
    fuzz::check(r.error() == "missing \"data\" in response");
    return 0;
  }
  fuzz::check(r->size() == 6 && r->at("updatedAt") == 3);
  for (const auto& kv : *r)
    if (kv.key() != "updatedAt") fuzz::check(kv.value().is_double());
  return 0;
}
