/*
 * Checks the metals poller at three depths: reading one answer into a payload, turning a payload
 * into ticker messages, and whole polls against a local HTTP fake. A payload is a small JSON
 * object with gold and silver, and the same shape is stored in the cache file and replayed from
 * it, so the three depths depend on each other's format. The poller tests register the route
 * first, prepare any cache file next, and only then start the run. They wait for a recorded pause
 * before they look at messages, because a poll ends in a pause.
 */
#include "exchanges/metals.h"

#include "app/cache_record.h"
#include "core/files.h"
#include "core/json_write.h"
#include "core/runtime.h"
#include "core/time.h"
#include "exchanges/venue_harness.h"
#include "fakes/fake_http_server.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>

namespace vorlan::exchanges::metals {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// Moves a poller with the given key and address onto the run. The signature has to fit
// PollerSetup, because the shared harness checks start the poller through kPoller as well as the
// tests here.
void start(PollerRun& run, std::string key, std::string base_url, bool record_sleeps = true) {
  auto opts = run.options<Options>(std::move(base_url), record_sleeps);
  run.start(run_metals(run.app, run.channel.first, std::move(key), std::move(opts)));
}
const PollerSetup kPoller{"metals", "/v1/latest", start};

// Sorted keys make the text independent of member order, so an answer that lists silver before
// gold still compares equal to the gold-first text.
std::string sorted(const json::value& v) { return core::json_write(v, {.keys = core::KeyOrder::sorted}); }

// The payload always carries both metals, with null for one that is missing or not a number, and
// integers come out as doubles: 2300 becomes 2300.0. On a bad status the error text is
// error_message if it is a string, else message, else "unknown error"; the number 401 in
// error_message is therefore passed over for "quota".
TEST(MetalsAnswer, needs_status_success_and_at_least_one_metal_as_a_json_number) {
  struct Case {
    const char* name;
    const char* body;
    std::string payload;  // empty: the poll fails with `error`
    std::string error;
  } cases[] = {
      {"both", R"({"status":"success","metals":{"silver":27.1,"gold":2315.4,"platinum":990}})",
       R"({"gold":2315.4,"silver":27.1})"},
      {"integer gold only", R"({"status":"success","metals":{"gold":2300}})", R"({"gold":2300.0,"silver":null})"},
      {"texts are no numbers here", R"({"status":"success","metals":{"gold":"2300","silver":27}})",
       R"({"gold":null,"silver":27.0})"},
      {"neither", R"({"status":"success","metals":{"gold":"2300","silver":null}})", "",
       "response had neither gold nor silver"},
      {"no metals member", R"({"status":"success"})", "", "response had neither gold nor silver"},
      {"error_message first", R"({"status":"failure","error_message":"Invalid API key.","message":"m"})", "",
       "API error: Invalid API key."},
      {"then message", R"({"status":"failure","error_message":401,"message":"quota"})", "", "API error: quota"},
      {"status is case-sensitive", R"({"status":"Success","metals":{"gold":1}})", "", "API error: unknown error"},
      {"no status", R"({"metals":{"gold":1}})", "", "API error: unknown error"},
      {"no object", R"([{"status":"success"}])", "", "API error: unknown error"},
  };
  for (const auto& c : cases) {
    auto got = parse_latest_answer(json::parse(c.body));
    // An empty payload marks a row that must fail, so the error is compared only there.
    if (c.payload.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(sorted(*got), c.payload) << c.name;
    }
  }
}

// Gold goes out first whatever the order in the payload. Keys are matched in lower case only, and
// payloads that are arrays or null send nothing, which matters because a payload can also come
// from a file.
TEST(MetalsTickers, send_gold_then_silver_for_each_member_that_is_a_json_number) {
  struct Case {
    const char* payload;
    std::vector<std::string> sent;
  } cases[] = {
      {R"({"silver":27.5,"gold":2315.4})", {"ticker metals GOLD 2315.4", "ticker metals SILVER 27.5"}},
      {R"({"gold":2315.4,"silver":null})", {"ticker metals GOLD 2315.4"}},
      {R"({"gold":"2315.4","silver":27})", {"ticker metals SILVER 27"}},
      {R"({"GOLD":1})", {}},
      {R"([2315.4])", {}},
      {R"(null)", {}},
  };
  for (const auto& c : cases) {
    core::Runtime rt{1};
    auto [tx, rx] = FeedChannel::make(rt.context().get_executor());
    send_metal_tickers(tx, json::parse(c.payload));
    std::vector<std::string> got;
    while (auto m = rx.try_receive()) got.push_back(describe_price(*m));
    EXPECT_EQ(got, c.sent) << c.payload;
  }
}

TEST(MetalsPoller, sends_tickers_then_connected_writes_the_cache_and_waits_8h) {
  FakeHttpServer srv;
  srv.route("GET", "/v1/latest", [](const FakeRequest&) {
    return FakeResponse::json(R"({"status":"success","currency":"USD","unit":"toz","metals":{"gold":2300}})");
  });
  PollerRun run(kPoller.name);
  // The clock is read on both sides of the poll, so the cachedAt stamp can be checked as a range
  // without a fixed clock.
  const int64_t before = core::unix_millis_now();
  start(run, std::string(kTestKey), srv.url(""));
  ASSERT_TRUE(run.wait_sleeps(1));
  const int64_t after = core::unix_millis_now();

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/latest?api_key=" + std::string(kTestKeyEncoded) + "&currency=USD&unit=toz");
  EXPECT_EQ(reqs[0].header("User-Agent"), "vorlan-terminal");
  // Silver is absent from the answer, so it gets no ticker, and "connected" follows the prices.
  EXPECT_EQ(run.messages(), (std::vector<std::string>{"ticker metals GOLD 2300", "connected metals"}));
  EXPECT_EQ(run.recorded_sleeps(), std::vector<nanoseconds>{8h});

  // The cache is written through the runtime's file writer; without the flush the read below could
  // come before the write.
  run.rt.file_writer().flush();
  auto text = core::read_file(run.dir / "metals_cache.json");
  ASSERT_TRUE(text);
  auto doc = json::parse(*text);
  const int64_t cached_at = doc.at("cachedAt").as_int64();
  EXPECT_GE(cached_at, before);
  EXPECT_LE(cached_at, after);
  // The expected text is built from the stamp just read, which pins the whole file byte for byte,
  // including the null for silver.
  EXPECT_EQ(*text, R"({"cachedAt":)" + std::to_string(cached_at) + R"(,"payload":{"gold":2300.0,"silver":null}})");
}

TEST(MetalsPoller, replays_a_fresh_cache_before_the_first_request_and_ignores_a_stale_one) {
  struct Case {
    const char* name;
    // Taken off the current time to date the record, so -1h gives a stamp one hour ahead, which
    // still counts as fresh.
    std::chrono::milliseconds age;
    bool replayed;
  } cases[] = {
      {"an hour old", 1h, true},
      {"dated in the future", -1h, true},
      {"just past 48 h", 48h + 1min, false},
  };
  for (const auto& c : cases) {
    FakeHttpServer srv;
    srv.route("GET", "/v1/latest", [](const FakeRequest&) {
      return FakeResponse::json(R"({"status":"success","metals":{"gold":2400.5,"silver":30.25}})");
    });
    PollerRun run(kPoller.name);
    ASSERT_TRUE(write_cache_record(metals_cache_path(run.app), core::unix_millis_now() - c.age.count(),
                                   json::object{{"gold", 2000.0}, {"silver", nullptr}}));
    start(run, std::string(kTestKey), srv.url(""));
    ASSERT_TRUE(run.wait_sleeps(1)) << c.name;
    std::vector<std::string> expected = {"ticker metals GOLD 2400.5", "ticker metals SILVER 30.25", "connected metals"};
    // The cached silver is null, so a replay adds a single gold line in front of the live prices.
    if (c.replayed) expected.insert(expected.begin(), "ticker metals GOLD 2000");
    EXPECT_EQ(run.messages(), expected) << c.name;
  }
}

TEST(MetalsPoller, failed_polls_report_redacted_errors_retry_after_600s_and_keep_the_cache) {
  FakeHttpServer srv;
  std::atomic<int> calls = 0;
  // The reply depends on the call number: a dropped connection, a refusal that echoes the key, a
  // success without metals, then a body that is no JSON. The checks on msgs[0] to msgs[3] follow
  // this order.
  srv.route("GET", "/v1/latest", [&](const FakeRequest&) {
    switch (calls++) {
      case 0: return FakeResponse{.close_without_answer = true};
      case 1:
        return FakeResponse::json(R"({"status":"failure","error_code":1101,"error_message":"bad key s3cr+t/k&y=1"})",
                                  401);
      case 2: return FakeResponse::json(R"({"status":"success","metals":{}})");
      default: return FakeResponse::json("not json");
    }
  });
  PollerRun run(kPoller.name);
  // The stamp is one millisecond after the epoch, far past the 48 h limit, so no replayed ticker
  // joins the four error messages.
  const std::string old_cache = R"({"cachedAt":1,"payload":{"gold":1.0,"silver":null}})";
  ASSERT_TRUE(core::write_file_atomic(metals_cache_path(run.app), old_cache));
  // Three quick sleeps let the run reach its fourth poll without waiting out the 600 s pauses,
  // which are still recorded at full length.
  run.quick_sleeps = 3;
  start(run, std::string(kTestKey), srv.url(""));
  ASSERT_TRUE(run.wait_sleeps(4));

  EXPECT_EQ(run.recorded_sleeps(), (std::vector<nanoseconds>{600s, 600s, 600s, 600s}));
  auto msgs = run.messages();
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_TRUE(msgs[0].starts_with("disconnected metals: error sending request for url (")) << msgs[0];
  // The request address contains the key, so a transport error that quotes the address must have
  // it masked.
  EXPECT_NE(msgs[0].find("[REDACTED]"), std::string::npos) << msgs[0];
  EXPECT_EQ(msgs[1], "disconnected metals: API error: bad key [REDACTED]");
  EXPECT_EQ(msgs[2], "disconnected metals: response had neither gold nor silver");
  EXPECT_TRUE(msgs[3].starts_with("disconnected metals: error decoding response body: ")) << msgs[3];

  expect_failure_lines(run.logged(), msgs, "metals", "metals", "600s");
  // Failed polls must leave the old file exactly as it was.
  EXPECT_EQ(*core::read_file(metals_cache_path(run.app)), old_cache);
}

TEST(MetalsPoller, blank_key_prints_the_skip_line_once_and_asks_nothing) {
  expect_blank_key_is_skipped(kPoller, "  ", "metals: no API key configured, skipping gold/silver feed",
                              [](PollerRun& run) {
                                // A fresh record lies on disk, which a running poller would replay
                                // before its first request.
                                ASSERT_TRUE(write_cache_record(metals_cache_path(run.app), core::unix_millis_now(),
                                                               json::object{{"gold", 2.0}}));
                              });
}

// The answer has an unknown status, so the poll fails and leads into the retry pause, where the
// second stop is tried.
TEST(MetalsPoller, stops_promptly_in_the_middle_of_a_transfer_and_of_a_pause) {
  // The real 600 s retry pause.
  expect_prompt_stops(kPoller, R"({"status":"x"})", "disconnected metals");
}

}  // namespace
}  // namespace vorlan::exchanges::metals
