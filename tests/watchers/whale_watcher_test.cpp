/*
 * Drives the whale watcher at two levels. Pure functions that classify a transaction frame, build
 * payloads and messages, and pick reconnect waits are checked with tables of literal inputs. The
 * running watcher is then started against a local fake WebSocket server, with its sleep function
 * replaced by one that records the waits. Those tests wait for a recorded sleep or for received
 * data before reading shared results, because the watcher and the server progress on their own.
 */
#include "watchers/whale_watcher.h"

#include "core/json_write.h"
#include "fakes/fake_ws_server.h"
#include "news/task_run.h"
#include "watchers/btc_flows.h"
#include "watchers/onchain_test_support.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <sstream>

namespace vorlan::watchers {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using news::testing::TaskRun;
using testing::StderrCapture;
using vorlan::testing::FakeFrame;
using vorlan::testing::FakeWsConnection;
using vorlan::testing::FakeWsOptions;
using vorlan::testing::FakeWsServer;
using vorlan::testing::WsFault;

// Key order is fixed so a payload can be compared with a literal whatever order its fields were
// inserted in.
std::string sorted(const json::value& v) { return core::json_write(v, {.keys = core::KeyOrder::sorted}); }

// Flattens a record to one line, so a table row checks every printed field at once and a rejected
// frame is simply "none".
std::string describe(const std::optional<WhaleRecord>& w) {
  if (!w) return "none";
  return w->hash + " " + core::json_write(json::value(w->value_btc)) + " n=" + std::to_string(w->output_count) +
         " top=" + w->top_address + " " + std::string(w->tag) + " ts=" + std::to_string(w->ts);
}

const std::string kDepositWallet(btc_exchange_wallets[0]);

TEST(WhaleClassify, tags_whales_by_the_exchange_wallets_they_touch) {
  // Upper-cased so the withdrawal row needs address matching that ignores letter case.
  std::string upper_fourth(btc_exchange_wallets[3]);
  for (auto& ch : upper_fourth) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Values are in units of 1e-8 BTC and are summed over the outputs: 4999999999 alone is rejected,
  // while one more unit makes exactly 50.0 and passes, so the limit is inclusive. Outputs with a
  // missing or textual value add nothing to the sum but still count in n. Equal largest outputs
  // give the later address, and a deposit wins when an exchange wallet is on both sides. Seconds
  // become milliseconds, so -2 gives -2000 and an absent time gives 0.
  struct Case {
    std::string frame;
    std::string want;
  } cases[] = {
      {R"({"op":"utx","x":{"hash":"h","time":1700000000,"out":[{"value":4999999999,"addr":"a"}]}})", "none"},
      {R"({"op":"utx","x":{"hash":"h","time":1700000000,"out":[{"value":4999999999,"addr":"a"},{"value":1}]}})",
       "h 50.0 n=2 top=a wallet ts=1700000000000"},
      {R"({"op":"utx","x":{"hash":"d","out":[{"value":3000000000,"addr":")" + kDepositWallet +
           R"("},{"value":2500000000,"addr":"b"}]}})",
       "d 55.0 n=2 top=" + kDepositWallet + " exchange_deposit ts=0"},
      {R"({"op":"utx","x":{"hash":"w","out":[{"value":6e9,"addr":"c"}],"inputs":[{"prev_out":{"addr":")" + upper_fourth +
           R"("}}]}})",
       "w 60.0 n=1 top=c exchange_withdrawal ts=0"},
      {R"({"op":"utx","x":{"hash":"both","out":[{"value":6e9,"addr":")" + kDepositWallet +
           R"("}],"inputs":[{"prev_out":{"addr":")" + kDepositWallet + R"("}}]}})",
       "both 60.0 n=1 top=" + kDepositWallet + " exchange_deposit ts=0"},
      {R"({"op":"utx","x":{"hash":"tie","out":[{"value":3e9,"addr":"first"},{"value":3e9,"addr":"second"}],"inputs":[{},{"prev_out":{}}]}})",
       "tie 60.0 n=2 top=second wallet ts=0"},
      {R"({"op":"utx","x":{"hash":"nv","out":[{"value":6e9,"addr":"big"},{"addr":"novalue"},{"value":"9e9","addr":"text"}]}})",
       "nv 60.0 n=3 top=big wallet ts=0"},
      {R"({"op":"utx","x":{"hash":"noaddr","out":[{"value":6e9,"addr":""}]}})", "noaddr 60.0 n=1 top= wallet ts=0"},
      // Times that do not give milliseconds in range give 0 rather than a wrapped stamp.
      {R"({"op":"utx","x":{"hash":"t","time":1.5,"out":[{"value":6e9}]}})", "t 60.0 n=1 top= wallet ts=0"},
      {R"({"op":"utx","x":{"hash":"t","time":9223372036854775807,"out":[{"value":6e9}]}})", "t 60.0 n=1 top= wallet ts=0"},
      {R"({"op":"utx","x":{"hash":"t","time":18446744073709551615,"out":[{"value":6e9}]}})", "t 60.0 n=1 top= wallet ts=0"},
      {R"({"op":"utx","x":{"hash":"t","time":-2,"out":[{"value":6e9}]}})", "t 60.0 n=1 top= wallet ts=-2000"},
      {R"({"op":"UTX","x":{"hash":"h","out":[{"value":6e9}]}})", "none"},
      {R"({"op":"block","x":{"hash":"h","out":[{"value":6e9}]}})", "none"},
      {R"({"op":"utx","x":{"hash":"h","out":[]}})", "none"},
      {R"({"op":"utx","x":{"hash":"h","out":[{"value":"6000000000"},{}]}})", "none"},
      {R"({"op":"utx","x":{"hash":7,"out":[{"value":6e9}]}})", "none"},
      {R"({"op":"utx","x":[1]})", "none"},
      {R"([{"op":"utx"}])", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(classify_whale_tx(json::parse(c.frame))), c.want) << c.frame;
}

