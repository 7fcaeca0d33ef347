// Hyperliquid market metadata: leverage tiers, the payloads of one answer, and the poller against
// a loopback info endpoint.
#include "watchers/hyperliquid_meta.h"

#include "core/json_write.h"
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

// A maximum below 3 has no standard step to use, so it becomes the single tier itself, floored at
// 1: 2 gives {2}, while 0.5 and -3 both give {1}. From 3 up, a step counts only if the maximum
// reaches it, so 39.9 stops at 20 and 40 adds the last step; 50 adds nothing more.
TEST(HyperliquidMeta, leverage_tiers_up_to_the_maximum) {
  struct Case {
    double max;
    std::vector<double> want;
  } cases[] = {
      {3, {3}}, {4, {3}}, {5, {3, 5}}, {20, {3, 5, 10, 20}}, {39.9, {3, 5, 10, 20}}, {40, {3, 5, 10, 20, 40}},
      {50, {3, 5, 10, 20, 40}}, {2, {2}}, {0.5, {1}}, {-3, {1}},
  };
  for (const auto& c : cases) EXPECT_EQ(leverage_tiers(c.max), c.want) << c.max;
}

// Both arguments must bring their own square brackets, since only the object around the universe
// and the outer pair are added here.
std::string answer_with(std::string universe, std::string ctxs) { return "[{\"universe\":" + universe + "}," + ctxs + "]"; }

// Failure and success share one return type: an error becomes a single string with the prefix
// "error: ", so a test can compare either outcome with a plain vector.
std::vector<std::string> payloads_text(const std::string& answer) {
  // The 7 is the time of the answer and comes back as updatedAt. The text must be valid JSON,
  // because json::parse throws on anything else; the error cases here are about shape, not syntax.
  auto r = hyperliquid_meta_payloads(json::parse(answer), 7);
  if (!r) return {"error: " + r.error()};
  std::vector<std::string> out;
  // Sorted keys make the text independent of the order in which the payload's fields were
  // inserted.
  for (const auto& p : *r) out.push_back(core::json_write(p, {.keys = core::KeyOrder::sorted}));
  return out;
}

TEST(HyperliquidMeta, worked_example_gives_every_cluster) {
  auto got = payloads_text(answer_with(R"([{"name":"BTC","maxLeverage":10}])",
                                       R"([{"markPx":"100","openInterest":"1000","funding":"-0.0001"}])"));
  ASSERT_EQ(got.size(), 1u);
  // Each tier gives a long price of mark * (1 - 0.9 / leverage) and a short one with a plus: at
  // 100 and leverage 3 that is 70 and 130. The negative funding gives longs 0.45 and shorts 0.55
  // of the 100000 USD open interest, split evenly over three tiers: 15000 and 18333.33. The
  // trailing digits pin the floating-point steps, so an algebraically equal formula may fail here.
  EXPECT_EQ(got[0],
            R"({"fundingIntervalHours":1,"fundingRatePct":-0.01,"liquidationClusters":[)"
            R"({"estNotionalUsd":15000.0,"leverage":3.0,"price":70.0,"side":"long"},)"
            R"({"estNotionalUsd":18333.333333333336,"leverage":3.0,"price":130.0,"side":"short"},)"
            R"({"estNotionalUsd":15000.0,"leverage":5.0,"price":82.0,"side":"long"},)"
            R"({"estNotionalUsd":18333.333333333336,"leverage":5.0,"price":118.0,"side":"short"},)"
            R"({"estNotionalUsd":15000.0,"leverage":10.0,"price":91.0,"side":"long"},)"
            R"({"estNotionalUsd":18333.333333333336,"leverage":10.0,"price":109.00000000000001,"side":"short"}],)"
            R"("markPx":100.0,"maxLeverage":10.0,"openInterest":1000.0,"openInterestUsd":100000.0,"symbol":"BTC","updatedAt":7})");
}

