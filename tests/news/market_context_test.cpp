/*
 * Tests three small pollers that share one engine: fear and greed index, halving countdown and
 * market figures. The first half gives each answer parser fixed bodies and compares the payload,
 * or the error text, with one expected string. The second half drives all three through
 * run_cached_poller from a table of cases, with a local server and a replaced sleep. It follows a
 * round from fetch to event to cache file, and then a start that finds a cache file already there.
 */
#include "news/fear_greed.h"
#include "news/halving.h"
#include "news/market_macro.h"

#include "app/cache_record.h"
#include "core/files.h"
#include "core/json_write.h"
#include "core/time.h"
#include "fakes/fake_http_server.h"
#include "news/task_run.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace vorlan::news {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using vorlan::testing::FakeHttpServer;
using vorlan::testing::FakeRequest;
using vorlan::testing::FakeResponse;
using testing::TaskRun;

std::string sorted(const json::value& v) { return core::json_write(v, {.keys = core::KeyOrder::sorted}); }

// The value must be a string holding a whole number in range: "+7" and "-3" pass, while the number
// 54, " 54" and a figure too large are all "missing value". The timestamp is softer: a string of
// seconds is turned into milliseconds, 1749513600 to 1749513600000, and anything else becomes 0. A
// missing classification reads "Unknown", but an empty one stays empty.
TEST(FearGreedAnswer, reads_the_first_element) {
  struct Case {
    const char* body;
    std::string want;  // payload, or the error text
  } cases[] = {
      {R"({"data":[{"value":"54","value_classification":"Neutral","timestamp":"1749513600"},{"value":"1"}]})",
       R"({"classification":"Neutral","timestamp":1749513600000,"value":54})"},
      {R"({"data":[{"value":"+7","timestamp":"soon"}]})", R"({"classification":"Unknown","timestamp":0,"value":7})"},
      {R"({"data":[{"value":"-3","value_classification":"","timestamp":1749513600}]})",
       R"({"classification":"","timestamp":0,"value":-3})"},
      {R"({"data":[]})", "empty data array"},
      {R"({"metadata":{"error":"rate limited"}})", "empty data array"},
      {R"([1])", "empty data array"},
      {R"({"data":[{"value":54}]})", "missing value"},
      {R"({"data":[{"value":" 54"}]})", "missing value"},
      {R"({"data":[{"value":"99999999999999999999"}]})", "missing value"},
      {R"({"data":[7]})", "missing value"},
  };
  for (const auto& c : cases) {
    auto got = parse_fear_greed_answer(json::parse(c.body));
    EXPECT_EQ(got ? sorted(*got) : got.error(), c.want) << c.body;
  }
}

// The estimate allows 600,000 ms per block. At height 839999 one block is left, so now + 600,000 =
// 1700000600000. A height that is itself a multiple counts toward the next one: at 840000 there
// are 210,000 blocks left, or 126,000,000,000 ms, which gives 1826000000000. A trailing newline is
// accepted, and the error quotes the text untrimmed.
TEST(HalvingAnswer, counts_down_to_the_next_multiple_of_210000) {
  constexpr int64_t now = 1'700'000'000'000;
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"839999", R"({"blocksRemaining":1,"currentBlock":839999,"estimatedAtMs":1700000600000,"nextHalvingBlock":840000})"},
      {"840000\n", R"({"blocksRemaining":210000,"currentBlock":840000,"estimatedAtMs":1826000000000,"nextHalvingBlock":1050000})"},
      {"0", R"({"blocksRemaining":210000,"currentBlock":0,"estimatedAtMs":1826000000000,"nextHalvingBlock":210000})"},
      {"abc", "unexpected response: abc"},
      {" 12.5 ", "unexpected response:  12.5 "},
      {"", "unexpected response: "},
  };
  for (const auto& c : cases) {
    auto got = parse_halving_answer(c.text, now);
    EXPECT_EQ(got ? sorted(*got) : got.error(), c.want) << c.text;
  }
  // This is the largest int64_t, so the next multiple of 210000 lies outside the type. Only the
  // presence of an answer is checked, not its figures.
  EXPECT_TRUE(parse_halving_answer("9223372036854775807", now));  // no overflow
}

