/*
 * Runs a loop that downloads RSS feeds in small parallel chunks, then walks the results in table
 * order and emits what is new. run_news_poller owns the state: the set of ids already seen and a
 * deque of announced items, latest first. replay_cache fills both before the first cycle, so
 * cached headlines are not taken for new ones after a restart. A new item passes the feed's
 * relevance filter, is emitted, then checked against the user's keywords. After the last feed, the
 * cycle sends one status event, saves the deque if anything was announced, and shrinks the seen
 * set if it is too large.
 */
#include "news/news.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/time.h"
#include "core/utf8.h"
#include "net/http_client.h"
#include "news/events.h"
#include "settings/notify.h"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <limits>
#include <unordered_set>

namespace vorlan::news {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kSource = "news";
constexpr int64_t kDayMs = 86'400'000;

// A row's position is part of its endpoint key, news_feed_<k>, so inserting or moving a row shifts
// the keys of others; a row added at the end shifts none. The last column marks feeds whose items
// must also pass is_market_relevant.
constexpr FeedRow kFeeds[] = {
    {"https://cointelegraph.com", "/rss", "Cointelegraph", "crypto", false},
    {"https://www.coindesk.com", "/arc/outboundfeeds/rss/", "CoinDesk", "crypto", false},
    {"https://www.theblock.co", "/rss.xml", "The Block", "crypto", false},
    {"https://decrypt.co", "/feed", "Decrypt", "crypto", false},
    {"https://blockworks.co", "/feed", "Blockworks", "crypto", false},
    {"https://www.dlnews.com", "/arc/outboundfeeds/rss/", "DL News", "crypto", false},
    {"https://bitcoinmagazine.com", "/feed", "Bitcoin Magazine", "crypto", false},
    {"https://cryptoslate.com", "/feed/", "CryptoSlate", "crypto", false},
    {"https://cryptobriefing.com", "/feed/", "Crypto Briefing", "crypto", false},
    {"https://protos.com", "/feed/", "Protos", "crypto", false},
    {"https://beincrypto.com", "/feed/", "BeInCrypto", "crypto", false},
    {"https://cryptopotato.com", "/feed/", "CryptoPotato", "crypto", false},
    {"https://news.bitcoin.com", "/feed/", "Bitcoin.com News", "crypto", false},
    {"https://u.today", "/rss", "U.Today", "crypto", false},
    {"https://www.newsbtc.com", "/feed/", "NewsBTC", "crypto", false},
    {"https://bitcoinist.com", "/feed/", "Bitcoinist", "crypto", false},
    {"https://dailyhodl.com", "/feed/", "The Daily Hodl", "crypto", false},
    {"https://coinjournal.net", "/feed/", "CoinJournal", "crypto", false},
    {"https://feeds.content.dowjones.io", "/public/rss/mw_topstories", "MarketWatch", "markets", true},
    {"https://finance.yahoo.com", "/news/rssindex", "Yahoo Finance", "markets", true},
    {"https://feeds.bbci.co.uk", "/news/business/rss.xml", "BBC Business", "markets", true},
    {"https://www.federalreserve.gov", "/feeds/press_all.xml", "Federal Reserve", "policy", false},
    {"https://www.sec.gov", "/news/pressreleases.rss", "SEC", "policy", false},
    {"https://www.cftc.gov", "/RSS/RSSGP/rssgp.xml", "CFTC", "policy", false},
    {"https://feeds.bbci.co.uk", "/news/world/rss.xml", "BBC World", "world", true},
    {"https://www.aljazeera.com", "/xml/rss/all.xml", "Al Jazeera", "world", true},
    {"https://trumpstruth.org", "/feed", "Ostrel (Truth Social)", "ostrel", true},
};
static_assert(std::size(kFeeds) == 27);

// Matched as plain substrings of lower-cased text, so entries must be lower case. The trailing
// space in "eth ", "sec " and "fed " keeps them from hitting words such as "something", "second"
// or "federation".
constexpr std::string_view kRelevanceKeywords[] = {
    "bitcoin",       "crypto",    "btc",       "eth ",         "ethereum",        "blockchain",
    "stablecoin",    "token",     "sec ",      "cftc",         "etf",             "fed ",
    "federal reserve", "interest rate", "rate cut", "rate hike", "inflation",     "tariff",
    "trade war",     "dollar",    "treasury",  "stock market", "wall street",     "recession",
    "economy",       "economic",  "regulation", "regulatory",  "coinbase",        "binance",
};
static_assert(std::size(kRelevanceKeywords) == 30);

using FeedResult = std::expected<RssChannel, std::string>;

// Used for signal ids, where two keyword hits can fall in the same millisecond. A clock set before
// 1970 gives 0.
int64_t unix_nanos_now() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : ns;
}