TEST(WhaleClassify, payloads_and_the_message_with_one_decimal) {
  WhaleRecord w{.hash = "abc", .value_btc = 55, .output_count = 2, .top_address = "t", .tag = kExchangeDeposit, .ts = 9};
  EXPECT_EQ(sorted(whale_tx_payload(w)),
            R"({"hash":"abc","id":"abc","outputCount":2,"tag":"exchange_deposit","topAddress":"t","ts":9,"valueBtc":55.0})");
  EXPECT_EQ(sorted(whale_signal_payload(w)),
            "{\"id\":\"whale-abc\",\"kind\":\"whale\",\"message\":\"55.0 BTC moved \u2014 \u2192 exchange (possible sell "
            "pressure)\",\"source\":\"BTC Whale Watcher\",\"symbol\":\"BTC\",\"ts\":9}");
  // 50.25 and 50.75 are exact in binary, so both are true ties and round to the even digit: 50.2
  // and 50.8. 1234.96 carries over to 1235.0, with no thousands separator.
  struct Case {
    double value;
    std::string_view tag;
    std::string want;
  } cases[] = {
      {50.25, kWalletToWallet, "50.2 BTC moved \u2014 wallet-to-wallet"},
      {50.75, kExchangeWithdrawal, "50.8 BTC moved \u2014 \u2190 exchange (possible accumulation)"},
      {1234.96, kWalletToWallet, "1235.0 BTC moved \u2014 wallet-to-wallet"},
  };
  for (const auto& c : cases) EXPECT_EQ(whale_message({.value_btc = c.value, .tag = c.tag}), c.want);
}

TEST(WhaleBackoff, doubles_to_thirty_seconds_and_starts_over_after_a_long_connection) {
  WhaleTiming timing;
  auto backoff = timing.initial_backoff;
  std::vector<std::chrono::nanoseconds> waits;
  // The backoff variable carries the state between calls. Five short connections give 1, 2, 4, 8
  // and 16 s; the 90 s one starts again at 1 s, while the 1 s one after it does not and gives 2 s.
  // The last doubling, to 32 s, is cut to 30 s.
  for (auto lasted : {0s, 0s, 0s, 0s, 0s, 90s, 1s, 0s, 0s, 0s, 0s, 0s}) waits.push_back(next_whale_wait(backoff, lasted, timing));
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 16s, 1s, 2s, 4s, 8s, 16s, 30s, 30s}));
}

// One output of 60 BTC, above the limit. The hash is spliced in unescaped, so it must not contain
// quotes or backslashes.
std::string whale_frame(std::string hash) {
  return R"({"op":"utx","x":{"hash":")" + hash + R"(","time":1700000000,"out":[{"value":6000000000,"addr":"a"}]}})";
}

