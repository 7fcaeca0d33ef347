// A Congress bill answer: a status with all eight keys as texts (updatedAt an integer), or the
// missing-bill text.
#include "core/json_read.h"
#include "news/legislation.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc) return 0;
  for (const auto& bill : news::tracked_bills()) {
    auto r = news::legislation_status(*doc, bill, "https://site", 5);
    if (!r) {
      fuzz::check(r.error() == news::kMissingBill);
      continue;
    }
    fuzz::check(r->size() == 8 && r->at("updatedAt") == 5 && r->at("id").as_string() == news::bill_id(bill));
    for (const auto& kv : *r)
      if (kv.key() != "updatedAt") fuzz::check(kv.value().is_string());
  }
  return 0;
}
