// The EIA spot answer after the fast JSON reader: the first row's value, or an error text.
#include "core/json_read.h"
#include "exchanges/eia_oil.h"

#include "fuzz_support.h"

using namespace vorlan;
namespace eia = vorlan::exchanges::eia_oil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc) return 0;
  auto r = eia::parse_spot_answer(*doc);
  if (!r) fuzz::check(r.error().starts_with("API error: ") || r.error() == "no value in response");
  return 0;
}