TEST(HyperliquidMeta, coins_left_out_and_shares) {
  // Universe order differs from the coin table's; the payloads still come in BTC, ETH, SOL, ADA, DOGE order.
  const std::string universe =
      R"([{"name":"DOGE"},{"name":"SOL","maxLeverage":2},{"name":5},"ETH",{"name":"ETH","maxLeverage":50},)"
      R"({"name":"BTC","maxLeverage":0.5},{"name":"ADA"},{"name":"XRP"}])";
  // Contexts pair with the universe by raw position, so the malformed entries at 2 and 3 still use
  // up a place: ETH is entry 4 and takes the fifth context, the one without funding. XRP, at
  // position 7, has no context at all.
  const std::string ctxs =
      R"([{"markPx":"0.1","openInterest":"10","funding":"-0"},{"markPx":"100","openInterest":"1","funding":"0"},{},7,)"
      R"({"markPx":"100","openInterest":"1000"},{"markPx":"nan","openInterest":"1","funding":"0.1"},{"markPx":"0","openInterest":"5"}])";
  auto got = payloads_text(answer_with(universe, ctxs));
  ASSERT_EQ(got.size(), 4u);  // ADA (mark 0) is left out; XRP is not a coin of ours
  auto btc = json::parse(got[0]).as_object();
  EXPECT_EQ(btc.at("symbol"), "BTC");
  // An unreadable mark of nan does not drop the coin as a mark of 0 does; it stays, and the mark
  // and the prices derived from it are written as null.
  EXPECT_TRUE(btc.at("markPx").is_null());
  EXPECT_EQ(btc.at("liquidationClusters").as_array().size(), 2u);  // the single tier 1
  EXPECT_TRUE(btc.at("liquidationClusters").as_array()[0].as_object().at("price").is_null());

  auto eth = json::parse(got[1]).as_object();
  EXPECT_EQ(eth.at("maxLeverage"), 50.0);
  EXPECT_EQ(eth.at("fundingRatePct"), 0.0);  // funding missing
  const auto& clusters = eth.at("liquidationClusters").as_array();
  ASSERT_EQ(clusters.size(), 10u);
  // Zero funding counts with the positive side, so longs get 0.55: 100000 USD * 0.55 / 5 tiers =
  // 11000, and shorts get 9000.
  EXPECT_NEAR(clusters[0].at("estNotionalUsd").as_double(), 11000, 1e-6);
  EXPECT_NEAR(clusters[1].at("estNotionalUsd").as_double(), 9000, 1e-6);
  // Clusters come in long and short pairs by rising tier, so index 6 is the long of leverage 20
  // (100 - 4.5) and index 9 the short of leverage 40 (100 + 2.25).
  EXPECT_DOUBLE_EQ(clusters[6].at("price").as_double(), 95.5);
  EXPECT_DOUBLE_EQ(clusters[9].at("price").as_double(), 102.25);

  auto sol = json::parse(got[2]).as_object();
  const auto& sol_clusters = sol.at("liquidationClusters").as_array();
  ASSERT_EQ(sol_clusters.size(), 2u);
  EXPECT_DOUBLE_EQ(sol_clusters[0].at("price").as_double(), 55);
  EXPECT_DOUBLE_EQ(sol_clusters[1].at("price").as_double(), 145);
  EXPECT_EQ(sol_clusters[0].at("leverage"), 2.0);

  auto doge = json::parse(got[3]).as_object();
  // DOGE names no maxLeverage, and 20 is the default, which yields four tiers and eight clusters.
  EXPECT_EQ(doge.at("maxLeverage"), 20.0);
  const auto& doge_clusters = doge.at("liquidationClusters").as_array();
  EXPECT_EQ(doge_clusters.size(), 8u);
  // A funding text of -0 reads as negative: the long share is 0.45 of 1 USD over four tiers.
  EXPECT_DOUBLE_EQ(doge_clusters[0].at("estNotionalUsd").as_double(), 0.45 / 4);

  // A coin whose position lies beyond the contexts is left out.
  EXPECT_TRUE(payloads_text(answer_with(R"([{"name":"XRP"},{"name":"BTC"}])", R"([{"markPx":"1","openInterest":"1"}])")).empty());
}