// A figure that is absent or of the wrong type is 0.0, be it the string "54" or a number where an
// object belongs. A null "data" still gives a payload of zeros; only a missing "data" key is an
// error. Whole numbers come out as doubles, 17 as 17.0.
TEST(MarketMacroAnswer, reads_five_figures_with_zero_for_each_gap) {
  struct Case {
    const char* body;
    std::string want;
  } cases[] = {
      {R"({"data":{"market_cap_percentage":{"btc":54.2,"eth":17},"total_market_cap":{"usd":1234},
          "total_volume":{"usd":99.5},"market_cap_change_percentage_24h_usd":-1.25}})",
       R"({"btcDominancePct":54.2,"ethDominancePct":17.0,"marketCapChange24hPct":-1.25,"totalMarketCapUsd":1234.0,"totalVolume24hUsd":99.5,"updatedAt":5})"},
      {R"({"data":{"market_cap_percentage":{"btc":"54"},"total_volume":7}})",
       R"({"btcDominancePct":0.0,"ethDominancePct":0.0,"marketCapChange24hPct":0.0,"totalMarketCapUsd":0.0,"totalVolume24hUsd":0.0,"updatedAt":5})"},
      {R"({"data":null})",
       R"({"btcDominancePct":0.0,"ethDominancePct":0.0,"marketCapChange24hPct":0.0,"totalMarketCapUsd":0.0,"totalVolume24hUsd":0.0,"updatedAt":5})"},
      {R"({"status":{"error_code":429}})", "missing \"data\" in response"},
  };
  for (const auto& c : cases) {
    auto got = parse_market_macro_answer(json::parse(c.body), 5);
    EXPECT_EQ(got ? sorted(*got) : got.error(), c.want) << c.body;
  }
}

struct ContextCase {
  const char* name;
  CachedPoller (*poller)();
  const char* target;
  const char* good_body;
  // The pause after a successful round; the wait after a failure is 20 s for all three.
  std::chrono::seconds pause;
};
// The replay test takes the first entry and writes that poller's cache file by name, so fear_greed
// must stay first.
const ContextCase kPollers[] = {
    {"fear_greed", fear_greed_poller, "/fng/?limit=1", R"({"data":[{"value":"60","value_classification":"Greed"}]})", 3600s},
    {"halving", halving_poller, "/q/getblockcount", "900000", 600s},
    {"market_macro", market_macro_poller, "/api/v3/global", R"({"data":{}})", 300s},
};

void start_context(TaskRun& run, const ContextCase& c, const std::string& base) {
  // Only the sleep is replaced. The other timing values remain the poller's own, so the recorded
  // pauses are the ones it really asks for.
  CachedPollTiming timing = c.poller().timing;
  timing.sleep = run.sleep_fn();
  run.start(run_cached_poller(run.app, 0ns, c.poller(),
                              {.base_url = base, .log = run.log_fn(), .timing = timing}));
}

