/*
 * Checks the two exchange-flow pollers from the inside out: first the rule that turns successive
 * totals into a direction, then the message and payload texts, the answer readers and the request
 * addresses, and last the running pollers against a loopback server. In the poller tests an answer
 * goes through a reader to a total, is compared with the last good total, and leaves as an
 * optional notification followed by an event. Notifications and events share one recorder so that
 * this order can be checked. A poller test first waits for a number of recorded sleeps, because a
 * sleep marks the end of a poll, and then reads requests, events and error lines.
 */
#include "watchers/btc_flows.h"
#include "watchers/eth_flows.h"

#include "core/json_write.h"
#include "core/percent.h"
#include "fakes/fake_http_server.h"
#include "news/task_run.h"
#include "watchers/onchain_test_support.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

namespace vorlan::watchers {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using news::testing::TaskRun;
using testing::StderrCapture;
using vorlan::testing::FakeHttpServer;
using vorlan::testing::FakeRequest;
using vorlan::testing::FakeResponse;

// Sorting the keys keeps the expected texts independent of the order in which a payload is built.
std::string sorted(const json::value& v) { return core::json_write(v, {.keys = core::KeyOrder::sorted}); }

// The base for comparison moves with every reading, flat ones included. That is why the steady
// drift stays flat: it gains 0.02 in total, but each step is 0.005, under the threshold of 0.01. A
// notification needs a direction that is not flat and differs from the previous poll's, so in 0,
// 1, 1, 2 the flat third poll makes the fourth notify again.
TEST(WalletFlowDirection, each_poll_is_compared_with_the_one_before) {
  struct Case {
    const char* name;
    double threshold;
    std::vector<double> totals;
    std::vector<std::string> want;  // direction, "!" when it notifies
  } cases[] = {
      {"first poll is flat whatever the total", 0.01, {5000}, {"flat"}},
      {"small change stays flat, the next one counts from it", 0.01, {100.0, 100.005, 100.025}, {"flat", "flat", "inflow!"}},
      {"a change of exactly the threshold is a flow", 0.5, {10.0, 10.5}, {"flat", "inflow!"}},
      {"just under the threshold is flat", 0.5, {10.0, 10.49}, {"flat", "flat"}},
      {"a repeated direction notifies once", 0.01, {0, 1, 2, 1, 0}, {"flat", "inflow!", "inflow", "outflow!", "outflow"}},
      {"a flat poll between the same direction notifies again", 0.01, {0, 1, 1, 2}, {"flat", "inflow!", "flat", "inflow!"}},
      {"a steady drift never leaves flat", 0.01, {1.0, 1.005, 1.01, 1.015, 1.02}, {"flat", "flat", "flat", "flat", "flat"}},
  };
  for (const auto& c : cases) {
    // Each case needs a new state, since the first reading of a state is flat whatever its total.
    WalletFlowState state;
    std::vector<std::string> got;
    for (double t : c.totals) {
      auto r = apply_flow_reading(state, t, c.threshold);
      got.push_back(std::string(r.direction) + (r.notify ? "!" : ""));
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The change of 0.005 is below the threshold, so the direction is flat, yet the delta is still
  // reported and not set to zero.
  WalletFlowState state;
  apply_flow_reading(state, 100.0, 0.01);
  auto flat = apply_flow_reading(state, 100.005, 0.01);
  EXPECT_NEAR(flat.delta, 0.005, 1e-9);  // the raw change, also when flat
}

// The sign is written for gains as well as losses, and the decimals depend on the chain: ETH is
// rounded to whole coins, so -1234.56 reads -1235 and 0.3 reads +0, while BTC keeps two places, so
// -12.345678 reads -12.35.
TEST(WalletFlowNotification, fills_the_chain_template_with_a_signed_change) {
  struct Case {
    const FlowChain& chain;
    std::string_view direction;
    double delta;
    std::string want;
  } cases[] = {
      {eth_flow_chain(), kOutflow, -1234.56,
       "ETH exchange flow turned outflow (-1235 ETH this poll) \u2014 ETH moving off exchanges \u2014 possible accumulation"},
      {eth_flow_chain(), kInflow, 0.3,
       "ETH exchange flow turned inflow (+0 ETH this poll) \u2014 ETH moving onto exchanges \u2014 possible incoming sell "
       "pressure"},
      {btc_flow_chain(), kOutflow, -12.345678,
       "BTC exchange flow turned outflow (-12.35 BTC this poll) \u2014 BTC moving off exchanges \u2014 possible accumulation"},
      {btc_flow_chain(), kInflow, 0.5,
       "BTC exchange flow turned inflow (+0.50 BTC this poll) \u2014 BTC moving onto exchanges \u2014 possible incoming sell "
       "pressure"},
  };
  for (const auto& c : cases) EXPECT_EQ(flow_notification(c.chain, c.direction, c.delta), c.want);
}

// JSON has no infinity or NaN, so such numbers are written as null and the payload stays
// parseable. The negative time -5 comes out as 0. The key names carry the coin, and the notify
// flag does not appear in the payload.
TEST(WalletFlowPayload, keys_in_byte_order_and_non_finite_as_null) {
  FlowReading first{.delta = 0, .direction = kFlat};
  EXPECT_EQ(sorted(flow_payload(eth_flow_chain(), first, 100.5, 7)),
            R"({"deltaEth":0.0,"direction":"flat","totalBalanceEth":100.5,"updatedAt":7,"walletsTracked":5})");
  FlowReading huge{.delta = std::numeric_limits<double>::infinity(), .direction = kInflow, .notify = true};
  EXPECT_EQ(sorted(flow_payload(btc_flow_chain(), huge, std::nan(""), -5)),
            R"({"deltaBtc":null,"direction":"inflow","totalBalanceBtc":null,"updatedAt":0,"walletsTracked":5})");
}

// Balances are texts in wei, 10^18 to one ETH: 1.5e18 and 2.5e18 add up to 4.0, and the odd
// entries beside them do not fail the answer. Success needs the status to be exactly the text "1";
// the number 1 or "1 " counts as a failure. A failure is named by its message if that is a text,
// even an empty one, and otherwise by the fixed wording. An empty result list is a valid total of
// zero.
TEST(EtherscanAnswer, sums_the_balance_texts_or_names_the_failure) {
  struct Case {
    const char* body;
    std::string want;  // the total, or the error text
  } cases[] = {
      {R"({"status":"1","result":[{"balance":"1500000000000000000"},{"balance":"2.5e18"},{"balance":7},{"balance":"x"},{},3]})",
       "4.0"},
      {R"({"status":"1","message":"OK","result":[]})", "0.0"},
      {R"({"status":"0","message":"NOTOK","result":"Invalid API Key"})", "NOTOK"},
      {R"({"status":"0","message":""})", ""},
      {R"({"status":1,"message":"Rate limit"})", "Rate limit"},
      {R"({"status":1})", "unknown Etherscan error"},
      {R"({"message":5})", "unknown Etherscan error"},
      {R"(["status","1"])", "unknown Etherscan error"},
      {R"({"status":"1","result":"busy"})", "missing result array"},
      {R"({"status":"1 "})", "unknown Etherscan error"},
  };
  for (const auto& c : cases) {
    auto got = read_etherscan_balances(json::parse(c.body));
    // Writing the total as JSON lets one text column hold both outcomes; a whole number keeps its
    // ".0" and so shows that it is a double.
    EXPECT_EQ(got ? core::json_write(json::value(*got)) : got.error(), c.want) << c.body;
  }
}

// Balances are in satoshis, 10^8 to one BTC: 150000000 - 50000000 + 25000000 = 125000000, which is
// 1.25. The balance given as text is skipped, or the sum would be 2.25. The keys are not matched
// against the tracked addresses, so "elsewhere" counts too. An object with entries but no balances
// totals 0.0, while an empty object is an error, so a missing answer cannot pass for a drained
// wallet.
TEST(ExplorerAnswer, sums_every_numeric_final_balance) {
  struct Case {
    const char* body;
    std::string want;
  } cases[] = {
      {R"({"34xp4vRoCGJym3xR7yCVPFHoCNxv4Twseo":{"final_balance":150000000},"elsewhere":{"final_balance":-50000000},
          "x":{"final_balance":2.5e7},"y":{"final_balance":"100000000"},"z":7})",
       "1.25"},
      {R"({"a":{"n_tx":3}})", "0.0"},
      {R"([])", "unexpected response shape"},
      {R"("ok")", "unexpected response shape"},
      {R"({})", "empty balance response"},
  };
  for (const auto& c : cases) {
    auto got = read_explorer_balances(json::parse(c.body));
    EXPECT_EQ(got ? core::json_write(json::value(*got)) : got.error(), c.want) << c.body;
  }
}

// The key must be percent-encoded, because a bare "&" in it would begin a new query parameter. The
// address separators differ by service: commas for Etherscan and "|" for the explorer.
TEST(WalletFlowUrls, list_the_five_addresses_and_encode_the_key) {
  EXPECT_EQ(eth_balances_url("https://e", "a b&c"),
            "https://e/v2/api?chainid=1&module=account&action=balancemulti&address="
            "0xf977814e90da44bfa03b6295a0616a897441acec,0xa180fe01b906a1be37be6c534a3300785b20d947,"
            "0xe9f7ecae3a53d2a67105292894676b00d1fab785,0x4b4e14a3773ee558b6597070797fd51eb48606e5,"
            "0xf89d7b9c864f589bbf53a82105107622b35eaa40&tag=latest&apikey=a%20b%26c");
  EXPECT_EQ(btc_balances_url("https://b"),
            "https://b/balance?active=34xp4vRoCGJym3xR7yCVPFHoCNxv4Twseo|3M219KR5vEneNb47ewrPfWyb5jQ2DjxRP6|"
            "bc1qgdjqv0av3q56jvd82tkdjpy7gdp9ut8tlqmgrpmv24sq90ecnvqqjwvw97|bc1ql49ydapnjafl5t2cp9zqpjwe6pdgmxy98859v2|"
            "1Ay8vMC7R1UbyCCZRVULMV7iQpHSAbguJP");
}

// Answers in turn from a list; the last one repeats.
std::function<FakeResponse(const FakeRequest&)> in_turn(std::vector<FakeResponse> answers) {
  // The counter is shared because std::function needs a copyable callable, which an atomic held by
  // value would prevent; copies of the handler also go on counting together. The list must not be
  // empty: size() - 1 would wrap round and the index would run past the end.
  auto turn = std::make_shared<std::atomic<size_t>>(0);
  return [answers = std::move(answers), turn](const FakeRequest&) {
    return answers[std::min((*turn)++, answers.size() - 1)];
  };
}

// Notifications go to the same recorder as the events, so their order shows.
PollerOptions recorded(TaskRun& run, const FakeHttpServer& srv) {
  // The callback keeps a reference to the run, so the run has to outlive the poller that gets
  // these options.
  return {.url = srv.url(""),
          .sleep = run.sleep_fn(),
          .notify = [&run](std::string_view category, std::string text) {
            run.sink->emit("notify", std::string(category) + ": " + text);
          }};
}

// Four polls in turn: 100 ETH, a refusal, 101 ETH sent with HTTP 500, and a page that is not JSON.
// The third counts as good because its body is readable, whatever the status. A good poll is
// followed by a 300 s sleep and a failed one by 20 s. The failed second poll leaves the state
// alone, so the third is compared with 100 and gives a change of +1.
TEST(EthFlowsPoller, polls_reports_and_retries_after_a_failure) {
  FakeHttpServer srv;
  srv.route("GET", "/v2/api",
            in_turn({FakeResponse::json(R"({"status":"1","result":[{"balance":"100000000000000000000"}]})"),
                     FakeResponse::json(R"({"status":"0","message":"NOTOK","result":"Max rate limit reached"})"),
                     FakeResponse::json(R"({"status":"1","result":[{"balance":"101000000000000000000"}]})", 500),
                     FakeResponse{.status = 502, .body = "<html>bad gateway</html>"}}));
  StderrCapture err;
  TaskRun run("eth-flows");
  // Three quick sleeps carry the poller through four polls; the exact request count below depends
  // on it resting at the fourth.
  run.quick_sleeps = 3;
  run.start(run_eth_flows_poller(run.app, 0ns, "k", recorded(run, srv)));
  ASSERT_TRUE(run.wait_sleeps(4));
  // The start delay of 0ns leaves no entry of its own: the list begins with the sleep after the
  // first poll.
  EXPECT_EQ(run.recorded_sleeps(), (std::vector<std::chrono::nanoseconds>{300s, 20s, 300s, 20s}));

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // The recorded target has no scheme or host, so the same made-up base is put on both sides.
  EXPECT_EQ("http://x" + reqs[0].target, eth_balances_url("http://x", "k"));
  EXPECT_EQ(reqs[0].header("User-Agent"), "vorlan-terminal");

  std::vector<std::string> seen;
  for (const auto& e : run.sink->events()) {
    if (e.name == "notify") {
      seen.push_back(e.json);
      continue;
    }
    // The time stamp comes from the clock and differs between runs, so it is checked to be
    // positive and then taken out before the texts are compared.
    auto p = e.payload().as_object();
    EXPECT_GT(p.at("updatedAt").as_int64(), 0);
    p.erase("updatedAt");
    seen.push_back(e.name + " " + sorted(p));
  }
  // The notification comes before the event of the same poll. The two failed polls add nothing
  // here; they show up in the error lines.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(eth-flow {"deltaEth":0.0,"direction":"flat","totalBalanceEth":100.0,"walletsTracked":5})",
                      "ethflow: ETH exchange flow turned inflow (+1 ETH this poll) \u2014 ETH moving onto exchanges "
                      "\u2014 possible incoming sell pressure",
                      R"(eth-flow {"deltaEth":1.0,"direction":"inflow","totalBalanceEth":101.0,"walletsTracked":5})",
                  }));
  auto lines = err.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "eth_flows: poll failed: NOTOK, retrying in 20s");
  // The middle of this line is the JSON parser's own wording, so just the beginning and the end
  // are pinned.
  EXPECT_TRUE(lines[1].starts_with("eth_flows: poll failed: error decoding response body: ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(", retrying in 20s")) << lines[1];
}

// The key mixes characters that change when encoded with a run of plain letters that does not.
// Searching for those letters therefore finds the key in either form. The two polls cover two ways
// to leak it: a transport error that quotes the request URL, and a service message that repeats
// the request target.
TEST(EthFlowsPoller, never_prints_the_key_raw_or_encoded) {
  const std::string key = "ek+/ETHSCANMARK&=1 z";
  FakeHttpServer srv;
  // The service's own words may echo the request (and so the key) as well.
  srv.route("GET", "/v2/api", [turn = std::make_shared<std::atomic<int>>(0)](const FakeRequest& r) {
    switch ((*turn)++) {
      case 0: return FakeResponse{.close_without_answer = true};
      default: return FakeResponse::json(json::serialize(json::object{{"status", "0"}, {"message", "bad " + r.target}}));
    }
  });
  StderrCapture err;
  TaskRun run("eth-flows-key");
  run.quick_sleeps = 1;
  run.start(run_eth_flows_poller(run.app, 0ns, key, recorded(run, srv)));
  ASSERT_TRUE(run.wait_sleeps(2));
  // The task is stopped before the text is read, so that no further poll can add to it.
  ASSERT_TRUE(run.stop());
  const std::string text = err.text();
  EXPECT_EQ(err.lines().size(), 2u) << text;
  EXPECT_EQ(text.find("ETHSCANMARK"), std::string::npos) << text;
  // This shows that the request URL really was printed; without it, the search above would also
  // pass on an error line that left the URL out.
  EXPECT_NE(text.find("apikey=[REDACTED]"), std::string::npos) << text;
}

TEST(EthFlowsPoller, a_blank_key_ends_with_one_line_and_no_request) {
  // The last key is an em space, so blank covers Unicode white space and not just the ASCII kind.
  for (std::string key : {"", " \t", "\u2003"}) {
    FakeHttpServer srv;
    StderrCapture err;
    TaskRun run("eth-flows-blank");
    run.start(run_eth_flows_poller(run.app, 0ns, key, {.url = srv.url(""), .sleep = run.sleep_fn()}));
    // With no key the task ends by itself instead of sleeping and retrying, so the test waits for
    // its end and not for a sleep.
    ASSERT_TRUE(run.ended_within(10s));
    run.running = false;
    EXPECT_TRUE(srv.requests().empty());
    EXPECT_EQ(err.lines(), std::vector<std::string>{"eth_flows: ETHERSCAN_API_KEY not set, skipping ETH exchange-flow feed"});
  }
}

// The first total is 10 BTC, since the balance given as text is ignored. The array is refused as
// the wrong shape and retried after 20 s. The third answer is 9.5 BTC, accepted despite its status
// 404, and the change of -0.5 from the last good poll is a turn to outflow.
TEST(BtcFlowsPoller, reads_the_explorer_and_notifies_a_turn) {
  FakeHttpServer srv;
  srv.route("GET", "/balance",
            in_turn({FakeResponse::json(R"({"a":{"final_balance":1000000000},"b":{"final_balance":"5"}})"),
                     FakeResponse::json("[]"), FakeResponse::json(R"({"a":{"final_balance":950000000}})", 404)}));
  StderrCapture err;
  TaskRun run("btc-flows");
  run.quick_sleeps = 2;
  run.start(run_btc_flows_poller(run.app, 0ns, recorded(run, srv)));
  ASSERT_TRUE(run.wait_sleeps(3));
  EXPECT_EQ(run.recorded_sleeps(), (std::vector<std::chrono::nanoseconds>{300s, 20s, 300s}));
  EXPECT_EQ("http://x" + srv.requests().at(0).target, btc_balances_url("http://x"));
  EXPECT_EQ(err.lines(), std::vector<std::string>{"btc_flows: poll failed: unexpected response shape, retrying in 20s"});

  std::vector<std::string> names;
  for (const auto& e : run.sink->events()) names.push_back(e.name == "notify" ? e.json : e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"btc-flow",
                                             "btcflow: BTC exchange flow turned outflow (-0.50 BTC this poll) \u2014 BTC "
                                             "moving off exchanges \u2014 possible accumulation",
                                             "btc-flow"}));
  // The last event must carry the new total, which shows that the failed poll between did not
  // reset the comparison.
  auto last = run.sink->events("btc-flow").back().payload().as_object();
  EXPECT_EQ(last.at("totalBalanceBtc").as_double(), 9.5);
  EXPECT_EQ(last.at("direction").as_string(), "outflow");
}

}  // namespace
}  // namespace vorlan::watchers
