// Liquidations: the order reader and its texts, the stream against a loopback WebSocket, and the
// poller against a loopback REST endpoint.
#include "watchers/liquidations.h"

#include "fakes/fake_http_server.h"
#include "fakes/fake_ws_server.h"
#include "news/task_run.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>

namespace vorlan::watchers {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using news::testing::TaskRun;
using vorlan::testing::FakeHttpServer;
using vorlan::testing::FakeRequest;
using vorlan::testing::FakeResponse;
using vorlan::testing::FakeWsConnection;
using vorlan::testing::FakeWsServer;

// Payload and message are joined into one string so that each table row checks the reader and both
// texts together, including where they format the same number differently.
std::vector<std::string> orders_text(const char* data) {
  auto doc = json::parse(data);
  std::vector<std::string> out;
  for (const auto& o : read_liquidation_orders(doc.as_array()))
    out.push_back(liquidation_payload_json(o) + " | " + liquidation_message(o));
  return out;
}

// An id is built from the instId as received, the ts and the order's index in details. The index
// counts skipped entries too: in the fourth case a record without posSide and a bare 5 take 0 and
// 1, so the first order kept ends in -2. Only strings are read as numbers, so the numeric sz and
// ts in that record become 0, while the text "+9" reads as 9. The symbol is upper-cased although
// the id keeps its lower case.
TEST(LiquidationOrders, records_orders_and_texts) {
  struct Case {
    const char* data;
    std::vector<std::string> want;
  } cases[] = {
      {R"([{"instId":"BTC-USDT-SWAP","details":[
            {"posSide":"long","bkPx":"60000.5","sz":"3","ts":"1700000000000","side":"sell"},
            {"posSide":"short","bkPx":"60001","sz":"0.25","ts":"1700000000001"}]}])",
       {R"({"exchange":"okx","id":"liq-BTC-USDT-SWAP-1700000000000-0","price":60000.5,"side":"long","size":3.0,"symbol":"BTC","ts":1700000000000})"
        " | BTC long position liquidated \u2014 size 3 @ $60000.5",
        R"({"exchange":"okx","id":"liq-BTC-USDT-SWAP-1700000000001-1","price":60001.0,"side":"short","size":0.25,"symbol":"BTC","ts":1700000000001})"
        " | BTC short position liquidated \u2014 size 0.25 @ $60001"}},
      {R"([{"instId":"eth-usdt-swap","details":[{"posSide":"long","bkPx":"3000","sz":"1","ts":"5"}]}])",
       {R"({"exchange":"okx","id":"liq-eth-usdt-swap-5-0","price":3000.0,"side":"long","size":1.0,"symbol":"ETH","ts":5})"
        " | ETH long position liquidated \u2014 size 1 @ $3000"}},
      // Coin-margined swaps, other quotes, coins outside the table and malformed records: nothing.
      {R"([{"instId":"BTC-USD-SWAP","details":[{"posSide":"long"}]},{"instId":"BTC-USDC-SWAP","details":[{"posSide":"long"}]},
           {"instId":"LTC-USDT-SWAP","details":[{"posSide":"long"}]},{"instId":"BTC-USDT-SWAP","details":{}},
           {"instId":5,"details":[{"posSide":"long"}]},"x",{"details":[{"posSide":"long"}]}])",
       {}},
      // Missing or unreadable numbers are 0; an order without a text posSide keeps its place in the count.
      {R"([{"instId":"BTC-USDT-SWAP","details":[{"bkPx":"1"},5,
            {"posSide":"net","sz":2,"ts":1700000000000},
            {"posSide":"long","bkPx":"inf","sz":"-1.5e-7","ts":"+9"}]}])",
       {R"({"exchange":"okx","id":"liq-BTC-USDT-SWAP-0-2","price":0.0,"side":"net","size":0.0,"symbol":"BTC","ts":0})"
        " | BTC net position liquidated \u2014 size 0 @ $0",
        R"({"exchange":"okx","id":"liq-BTC-USDT-SWAP-9-3","price":null,"side":"long","size":-1.5e-07,"symbol":"BTC","ts":9})"
        " | BTC long position liquidated \u2014 size -0.00000015 @ $inf"}},
      {R"([{"instId":"SOL-USDT-SWAP","details":[{"posSide":"long","sz":"2.0","bkPx":"150.50","ts":"1"}]}])",
       {R"({"exchange":"okx","id":"liq-SOL-USDT-SWAP-1-0","price":150.5,"side":"long","size":2.0,"symbol":"SOL","ts":1})"
        " | SOL long position liquidated \u2014 size 2 @ $150.5"}},
  };
  // An infinite price shows the two texts parting: JSON has no infinity, so the payload holds null
  // while the message prints inf. Likewise -1.5e-7 keeps its exponent in the payload but is
  // spelled out in the message.
  for (const auto& c : cases) EXPECT_EQ(orders_text(c.data), c.want) << c.data;
  EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
  // The smallest positive double is about 4.94e-324, but the shortest digits that read back to it
  // are a single 5, at decimal place 324.
  EXPECT_EQ(plain_decimal(std::numeric_limits<double>::denorm_min()), "0." + std::string(323, '0') + "5");
  // The largest double has 309 digits before the point; the minus sign makes 310.
  EXPECT_EQ(plain_decimal(-std::numeric_limits<double>::max()).size(), 310u);
}

