/*
 * Checks the price-answer parser by itself, then the whole poller against a loopback HTTP fake.
 * Parser cases feed a JSON body straight in and compare the tickers or the error text. The poller
 * tests go through `start`, which puts the recorded pauses and log lines of a PollerRun into the
 * task's options. They wait for a number of recorded pauses before they read requests, messages or
 * lines, because a poll's output is complete by the time its pause begins. `kPoller` hands the
 * same start function to the harness checks on blank keys and on stopping.
 */
#include "exchanges/twelvedata.h"

#include "exchanges/venue_harness.h"
#include "fakes/fake_http_server.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>

namespace vorlan::exchanges::twelvedata {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// The options hold callbacks that point at `run`, so `run` must outlive the task. The default for
// `record_sleeps` is lost once this function sits in a PollerStart, where callers pass all four
// arguments.
void start(PollerRun& run, std::string key, std::string base_url, bool record_sleeps = true) {
  auto opts = run.options<Options>(std::move(base_url), record_sleeps);
  run.start(run_twelvedata(run.channel.first, std::move(key), std::move(opts)));
}
const PollerSetup kPoller{"twelvedata", "/price", start};

// Tickers follow the order of the symbols in the request, whatever the order in the body: "all
// five" lists SPY first and still gives AAPL, MSFT, NVDA, TSLA, SPY. One usable price is enough
// for success, and bad entries beside it are dropped without an error.
TEST(TwelveDataAnswer, reads_prices_in_table_order_and_reports_the_errors_of_the_poll) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> tickers;  // empty: the poll fails with `error`
    std::string error;
  } cases[] = {
      {"prices as texts", R"({"MSFT":{"price":"410.1"},"AAPL":{"price":"189.84"}})",
       {"ticker twelvedata AAPL 189.84", "ticker twelvedata MSFT 410.1"}},
      {"prices as numbers", R"({"AAPL":{"price":189.84},"SPY":{"price":512}})",
       {"ticker twelvedata AAPL 189.84", "ticker twelvedata SPY 512"}},
      {"all five", R"({"SPY":{"price":"5"},"TSLA":{"price":"4"},"NVDA":{"price":"3"},"MSFT":{"price":"2"},
                      "AAPL":{"price":"1e0"}})",
       {"ticker twelvedata AAPL 1", "ticker twelvedata MSFT 2", "ticker twelvedata NVDA 3",
        "ticker twelvedata TSLA 4", "ticker twelvedata SPY 5"}},
      {"unusable symbols are skipped", R"({"AAPL":{"price":"n/a"},"MSFT":"410","NVDA":{},"TSLA":{"price":" 5"},
                                          "SPY":{"price":"512.5"}})",
       {"ticker twelvedata SPY 512.5"}},
      {"a message that is no string is passed over", R"({"message":7,"AAPL":{"price":"1.5"}})",
       {"ticker twelvedata AAPL 1.5"}},
      {"a message wins over prices", R"({"message":"run out of credits","AAPL":{"price":"1.5"}})", {},
       "API error: run out of credits"},
      {"lookup is exact in letter case", R"({"aapl":{"price":"189.84"}})", {}, "no symbols found in response"},
      {"no usable price", R"({"AAPL":{"price":"abc"}})", {}, "no symbols found in response"},
      {"single-symbol shape", R"({"price":"189.84"})", {}, "no symbols found in response"},
      {"no object", R"([{"AAPL":{"price":"1"}}])", {}, "no symbols found in response"},
  };
  for (const auto& c : cases) {
    // json::parse throws on malformed text, so the bodies in the table must be valid JSON. A body
    // that is no JSON is covered by the poller test with the HTML answer.
    auto got = parse_price_answer(json::parse(c.body));
    if (c.tickers.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    std::vector<std::string> described;
    // describe_price() adds " +extras" when a bid, ask, change or volume is set, so the plain
    // expected texts also prove that those stay absent.
    for (const auto& m : *got) described.push_back(describe_price(m));
    EXPECT_EQ(described, c.tickers) << c.name;
  }
}

