#include "watchers/mempool_watcher.h"

#include "core/json_write.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_ws_server.h"
#include "news/task_run.h"
#include "watchers/onchain_test_support.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>

namespace vorlan::watchers {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using news::testing::TaskRun;
using testing::StderrCapture;
using vorlan::testing::FakeHttpServer;
using vorlan::testing::FakeRequest;
using vorlan::testing::FakeResponse;
using vorlan::testing::FakeWsConnection;
using vorlan::testing::FakeWsServer;

std::string sorted(const json::value& v) { return core::json_write(v, {.keys = core::KeyOrder::sorted}); }

// ---- Bitcoin ----

TEST(BtcMempoolStats, reads_integers_only) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"count":8123,"vsize":4500000,"total_fee":12000000,"fee_histogram":[]})",
       R"({"chain":"BTC","pendingCount":8123,"totalFee":12000000,"vsize":4500000})"},
      {R"({"count":5.0,"vsize":1200,"total_fee":"9"})", R"({"chain":"BTC","pendingCount":null,"totalFee":null,"vsize":1200})"},
      {R"({"count":-1,"vsize":1e3,"total_fee":18446744073709551615})",
       R"({"chain":"BTC","pendingCount":-1,"totalFee":null,"vsize":null})"},
      {R"([1,2])", R"({"chain":"BTC","pendingCount":null,"totalFee":null,"vsize":null})"},
      {R"({"error":"rate limited"})", R"({"chain":"BTC","pendingCount":null,"totalFee":null,"vsize":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(btc_mempool_stats_payload(json::parse(c.body))), c.want) << c.body;
}

std::vector<std::string> new_tx_texts(const char* body, std::unordered_set<std::string>& seen) {
  std::vector<std::string> out;
  for (const auto& o : btc_mempool_new_txs(json::parse(body), seen, 5)) out.push_back(sorted(o));
  return out;
}

TEST(BtcMempoolTxs, reports_each_new_transaction_of_five_btc_once) {
  std::unordered_set<std::string> seen;
  EXPECT_EQ(new_tx_texts(R"([
      {"txid":"exact","value":500000000,"fee":2260,"vsize":141},
      {"txid":"short","value":499999999,"fee":1,"vsize":1},
      {"txid":"ten","value":1000000000,"vsize":0},
      {"txid":"ten","value":1000000000},
      {"txid":"neg","value":2e9,"fee":5,"vsize":-1},
      {"txid":"nofee","value":2e9,"vsize":100},
      {"txid":"text","value":"600000000"},
      {"txid":7,"value":2e9}, 3, {"value":2e9}])",
                         seen),
            (std::vector<std::string>{
                R"({"chain":"BTC","feeRate":16.02836879432624,"id":"exact","ts":5,"valueNative":5.0})",
                R"({"chain":"BTC","feeRate":null,"id":"ten","ts":5,"valueNative":10.0})",
                R"({"chain":"BTC","feeRate":null,"id":"neg","ts":5,"valueNative":20.0})",
                R"({"chain":"BTC","feeRate":null,"id":"nofee","ts":5,"valueNative":20.0})",
            }));
  EXPECT_EQ(seen.size(), 6u);  // the small one and the one with a text value too

  // Listed again: nothing, not even a small one now grown (its id is known).
  EXPECT_TRUE(new_tx_texts(R"([{"txid":"exact","value":5e8},{"txid":"short","value":9e9},{"txid":"text","value":9e9}])", seen)
                  .empty());
  EXPECT_TRUE(new_tx_texts(R"({"txid":"x","value":9e9})", seen).empty());
}

TEST(BtcMempoolTxs, a_set_past_its_bound_is_emptied_and_old_ids_count_as_new) {
  std::unordered_set<std::string> seen;
  json::array many;
  for (int i = 0; i < 2000; ++i) many.push_back(json::object{{"txid", "t" + std::to_string(i)}, {"value", 1}});
  btc_mempool_new_txs(many, seen, 0);
  bound_btc_mempool_seen(seen);
  EXPECT_EQ(seen.size(), 2000u);  // at the bound: kept
  EXPECT_EQ(new_tx_texts(R"([{"txid":"big","value":9e8}])", seen).size(), 1u);
  bound_btc_mempool_seen(seen);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(new_tx_texts(R"([{"txid":"big","value":9e8}])", seen).size(), 1u);
}

