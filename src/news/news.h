#pragma once
// The news poller: every cycle it reads the 27 feeds of its table, announces each new, recent
// and (for the general-news feeds) market-relevant item as `news`, turns the first matching
// user keyword into a `signal` and a "news_keyword" notification, reports every feed in one
// `news-status`, and keeps the last 300 announced items in news_cache.json for the next start.
#include "app/app.h"
#include "news/news_keywords.h"
#include "news/rss.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::net {
class HttpClient;
}

namespace vorlan::news {

inline constexpr std::string_view kNewsUserAgent = "Mozilla/5.0 (compatible; VorlanTerminal/0.2; desktop RSS reader)";
inline constexpr std::string_view kNewsCacheFile = "news_cache.json";
inline constexpr size_t kRecentNewsCap = 300;
inline constexpr size_t kSeenIdsBound = 12'000;
// No feed comes near this; the cap keeps a broken or hostile one from filling memory.
inline constexpr size_t kMaxFeedBytes = 32 * 1024 * 1024;
inline constexpr size_t kFeedChunk = 5;

// One row of the feed table; row k's URL is the base of endpoint key "news_feed_<k>" (else the
// publisher's host) and its path.
struct FeedRow {
  std::string_view base_url;
  std::string_view path;
  std::string_view name;
  std::string_view category;
  bool relevance_filter;
};
std::span<const FeedRow> feed_table();

struct NewsSource {
  std::string feed_url;
  std::string name;
  std::string category;
  bool relevance_filter = false;
};
// The table with every URL resolved through the endpoint table.
std::vector<NewsSource> news_sources();

// The lower-cased "title summary" holds one of the market words (plain substrings).
bool is_market_relevant(std::string_view lowered_text);
// The first enabled, non-blank keyword whose lower-cased stored text occurs in `lowered_text`.
const NewsKeyword* first_matching_keyword(const std::vector<NewsKeyword>& keywords, std::string_view lowered_text);
// "News keyword "<keyword>" matched: <title> (<source>)".
std::string keyword_message(std::string_view keyword, std::string_view title, std::string_view source);

// {category, id, link, publishedAt, source, title}, keys in that (byte) order.
boost::json::object news_item_json(const NewsItem& item);

std::filesystem::path news_cache_path(App& app);

struct NewsCacheReplay {
  std::vector<std::string> ids;          // every element's text id, replayed or not
  std::vector<boost::json::value> items;  // the elements at most 24 h old, in file order
};
// news_cache.json: a JSON array of anything; none when it is not UTF-8 or not one array.
std::optional<NewsCacheReplay> read_news_cache(std::string_view text, int64_t now_ms);

// One GET of the row's URL, read as RSS: "timed out", "HTTP <status>" outside 2xx, the client's
// or the reader's error text.
boost::asio::awaitable<std::expected<RssChannel, std::string>> fetch_feed(net::HttpClient& client, NewsSource row);

struct NewsTiming {
  std::chrono::nanoseconds cycle_pause = std::chrono::seconds(180);
  std::chrono::milliseconds request_timeout{15000};
  // core::sleep_for when unset.
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;
};

struct NewsOptions {
  std::vector<NewsSource> sources;  // empty: news_sources()
  NewsTiming timing;
  size_t seen_ids_bound = kSeenIdsBound;
  std::string ca_file;  // tests only
  std::function<void(std::string_view source, std::string_view message)> log;  // standard error when unset
  std::function<void(std::string_view category, std::string text)> notify;      // send_notification when unset
};

// Never returns, unless its HTTP client cannot be built.
boost::asio::awaitable<void> run_news_poller(App& app, NewsOptions opts = {});

}  // namespace vorlan::news
