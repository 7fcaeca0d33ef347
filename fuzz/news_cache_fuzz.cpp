// news_cache.json at start: nothing, or the ids and the elements to replay, never more
// elements than the array holds.
#include "news/news.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = news::read_news_cache(fuzz::as_text(data, size), 1'750'000'000'000);
  if (!r) return 0;
  for (const auto& item : r->items) {
    const auto* obj = item.if_object();
    fuzz::check(obj != nullptr);  // a non-object counts as published at 0: never fresh
  }
  return 0;
}