TEST(CachedPollers, fetch_emit_write_the_cache_then_pause_and_retry_after_20s_on_failure) {
  for (const auto& c : kPollers) {
    SCOPED_TRACE(c.name);
    const CachedPoller p = c.poller();
    FakeHttpServer srv;
    int calls = 0;
    // The route is the path without its query. When there is no '?', find gives npos and substr
    // keeps the whole target.
    srv.route("GET", std::string(c.target).substr(0, std::string(c.target).find('?')), [&](const FakeRequest&) {
      return ++calls == 1 ? FakeResponse{.status = 503, .body = "<html>busy</html>"} : FakeResponse{.body = c.good_body};
    });
    TaskRun run(c.name);
    // Lets the 20 s retry sleep return at once. The second sleep, after the good answer, holds the
    // poller still while the results are read.
    run.quick_sleeps = 1;
    start_context(run, c, srv.url(""));
    ASSERT_TRUE(run.wait_sleeps(2));
    EXPECT_EQ(run.recorded_sleeps(), (std::vector<std::chrono::nanoseconds>{20s, c.pause}));
    auto lines = run.logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(std::string(c.name) + ": fetch failed: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(", retrying in 20s")) << lines[0];
    auto events = run.sink->events(p.event);
    ASSERT_EQ(events.size(), 1u);
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, c.target);
    EXPECT_EQ(reqs[0].header("User-Agent"), "vorlan-terminal");

    // The cache file is written through a queue, so without the flush it might not be there yet.
    run.rt.file_writer().flush();
    auto text = core::read_file(run.dir / p.cache_file).value();
    auto doc = json::parse(text).as_object();
    // The time of writing is not known beforehand, so it is taken from the file itself. Everything
    // else must match byte for byte, with the payload being the same text that the event carried.
    EXPECT_EQ(text, R"({"cachedAt":)" + std::to_string(doc.at("cachedAt").as_int64()) + R"(,"payload":)" +
                        events[0].json + "}");
  }
}

TEST(CachedPollers, replay_a_record_at_most_a_day_old_before_the_first_fetch) {
  const int64_t day = 86'400'000;
  struct Case {
    const char* name;
    // Builds the file from the current time, so ages hold whenever the test runs. The record of
    // "exactly a day" is made 2 s younger than that, to leave room for the time between writing
    // and reading it; the stale one is 1 s too old. A time in the future is accepted.
    std::function<std::string(int64_t now)> file;
    const char* replayed;  // nullptr: nothing
  } cases[] = {
      {"exactly a day", [&](int64_t now) { return cache_text(now - day + 2000, "payload", json::value(1)); }, "1"},
      {"future", [](int64_t now) { return cache_text(now + 50'000, "payload", json::parse(R"({"b":1,"a":2})")); },
       R"({"a":2,"b":1})"},
      {"null payload", [](int64_t now) { return R"({"cachedAt":)" + std::to_string(now) + R"(,"payload":null})"; }, "null"},
      {"stale", [&](int64_t now) { return cache_text(now - day - 1000, "payload", json::value(1)); }, nullptr},
      {"exponent", [](int64_t) { return std::string(R"({"cachedAt":1.7e12,"payload":1})"); }, nullptr},
      {"no payload", [](int64_t now) { return R"({"cachedAt":)" + std::to_string(now) + "}"; }, nullptr},
      {"not json", [](int64_t) { return std::string("{\"cachedAt\":"); }, nullptr},
      {"empty", [](int64_t) { return std::string(); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer srv;
    // The body cannot be parsed, so the fetch yields no event and whatever is emitted must come
    // from the cache.
    srv.route("GET", "/fng/", [](const FakeRequest&) { return FakeResponse{.body = "not json"}; });
    TaskRun run("fear_greed");
    std::filesystem::create_directories(run.dir);
    // The file has to be in place before the poller starts, since the replay comes ahead of the
    // first fetch.
    ASSERT_TRUE(core::write_file_atomic(run.dir / "fear_greed_cache.json", c.file(core::unix_millis_now())));
    start_context(run, kPollers[0], srv.url(""));
    ASSERT_TRUE(run.wait_sleeps(1));
    auto events = run.events("fear-greed");
    // Tests the pointer, not the text: the string "null" is an event with a null payload, while
    // nullptr means no event at all.
    if (c.replayed) EXPECT_EQ(events, std::vector<std::string>{c.replayed});
    else EXPECT_TRUE(events.empty());
    EXPECT_EQ(run.logged().size(), 1u);  // only the failed fetch; the replay prints nothing
    EXPECT_EQ(srv.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace vorlan::news
