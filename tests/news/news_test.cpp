/*
 * Checks the news poller from end to end and the two filters it relies on. Each poller test fills
 * a table of feeds served by a local fake HTTP server, plants keywords or a cache file if it needs
 * them, starts the task, and waits for its first pause, which comes after a whole cycle. Only then
 * are the recorded events, notifications, log lines and the cache file compared. All setup must
 * come before the start, because from then on the task runs beside the test.
 */
#include "news/news.h"

#include "core/files.h"
#include "core/json_write.h"
#include "core/time.h"
#include "fakes/fake_http_server.h"
#include "news/task_run.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace vorlan::news {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using vorlan::testing::FakeHttpServer;
using vorlan::testing::FakeRequest;
using vorlan::testing::FakeResponse;
using testing::TaskRun;

// The integer division drops the milliseconds, so a date read back can be up to 999 ms earlier
// than the one passed in. gmtime goes with the literal +0000; local time here would shift every
// item's age by the zone offset.
std::string rfc2822(int64_t ms) {
  std::time_t t = ms / 1000;
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&t));
  return buf;
}

std::string feed_item(std::string guid, std::string title, std::string description = "", int64_t age_ms = 60000) {
  return "<item><guid>" + guid + "</guid><title>" + title + "</title><link>https://n/" + guid + "</link>" +
         "<description>" + description + "</description><pubDate>" + rfc2822(core::unix_millis_now() - age_ms) +
         "</pubDate></item>";
}

FakeResponse feed(std::vector<std::string> items) {
  std::string body = "<rss version=\"2.0\"><channel><title>t</title>";
  for (auto& i : items) body += i;
  return {.body = body + "</channel></rss>"};
}

struct NewsRun : TaskRun {
  FakeHttpServer srv;
  std::vector<NewsSource> sources;
  NewsRun() : TaskRun("news") {}

  // The path takes its number from the table size before the push, so the first feed is /feed/0
  // and route and table row agree. The handler keeps its own copy of the answer and gives it to
  // every request, which is how later cycles see the same items again. Add feeds before
  // start_poller, which hands over the table as it stands at that moment.
  void add_feed(std::string name, std::string category, bool filter, FakeResponse answer) {
    const std::string path = "/feed/" + std::to_string(sources.size());
    srv.route("GET", path, [answer](const FakeRequest&) { return answer; });
    sources.push_back({srv.url(path), std::move(name), std::move(category), filter});
  }
  // The injected hooks record instead of acting, so wait_sleeps(n) tells a test that n cycles have
  // ended. Set quick_sleeps before this call, or the first pause may already hold the task.
  void start_poller(size_t seen_bound = kSeenIdsBound) {
    start(run_news_poller(app, {.sources = sources,
                                .timing = {.sleep = sleep_fn()},
                                .seen_ids_bound = seen_bound,
                                .log = log_fn(),
                                .notify = notify_fn()}));
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& e : sink->events("news")) out.push_back(std::string(e.payload().at("title").as_string()));
    return out;
  }
};