TEST(TwelveDataPoller, asks_for_all_five_symbols_sends_tickers_then_connected_and_waits_600s) {
  FakeHttpServer srv;
  // Two of the five symbols are answered. That still counts as a good poll, with a Connected and
  // the long pause.
  srv.route("GET", "/price", [](const FakeRequest&) {
    return FakeResponse::json(R"({"AAPL":{"price":"189.84"},"MSFT":{"price":"410.1"}})");
  });
  PollerRun run(kPoller.name);
  start(run, std::string(kTestKey), srv.url(""));
  // With `quick_sleeps` at 0 the first pause holds, so exactly one poll has run when this returns
  // and the counts below cannot change.
  ASSERT_TRUE(run.wait_sleeps(1));

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/price?symbol=AAPL,MSFT,NVDA,TSLA,SPY&apikey=" + std::string(kTestKeyEncoded));
  EXPECT_EQ(reqs[0].header("User-Agent"), "vorlan-terminal");
  EXPECT_EQ(run.messages(), (std::vector<std::string>{"ticker twelvedata AAPL 189.84", "ticker twelvedata MSFT 410.1",
                                                      "connected twelvedata"}));
  EXPECT_EQ(run.recorded_sleeps(), std::vector<nanoseconds>{600s});
  EXPECT_TRUE(run.logged().empty());
}

TEST(TwelveDataPoller, failed_polls_report_redacted_errors_and_retry_after_30s) {
  FakeHttpServer srv;
  std::atomic<int> calls = 0;
  // The four answers are a dropped connection, a JSON error with status 401, a non-JSON body with
  // status 200, and a usable price with status 500. The first three fail and the last succeeds.
  srv.route("GET", "/price", [&](const FakeRequest&) {
    switch (calls++) {
      case 0: return FakeResponse{.close_without_answer = true};
      // The service echoes the key it was given.
      case 1: return FakeResponse::json(R"({"code":401,"message":"apikey s3cr+t/k&y=1 is invalid","status":"error"})", 401);
      case 2: return FakeResponse::json("<html>busy</html>", 200);
      // Judged by the body, whatever the status.
      default: return FakeResponse::json(R"({"NVDA":{"price":"880"}})", 500);
    }
  });
  PollerRun run(kPoller.name);
  // Pauses 1 to 3 return at once and lead to the next poll. The fourth, after the good answer,
  // holds, so the default branch is served once.
  run.quick_sleeps = 3;
  start(run, std::string(kTestKey), srv.url(""));
  ASSERT_TRUE(run.wait_sleeps(4));

  EXPECT_EQ(run.recorded_sleeps(), (std::vector<nanoseconds>{30s, 30s, 30s, 600s}));
  auto msgs = run.messages();
  // Three failures give one Disconnected apiece, then the good poll gives a ticker and a
  // Connected.
  ASSERT_EQ(msgs.size(), 5u);
  // Just the beginning is compared, as the rest holds the request's URL.
  EXPECT_TRUE(msgs[0].starts_with("disconnected twelvedata: error sending request for url (")) << msgs[0];
  EXPECT_EQ(msgs[1], "disconnected twelvedata: API error: apikey [REDACTED] is invalid");
  EXPECT_TRUE(msgs[2].starts_with("disconnected twelvedata: error decoding response body: ")) << msgs[2];
  EXPECT_EQ(msgs[3], "ticker twelvedata NVDA 880");
  EXPECT_EQ(msgs[4], "connected twelvedata");

  auto lines = run.logged();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "twelvedata: fetch failed: API error: apikey [REDACTED] is invalid, retrying in 30s");
  // Both the client's error (it names the URL) and the service's echo are redacted.
  EXPECT_NE(lines[0].find("[REDACTED]"), std::string::npos) << lines[0];
  expect_failure_lines(lines, msgs, "twelvedata", "twelvedata", "30s");
}

// A key made of spaces and tabs counts as blank, like one with no characters.
TEST(TwelveDataPoller, blank_key_prints_the_skip_line_once_and_asks_nothing) {
  for (std::string key : {"", " \t "})
    expect_blank_key_is_skipped(kPoller, key, "twelvedata: no API key configured, skipping stocks feed");
}

TEST(TwelveDataPoller, stops_promptly_in_the_middle_of_a_transfer_and_of_a_pause) {
  // The real 600 s pause.
  expect_prompt_stops(kPoller, R"({"SPY":{"price":"512"}})", "connected twelvedata");
}

}  // namespace
}  // namespace vorlan::exchanges::twelvedata