TEST(BtcMempoolWatcher, polls_stats_then_recent_and_skips_recent_after_a_failure) {
  FakeHttpServer srv;
  auto stats_calls = std::make_shared<std::atomic<int>>(0);
  srv.route("GET", "/api/mempool", [stats_calls](const FakeRequest&) {
    if ((*stats_calls)++ == 1) return FakeResponse{.status = 503, .body = "<html>busy</html>"};
    return FakeResponse::json(R"({"count":1,"vsize":2,"total_fee":3})", 500);
  });
  srv.route("GET", "/api/mempool/recent", [](const FakeRequest&) {
    return FakeResponse::json(R"([{"txid":"a","value":600000000,"fee":10,"vsize":5}])");
  });
  StderrCapture err;
  TaskRun run("btc-mempool");
  run.quick_sleeps = 2;
  run.start(run_btc_mempool_watcher(run.app, 0ns, {.base_url = srv.url("/api"), .sleep = run.sleep_fn()}));
  ASSERT_TRUE(run.wait_sleeps(3));
  EXPECT_EQ(run.recorded_sleeps(), (std::vector<std::chrono::nanoseconds>{12s, 12s, 12s}));

  std::vector<std::string> targets;
  for (const auto& r : srv.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/mempool", "/api/mempool/recent", "/api/mempool", "/api/mempool",
                                               "/api/mempool/recent"}));
  EXPECT_EQ(srv.requests()[0].header("User-Agent"), "vorlan-terminal");
  std::vector<std::string> names;
  for (const auto& e : run.sink->events()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"mempool-stats", "mempool-tx", "mempool-stats"}));
  auto lines = err.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("mempool_watcher(btc): error decoding response body: ")) << lines[0];
}

// ---- Ethereum and BNB Chain ----

TEST(HexQuantity, reads_prefixed_and_bare_hex_within_128_bits) {
  auto q = [](json::value v) -> std::string {
    auto r = parse_hex_quantity(&v);
    if (!r) return "none";
    return core::json_write(json::value(static_cast<double>(*r)));
  };
  EXPECT_EQ(q("0x1a"), "26.0");
  EXPECT_EQ(q("1a"), "26.0");
  EXPECT_EQ(q("0x0x1a"), "26.0");
  EXPECT_EQ(q("0x+1a"), "26.0");
  EXPECT_EQ(q("0xFF"), "255.0");
  EXPECT_EQ(q(json::value("0x0" + std::string(32, 'f'))), "3.402823669209385e+38");
  for (json::value bad : {json::value("0x"), json::value(""), json::value("+"), json::value("-"), json::value("0X1a"),
                          json::value("0x-1"), json::value("0x1g"), json::value(" 0x1"), json::value(std::string("0x1") + std::string(32, '0')),
                          json::value(26), json::value(nullptr)})
    EXPECT_EQ(q(bad), "none") << bad;
  EXPECT_FALSE(parse_hex_quantity(nullptr));
}