// A frame counts only when its channel matches exactly, case included, and its data is an array.
// The subscribe acknowledgement names the right channel but has no data, so it is passed over.
// Text that is not JSON, such as the keep-alive answer "pong", must give an empty result rather
// than throw, since it arrives in normal running.
TEST(LiquidationOrders, stream_frames_and_subscription) {
  EXPECT_EQ(liquidation_subscription(), R"({"args":[{"channel":"liquidation-orders","instType":"SWAP"}],"op":"subscribe"})");
  EXPECT_FALSE(liquidation_frame_data(R"({"event":"subscribe","arg":{"channel":"liquidation-orders","instType":"SWAP"}})"));
  EXPECT_FALSE(liquidation_frame_data(R"({"arg":{"channel":"tickers"},"data":[]})"));
  EXPECT_FALSE(liquidation_frame_data(R"({"arg":{"channel":"Liquidation-orders"},"data":[]})"));
  EXPECT_FALSE(liquidation_frame_data(R"({"arg":{"channel":"liquidation-orders"},"data":{}})"));
  EXPECT_FALSE(liquidation_frame_data("pong"));
  EXPECT_FALSE(liquidation_frame_data("{not json"));
  auto data = liquidation_frame_data(R"({"arg":{"channel":"liquidation-orders","instType":"SWAP"},"data":[1,2]})");
  ASSERT_TRUE(data);
  // The elements are not looked at here: two bare numbers pass, and sorting out malformed records
  // is left to read_liquidation_orders.
  EXPECT_EQ(data->size(), 2u);
}

// Two orders rather than one, so that the tests can see whether events are interleaved per order
// or grouped by kind.
constexpr const char* kTwoOrders =
    R"({"arg":{"channel":"liquidation-orders","instType":"SWAP"},"data":[{"instId":"BTC-USDT-SWAP","details":[
        {"posSide":"long","bkPx":"100","sz":"1","ts":"7"},{"posSide":"short","bkPx":"101","sz":"2","ts":"8"}]}]})";