// Accepts only integers in the signed range; a null pointer, a double, a string or an unsigned
// value above the signed maximum counts as absent.
std::optional<int64_t> fitting_i64(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(v->get_uint64());
  return std::nullopt;
}

// The latest item is at the front: the 301st pushes the oldest one off the back.
void push_recent(std::deque<json::value>& recent, json::value item) {
  recent.push_front(std::move(item));
  if (recent.size() > kRecentNewsCap) recent.pop_back();
}

// A missing or malformed cache leaves both containers as they were, and the poller starts fresh.
// The file is stored oldest first, so pushing each item to the front restores the order of the
// deque.
void replay_cache(App& app, std::unordered_set<std::string>& seen, std::deque<json::value>& recent, int64_t now) {
  auto text = core::read_file(news_cache_path(app), kMaxFeedBytes);
  if (!text) return;
  auto cache = read_news_cache(*text, now);
  if (!cache) return;
  for (auto& id : cache->ids) seen.insert(std::move(id));
  for (auto& item : cache->items) {
    app.emit_event("news", item);
    push_recent(recent, std::move(item));
  }
}

void write_cache(App& app, const std::deque<json::value>& recent) {
  json::array out;
  out.reserve(recent.size());
  // Walks the deque backwards so the file runs from oldest to newest, the order replay_cache
  // relies on.
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) out.push_back(*it);
  app.runtime().file_writer().write(news_cache_path(app), core::json_write(out));
}

// Starts one fetch per row and waits for all of them, so a slow feed holds up its chunk until it
// answers or times out. Results come back in the order of rows, not of completion (that is in
// `order`), which lets the caller match them by index. fetch_feed reports failures as values; an
// exception is rethrown only once every fetch has ended, so none is left using the client.
asio::awaitable<std::vector<FeedResult>> fetch_chunk(net::HttpClient& client, std::span<const NewsSource> rows) {
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, fetch_feed(client, rows.front()), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(rows.size());
  for (const auto& row : rows) ops.push_back(asio::co_spawn(ex, fetch_feed(client, row), asio::deferred));
  auto [order, errors, results] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
  co_return std::move(results);
}

// "items" counts all entries of the feed, "new" just the announced ones: 30 entries with 2
// announced give items 30, new 2.
json::object fetched_status(const NewsSource& row, size_t items, size_t announced) {
  return {{"category", row.category}, {"items", items}, {"new", announced}, {"ok", true}, {"source", row.name}};
}

json::object failed_status(const NewsSource& row, std::string error) {
  return {{"category", row.category}, {"error", std::move(error)}, {"ok", false}, {"source", row.name}};
}

}  // namespace

std::span<const FeedRow> feed_table() { return kFeeds; }

std::vector<NewsSource> news_sources() {
  std::vector<NewsSource> out;
  out.reserve(std::size(kFeeds));
  for (size_t k = 0; k < std::size(kFeeds); ++k) {
    const FeedRow& row = kFeeds[k];
    // The endpoint entry replaces just the base; the row's path is appended either way.
    out.push_back({core::endpoint("news_feed_" + std::to_string(k), row.base_url) + std::string(row.path),
                   std::string(row.name), std::string(row.category), row.relevance_filter});
  }
  return out;
}

