// news_keywords.json at start: the whole list or an error, and a list written back reads as itself.
#include "core/json_write.h"
#include "news/news_keywords.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto list = read_news_keywords(fuzz::as_text(data, size));
  if (!list) {
    fuzz::check(!list.error().empty());
    return 0;
  }
  auto again = read_news_keywords(core::json_write(keywords_to_json(*list), {.indent = true}));
  fuzz::check(again && *again == *list);
  return 0;
}