TEST(LiquidationOrders, only_the_stream_signals_and_notifies) {
  TaskRun run("liquidations-emit");
  // Plain auto makes data a value of its own; a reference would dangle once the parsed temporary
  // is gone at the end of this statement.
  auto data = json::parse(kTwoOrders).at("data").as_array();
  // With the flag false, neither a signal nor a notification may come out, even though a notify
  // function is passed.
  emit_liquidations(data, run.app, false, run.notify_fn());
  std::vector<std::string> names;
  for (const auto& e : run.sink->events()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"liquidation", "liquidation"}));
  EXPECT_TRUE(run.notified().empty());

  emit_liquidations(data, run.app, true, run.notify_fn());
  names.clear();
  for (const auto& e : run.sink->events()) names.push_back(e.name);
  // The sink keeps the events of the first call, so the list opens with its two liquidations. The
  // second call then emits each order's signal straight after its liquidation.
  EXPECT_EQ(names, (std::vector<std::string>{"liquidation", "liquidation", "liquidation", "signal", "liquidation", "signal"}));
  // The signal carries the same id as the liquidation payload: instId, ts 7 and index 0.
  EXPECT_EQ(run.sink->events("signal").at(0).json,
            R"({"id":"liq-BTC-USDT-SWAP-7-0","kind":"liquidation","message":"BTC long position liquidated )"
            "\u2014"
            R"( size 1 @ $100","source":"OKX liquidations","symbol":"BTC","ts":7})");
  EXPECT_EQ(run.notified(), (std::vector<std::string>{"liquidation: BTC long position liquidated \u2014 size 1 @ $100",
                                                      "liquidation: BTC short position liquidated \u2014 size 2 @ $101"}));
}

// ---- the stream ----

struct StreamRun {
  // The sleep function made by options() keeps a pointer to this object, so a StreamRun must stay
  // in place and outlive the stream it started.
  TaskRun run{"liquidation-stream"};
  // Guards waits while the stream runs. The tests read waits without it, but only after
  // ended_within has reported the end of the task.
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> waits;

  LiquidationStreamOptions options(std::string url, size_t sessions) {
    // The keep-alive is shorter than the silence limit so that pings go out before a quiet
    // connection is given up. The sessions count makes the otherwise endless reconnect loop
    // finish.
    LiquidationStreamOptions o{.url = std::move(url),
                               .connect_timeout = 2000ms,
                               .silence_limit = 400ms,
                               .keep_alive = 150ms,
                               .log = run.log_fn(),
                               .notify = run.notify_fn(),
                               .sessions = sessions};
    // Records the back-off and returns at once, so a test sees the requested waits without
    // spending them. The coroutine reaches this object through the lambda's capture, so the lambda
    // has to live as long as the awaitable; the options hold it.
    o.reconnect.sleep = [this](std::chrono::nanoseconds d) -> boost::asio::awaitable<void> {
      {
        std::lock_guard lk(mu);
        waits.push_back(d);
      }
      co_return;
    };
    return o;
  }
};

