// The reconnect supervisor around a real WebSocket connection to the loopback fake.
#include "app/feed.h"
#include "core/runtime.h"
#include "fakes/fake_ws_server.h"
#include "net/websocket.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <future>

namespace vorlan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The shape every venue connection has: connect, report, read until the stream ends.
FeedConnection minimal_venue(std::string url, std::chrono::milliseconds connect_timeout) {
  // The closure keeps its own copies of both arguments. A coroutine lambda reads its captures
  // through the closure object, so that object has to stay alive while the awaitable runs.
  return [url, connect_timeout](FeedSender& feed) -> asio::awaitable<std::expected<void, std::string>> {
    net::WsOptions opts{.connect_timeout = connect_timeout};
    auto ws = co_await net::WebSocket::connect(url, std::move(opts));
    if (!ws) co_return std::unexpected(ws.error());
    // Sent only once connect has succeeded, so a refused or timed-out attempt ends in a disconnect
    // with no "connected" before it.
    feed.send(FeedMessage::connected("gate"));
    for (;;) {
      auto msg = co_await ws->read();
      // A failed read and a close message give the same text, so the tests can match one string
      // however the stream finished.
      if (!msg || msg->kind == net::WsMessage::Kind::close) co_return std::unexpected(std::string("stream closed"));
      if (msg->kind == net::WsMessage::Kind::text)
        feed.send({FeedMessage::Ticker{.symbol = "BTC", .exchange = "gate", .price = 1}});
    }
  };
}

// Pauses of milliseconds let several reconnects fit in a short test: doubling from 5 ms gives 5,
// 10, 20 and 40, then stays at 40.
SupervisorTiming short_timing() {
  SupervisorTiming t;
  t.initial_backoff = 5ms;
  t.max_backoff = 40ms;
  t.reset_after = 10s;
  return t;
}

struct Collected {
  std::vector<std::string> kinds;  // "connected", "ticker", "disconnected:<error>"
};

// Runs the supervisor until `enough` says so, then returns what reached the channel.
Collected run_until(std::string url, std::chrono::milliseconds connect_timeout,
                    std::function<bool(const Collected&)> enough) {
  // Declared first and so destroyed last, after the channel, signal and strand made below.
  core::Runtime rt(2);
  auto [tx, rx] = FeedChannel::make(rt.make_strand());
  asio::cancellation_signal stop;
  // The supervisor runs on this strand and the stop is posted to it, because a cancellation_signal
  // must not be emitted while another thread uses its slot.
  auto strand = rt.make_strand();
  std::promise<void> finished;
  // The completion handler ignores the exception and only fulfils the promise, so a cancelled and
  // a failed supervisor both release the wait at the end.
  asio::co_spawn(strand, run_feed_supervisor(0s, "gate", minimal_venue(url, connect_timeout), tx, short_timing()),
                 asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { finished.set_value(); }));
  tx = FeedSender{};
  Collected out;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The predicate is checked again after every message, so collecting ends on the message that
  // satisfies it. At the deadline the partial list is returned for the caller's assertions to
  // judge.
  while (!enough(out) && std::chrono::steady_clock::now() < deadline) {
    auto m = rx.try_receive();
    if (!m) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    std::visit(
        [&](auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, FeedMessage::Connected>) out.kinds.push_back("connected");
          if constexpr (std::is_same_v<T, FeedMessage::Ticker>) out.kinds.push_back("ticker");
          if constexpr (std::is_same_v<T, FeedMessage::Disconnected>) out.kinds.push_back("disconnected:" + v.error);
        },
        m->body);
  }
  // Stop the supervisor and wait until it is gone, so nothing outlives the run time.
  asio::post(strand, [&] { stop.emit(asio::cancellation_type::terminal); });
  // The posted handler and the completion handler refer to locals of this function, so it must not
  // return before both have run.
  finished.get_future().wait();
  return out;
}

size_t count_of(const Collected& c, std::string_view kind) {
  return std::count(c.kinds.begin(), c.kinds.end(), kind);
}

TEST(FeedSupervisorOverWebSocket, accepted_then_closed_reports_and_reconnects) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    c.send_text(R"({"price":"1"})");
    c.close(1000, "bye", 200ms);
  });
  // Three rounds of connected, ticker and disconnected make up the nine entries asserted next.
  auto got = run_until(srv.url("/ws/v4/"), 2s, [](const Collected& c) { return count_of(c, "disconnected:stream closed") >= 3; });
  ASSERT_GE(got.kinds.size(), 9u);
  EXPECT_EQ(got.kinds[0], "connected");
  EXPECT_EQ(got.kinds[1], "ticker");
  EXPECT_EQ(got.kinds[2], "disconnected:stream closed");
  EXPECT_EQ(got.kinds[3], "connected");
  EXPECT_GE(srv.connection_count(), 3u);
}

TEST(FeedSupervisorOverWebSocket, refused_connections_become_disconnects_without_connected) {
  testing::FakeWsServer srv({.fault = testing::WsFault::refuse});
  auto got = run_until(srv.url("/"), 2s, [](const Collected& c) { return c.kinds.size() >= 3; });
  ASSERT_GE(got.kinds.size(), 3u);
  for (const auto& k : got.kinds) {
    EXPECT_TRUE(k.starts_with("disconnected:")) << k;
    EXPECT_NE(k, "disconnected:") << "an error text names the failure";
  }
}

TEST(FeedSupervisorOverWebSocket, stalled_handshake_hits_the_deadline_then_recovers) {
  testing::FakeWsServer srv({.tls = false, .fault = testing::WsFault::stall_upgrade});
  // Two attempts of 150 ms with a 5 ms pause between them take about 305 ms, far inside the
  // ten-second limit.
  auto got = run_until(srv.url("/"), 150ms, [](const Collected& c) { return c.kinds.size() >= 2; });
  ASSERT_GE(got.kinds.size(), 2u);
  EXPECT_EQ(got.kinds[0], "disconnected:connection timed out");
  EXPECT_EQ(got.kinds[1], "disconnected:connection timed out");

  // Once the venue answers again the next attempt connects.
  srv.set_fault(testing::WsFault::none);
  srv.on_connection([](testing::FakeWsConnection& c) { c.close(1000, "", 200ms); });
  auto after = run_until(srv.url("/"), 1s, [](const Collected& c) { return count_of(c, "connected") >= 1; });
  // Exactly one, since run_until stops collecting at the first "connected".
  EXPECT_EQ(count_of(after, "connected"), 1u);
}

}  // namespace
}  // namespace vorlan