// The universe is checked before the contexts, so an empty array, which lacks both, reports the
// universe. An empty universe array passes that check and fails only on the second element, which
// must be an array.
TEST(HyperliquidMeta, answer_shapes_that_fail_the_poll) {
  struct Case {
    std::string answer;
    std::string want;
  } cases[] = {
      {R"({"universe":[]})", "error: missing universe"},
      {"[]", "error: missing universe"},
      {R"([{"universe":{}},[]])", "error: missing universe"},
      {R"([[],[]])", "error: missing universe"},
      {R"([{"universe":[]}])", "error: missing asset ctxs"},
      {R"([{"universe":[]},{}])", "error: missing asset ctxs"},
  };
  for (const auto& c : cases) EXPECT_EQ(payloads_text(c.answer), std::vector<std::string>{c.want}) << c.answer;
}

TEST(HyperliquidMetaPoller, polls_emits_in_coin_order_and_reports_failures) {
  FakeHttpServer srv;
  std::atomic<int> calls = 0;
  srv.route("POST", "/info", [&](const FakeRequest&) {
    switch (++calls) {
      case 1: {
        std::string universe = "[", ctxs = "[";
        for (const char* c : {"DOGE", "ADA", "SOL", "ETH", "BTC"}) {
          // The string starts as "[", so a size above 1 means an entry is already there and a
          // comma is due.
          universe += std::string(universe.size() > 1 ? "," : "") + R"({"name":")" + c + R"(","maxLeverage":40})";
          ctxs += std::string(ctxs.size() > 1 ? "," : "") + R"({"markPx":"2","openInterest":"3","funding":"0.00001"})";
        }
        return FakeResponse::json(answer_with(universe + "]", ctxs + "]"));
      }
      case 2:
        return FakeResponse{.status = 502, .body = "<html>bad gateway</html>"};
      default:
        // This body is valid JSON, so unlike the HTML before it the answer gets past decoding and
        // fails on its shape, which is why the two failures log different lines.
        return FakeResponse::json(R"({"error":"busy"})", 429);
    }
  });
  TaskRun run("hyperliquid-meta");
  run.quick_sleeps = 2;
  run.start(run_hyperliquid_meta_poller(run.app, 0ns, {.url = srv.url(""), .sleep = run.sleep_fn(), .log = run.log_fn()}));
  // The poller loops without end, so the test waits on its sleeps. The exact counts of three
  // sleeps and three requests hold only while the loop is kept at the third sleep.
  ASSERT_TRUE(run.wait_sleeps(3));
  // A failed poll waits the same 30 s as a good one; there is no back-off.
  EXPECT_EQ(run.recorded_sleeps(), (std::vector<std::chrono::nanoseconds>{30s, 30s, 30s}));

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body, R"({"type":"metaAndAssetCtxs"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "vorlan-terminal");

  std::vector<std::string> symbols;
  for (const auto& e : run.events("hyperliquid-meta")) symbols.push_back(std::string(json::parse(e).at("symbol").as_string()));
  // The server listed the coins in reverse of BTC, ETH, SOL with DOGE and ADA first, so this order
  // comes from the coin table. Five events in all also shows that the two failed polls emitted
  // nothing.
  EXPECT_EQ(symbols, (std::vector<std::string>{"BTC", "ETH", "SOL", "ADA", "DOGE"}));
  auto lines = run.logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("hyperliquid_meta: error decoding response body")) << lines[0];
  EXPECT_EQ(lines[1], "hyperliquid_meta: missing universe");
}

}  // namespace
}  // namespace vorlan::watchers