TEST(LiquidationStream, subscribes_pings_reads_and_reconnects_when_silent_or_closed) {
  std::atomic<int> n = 0;  // before the server: a late script still counts on it
  FakeWsServer srv;
  srv.on_connection([&](FakeWsConnection& c) {
    // The count tells the two connections apart: the first delivers orders and then falls silent,
    // the second is closed as soon as it has subscribed.
    const int k = ++n;
    // The subscription is taken first, so nothing is sent to a client that has not asked for it;
    // if none arrives in time the script gives up.
    if (!c.read_text(2s)) return;  // the subscription
    if (k == 1) {
      // The acknowledgement, the "pong" and the broken text must each be skipped without ending
      // the session: the orders sent after them still have to come through, and the log below has
      // no line for them.
      c.send_text(R"({"event":"subscribe","arg":{"channel":"liquidation-orders","instType":"SWAP"},"connId":"a"})");
      c.send_text("pong");
      c.send_text("not json");
      c.send_ping("hi");
      c.send_text(kTwoOrders);
      // Then nothing but answers to the client's pings would come: the silence limit ends it.
      return;
    }
    c.close(1000, "bye");
  });
  StreamRun s;
  auto opts = s.options(srv.url("/ws/v5/public"), 2);
  // The script's sends each wait on another thread: a shorter silence lets a loaded machine
  // end a connection between two of them, before its ping or its close.
  opts.silence_limit = 2s;
  s.run.start(run_liquidation_stream(s.run.app, 0ns, std::move(opts)));
  // The limit has to cover the real 2 s of silence on the first connection; the back-off costs no
  // time.
  ASSERT_TRUE(s.run.ended_within(10s));
  s.run.running = false;

  auto first = srv.wait_connection(1, 1s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/ws/v5/public");
  auto texts = first->texts();
  // Only a lower bound, because the number of pings sent within the silence limit depends on
  // timing. The first two texts are fixed: the subscription, then a ping.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], liquidation_subscription());
  EXPECT_EQ(texts[1], "ping");
  // This is the WebSocket control frame that answers send_ping and must echo its data; it is
  // separate from the text "ping" and "pong" that serve as the venue's keep-alive.
  auto pong = first->next_frame(vorlan::testing::FakeFrame::Kind::pong, 1s);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->data, "hi");

  // One line per session, each naming its own cause: the silence of the first and the close of the
  // second.
  EXPECT_EQ(s.run.logged(), (std::vector<std::string>{"liquidations: no message for 2 s", "liquidations: stream closed"}));
  std::vector<std::string> names;
  for (const auto& e : s.run.sink->events()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"liquidation", "signal", "liquidation", "signal"}));
  EXPECT_EQ(s.run.notified().size(), 2u);
  // A wait follows each session, the last one included, so two sessions give two waits, the second
  // doubled.
  EXPECT_EQ(s.waits, (std::vector<std::chrono::nanoseconds>{1s, 2s}));
}

// The silence limit cancels the stream's read and shuts the socket; a ping cut short by that
// is no failure of its own. Pings every millisecond keep one in flight at most deadlines.
TEST(LiquidationStream, a_silent_venue_ends_each_connection_with_the_silence_not_the_ping_it_cut_short) {
  FakeWsServer srv;
  srv.on_connection([](FakeWsConnection& c) {
    if (!c.read_text(2s)) return;  // the subscription
    // Holds the connection open far longer than the 100 ms limit, so the client is the one that
    // ends it.
    c.wait_closed(5s);             // then silence, pings unanswered
  });
  StreamRun s;
  // Six sessions repeat the race between a ping in flight and the silence limit, as a single one
  // could miss it.
  auto opts = s.options(srv.url("/ws/v5/public"), 6);
  opts.silence_limit = 100ms;
  opts.keep_alive = 1ms;
  s.run.start(run_liquidation_stream(s.run.app, 0ns, std::move(opts)));
  ASSERT_TRUE(s.run.ended_within(20s));
  s.run.running = false;
  // The comparison is exact, so a session that reported a cancelled ping in place of the silence,
  // or in addition to it, would fail here.
  EXPECT_EQ(s.run.logged(), std::vector<std::string>(6, "liquidations: no message for 100 ms"));
  auto first = srv.wait_connection(1, 1s);
  ASSERT_TRUE(first);
  EXPECT_GE(first->texts().size(), 2u) << "the subscription and pings";
}

TEST(LiquidationStream, refused_connections_back_off_to_thirty_seconds) {
  // Each attempt fails while connecting, so no session ever gets as far as a subscription.
  FakeWsServer srv({.fault = vorlan::testing::WsFault::refuse});
  StreamRun s;
  s.run.start(run_liquidation_stream(s.run.app, 0ns, s.options(srv.url("/ws/v5/public"), 8)));
  ASSERT_TRUE(s.run.ended_within(20s));
  s.run.running = false;
  // The wait doubles from 1 s up to 16 s; the next would be 32 s and is capped at 30 s, where it
  // stays.
  EXPECT_EQ(s.waits, (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));
  auto lines = s.run.logged();
  ASSERT_EQ(lines.size(), 8u);
  // Only the prefix is compared, because the rest is the system's error text and varies by
  // platform.
  EXPECT_TRUE(lines[0].starts_with("liquidations: websocket connect failed: ")) << lines[0];
  EXPECT_TRUE(s.run.sink->events().empty());
}

