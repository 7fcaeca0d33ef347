/*
 * Checks the oil price poller at two levels: the reading of one JSON answer as a plain function,
 * then the whole polling task against a fake HTTP server. The poller cases set up the route and,
 * where needed, the cache file before the start, because the task may use both at once. They then
 * wait for a recorded pause, which follows a finished poll, and only after that compare requests,
 * messages, pauses and the cache. Two shared expectations are driven through kPoller instead.
 */
#include "exchanges/eia_oil.h"

#include "core/files.h"
#include "core/time.h"
#include "exchanges/venue_harness.h"
#include "fakes/fake_http_server.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace vorlan::exchanges::eia_oil {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

constexpr std::string_view kPath = "/v2/petroleum/pri/spt/data/";

// Default arguments are no part of a function's type, so whoever calls this through kPoller has to
// pass record_sleeps; the direct calls below rely on the default.
void start(PollerRun& run, std::string key, std::string base_url, bool record_sleeps = true) {
  auto opts = run.options<Options>(std::move(base_url), record_sleeps);
  run.start(run_eia_oil(run.app, run.channel.first, std::move(key), std::move(opts)));
}
const PollerSetup kPoller{"eia-oil", kPath, start};

// Only the first row counts: 78 followed by 1 gives 78. A text under "error" beats even a usable
// value, while an error object is ignored. Numeric text must match as a whole, so the leading
// blank makes " 78" unusable, and each wrong shape ends in the same error text.
TEST(EiaOilAnswer, takes_the_first_rows_value_as_number_or_numeric_text) {
  struct Case {
    const char* name;
    const char* body;
    std::optional<double> price;  // none: the poll fails with `error`
    std::string error;
  } cases[] = {
      {"value as text", R"({"response":{"data":[{"period":"2024-05-01","value":"78.45"}]}})", 78.45},
      {"value as integer", R"({"response":{"data":[{"value":78},{"value":1}]}})", 78.0},
      {"value as fraction", R"({"response":{"total":"9","data":[{"value":80.125}]}})", 80.125},
      {"an error text wins", R"({"error":"API_KEY_INVALID","response":{"data":[{"value":1}]}})", std::nullopt,
       "API error: API_KEY_INVALID"},
      {"an error that is no text is passed over", R"({"error":{"code":1},"response":{"data":[{"value":"2"}]}})", 2.0},
      {"empty data", R"({"response":{"data":[]}})", std::nullopt, "no value in response"},
      {"value null", R"({"response":{"data":[{"value":null}]}})", std::nullopt, "no value in response"},
      {"value with a blank", R"({"response":{"data":[{"value":" 78"}]}})", std::nullopt, "no value in response"},
      {"data no array", R"({"response":{"data":{"value":1}}})", std::nullopt, "no value in response"},
      {"row no object", R"({"response":{"data":[78]}})", std::nullopt, "no value in response"},
      {"no response", R"({"data":[{"value":1}]})", std::nullopt, "no value in response"},
      {"no object", R"([1])", std::nullopt, "no value in response"},
  };
  for (const auto& c : cases) {
    auto got = parse_spot_answer(json::parse(c.body));
    if (c.price) {
      // ASSERT leaves the test on failure, so the dereference below is not reached without a
      // value.
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.price) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

// Compared byte for byte, so the order of the parameters and the unescaped brackets are fixed
// here. Sorting by period in descending order with length=1 asks for the newest row alone, which
// is why the parser can stop at the first one.
constexpr std::string_view kQueryTail =
    "&frequency=daily&data[0]=value&facets[series][]=RWTC&sort[0][column]=period&sort[0][direction]=desc"
    "&offset=0&length=1";

TEST(EiaOilPoller, sends_oil_then_connected_writes_the_cache_and_waits_an_hour) {
  // One price takes two forms: 78 is shown as 78 in the message but stored as 78.0, since the
  // cache holds a double. The text inf passes as a number and is sent, yet JSON has no infinity,
  // so the file gets null, which a later start does not replay.
  struct Case {
    const char* value;
    const char* ticker;
    const char* stored_price;  // a price that is no finite number is stored as null
  } cases[] = {
      {R"("78.45")", "ticker eia OIL 78.45", "78.45"},
      {"78", "ticker eia OIL 78", "78.0"},
      {R"("inf")", "ticker eia OIL inf", "null"},
  };
  for (const auto& c : cases) {
    FakeHttpServer srv;
    srv.route("GET", std::string(kPath), [&](const FakeRequest&) {
      return FakeResponse::json(R"({"response":{"total":"1","data":[{"period":"2024-05-01","value":)" +
                                std::string(c.value) + "}]}}");
    });
    PollerRun run(kPoller.name);
    // The exact cachedAt cannot be known beforehand, so two clock readings bracket the poll.
    const int64_t before = core::unix_millis_now();
    start(run, std::string(kTestKey), srv.url(""));
    ASSERT_TRUE(run.wait_sleeps(1)) << c.value;
    const int64_t after = core::unix_millis_now();

    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target,
              "/v2/petroleum/pri/spt/data/?api_key=" + std::string(kTestKeyEncoded) + std::string(kQueryTail));
    EXPECT_EQ(reqs[0].header("User-Agent"), "vorlan-terminal");
    EXPECT_EQ(run.messages(), (std::vector<std::string>{c.ticker, "connected eia"}));
    EXPECT_EQ(run.recorded_sleeps(), std::vector<nanoseconds>{3600s});

    // The cache goes through the runtime's file writer; reading before the flush could find no
    // file yet.
    run.rt.file_writer().flush();
    auto text = core::read_file(run.dir / "eia_oil_cache.json");
    ASSERT_TRUE(text);
    const int64_t cached_at = json::parse(*text).at("cachedAt").as_int64();
    EXPECT_GE(cached_at, before);
    EXPECT_LE(cached_at, after);
    EXPECT_EQ(*text, R"({"cachedAt":)" + std::to_string(cached_at) + R"(,"price":)" + c.stored_price + "}");
  }
}

// The limit is 120 h, or 432,000,000 ms. The stale case lies 60,000 ms beyond it, so the time the
// test itself takes cannot change the outcome. A date in the future still counts as fresh, but
// both fields must have the right JSON type: a text price or a cachedAt written with .0 voids the
// record.
TEST(EiaOilPoller, replays_a_fresh_cached_price_before_the_first_request_only) {
  const int64_t now = core::unix_millis_now();
  struct Case {
    const char* name;
    std::string cache;
    bool replayed;
  } cases[] = {
      {"a day old", R"({"cachedAt":)" + std::to_string(now - 86'400'000) + R"(,"price":81})", true},
      {"dated in the future", R"({"cachedAt":)" + std::to_string(now + 3'600'000) + R"(,"price":81})", true},
      {"just past 120 h", R"({"cachedAt":)" + std::to_string(now - 432'060'000) + R"(,"price":81})", false},
      {"price as text", R"({"cachedAt":)" + std::to_string(now) + R"(,"price":"81"})", false},
      {"price null", R"({"cachedAt":)" + std::to_string(now) + R"(,"price":null})", false},
      {"cachedAt with a fraction", R"({"cachedAt":)" + std::to_string(now) + R"(.0,"price":81})", false},
  };
  for (const auto& c : cases) {
    FakeHttpServer srv;
    srv.route("GET", std::string(kPath), [](const FakeRequest&) {
      return FakeResponse::json(R"({"response":{"data":[{"value":79.5}]}})");
    });
    PollerRun run(kPoller.name);
    ASSERT_TRUE(core::write_file_atomic(eia_oil_cache_path(run.app), c.cache));
    start(run, std::string(kTestKey), srv.url(""));
    ASSERT_TRUE(run.wait_sleeps(1)) << c.name;
    std::vector<std::string> expected = {"ticker eia OIL 79.5", "connected eia"};
    // A replayed price comes ahead of everything else, even before "connected", because it is sent
    // without waiting for the server.
    if (c.replayed) expected.insert(expected.begin(), "ticker eia OIL 81");
    EXPECT_EQ(run.messages(), expected) << c.name;
  }
}

TEST(EiaOilPoller, failed_polls_report_redacted_errors_retry_after_300s_and_keep_the_cache) {
  FakeHttpServer srv;
  std::atomic<int> calls = 0;
  // Each call fails in another way: a dropped connection, an API error under status 403, a
  // well-formed answer without rows, and broken JSON under status 503.
  srv.route("GET", std::string(kPath), [&](const FakeRequest&) {
    switch (calls++) {
      case 0: return FakeResponse{.close_without_answer = true};
      case 1: return FakeResponse::json(R"({"error":"No api_key s3cr%2Bt%2Fk%26y%3D1 found","code":403})", 403);
      case 2: return FakeResponse::json(R"({"response":{"data":[]}})");
      default: return FakeResponse::json("{", 503);
    }
  });
  PollerRun run(kPoller.name);
  // A cachedAt of 1 is far past the 120 h limit, so this record is not replayed and the message
  // list holds the four failures alone.
  const std::string old_cache = R"({"cachedAt":1,"price":70.0})";
  ASSERT_TRUE(core::write_file_atomic(eia_oil_cache_path(run.app), old_cache));
  // Three pauses are cut short to reach all four answers; the fourth one holds the poller while
  // the results are compared.
  run.quick_sleeps = 3;
  start(run, std::string(kTestKey), srv.url(""));
  ASSERT_TRUE(run.wait_sleeps(4));

  EXPECT_EQ(run.recorded_sleeps(), (std::vector<nanoseconds>{300s, 300s, 300s, 300s}));
  auto msgs = run.messages();
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_TRUE(msgs[0].starts_with("disconnected eia: error sending request for url (")) << msgs[0];
  // The request URL carries the key in its query, so the error text that quotes the URL must show
  // the mark in its place.
  EXPECT_NE(msgs[0].find("[REDACTED]"), std::string::npos) << msgs[0];
  EXPECT_EQ(msgs[1], "disconnected eia: API error: No api_key [REDACTED] found");
  EXPECT_EQ(msgs[2], "disconnected eia: no value in response");
  EXPECT_TRUE(msgs[3].starts_with("disconnected eia: error decoding response body: ")) << msgs[3];
  // The old record stays until a poll succeeds.
  EXPECT_EQ(*core::read_file(eia_oil_cache_path(run.app)), old_cache);

  expect_failure_lines(run.logged(), msgs, "eia_oil", "eia", "300s");
}

// A lone tab counts as blank, so a key made of whitespace is treated like a missing one.
TEST(EiaOilPoller, blank_key_prints_the_skip_line_once_and_asks_nothing) {
  expect_blank_key_is_skipped(kPoller, "\t", "eia_oil: no API key configured, skipping oil feed");
}

TEST(EiaOilPoller, stops_promptly_in_the_middle_of_a_transfer_and_of_a_pause) {
  // The real hour-long pause.
  expect_prompt_stops(kPoller, R"({"response":{"data":[{"value":1}]}})", "connected eia");
}

}  // namespace
}  // namespace vorlan::exchanges::eia_oil