TEST(NodeUrlRedaction, leaves_at_most_the_host) {
  struct Case {
    std::string url, text, want;
  } cases[] = {
      {"wss://mainnet.example.io/ws/v3/PROJKEY1234", "failed at wss://mainnet.example.io/ws/v3/PROJKEY1234 now",
       "failed at [REDACTED] now"},
      {"wss://mainnet.example.io/ws/v3/PROJKEY1234", "GET /ws/v3/PROJKEY1234 and %2Fws%2Fv3%2FPROJKEY1234 refused",
       "GET [REDACTED] and [REDACTED] refused"},
      {" wss://u:SECRETPW@node.example:8546/?apikey=QKEY99 ", "u:SECRETPW / apikey=QKEY99 / SECRETPW",
       "[REDACTED] / [REDACTED] / [REDACTED]"},
      {"wss://node.example/ws/v3/PROJKEY1234?x=1&key=QKEY99", "key PROJKEY1234 or QKEY99 refused",
       "key [REDACTED] or [REDACTED] refused"},
      {"wss://node.example/ws", "connection refused by node.example", "connection refused by node.example"},
      {"", "anything", "anything"},
      // The providers' shapes: the key goes, the URL's ordinary words stay.
      {"wss://node.example/stream", "stream closed", "stream closed"},
      {"wss://mainnet.infura.io/ws/v3/0123456789abcdef0123456789abcdef",
       "ws stream closed: GET /ws/v3/0123456789abcdef0123456789abcdef 401 for 0123456789abcdef0123456789abcdef",
       "ws stream closed: GET [REDACTED] 401 for [REDACTED]"},
      {"wss://eth-mainnet.g.alchemy.com/v2/AbCdEfGhIjKlMnOpQrStUvWxYzAbCdEf", "v2 key AbCdEfGhIjKlMnOpQrStUvWxYzAbCdEf mainnet",
       "v2 key [REDACTED] mainnet"},
      {"wss://solemn-x.quiknode.pro/0f1e2d3c4b5a69788796a5b4c3d2e1f0a1b2c3d4/", "quiknode 0f1e2d3c4b5a69788796a5b4c3d2e1f0a1b2c3d4 stream",
       "quiknode [REDACTED] stream"},
      {"wss://rpc.ankr.com/eth/ws/9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0", "eth ws 9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0",
       "eth ws [REDACTED]"},
      {"wss://eth-mainnet.blastapi.io/12345678-9abc-def0-1234-56789abcdef0", "12345678-9abc-def0-1234-56789abcdef0 refused",
       "[REDACTED] refused"},
      {"wss://lb.drpc.org/ogws?network=ethereum&dkey=Ak80gSCleU9sk2w8", "ogws network=ethereum dkey=Ak80gSCleU9sk2w8 ethereum",
       "ogws network=ethereum dkey=[REDACTED] ethereum"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_node_url(c.text, c.url), c.want) << c.url;
}

struct ReaderRun {
  EvmTiming timing;
  Clock::time_point t0 = Clock::now();
  EvmMempoolReader reader{"ETH", timing, t0};
  std::vector<std::string> lookups;
  std::vector<std::string> events;  // "name payload-without-ts"

  void feed(std::string_view text, std::chrono::milliseconds at = 0ms) {
    auto out = reader.on_text(text, t0 + at, 77);
    if (out.lookup) lookups.push_back(*out.lookup);
    for (auto& [name, payload] : out.events) {
      EXPECT_EQ(payload.at("ts").as_uint64(), 77u);
      payload.erase("ts");
      events.push_back(std::string(name) + " " + sorted(payload));
    }
  }
};

std::string announce(std::string hash) { return R"({"method":"eth_subscription","params":{"result":")" + hash + R"("}})"; }

TEST(EvmMempoolReader, looks_up_four_announcements_per_window_and_ignores_other_answers) {
  EXPECT_EQ(evm_subscription_text(), R"({"id":1,"jsonrpc":"2.0","method":"eth_subscribe","params":["newPendingTransactions"]})");
  ReaderRun r;
  r.feed(R"({"id":1,"jsonrpc":"2.0","result":"0xsubid"})");
  r.feed(R"({"id":3,"jsonrpc":"2.0","result":null})");
  r.feed(R"({"params":{"result":{"hash":"0xwhole"}}})");
  r.feed(R"({"error":{"code":-32000}})");
  r.feed("not json");
  for (auto h : {"0xa", "0xb", "0xc", "0xd", "0xe"}) r.feed(announce(h), 500ms);
  r.feed(announce("0xf"), 999ms);   // still the first window: dropped
  r.feed(announce("0xg"), 1000ms);  // a second after it began: a new window
  EXPECT_EQ(r.lookups,
            (std::vector<std::string>{
                R"({"id":3,"jsonrpc":"2.0","method":"eth_getTransactionByHash","params":["0xa"]})",
                R"({"id":4,"jsonrpc":"2.0","method":"eth_getTransactionByHash","params":["0xb"]})",
                R"({"id":5,"jsonrpc":"2.0","method":"eth_getTransactionByHash","params":["0xc"]})",
                R"({"id":6,"jsonrpc":"2.0","method":"eth_getTransactionByHash","params":["0xd"]})",
                R"({"id":7,"jsonrpc":"2.0","method":"eth_getTransactionByHash","params":["0xg"]})",
            }));
  EXPECT_TRUE(r.events.empty());
}

std::string tx(std::string hash, std::string extra) { return R"({"id":3,"result":{"hash":")" + hash + "\"" + extra + "}}"; }

