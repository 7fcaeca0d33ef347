// An ETF page through the table reader: nothing, or a payload whose days are at most ten, each
// with a date and at least one fund.
#include "news/etf_flows.h"
#include "news/rss.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto page = news::parse_etf_page("BTC", news::utf8_lossy(fuzz::as_text(data, size)), 1);
  if (!page) return 0;
  fuzz::check(page->size() == 4 && page->at("asset") == "BTC" && page->at("updatedAt") == 1);
  const auto& days = page->at("days").as_array();
  fuzz::check(!days.empty() && days.size() <= news::kEtfMaxDays);
  for (const auto& d : days) {
    const auto& day = d.as_object();
    fuzz::check(day.size() == 3 && !day.at("date").as_string().empty() && !day.at("byTicker").as_object().empty());
    const auto& total = day.at("totalMillions");
    fuzz::check(total.is_null() || total.is_double());
  }
  return 0;
}