bool is_market_relevant(std::string_view lowered_text) {
  return std::ranges::any_of(kRelevanceKeywords,
                             [&](std::string_view k) { return lowered_text.find(k) != std::string_view::npos; });
}

// A blank keyword is skipped because an empty string is found in every text. The stored text is
// lower-cased but not trimmed here, so spaces in it must match as well. The result points into
// `keywords` and is valid only while that vector lives unchanged.
const NewsKeyword* first_matching_keyword(const std::vector<NewsKeyword>& keywords, std::string_view lowered_text) {
  for (const auto& k : keywords) {
    if (!k.enabled || is_blank(k.keyword)) continue;
    if (lowered_text.find(lower_text(k.keyword)) != std::string_view::npos) return &k;
  }
  return nullptr;
}

std::string keyword_message(std::string_view keyword, std::string_view title, std::string_view source) {
  std::string out = "News keyword \"";
  out.append(keyword).append("\" matched: ").append(title).append(" (").append(source).append(")");
  return out;
}

json::object news_item_json(const NewsItem& item) {
  return {{"category", item.category}, {"id", item.id},         {"link", item.link},
          {"publishedAt", item.published_at}, {"source", item.source}, {"title", item.title}};
}

std::filesystem::path news_cache_path(App& app) { return app.data_dir() / kNewsCacheFile; }

std::optional<NewsCacheReplay> read_news_cache(std::string_view text, int64_t now_ms) {
  if (!utf8::valid(text)) return std::nullopt;
  auto doc = core::parse_json(text);
  if (!doc || !doc->is_array()) return std::nullopt;
  NewsCacheReplay out;
  for (auto& element : doc->get_array()) {
    const json::object* obj = element.if_object();
    if (obj)
      if (const auto* id = obj->if_contains("id"); id && id->is_string()) out.ids.emplace_back(id->get_string());
    // No usable date counts as 0, that is 1970, so the element is too old to replay, though its id
    // was kept above.
    const int64_t published = fitting_i64(obj ? obj->if_contains("publishedAt") : nullptr).value_or(0);
    // Only a date far before 1970 can push the difference past the 64-bit range: too old.
    int64_t age;
    // An item exactly 86,400,000 ms old is still kept, one millisecond more and it is dropped; a
    // date in the future gives a negative age and stays.
    if (__builtin_sub_overflow(now_ms, published, &age) || age > kDayMs) continue;
    out.items.push_back(std::move(element));
  }
  return out;
}

// row is the coroutine's own copy, so its URL can be moved out without touching the caller's list,
// which is used again next cycle.
asio::awaitable<std::expected<RssChannel, std::string>> fetch_feed(net::HttpClient& client, NewsSource row) {
  net::HttpRequest req{.url = std::move(row.feed_url)};
  auto res = co_await client.send(std::move(req));
  if (!res) {
    if (res.error().ends_with("operation timed out")) co_return std::unexpected(std::string("timed out"));
    co_return std::unexpected(std::move(res.error()));
  }
  if (res->status < 200 || res->status > 299) co_return std::unexpected("HTTP " + std::to_string(res->status));
  if (res->body_truncated) co_return std::unexpected(std::string("feed larger than 32 MiB"));
  co_return parse_rss(res->body);
}