TEST(EvmMempoolReader, reports_large_transfers_and_higher_bids_on_one_call) {
  const std::string call = R"(,"to":"0xABCdef","input":"0xa9059cbb000000")";
  ReaderRun r;
  r.feed(tx("t1", call + R"(,"gasPrice":"0x64")"));                           // 100 wei: recorded
  r.feed(tx("t2", call + R"(,"gasPrice":"0x67")"));                           // 103: exactly 3 % more, no event
  r.feed(tx("t3", call + R"(,"gasPrice":"0x1","maxFeePerGas":"0x6b")"));      // 107 beats 103
  r.feed(tx("t3", call + R"(,"maxFeePerGas":"0x1000")"));                     // the same hash: refreshed only
  r.feed(tx("t4", call + R"(,"maxFeePerGas":null,"gasPrice":"0x9999")"));     // maxFeePerGas present: gas 0
  r.feed(tx("t5", call + R"(,"gasPrice":"0x2","value":"0x1158e460913d00000")"));  // 0 beaten; 20 ETH exactly
  r.feed(tx("t6", R"(,"input":"0x","value":"0x2b5e3af16b1880000")"));        // no to, 50 ETH
  r.feed(tx("t7", R"(,"to":"","value":"0x")"));
  r.feed(R"({"result":{"to":"0xabcdef","value":"0x2b5e3af16b1880000"}})");    // no hash: ignored
  EXPECT_EQ(r.events,
            (std::vector<std::string>{
                R"(mempool-frontrun {"chain":"ETH","firstTxHash":"t2","followTxHash":"t3","gasPriceIncreasePct":3.8834951456310662,"selector":"0xa9059cbb","to":"0xabcdef"})",
                R"(mempool-frontrun {"chain":"ETH","firstTxHash":"t4","followTxHash":"t5","gasPriceIncreasePct":100.0,"selector":"0xa9059cbb","to":"0xabcdef"})",
                R"(mempool-tx {"chain":"ETH","id":"t5","to":"0xabcdef","valueNative":20.0})",
                R"(mempool-tx {"chain":"ETH","id":"t6","to":null,"valueNative":50.0})",
            }));
  ASSERT_EQ(r.reader.recent_calls().size(), 1u);
  EXPECT_EQ(r.reader.recent_calls().begin()->first, "0xabcdef:0xa9059cbb");
}

TEST(EvmMempoolReader, forgets_calls_six_seconds_old_after_a_lookup) {
  ReaderRun r;
  r.feed(tx("t1", R"(,"to":"0xc","input":"0x12345678","gasPrice":"0x1")"));
  r.feed(announce("0xa"), 5999ms);
  EXPECT_EQ(r.reader.recent_calls().size(), 1u);
  r.feed(announce("0xb"), 6000ms);
  EXPECT_TRUE(r.reader.recent_calls().empty());
}

EvmOptions quick_evm(TaskRun& run) {
  EvmOptions o{.sleep = run.sleep_fn()};
  o.timing.connect_timeout = 2000ms;
  return o;
}