// Spaces count as part of the text: "eth" with nothing after it fails, and "sec chair speaks "
// passes while "section 8 " does not. The inputs are lower case already, so this says nothing
// about folding.
TEST(NewsFilters, relevance_words_are_plain_substrings) {
  struct Case {
    const char* text;
    bool relevant;
  } cases[] = {
      {"ethereum upgrade ", true}, {"powell at the fed ", true}, {"the fed, again ", false},
      {"tokenised art ", true},    {"dollars and sense ", true}, {"cats and dogs ", false},
      {"eth", false},              {"sec chair speaks ", true},  {"section 8 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_market_relevant(c.text), c.relevant) << c.text;
}

// List order decides, not position in the text or length: "bitcoin etf approved " fits both "2"
// and "3" and yields "2". The disabled "Solana" is passed over, and the blank keyword must not
// match, or it would take every text that "2" does not even reach. " sec " keeps its spaces, so
// "the sec, again" has no hit. The text must arrive in lower case; only the keyword's case is
// folded.
TEST(NewsFilters, first_enabled_keyword_in_list_order_matches_in_any_case) {
  const std::vector<NewsKeyword> keywords = {
      {"0", "Solana", false}, {"1", " \t", true}, {"2", "BITCOIN", true}, {"3", "etf", true}, {"4", " sec ", true}};
  struct Case {
    const char* lowered;
    const char* want;  // nullptr: no match
  } cases[] = {
      {"bitcoin etf approved ", "2"},
      {"spot etf flows ", "3"},
      {"solana rally ", nullptr},
      {"the sec sues ", "4"},
      {"the sec, again", nullptr},
  };
  for (const auto& c : cases) {
    const NewsKeyword* hit = first_matching_keyword(keywords, c.lowered);
    EXPECT_EQ(hit ? hit->id : std::string("none"), std::string(c.want ? c.want : "none")) << c.lowered;
  }
  EXPECT_EQ(keyword_message("BITCOIN", "Spot ETF", "CoinDesk"), "News keyword \"BITCOIN\" matched: Spot ETF (CoinDesk)");
}

TEST(NewsPoller, announces_in_table_order_signals_keywords_reports_every_feed_and_writes_the_cache) {
  NewsRun run;
  run.app.manage<NewsKeywordsState>().keywords = {{"k0", "bitcoin", false}, {"k1", "Halving", true}, {"k2", "etf", true}};
  // a2 is 90,000,000 ms old, which is 25 hours and past the limit, so Alpha reports three items
  // but two new ones. a1 also mentions ETF in its description, yet gives a single signal, for
  // "Halving", because k1 stands before k2.
  auto slow = feed({feed_item("a1", "Bitcoin &lt;b&gt;halving&lt;/b&gt; nears", "and ETF too"), feed_item("a2", "Old", "", 90'000'000),
                    feed_item("a3", "Quiet day")});
  slow.delay = 300ms;  // finishes after the others of its chunk
  run.add_feed("Alpha", "crypto", false, slow);
  // One item gets through: m1 is relevant, m2 is filtered out, and a1 repeats an id that Alpha,
  // earlier in the table, has already used.
  run.add_feed("Markets", "markets", true,
               feed({feed_item("m1", "Stocks fall, eyes on the Fed"), feed_item("m2", "Cat show", "no match here"),
                     feed_item("a1", "dup", "bitcoin")}));
  // The body is a valid empty channel, so the failure can only come from the status code.
  run.add_feed("Gone", "policy", false, {.status = 404, .body = "<rss><channel/></rss>"});
  // The unclosed item makes the whole document malformed, so b1 is not announced either, although
  // it is complete itself.
  run.add_feed("Broken", "world", false, {.body = "<rss><channel>" + feed_item("b1", "x") + "<item></channel></rss>"});
  run.add_feed("Atom", "world", false, {.body = "<feed><entry/></feed>"});
  run.add_feed("Late", "ostrel", false, feed({feed_item("l1", "Spot ETF inflows")}));
  run.start_poller();
  ASSERT_TRUE(run.wait_sleeps(1));

  // Alpha answers last but is listed first, which would fail if items were announced as responses
  // arrive.
  EXPECT_EQ(run.titles(), (std::vector<std::string>{"Bitcoin halving nears", "Quiet day", "Stocks fall, eyes on the Fed",
                                                    "Spot ETF inflows"}));
  auto first = run.sink->events("news").at(0);
  // publishedAt depends on the clock, so the payload is compared on both sides of that value.
  EXPECT_TRUE(first.json.starts_with(R"({"category":"crypto","id":"a1","link":"https://n/a1","publishedAt":)"));
  EXPECT_TRUE(first.json.ends_with(R"(,"source":"Alpha","title":"Bitcoin halving nears"})"));

  auto signals = run.sink->events("signal");
  ASSERT_EQ(signals.size(), 2u);
  auto sig = signals[0].payload().as_object();
  EXPECT_EQ(sig.at("message"), "News keyword \"Halving\" matched: Bitcoin halving nears (Alpha)");
  EXPECT_EQ(sig.at("link"), "https://n/a1");
  EXPECT_EQ(sig.at("kind"), "news-keyword");
  EXPECT_EQ(sig.at("source"), "News keyword watch");
  EXPECT_FALSE(sig.contains("symbol"));
  EXPECT_TRUE(std::string(sig.at("id").as_string()).starts_with("news-keyword-1"));
  EXPECT_TRUE(signals[0].json.starts_with(R"({"id":)"));
  EXPECT_EQ(run.notified(), (std::vector<std::string>{
                                "news_keyword: News keyword \"Halving\" matched: Bitcoin halving nears (Alpha)",
                                "news_keyword: News keyword \"etf\" matched: Spot ETF inflows (Late)"}));

  // A cycle sends one status event with a row for each feed, failed ones included. A good row
  // carries the counts, a failed one the error in their place.
  auto status = run.sink->events("news-status");
  ASSERT_EQ(status.size(), 1u);
  auto sources = status[0].payload().at("sources").as_array();
  ASSERT_EQ(sources.size(), 6u);
  EXPECT_EQ(core::json_write(sources[0]), R"({"category":"crypto","items":3,"new":2,"ok":true,"source":"Alpha"})");
  EXPECT_EQ(core::json_write(sources[1]), R"({"category":"markets","items":3,"new":1,"ok":true,"source":"Markets"})");
  EXPECT_EQ(core::json_write(sources[2]), R"({"category":"policy","error":"HTTP 404","ok":false,"source":"Gone"})");
  // The message here is the XML reader's own wording, so only the flag is checked.
  EXPECT_EQ(sources[3].at("ok"), false);
  EXPECT_EQ(sources[4].at("error").as_string(), kNotRss);
  EXPECT_TRUE(status[0].json.starts_with(R"({"checkedAt":)"));
  auto lines = run.logged();
  // One line for each failed feed: Gone, Broken and Atom.
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.at(0), "news: Gone fetch failed: HTTP 404");

  // The cache goes through the runtime's file writer, so flush before reading or the file may not
  // be there yet.
  run.rt.file_writer().flush();
  auto cache = json::parse(core::read_file(run.dir / "news_cache.json").value());
  std::vector<std::string> cached;
  for (const auto& e : cache.as_array()) cached.push_back(std::string(e.at("id").as_string()));
  EXPECT_EQ(cached, (std::vector<std::string>{"a1", "a3", "m1", "l1"}));  // oldest first
  EXPECT_EQ(run.recorded_sleeps(), std::vector<std::chrono::nanoseconds>{180s});
  for (const auto& req : run.srv.requests())
    EXPECT_EQ(req.header("User-Agent"), kNewsUserAgent);
}

TEST(NewsPoller, replays_the_fresh_part_of_the_cache_and_keeps_its_ids) {
  NewsRun run;
  const int64_t now = core::unix_millis_now();
  json::array cache;
  auto element = [](std::string id, json::value published) {
    return json::object{{"category", "crypto"}, {"id", id},     {"link", ""},
                        {"publishedAt", published}, {"source", "S"}, {"title", id}};
  };
  // One minute past 24 hours, a margin that keeps it stale however fast the test runs.
  cache.push_back(element("stale", now - 86'400'000 - 60'000));
  // A date that is not a number and an element that is not an object are skipped one by one; the
  // rest of the cache is still used.
  cache.push_back(element("text-date", "2025"));
  cache.push_back(42);
  for (int i = 0; i < 350; ++i) cache.push_back(element("c" + std::to_string(i), now - 1000));
  // The TaskRun constructor has removed the folder, so it must be made again before the cache is
  // planted.
  std::filesystem::create_directories(run.dir);
  ASSERT_TRUE(core::write_file_atomic(run.dir / "news_cache.json", core::json_write(cache)));
  run.add_feed("Alpha", "crypto", false, feed({feed_item("stale", "Back again"), feed_item("fresh", "New one")}));
  run.start_poller();
  ASSERT_TRUE(run.wait_sleeps(1));

  auto titles = run.titles();
  // 350 replayed elements plus the one new feed item.
  ASSERT_EQ(titles.size(), 351u);
  EXPECT_EQ(titles.front(), "c0");
  EXPECT_EQ(titles.back(), "New one");  // "stale" stays known although it is not replayed
  run.rt.file_writer().flush();
  auto written = json::parse(core::read_file(run.dir / "news_cache.json").value()).as_array();
  // The cache holds 300 entries at most: of 351, the oldest 51 (c0 to c50) go, so c51 comes first.
  ASSERT_EQ(written.size(), 300u);
  EXPECT_EQ(written.front().at("id"), "c51");
  EXPECT_EQ(written.back().at("id"), "fresh");
}

TEST(NewsPoller, a_full_seen_set_is_refilled_so_nothing_is_announced_twice) {
  NewsRun run;
  // Pauses one and two return at once and the third holds, so wait_sleeps(3) means three complete
  // cycles over the same three stories.
  run.quick_sleeps = 2;
  run.app.manage<NewsKeywordsState>().keywords = {{"k", "story", true}};
  run.add_feed("Alpha", "crypto", false, feed({feed_item("s1", "Story 1"), feed_item("s2", "Story 2"), feed_item("s3", "Story 3")}));
  // A bound of two is less than the three ids of one cycle, so the set fills up at once.
  // Forgetting the ids at that point would announce the stories again in the next cycle.
  run.start_poller(/*seen_bound=*/2);
  ASSERT_TRUE(run.wait_sleeps(3));
  EXPECT_EQ(run.sink->events("news-status").size(), 3u);
  EXPECT_EQ(run.titles(), (std::vector<std::string>{"Story 1", "Story 2", "Story 3"}));
  EXPECT_EQ(run.notified().size(), 3u);
  // Nothing new after the first cycle: the cache is written once.
  run.rt.file_writer().flush();
  auto written = json::parse(core::read_file(run.dir / "news_cache.json").value()).as_array();
  EXPECT_EQ(written.size(), 3u);
}

TEST(NewsPoller, a_feed_body_past_the_cap_fails_that_feed_only) {
  NewsRun run;
  // Ten bytes over the limit, and first in the table, to show that the feed after it is still
  // handled.
  run.add_feed("Huge", "crypto", false, {.body_bytes = kMaxFeedBytes + 10});
  run.add_feed("Alpha", "crypto", false, feed({feed_item("x", "Fine")}));
  run.start_poller();
  ASSERT_TRUE(run.wait_sleeps(1));
  EXPECT_EQ(run.titles(), std::vector<std::string>{"Fine"});
  auto sources = run.sink->events("news-status").at(0).payload().at("sources").as_array();
  EXPECT_EQ(sources[0].at("error"), "feed larger than 32 MiB");
}

TEST(NewsFeedTable, has_the_27_feeds_in_order_with_https_urls) {
  auto rows = feed_table();
  ASSERT_EQ(rows.size(), 27u);
  EXPECT_EQ(rows[0].name, "Cointelegraph");
  EXPECT_EQ(rows[26].name, "Ostrel (Truth Social)");
  size_t filtered = 0;
  for (const auto& r : rows) {
    EXPECT_TRUE(r.base_url.starts_with("https://")) << r.name;
    // The flag adds 0 or 1, so the sum is the number of filtered feeds.
    filtered += r.relevance_filter;
  }
  EXPECT_EQ(filtered, 6u);
  EXPECT_EQ(news_sources()[20].feed_url, "https://feeds.bbci.co.uk/news/business/rss.xml");
}

}  // namespace
}  // namespace vorlan::news