// ---- the poller ----

TEST(LiquidationPoller, walks_the_coins_emitting_without_signals) {
  FakeHttpServer srv;
  srv.route("GET", "/api/v5/public/liquidation-orders", [](const FakeRequest& r) {
    // The trailing & in the search text makes the whole uly value match, not just the start of a
    // longer one.
    if (r.target.find("uly=BTC-USDT&") != std::string::npos)
      return FakeResponse{.status = 502, .body = "<html>bad gateway</html>"};
    if (r.target.find("uly=ETH-USDT&") != std::string::npos)
      return FakeResponse::json(R"({"code":"0","data":[{"instId":"ETH-USDT-SWAP","details":[{"posSide":"short","bkPx":"3000","sz":"1","ts":"9"}]}]})");
    if (r.target.find("uly=SOL-USDT&") != std::string::npos)
      return FakeResponse::json(R"({"code":"50011","msg":"Too Many Requests"})", 429);
    return FakeResponse::json(R"({"code":"0","data":[]})");
  });
  TaskRun run("liquidation-poller");
  run.quick_sleeps = 12;
  run.start(run_liquidation_poller(run.app, 0ns, {.url = srv.url(""), .sleep = run.sleep_fn(), .log = run.log_fn()}));
  // Thirteen sleeps cover one full pass of eleven coins, the long wait after it, and the first
  // coin of the next pass.
  ASSERT_TRUE(run.wait_sleeps(13));
  // The short pause follows each coin, the last one too, so a pass ends with 150 ms and then 60 s.
  // The final 150 ms belongs to BTC on the second pass.
  std::vector<std::chrono::nanoseconds> want(11, 150ms);
  want.push_back(60s);
  want.push_back(150ms);
  EXPECT_EQ(run.recorded_sleeps(), want);

  auto reqs = srv.requests();
  // Eleven coins and then BTC again make twelve; index 10 is therefore the last coin of the table.
  ASSERT_EQ(reqs.size(), 12u);
  EXPECT_EQ(reqs[0].target, "/api/v5/public/liquidation-orders?instType=SWAP&uly=BTC-USDT&state=filled&limit=100");
  EXPECT_EQ(reqs[10].target, "/api/v5/public/liquidation-orders?instType=SWAP&uly=ZEC-USDT&state=filled&limit=100");
  EXPECT_EQ(reqs[0].header("User-Agent"), "vorlan-terminal");

  auto lines = run.logged();
  ASSERT_EQ(lines.size(), 2u);  // BTC on both passes; SOL's JSON error object is passed over
  EXPECT_TRUE(lines[0].starts_with("liquidations: rest poll BTC parse failed: ")) << lines[0];
  std::vector<std::string> names;
  for (const auto& e : run.sink->events()) names.push_back(e.name);
  // ETH alone returned an order, and it was asked once. The missing signal and the empty notified
  // list show that the poller emits with signalling off, so polled orders never alert the user.
  EXPECT_EQ(names, std::vector<std::string>{"liquidation"});
  EXPECT_TRUE(run.notified().empty());
}

TEST(LiquidationPoller, a_failed_request_names_the_coin) {
  FakeHttpServer srv;
  // The address is taken while the server is still up; only then is it told to refuse, so the
  // request fails in transport and logs "request failed" instead of the "parse failed" of an
  // unreadable body.
  const std::string url = srv.url("");
  srv.refuse();
  TaskRun run("liquidation-poller-refused");
  run.start(run_liquidation_poller(run.app, 0ns, {.url = url, .sleep = run.sleep_fn(), .log = run.log_fn()}));
  // The failure is logged before the pause that follows the coin, so once the first sleep is
  // recorded the line is already there.
  ASSERT_TRUE(run.wait_sleeps(1));
  auto lines = run.logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("liquidations: rest poll BTC request failed: ")) << lines[0];
}

}  // namespace
}  // namespace vorlan::watchers