TEST(WhaleWatcher, subscribes_reports_every_whale_and_reconnects) {
  FakeWsServer srv;
  srv.on_connection([](FakeWsConnection& c) {
    if (c.number() > 1) return c.drop();
    // Nothing is sent until the subscription arrives, so the frames below also depend on the
    // watcher speaking first.
    if (!c.read_text(2s)) return;
    c.send_text("{not json");
    c.send_binary(whale_frame("binary"));
    c.send_text(R"({"op":"utx","x":{"hash":"small","out":[{"value":100}]}})");
    c.send_text(whale_frame("tx1"));
    c.send_ping("p");
    c.send_text(whale_frame("tx1"));  // announced twice: reported twice
    c.close(1000, "bye");
  });
  StderrCapture err;
  TaskRun run("whale");
  run.quick_sleeps = 1;
  run.start(run_whale_watcher(run.app, 0ns, {.url = srv.url("/inv"), .sleep = run.sleep_fn()}));
  ASSERT_TRUE(run.wait_sleeps(2));
  // Neither the closed connection nor the dropped one lasted long enough to reset the backoff,
  // hence 1 s and then 2 s.
  EXPECT_EQ(run.recorded_sleeps(), (std::vector<std::chrono::nanoseconds>{1s, 2s}));

  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/inv");
  EXPECT_EQ(first->texts(), std::vector<std::string>{R"({"op":"unconfirmed_sub"})"});
  auto pong = first->next_frame(FakeFrame::Kind::pong, 2s);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->data, "p");

  std::vector<std::string> names;
  for (const auto& e : run.sink->events()) names.push_back(e.name + " " + std::string(e.payload().at("id").as_string()));
  // For each whale the transaction event comes before its signal. The malformed text, the binary
  // frame and the small transaction leave no event, and the malformed text does not end the
  // stream, since tx1 follows it.
  EXPECT_EQ(names, (std::vector<std::string>{"whale-tx tx1", "signal whale-tx1", "whale-tx tx1", "signal whale-tx1"}));
  EXPECT_EQ(run.sink->events("signal")[0].payload().at("ts").as_int64(), 1700000000000);
  ASSERT_TRUE(err.wait_lines(2));
  EXPECT_EQ(err.lines()[0], "whale_watcher: stream closed");
  // Only the prefix is compared, as the rest depends on how the dropped connection surfaces as an
  // error.
  EXPECT_TRUE(err.lines()[1].starts_with("whale_watcher: ")) << err.lines()[1];
}

TEST(WhaleWatcher, a_stalled_handshake_ends_at_the_connect_limit) {
  EXPECT_EQ(WhaleTiming{}.connect_timeout, 12000ms);
  FakeWsServer srv({.fault = WsFault::stall_upgrade});
  StderrCapture err;
  TaskRun run("whale-stall");
  WhaleOptions opts{.url = srv.url("/inv"), .sleep = run.sleep_fn()};
  // The default is checked above by value; the short limit only keeps the test from waiting 12 s.
  opts.timing.connect_timeout = 200ms;
  run.start(run_whale_watcher(run.app, 0ns, opts));
  ASSERT_TRUE(run.wait_sleeps(1));
  EXPECT_EQ(err.lines(), std::vector<std::string>{"whale_watcher: connection timed out"});
}

// The kernel's timer of our side of a loopback connection to `server_port`: "tr:when" of
// /proc/net/tcp, where tr 2 with a long `when` is the keep-alive timer.
std::optional<std::pair<int, long>> client_socket_timer(uint16_t server_port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char want[8];
  // The table prints ports as four upper-case hex digits, so port 8080 is looked up as ":1F90".
  std::snprintf(want, sizeof want, ":%04X", server_port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, st, queues, timer;
    f >> sl >> local >> remote >> st >> queues >> timer;
    // Matching the remote column selects the client's row, since the server's own row has this
    // port as its local one. State 01 is an established connection.
    if (!remote.ends_with(want) || st != "01") continue;
    // Both parts are hex: "02:00000BB8" gives {2, 3000}. No matching row gives nullopt.
    return std::pair{std::stoi(timer.substr(0, 2), nullptr, 16), std::stol(timer.substr(3), nullptr, 16)};
  }
  return std::nullopt;
}

TEST(WhaleWatcher, its_stream_carries_tcp_keep_alive) {
  FakeWsServer srv;
  // Holds the connection open and silent, so its row stays established while the timer is read.
  srv.on_connection([](FakeWsConnection& c) { c.wait_closed(20s); });
  TaskRun run("whale-keepalive");
  run.start(run_whale_watcher(run.app, 0ns, {.url = srv.url("/inv"), .sleep = run.sleep_fn()}));
  ASSERT_TRUE(srv.wait_received(1, 5s));
  // Until the subscription is acknowledged the retransmit timer (1) is the one shown.
  auto timer = client_socket_timer(srv.port());
  // Polls for at most 5 s and stops early if the row disappears, which the assertion below then
  // reports.
  for (auto end = Clock::now() + 5s; timer && timer->first == 1 && Clock::now() < end; timer = client_socket_timer(srv.port()))
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->first, 2);
  EXPECT_GT(timer->second, 1000);  // clock ticks: more than 10 s until the first probe
}

}  // namespace
}  // namespace vorlan::watchers
