#pragma once
// RSS reading for the news poller: one feed's bytes to its channel's items, an item's
// markup to one plain line, and an item to the record the page shows.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vorlan::news {

inline constexpr std::string_view kNotRss = "the input did not begin with an rss tag";
inline constexpr std::string_view kNoChannel = "reached end of input without finding a complete channel";

// What the poller reads of an item; each text is the element's character content, trimmed.
// An empty text counts as missing, except the guid's.
struct RssItem {
  std::optional<std::string> title, link, description, guid, pub_date;
  std::vector<std::string> dc_dates;  // in document order
};

struct RssChannel {
  std::vector<RssItem> items;  // the channel's own, then those standing beside it (RSS 1.0)
};

// RSS 2.0/0.9x ("rss") or RSS 1.0 ("rdf:RDF"), decoded from its byte-order mark or declared
// encoding (UTF-8 otherwise; ISO-8859-1 read as Windows-1252, as browsers do). No DTD or entity expansion beyond the XML predefined ones and
// character references. All or nothing: any XML error gives its text and no item.
std::expected<RssChannel, std::string> parse_rss(std::string_view bytes);

// Tags dropped (each closing ">" leaves a blank), a few entities decoded, white space
// collapsed to single blanks and trimmed.
std::string html_to_text(std::string_view text);

// The bytes as UTF-8 with every malformed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// RFC 2822, else RFC 3339, to Unix milliseconds (UTC); none when neither parses. Beyond the
// letter of both, as real feeds write them: a full weekday name, offsets with a colon
// ("+01:00", "GMT-01:01"), the zones CET, CEST, MET, MEST, BST, JST and AEST, and a W3C-DTF
// date alone (midnight UTC) or to the minute.
std::optional<int64_t> parse_feed_date(std::string_view text);

struct NewsItem {
  std::string id, title, link, source, category;
  int64_t published_at = 0;  // Unix ms, never after the moment it was read
  bool operator==(const NewsItem&) const = default;
};

struct NewsCandidate {
  NewsItem item;
  std::string summary;  // the cleaned description, for the relevance and keyword tests only
};

// The guid's text when the item has a guid (even an empty one), else the link's; none when
// there is neither.
std::optional<std::string_view> item_id(const RssItem& item);

// The record of one item, or none (no id, an id in `seen_ids`, no usable date, older than
// 24 h, an empty title). The id enters `seen_ids` before the date is looked at.
std::optional<NewsCandidate> news_item_from_rss(const RssItem& item, std::string_view source,
                                                std::string_view category, int64_t now_ms,
                                                std::unordered_set<std::string>& seen_ids);

}  // namespace vorlan::news
