// The fear & greed answer after the fast JSON reader: {classification, timestamp, value} or one
// of its two error texts.
#include "core/json_read.h"
#include "news/fear_greed.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc) return 0;
  auto r = news::parse_fear_greed_answer(*doc);
  if (!r) {
    fuzz::check(r.error() == "empty data array" || r.error() == "missing value");
    return 0;
  }
  fuzz::check(r->size() == 3 && r->at("classification").is_string() && r->at("timestamp").is_int64() &&
              r->at("value").is_int64());
  return 0;
}
