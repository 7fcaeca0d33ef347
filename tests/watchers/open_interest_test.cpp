// Open interest and funding: the answers' readers, the funding-flip memory, and the poller
// against a loopback OKX.
#include "watchers/open_interest.h"

#include "core/json_write.h"
#include "exchanges/venue_harness.h"
#include "fakes/fake_http_server.h"
#include "news/task_run.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>

namespace vorlan::watchers {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using news::testing::TaskRun;
using vorlan::testing::FakeHttpServer;
using vorlan::testing::FakeRequest;
using vorlan::testing::FakeResponse;

std::string reading_text(const char* oi, const char* funding) {
  auto r = read_open_interest(json::parse(oi), json::parse(funding));
  if (!r) return r.error();
  return core::json_write(open_interest_payload("BTC", *r, 9), {.keys = core::KeyOrder::sorted});
}

TEST(OpenInterestAnswers, read_table) {
  const char* oi = R"({"data":[{"oiCcy":"1.5","oiUsd":"90000"}]})";
  const char* funding = R"({"data":[{"fundingRate":"0.0001","fundingTime":"1700000000000","nextFundingTime":"1700028800000"}]})";
  struct Case {
    const char* oi;
    const char* funding;
    std::string want;
  } cases[] = {
      {oi, funding,
       R"({"fundingRatePct":0.01,"nextFundingTime":1700000000000,"openInterest":1.5,"openInterestUsd":90000.0,"symbol":"BTC","updatedAt":9})"},
      {R"({"data":[]})", funding, "empty open-interest data"},
      {R"({"code":"50011","msg":"Too Many Requests"})", funding, "empty open-interest data"},
      {R"([])", funding, "empty open-interest data"},
      {R"({"data":[5]})", funding, "missing oiCcy"},
      {R"({"data":[{"oiCcy":1.5,"oiUsd":"1"}]})", funding, "missing oiCcy"},
      {R"({"data":[{"oiCcy":"1.5 ","oiUsd":"1"}]})", funding, "missing oiCcy"},
      {R"({"data":[{"oiCcy":"1.5"}]})", funding, "missing oiUsd"},
      {oi, R"({"data":[]})", "empty funding-rate data"},
      {oi, R"({"data":{}})", "empty funding-rate data"},
      // The coming settlement without the one after it is enough; without it the time is 0.
      {oi, R"({"data":[{"fundingRate":"0.0001","fundingTime":"1700000000000"}]})",
       R"({"fundingRatePct":0.01,"nextFundingTime":1700000000000,"openInterest":1.5,"openInterestUsd":90000.0,"symbol":"BTC","updatedAt":9})"},
      {oi, R"({"data":[{"fundingRate":"0.0001","nextFundingTime":"1700028800000"}]})",
       R"({"fundingRatePct":0.01,"nextFundingTime":0,"openInterest":1.5,"openInterestUsd":90000.0,"symbol":"BTC","updatedAt":9})"},
      // Funding that cannot be read is 0, and so is a settlement time that is no digit text.
      {oi, R"({"data":[{"fundingTime":1700000000000}]})",
       R"({"fundingRatePct":0.0,"nextFundingTime":0,"openInterest":1.5,"openInterestUsd":90000.0,"symbol":"BTC","updatedAt":9})"},
      {oi, R"({"data":[{"fundingRate":0.01,"fundingTime":"17e11"}]})",
       R"({"fundingRatePct":0.0,"nextFundingTime":0,"openInterest":1.5,"openInterestUsd":90000.0,"symbol":"BTC","updatedAt":9})"},
      {oi, R"({"data":["x"]})",
       R"({"fundingRatePct":0.0,"nextFundingTime":0,"openInterest":1.5,"openInterestUsd":90000.0,"symbol":"BTC","updatedAt":9})"},
      {oi, R"({"data":[{"fundingTime":"99999999999999999999"}]})",
       R"({"fundingRatePct":0.0,"nextFundingTime":0,"openInterest":1.5,"openInterestUsd":90000.0,"symbol":"BTC","updatedAt":9})"},
      {R"({"data":[{"oiCcy":"nan","oiUsd":"inf"}]})", R"({"data":[{"fundingRate":"-0.0002","fundingTime":"-5"}]})",
       R"({"fundingRatePct":-0.02,"nextFundingTime":-5,"openInterest":null,"openInterestUsd":null,"symbol":"BTC","updatedAt":9})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reading_text(c.oi, c.funding), c.want) << c.oi << " " << c.funding;
}

TEST(OpenInterestAnswers, recorded_funding_answer_gives_the_coming_settlement) {
  // Read at 11:11 UTC: the settlement at 16:00 UTC comes next, 4 h 49 m away, not the one at 00:00.
  auto r = read_open_interest(json::parse(R"({"code":"0","data":[{"oiCcy":"29.2","oiUsd":"2596143.5"}]})"),
                              json::parse(exchanges::fixture("okx", "funding_rate_btc_swap.json")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->next_funding_time, 1765987200000);
  EXPECT_DOUBLE_EQ(r->funding_rate, 0.000079238688534);
}

TEST(FundingFlips, only_a_change_between_nonzero_signs_notifies) {
  struct Case {
    std::vector<double> rates;
    std::vector<std::string> want;
  } cases[] = {
      {{0.0001, 0.0002, -0.0001}, {"ETH perp funding flipped negative (-0.0100%) \u2014 shorts now paying longs"}},
      {{-0.0001, 0, 0.0001}, {"ETH perp funding flipped positive (0.0100%) \u2014 longs now paying shorts"}},
      {{0.0001, 0, 0.0003, std::nan("")}, {}},
      {{0.0001, -0.000025, 0.5}, {"ETH perp funding flipped negative (-0.0025%) \u2014 shorts now paying longs",
                                  "ETH perp funding flipped positive (50.0000%) \u2014 longs now paying shorts"}},
  };
  for (const auto& c : cases) {
    FundingSigns signs;
    signs.emplace("BTC", -1.0);  // another coin's sign never counts
    std::vector<std::string> got;
    for (double r : c.rates)
      if (auto t = funding_flip(signs, "ETH", r)) got.push_back(*t);
    EXPECT_EQ(got, c.want);
  }
}

// Answers per instrument and pass: SOL's open interest comes empty on every pass; ETH's rate
// turns negative on the third pass.
struct OkxFake {
  FakeHttpServer srv;
  std::atomic<int> eth_funding_calls = 0;
  OkxFake() {
    srv.route("GET", "/api/v5/public/open-interest", [](const FakeRequest& r) {
      if (r.target.ends_with("SOL-USDT-SWAP")) return FakeResponse::json(R"({"code":"0","data":[]})");
      return FakeResponse::json(R"({"code":"0","data":[{"oiCcy":"10","oiUsd":"600000","ts":"1"}]})");
    });
    srv.route("GET", "/api/v5/public/funding-rate", [this](const FakeRequest& r) {
      std::string rate = "0.0001";
      if (r.target.ends_with("ETH-USDT-SWAP") && ++eth_funding_calls == 3) rate = "-0.0001";
      if (r.target.ends_with("ADA-USDT-SWAP")) return FakeResponse{.status = 502, .body = "<html>bad gateway</html>"};
      return FakeResponse::json(R"({"code":"0","data":[{"fundingRate":")" + rate +
                                R"(","fundingTime":"1700000000000","nextFundingTime":"1700028800000"}]})");
    });
  }
};

