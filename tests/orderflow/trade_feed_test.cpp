#include "orderflow/trade_feed.h"

#include "fakes/fake_ws_server.h"
#include "orderflow/binance_futures_feed.h"
#include "orderflow/bybit_feed.h"
#include "orderflow/coinbase_feed.h"
#include "orderflow/feed_harness.h"
#include "orderflow/hyperliquid_feed.h"
#include "orderflow/okx_feed.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace vorlan::orderflow {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Contains;
using testing::FakeWsConnection;
using testing::FakeWsServer;

// "T <price>" gives one BTC trade of venue 2 at that price; anything else gives none.
std::vector<OrderFlowTrade> test_parser(std::string_view text) {
  if (!text.starts_with("T ")) return {};
  return {OrderFlowTrade{0, std::stod(std::string(text.substr(2))), 1, 5, kBybit, true}};
}

core::Task test_feed(OrderFlowSender tx, std::string url, std::optional<KeepAlive> keep_alive, TradeFeedTiming timing) {
  std::vector<std::string> subscriptions{"sub-1", "sub-2"};  // named: g++ 12 and braced lists in co_await
  co_await run_trade_feed(std::move(tx), kBybit, std::move(url), std::move(subscriptions), std::move(keep_alive),
                          test_parser, std::move(timing));
}

std::vector<std::string> run_test_feed(const std::string& url, std::optional<KeepAlive> keep_alive,
                                       TradeFeedTiming timing, size_t count) {
  return run_orderflow_feed(
      [&](OrderFlowSender tx) { return test_feed(std::move(tx), url, keep_alive, timing); },
      [count](const auto& got) { return got.size() >= count; });
}

TEST(TradeFeedSession, subscribes_reports_connected_sends_one_batch_per_frame_and_reconnects_after_close) {
  FakeWsServer srv;
  srv.on_connection([](FakeWsConnection& c) {
    c.read_text(2s);
    c.read_text(2s);
    if (c.number() == 1) {
      c.send_text("T 100");
      c.send_text("ack");  // carries no trades: nothing is sent
      c.send_ping("hb");
      c.send_text("T 101");
      c.next_frame(testing::FakeFrame::Kind::pong, 2s);
    }
    c.close(1000, "bye", 500ms);
  });
  auto got = run_test_feed(srv.url("/x"), std::nullopt, quick_feed_timing(), 5);
  EXPECT_THAT(got, ElementsAre("up v2", "batch s0 v2 100x1 t=5 buy", "batch s0 v2 101x1 t=5 buy",
                               "down v2: stream closed", "up v2"));
  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/x");
  EXPECT_THAT(first->texts(), ElementsAre("sub-1", "sub-2"));
  std::vector<std::string> pongs;
  for (const auto& f : first->frames())
    if (f.kind == testing::FakeFrame::Kind::pong) pongs.push_back(f.data);
  EXPECT_THAT(pongs, ElementsAre("hb"));
}

// The silence limits of these tests are a second: a busy machine may hold a thread back for a
// good part of a shorter one, and a keep-alive or ping sent late would end the session.
TEST(TradeFeedSession, keep_alive_goes_one_period_after_connecting_and_holds_a_silent_stream_open) {
  static constexpr auto kSilent = 3s;
  FakeWsServer srv;
  srv.on_connection([](FakeWsConnection& c) {
    // Silent for three silence limits, while the keep-alives go out.
    const auto until = std::chrono::steady_clock::now() + kSilent;
    while (std::chrono::steady_clock::now() < until && c.read_text(2s)) {
    }
    c.close(1000, "bye", 500ms);
  });
  auto timing = quick_feed_timing();
  timing.silence_limit = 1s;
  auto started = std::chrono::steady_clock::now();
  auto got = run_test_feed(srv.url("/"), KeepAlive{100ms, R"({"op":"ping"})"}, timing, 2);
  EXPECT_THAT(got, ElementsAre("up v2", "down v2: stream closed"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, kSilent);
  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  auto texts = first->texts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "sub-1");
  EXPECT_EQ(texts[1], "sub-2");
  EXPECT_TRUE(std::all_of(texts.begin() + 2, texts.end(), [](const auto& t) { return t == R"({"op":"ping"})"; }));
}

TEST(TradeFeedSession, the_first_keep_alive_waits_one_period_after_the_connected_status) {
  // Times are taken as the server reads the frames: a late read of the subscription shortens
  // them, so the bounds keep a margin of 300 ms.
  constexpr auto kPeriod = 1s;
  std::atomic<int64_t> first_after_ms{-1}, second_after_ms{-1};
  FakeWsServer srv;
  srv.on_connection([&](FakeWsConnection& c) {
    if (c.number() != 1) return;
    // The status goes out right after the second subscription.
    c.read_text(2s);
    c.read_text(2s);
    const auto subscribed = std::chrono::steady_clock::now();
    auto since = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - subscribed).count();
    };
    if (c.read_text(2s)) first_after_ms = since();
    if (c.read_text(2s)) second_after_ms = since();
    c.close(1000, "bye", 500ms);
  });
  auto timing = quick_feed_timing();
  timing.silence_limit = 5s;
  auto got = run_test_feed(srv.url("/"), KeepAlive{kPeriod, R"({"op":"ping"})"}, timing, 2);
  EXPECT_THAT(got, ElementsAre("up v2", "down v2: stream closed"));
  EXPECT_GE(first_after_ms.load(), 700) << "one period, not at once";
  EXPECT_GE(second_after_ms.load(), 1700);
  EXPECT_LT(second_after_ms.load(), 4000);
}