TEST(EvmMempoolWatcher, subscribes_looks_up_and_reports_each_connection_up_and_down) {
  FakeWsServer srv;
  srv.on_connection([](FakeWsConnection& c) {
    if (c.number() > 1) return c.drop();
    if (!c.read_text(2s)) return;
    c.send_text(R"({"id":1,"jsonrpc":"2.0","result":"0xsub"})");
    c.send_text(announce("0xbig"));
    if (!c.read_text(2s)) return;
    c.send_text(tx("0xbig", R"(,"to":"0xDEAD","value":"0x56bc75e2d63100000")"));
    c.close(1000, "bye");
  });
  StderrCapture err;
  TaskRun run("evm");
  run.quick_sleeps = 5;
  const std::string url = srv.url("/v3/NODEKEYMARK?token=QUERYMARK1");
  run.start(run_evm_mempool_watcher(run.app, "BNB", url, quick_evm(run)));
  ASSERT_TRUE(run.wait_sleeps(6));
  EXPECT_EQ(run.recorded_sleeps(), (std::vector<std::chrono::nanoseconds>{2s, 4s, 8s, 16s, 30s, 30s}));

  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/v3/NODEKEYMARK?token=QUERYMARK1");
  EXPECT_EQ(first->texts(),
            (std::vector<std::string>{
                R"({"id":1,"jsonrpc":"2.0","method":"eth_subscribe","params":["newPendingTransactions"]})",
                R"({"id":3,"jsonrpc":"2.0","method":"eth_getTransactionByHash","params":["0xbig"]})"}));

  auto events = run.sink->events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].name + " " + events[0].json, R"(exchange-status {"connected":true,"exchange":"mempool-bnb"})");
  auto big = events[1].payload().as_object();
  EXPECT_EQ(events[1].name, "mempool-tx");
  EXPECT_EQ(big.at("valueNative").as_double(), 100.0);
  EXPECT_EQ(big.at("to").as_string(), "0xdead");
  EXPECT_EQ(events[2].name + " " + events[2].json,
            R"(exchange-status {"connected":false,"exchange":"mempool-bnb","reason":"stream closed"})");
  // Later connections are dropped before or after the upgrade: each ends with a down status.
  size_t down = 0;
  for (const auto& e : run.sink->events("exchange-status")) down += !e.payload().at("connected").as_bool();
  EXPECT_EQ(down, 6u);

  ASSERT_TRUE(err.wait_lines(6));
  auto lines = err.lines();
  EXPECT_EQ(lines[0], "mempool_watcher(BNB): stream closed");
  const std::string all = err.text();
  EXPECT_EQ(all.find("NODEKEYMARK"), std::string::npos) << all;
  EXPECT_EQ(all.find("QUERYMARK1"), std::string::npos) << all;
}

TEST(EvmMempoolWatcher, a_node_that_cannot_be_reached_is_never_named_in_full) {
  std::string url;
  {
    FakeHttpServer gone;
    gone.refuse();
    url = "ws://user:PASSMARK7@127.0.0.1:" + std::to_string(gone.port()) + "/ws/v3/NODEKEYMARK2?k=QMARK3";
  }
  StderrCapture err;
  TaskRun run("evm-refused");
  run.quick_sleeps = 1;
  run.start(run_evm_mempool_watcher(run.app, "ETH", url, quick_evm(run)));
  ASSERT_TRUE(run.wait_sleeps(2));
  const std::string all = err.text();
  EXPECT_EQ(err.lines().size(), 2u) << all;
  EXPECT_TRUE(all.starts_with("mempool_watcher(ETH): ")) << all;
  for (auto marker : {"PASSMARK7", "NODEKEYMARK2", "QMARK3"}) {
    EXPECT_EQ(all.find(marker), std::string::npos) << all;
    for (const auto& e : run.sink->events()) EXPECT_EQ(e.json.find(marker), std::string::npos) << e.json;
  }
  auto statuses = run.sink->events("exchange-status");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_FALSE(statuses[0].payload().at("connected").as_bool());
}

TEST(EvmMempoolWatcher, a_blank_url_ends_with_one_line) {
  for (std::string url : {"", "  \t"}) {
    StderrCapture err;
    TaskRun run("evm-blank");
    run.start(run_evm_mempool_watcher(run.app, "ETH", url, quick_evm(run)));
    ASSERT_TRUE(run.ended_within(10s));
    run.running = false;
    EXPECT_EQ(err.lines(), std::vector<std::string>{"mempool_watcher(ETH): no RPC websocket URL configured in Settings, skipping"});
    EXPECT_TRUE(run.sink->events().empty());
  }
}

}  // namespace
}  // namespace vorlan::watchers
