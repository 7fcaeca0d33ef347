// A feed's bytes through the RSS reader and every item through the item rules: a channel or an
// error text, and records that keep what their header promises.
#include "core/utf8.h"
#include "news/rss.h"

#include "fuzz_support.h"

#include <unordered_set>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto channel = news::parse_rss(fuzz::as_text(data, size));
  if (!channel) {
    fuzz::check(!channel.error().empty());
    return 0;
  }
  constexpr int64_t now = 1'750'000'000'000;
  std::unordered_set<std::string> seen;
  for (const auto& item : channel->items) {
    for (const auto* text : {&item.title, &item.link, &item.description, &item.pub_date})
      if (*text) fuzz::check(!(*text)->empty() && utf8::valid(**text));
    auto got = news::news_item_from_rss(item, "Feed", "crypto", now, seen);
    if (!got) continue;
    fuzz::check(!got->item.id.empty() && seen.contains(got->item.id));
    fuzz::check(!got->item.title.empty() && got->item.published_at <= now && got->item.published_at >= now - 86'400'000);
    fuzz::check(got->item.title.find("  ") == std::string::npos && got->item.title.find('\n') == std::string::npos);
    fuzz::check(utf8::valid(got->item.title) && utf8::valid(got->summary));
    fuzz::check(utf8::valid(lower_text(got->item.title + " " + got->summary)));
  }
  return 0;
}