TEST(TradeFeedSession, a_connection_alive_on_server_pings_alone_outlasts_the_silence_limit) {
  FakeWsServer srv;
  srv.on_connection([](FakeWsConnection& c) {
    c.read_text(2s);
    c.read_text(2s);
    // No data for three silence limits: only pings, one every 50 ms.
    auto next = std::chrono::steady_clock::now();
    const auto until = next + 3s;
    while (std::chrono::steady_clock::now() < until) {
      c.send_ping("hb");
      next += 50ms;
      std::this_thread::sleep_until(next);
    }
    c.close(1000, "bye", 500ms);
  });
  auto timing = quick_feed_timing();
  timing.silence_limit = 1s;
  auto started = std::chrono::steady_clock::now();
  auto got = run_test_feed(srv.url("/"), std::nullopt, timing, 2);
  EXPECT_THAT(got, ElementsAre("up v2", "down v2: stream closed"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
}

TEST(TradeFeedSession, the_test_timing_waits_for_an_upgrade_a_busy_machine_answers_late) {
  // A second late, as a fake's thread held back by a loaded machine may answer.
  FakeWsServer srv({.upgrade_delay = 1s});
  srv.on_connection([](FakeWsConnection& c) {
    c.read_text(2s);
    c.read_text(2s);
    c.close(1000, "bye", 500ms);
  });
  auto got = run_test_feed(srv.url("/"), std::nullopt, quick_feed_timing(), 2);
  EXPECT_THAT(got, ElementsAre("up v2", "down v2: stream closed"));
}

TEST(TradeFeeds, production_keep_alives_endpoints_and_limits) {
  EXPECT_EQ(TradeFeedTiming{}.silence_limit, 60s);
  EXPECT_EQ(TradeFeedTiming{}.connect_timeout, 12s);
  EXPECT_EQ(TradeFeedTiming{}.keep_alive, std::nullopt) << "each feed's own period";
  struct Row {
    const char* feed;
    std::chrono::nanoseconds period;
    std::string text;
    std::chrono::nanoseconds want_period;
    std::string want_text;
  } rows[] = {
      {"okx", kOkxKeepAlive, std::string(kOkxKeepAliveText), 20s, "ping"},
      {"bybit", kBybitKeepAlive, bybit_keep_alive_text(), 20s, R"({"op":"ping"})"},
      {"hyperliquid", kHyperliquidKeepAlive, hyperliquid_keep_alive_text(), 30s, R"({"method":"ping"})"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.period, r.want_period) << r.feed;
    EXPECT_EQ(r.text, r.want_text) << r.feed;
  }
  const std::pair<std::string_view, std::string_view> endpoints[] = {
      {kOkxTradeUrl, "wss://ws.okx.com:8443/ws/v5/public"},
      {kBybitTradeUrl, "wss://stream.bybit.com/v5/public/linear"},
      {kBinanceFuturesBase, "wss://fstream.binance.com"},
      {kHyperliquidTradeUrl, "wss://api.hyperliquid.xyz/ws"},
      {kCoinbaseMatchUrl, "wss://ws-feed.exchange.coinbase.com"},
      {kOkxTradeEndpoint, "okx_ws"},
      {kBybitTradeEndpoint, "bybit_ws"},
      {kBinanceFuturesEndpoint, "binance_futures_ws"},
      {kHyperliquidTradeEndpoint, "hyperliquid"},
      {kCoinbaseMatchEndpoint, "coinbase"},
  };
  for (const auto& [got, want] : endpoints) EXPECT_EQ(got, want);
}

TEST(TradeFeedSession, ends_of_a_connection_become_the_venue_status) {
  // Each case times out only on what it is about: a deadline of another step, short enough to
  // pass on a busy machine, would end the session first.
  static constexpr auto kShort = 150ms;
  static constexpr auto kAmple = 10s;
  struct Case {
    const char* name;
    testing::WsFault fault;
    std::function<void(FakeWsConnection&)> script;
    std::chrono::milliseconds connect_timeout, silence_limit;
    std::vector<std::string> want;  // a drop ends in a FIN or a reset, as the kernel has it
  } cases[] = {
      {"silent_server_never_completes_the_opening", testing::WsFault::stall_upgrade, {}, kShort, kAmple,
       {"down v2: connection timed out"}},
      // Quiet until the client gives up on it and goes.
      {"quiet_stream_without_keep_alive", testing::WsFault::none,
       [](FakeWsConnection& c) { c.wait_closed(20s); }, kAmple, kShort, {"down v2: no data for 60s"}},
      // Dropped once both subscriptions are in: a drop during them would end the session before "up".
      {"dropped_connection", testing::WsFault::none,
       [](FakeWsConnection& c) {
         c.read_text(kAmple);
         c.read_text(kAmple);
         c.drop();
       },
       kAmple, kAmple, {"down v2: stream closed", "down v2: Connection reset by peer"}},
      // A close frame ends the session as it comes, however long the server keeps TCP up after it.
      {"close_frame_with_the_connection_held_open", testing::WsFault::none,
       [](FakeWsConnection& c) {
         c.read_text(kAmple);
         c.read_text(kAmple);
         c.hold_after_close(true);
         c.send_close(1001, "going away");
       },
       kAmple, 5s, {"down v2: stream closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWsServer srv({.fault = c.fault});
    if (c.script) srv.on_connection(c.script);
    auto timing = quick_feed_timing();
    timing.connect_timeout = c.connect_timeout;
    timing.silence_limit = c.silence_limit;
    auto got = run_test_feed(srv.url("/"), std::nullopt, timing, c.fault == testing::WsFault::none ? 2 : 1);
    ASSERT_FALSE(got.empty());
    EXPECT_THAT(c.want, Contains(got.back()));
  }
}

TEST(TradeFeedSession, a_closed_channel_ends_the_feed_at_its_next_batch_without_a_status) {
  FakeWsServer srv;
  srv.on_connection([](FakeWsConnection& c) {
    c.read_text(2s);
    c.read_text(2s);
    std::this_thread::sleep_for(100ms);
    c.send_text("T 1");
    std::this_thread::sleep_for(1s);
  });
  asio::io_context io;
  auto [tx, rx] = OrderFlowChannel::make(io.get_executor());
  std::optional<OrderFlowReceiver> receiver(std::move(rx));
  bool ended = false;
  auto feed = [](OrderFlowSender tx, std::string url, bool& ended) -> core::Task {
    co_await test_feed(std::move(tx), std::move(url), std::nullopt, quick_feed_timing());
    ended = true;
  };
  asio::co_spawn(io, feed(std::move(tx), srv.url("/"), ended), asio::detached);
  // The receiver is dropped as soon as the connected status came.
  while (!io.stopped() && receiver && !receiver->try_receive()) io.run_one_for(10ms);
  receiver.reset();
  io.run_for(3s);
  EXPECT_TRUE(ended);
  EXPECT_EQ(srv.connection_count(), 1u);
}

// ---- back-off, on a clock of the test's ----

struct Attempts {
  std::vector<std::chrono::seconds> lasting;  // how long each attempt takes; then the channel "closes"
  std::vector<std::chrono::nanoseconds> waits;
  std::chrono::steady_clock::time_point clock{};
  size_t next = 0;
};

asio::awaitable<TradeSessionResult> fake_attempt(Attempts& a) {
  if (a.next == a.lasting.size()) co_return TradeSessionResult{};
  a.clock += a.lasting[a.next++];
  co_return std::unexpected(std::string("stream closed"));
}

asio::awaitable<void> record_wait(Attempts& a, std::chrono::nanoseconds d) {
  a.waits.push_back(d);
  co_return;
}

std::vector<int64_t> waits_after(std::vector<std::chrono::seconds> lasting) {
  Attempts a{std::move(lasting)};
  TradeFeedTiming timing;
  timing.sleep = [&a](std::chrono::nanoseconds d) { return record_wait(a, d); };
  timing.now = [&a] { return a.clock; };
  TradeSessionStarter start = [&a](OrderFlowSender&) { return fake_attempt(a); };
  asio::io_context io;
  auto [tx, rx] = OrderFlowChannel::make(io.get_executor());
  asio::co_spawn(io, run_trade_feed(kBybit, std::move(tx), std::move(start), std::move(timing)), asio::detached);
  io.run();
  std::vector<int64_t> out;
  for (auto w : a.waits) out.push_back(std::chrono::duration_cast<std::chrono::seconds>(w).count());
  size_t statuses = 0;
  while (rx.try_receive()) ++statuses;
  EXPECT_EQ(statuses, a.lasting.size());
  return out;
}

TEST(TradeFeedBackoff, doubles_to_300_s_and_starts_again_only_after_an_attempt_longer_than_120_s) {
  using std::chrono::seconds;
  EXPECT_THAT(waits_after(std::vector<seconds>(10, seconds(0))),
              ElementsAre(2, 4, 8, 16, 32, 64, 128, 256, 300, 300));
  EXPECT_THAT(waits_after({seconds(0), seconds(0), seconds(0), seconds(121), seconds(0)}), ElementsAre(2, 4, 8, 2, 4));
  EXPECT_THAT(waits_after({seconds(0), seconds(0), seconds(120), seconds(0)}), ElementsAre(2, 4, 8, 16));
}

}  // namespace
}  // namespace vorlan::orderflow