TEST(OpenInterestPoller, passes_over_five_rows_reporting_failures_and_one_flip) {
  OkxFake okx;
  TaskRun run("open-interest");
  run.quick_sleeps = 2;
  run.start(run_open_interest_poller(run.app, 0ns,
                                     {.url = okx.srv.url(""), .sleep = run.sleep_fn(), .log = run.log_fn(),
                                      .notify = run.notify_fn()}));
  ASSERT_TRUE(run.wait_sleeps(3));
  EXPECT_EQ(run.recorded_sleeps(), (std::vector<std::chrono::nanoseconds>{30s, 30s, 30s}));

  auto reqs = okx.srv.requests();
  ASSERT_EQ(reqs.size(), 30u);  // two requests per row, SOL's empty data found after both
  std::vector<std::string> first_pass;
  for (size_t i = 0; i < 10; ++i) first_pass.push_back(reqs[i].target);
  EXPECT_EQ(first_pass, (std::vector<std::string>{
                            "/api/v5/public/open-interest?instId=BTC-USDT-SWAP",
                            "/api/v5/public/funding-rate?instId=BTC-USDT-SWAP",
                            "/api/v5/public/open-interest?instId=ETH-USDT-SWAP",
                            "/api/v5/public/funding-rate?instId=ETH-USDT-SWAP",
                            "/api/v5/public/open-interest?instId=SOL-USDT-SWAP",
                            "/api/v5/public/funding-rate?instId=SOL-USDT-SWAP",
                            "/api/v5/public/open-interest?instId=ADA-USDT-SWAP",
                            "/api/v5/public/funding-rate?instId=ADA-USDT-SWAP",
                            "/api/v5/public/open-interest?instId=DOGE-USDT-SWAP",
                            "/api/v5/public/funding-rate?instId=DOGE-USDT-SWAP",
                        }));
  EXPECT_EQ(reqs[0].header("User-Agent"), "vorlan-terminal");

  auto events = run.events("open-interest");
  ASSERT_EQ(events.size(), 9u);  // BTC, ETH and DOGE on each of three passes
  auto first = json::parse(events[0]).as_object();
  EXPECT_EQ(first.at("symbol"), "BTC");
  EXPECT_TRUE(events[0].starts_with(R"({"fundingRatePct":0.01,"nextFundingTime":1700000000000,"openInterest":10.0,)"
                                    R"("openInterestUsd":600000.0,"symbol":"BTC","updatedAt":)"))
      << events[0];
  EXPECT_EQ(json::parse(events[7]).at("fundingRatePct"), -0.01);

  EXPECT_EQ(run.notified(),
            std::vector<std::string>{"funding: ETH perp funding flipped negative (-0.0100%) \u2014 shorts now paying longs"});
  auto lines = run.logged();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "open_interest: SOL fetch failed: empty open-interest data");
  EXPECT_TRUE(lines[1].starts_with("open_interest: ADA fetch failed: error decoding response body")) << lines[1];
}

TEST(OpenInterestPoller, a_refused_request_ends_the_row_before_its_funding_request) {
  FakeHttpServer srv;
  const std::string url = srv.url("");
  srv.refuse();
  TaskRun run("open-interest-refused");
  run.start(run_open_interest_poller(run.app, 0ns, {.url = url, .sleep = run.sleep_fn(), .log = run.log_fn()}));
  ASSERT_TRUE(run.wait_sleeps(1));
  auto lines = run.logged();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].starts_with("open_interest: BTC fetch failed: ")) << lines[0];
  EXPECT_NE(lines[0].find("/api/v5/public/open-interest"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[4].starts_with("open_interest: DOGE fetch failed: ")) << lines[4];
  EXPECT_TRUE(run.sink->events().empty());
}

}  // namespace
}  // namespace vorlan::watchers