asio::awaitable<void> run_news_poller(App& app, NewsOptions opts) {
  auto log = [&](std::string_view message) {
    if (opts.log) opts.log(kSource, message);
    else core::log_line(kSource, message);
  };
  auto notify = [&](std::string text) {
    if (opts.notify) opts.notify("news_keyword", std::move(text));
    else send_notification(app, "news_keyword", std::move(text));
  };
  auto client = net::HttpClient::create({.timeout = opts.timing.request_timeout,
                                         .user_agent = std::string(kNewsUserAgent),
                                         .max_body_bytes = kMaxFeedBytes,
                                         .ca_file = opts.ca_file});
  if (!client) {
    log("failed to build http client: " + client.error());
    co_return;
  }
  const std::vector<NewsSource> sources = opts.sources.empty() ? news_sources() : std::move(opts.sources);
  auto& keywords = app.manage<NewsKeywordsState>();

  std::unordered_set<std::string> seen_ids;
  std::deque<json::value> recent_news;
  replay_cache(app, seen_ids, recent_news, core::unix_millis_now());

  for (;;) {
    bool cache_changed = false;
    std::vector<FeedResult> results;
    results.reserve(sources.size());
    for (size_t at = 0; at < sources.size(); at += kFeedChunk) {
      // 27 feeds in chunks of 5 make six rounds, the last with 2. Rounds run one after another and
      // append in order, so results[i] belongs to sources[i] in the loop below.
      const auto chunk = std::span(sources).subspan(at, std::min(kFeedChunk, sources.size() - at));
      for (auto& r : co_await fetch_chunk(*client, chunk)) results.push_back(std::move(r));
    }

    // Every id the feeds still carry this cycle: what the seen set keeps if it must shrink.
    std::unordered_set<std::string> cycle_ids;
    json::array statuses;
    statuses.reserve(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
      const NewsSource& row = sources[i];
      if (!results[i]) {
        log(row.name + " fetch failed: " + results[i].error());
        statuses.push_back(failed_status(row, std::move(results[i].error())));
        continue;
      }
      const auto& items = results[i]->items;
      const int64_t now = core::unix_millis_now();
      std::vector<json::object> announced;
      for (const auto& rss_item : items) {
        // Recorded before any filtering, so ids of items that are not announced are kept as well.
        if (auto id = item_id(rss_item); id && !id->empty()) cycle_ids.emplace(*id);
        auto candidate = news_item_from_rss(rss_item, row.name, row.category, now, seen_ids);
        if (!candidate) continue;
        // The joining space also lets a title that ends in "ETH" match the market word "eth ".
        const std::string lowered = lower_text(candidate->item.title + " " + candidate->summary);
        if (row.relevance_filter && !is_market_relevant(lowered)) continue;
        json::object payload = news_item_json(candidate->item);
        app.emit_event("news", payload);

        // Taken anew for each item, so it can pick up edits made during a cycle. It needs a name
        // because hit points into it.
        const auto list = keywords.snapshot();
        if (const NewsKeyword* hit = first_matching_keyword(list, lowered)) {
          std::string message = keyword_message(hit->keyword, candidate->item.title, row.name);
          emit_sorted(app, "signal",
                      json::object{{"id", "news-keyword-" + std::to_string(unix_nanos_now())},
                                   {"kind", "news-keyword"},
                                   {"link", candidate->item.link},
                                   {"message", message},
                                   {"source", "News keyword watch"},
                                   {"ts", core::unix_millis_now()}});
          notify(std::move(message));
        }
        announced.push_back(std::move(payload));
      }
      statuses.push_back(fetched_status(row, items.size(), announced.size()));
      for (auto& a : announced) push_recent(recent_news, std::move(a));
      cache_changed = cache_changed || !announced.empty();
    }
    emit_sorted(app, "news-status", json::object{{"checkedAt", core::unix_millis_now()}, {"sources", std::move(statuses)}});
    // A cycle that announced nothing leaves the deque as it was, so there is nothing new to write.
    if (cache_changed) write_cache(app, recent_news);

    // Emptying the set would announce every fresh headline (and notify) a second time; what
    // the feeds still carry and what the page shows stay known.
    if (seen_ids.size() > opts.seen_ids_bound) {
      // cycle_ids is rebuilt every cycle, so it can be moved from. The size is checked just once,
      // at the end of a cycle, so the set may pass the bound in between; with the default, 12,001
      // ids trigger the swap.
      seen_ids = std::move(cycle_ids);
      for (const auto& item : recent_news)
        if (const auto* obj = item.if_object())
          if (const auto* id = obj->if_contains("id"); id && id->is_string()) seen_ids.emplace(id->get_string());
    }
    if (opts.timing.sleep) co_await opts.timing.sleep(opts.timing.cycle_pause);
    else co_await core::sleep_for(opts.timing.cycle_pause);
  }
}

}  // namespace vorlan::news
