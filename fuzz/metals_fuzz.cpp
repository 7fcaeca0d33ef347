// The metals answer after the fast JSON reader: the payload {"gold", "silver"} (a number or
// null each, at least one number) or an error text.
#include "core/json_read.h"
#include "exchanges/metals.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;
namespace metals = vorlan::exchanges::metals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc) return 0;
  auto r = metals::parse_latest_answer(*doc);
  if (!r) {
    fuzz::check(r.error().starts_with("API error: ") || r.error() == "response had neither gold nor silver");
    return 0;
  }
  fuzz::check(r->size() == 2);
  int numbers = 0;
  for (std::string_view member : {"gold", "silver"}) {
    const auto* v = r->if_contains(member);
    fuzz::check(v && (v->is_number() || v->is_null()));
    numbers += v->is_number();
  }
  fuzz::check(numbers > 0);
  return 0;
}
