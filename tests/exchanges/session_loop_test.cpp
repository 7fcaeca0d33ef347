// The stream steps every venue shares, against the WebSocket fake, and the venues whose task is
// nothing but their session under the supervisor.
#include "exchanges/session_loop.h"

#include "app/app.h"
#include "core/runtime.h"
#include "exchanges/bitget.h"
#include "exchanges/gate.h"
#include "exchanges/hyperliquid.h"
#include "exchanges/kraken.h"
#include "exchanges/okx.h"
#include "exchanges/venue_harness.h"
#include "exchanges/weex.h"
#include "fakes/fake_ws_server.h"
#include "setup.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlan::exchanges {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// One connection to `srv` through `steps`, to its end: "success" or the error text.
std::string run_connection(const testing::FakeWsServer& srv,
                           std::function<asio::awaitable<SessionResult>(FeedSender&, net::WebSocket&)> steps,
                           std::vector<std::string>* sent = nullptr) {
  // The runtime lives for this one connection. The calling thread blocks on the future below, so
  // the locals that the coroutine uses by reference stay alive until it has ended.
  core::Runtime rt(2);
  auto strand = rt.make_strand();
  auto [tx, rx] = FeedChannel::make(strand);
  auto connection = [&]() -> asio::awaitable<SessionResult> {
    net::WsOptions opts{.connect_timeout = 2s};
    // A failed open ends the coroutine with its error, so steps only ever sees an open stream.
    auto ws = co_await open_stream(tx, "venue", srv.url("/"), std::move(opts));
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    co_return co_await steps(tx, *ws);
  };
  auto result = asio::co_spawn(strand, connection, asio::use_future).get();
  // Messages are drained after the coroutine has finished, so the list is complete when it is
  // compared.
  if (sent)
    while (auto m = rx.try_receive()) sent->push_back(describe(*m));
  return result ? "success" : result.error();
}

// A refused connection must report an error and send nothing. The second half uses the same empty
// steps on a server that accepts, where "connected venue" is the only message.
TEST(SessionLoop, open_stream_sends_connected_only_once_the_stream_is_open) {
  testing::FakeWsServer refused({.fault = testing::WsFault::refuse});
  std::vector<std::string> sent;
  auto never = [](FeedSender&, net::WebSocket&) -> asio::awaitable<SessionResult> { co_return SessionResult{}; };
  EXPECT_THAT(run_connection(refused, never, &sent), ::testing::StartsWith("websocket connect failed: "));
  EXPECT_TRUE(sent.empty());

  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) { c.wait_closed(2s); });
  EXPECT_EQ(run_connection(srv, never, &sent), "success");
  EXPECT_THAT(sent, ElementsAre("connected venue"));
}

// The script covers both rules at once: binary and pong frames come before the first text and must
// not reach the reader, and "two" is sent only after "pong 7" has arrived. An answer held back
// until after the next read would leave both sides waiting.
TEST(SessionLoop, reader_gets_text_frames_only_and_its_answer_goes_out_before_the_next_read) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    if (!c.read_text(2s) || !c.read_text(2s)) return;  // the two subscriptions
    c.send_binary("bin");
    c.send_pong("p");
    c.send_text("one");
    c.send_text("ping 7");
    // Leaving here would skip "two", so a missing or wrong answer shows in the list of read texts.
    if (c.read_text(2s) != "pong 7") return;  // nothing more is sent without the answer
    c.send_text("two");
    c.close(1000, "", 500ms);
  });
  std::vector<std::string> read;
  auto steps = [&](FeedSender&, net::WebSocket& ws) -> asio::awaitable<SessionResult> {
    std::vector<std::string> subscriptions{"sub 1", "sub 2"};
    if (auto sent = co_await subscribe(ws, std::move(subscriptions)); !sent) co_return sent;
    AnsweringFrameReader reader = [&read](std::string_view text) -> std::optional<std::string> {
      // The text is copied because the view belongs to the caller. A returned string is sent as
      // the answer, and nullopt sends nothing: "ping 7" gives "pong 7", "one" gives no reply.
      read.emplace_back(text);
      if (text.starts_with("ping ")) return "pong " + std::string(text.substr(5));
      return std::nullopt;
    };
    co_return co_await read_stream(ws, std::move(reader), "pong failed");
  };
  EXPECT_EQ(run_connection(srv, steps), "stream closed");
  EXPECT_THAT(read, ElementsAre("one", "ping 7", "two"));
  auto first = srv.wait_connection(1, 1s);
  ASSERT_TRUE(first);
  EXPECT_THAT(first->texts(), ElementsAre("sub 1", "sub 2", "pong 7"));
}

// Reading and pinging share one connection here. The server closes only after two texts, so the
// stream can't end properly unless pings go out while no frames come in.
TEST(SessionLoop, keep_alive_sends_a_fresh_ping_each_period_until_the_stream_ends) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    c.send_text("frame");
    if (!c.read_text(2s) || !c.read_text(2s)) return;
    c.close(1000, "", 500ms);
  });
  std::vector<std::string> read;
  int pings = 0;
  auto steps = [&](FeedSender&, net::WebSocket& ws) -> asio::awaitable<SessionResult> {
    FrameReader reader = [&read](std::string_view text) { read.emplace_back(text); };
    // The ping text comes from a function called for each ping, so the counter rises and the two
    // texts differ; a text built once would give "ping 1" twice.
    co_return co_await read_stream_kept_alive(ws, std::move(reader), 20ms,
                                              [&pings] { return "ping " + std::to_string(++pings); });
  };
  EXPECT_EQ(run_connection(srv, steps), "stream closed");
  EXPECT_THAT(read, ElementsAre("frame"));
  auto first = srv.wait_connection(1, 1s);
  ASSERT_TRUE(first);
  auto texts = first->texts();
  // More than two pings may go out before the close is seen, so only the first two are pinned.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "ping 1");
  EXPECT_EQ(texts[1], "ping 2");
}

// ---- the venues whose task is their session under the supervisor ----

struct StartCase {
  std::string name;
  StartFn start;
  std::string endpoint_key;
  std::string exchange;
};
// GoogleTest finds this function by the argument's type and uses it to print the parameter, so
// failures show the venue name instead of raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StreamStart : public ::testing::TestWithParam<StartCase> {};

// The real back-off is never waited: one connection shows the endpoint and the exchange.
TEST_P(StreamStart, start_function_connects_to_its_endpoint_as_its_exchange) {
  const auto& c = GetParam();
  testing::FakeWsServer srv;
  // The server keeps the connection open and silent, so no disconnect can mix with the message the
  // test waits for.
  srv.on_connection([](testing::FakeWsConnection& conn) { conn.wait_closed(20s); });
  // Points the venue's endpoint key at the fake. It has to be in place before the start function
  // runs, and it stays until the end of the test.
  ScopedEndpoints endpoints(R"({")" + c.endpoint_key + R"(":")" + srv.url("/from-table") + R"("})");
  core::Runtime rt(2);
  App app(rt, nullptr, {});
  auto [tx, rx] = FeedChannel::make(rt.make_strand());
  std::vector<std::string> got;
  // The run stops at the first message, so the check below also demands that "connected" is the
  // very first thing a venue sends.
  run_task_until(rt, c.start(StartArgs{app, 0s, std::move(tx), ""}), [&] {
    if (auto m = rx.try_receive()) got.push_back(describe(*m));
    return !got.empty();
  });
  EXPECT_THAT(got, ElementsAre("connected " + c.exchange));
  auto first = srv.wait_connection(1, 1s);
  ASSERT_TRUE(first);
  // The path appears only in the endpoint table above, so seeing it at the server proves that the
  // venue took its address from there.
  EXPECT_EQ(first->target(), "/from-table");
}

// The endpoint key can differ from the exchange name: kraken reads kraken_ws and okx reads okx_ws,
// while the other four use the same word for both.
INSTANTIATE_TEST_SUITE_P(Venues, StreamStart,
                         ::testing::Values(StartCase{"gate", start_gate, "gate", "gate"},
                                           StartCase{"bitget", start_bitget, "bitget", "bitget"},
                                           StartCase{"hyperliquid", start_hyperliquid, "hyperliquid", "hyperliquid"},
                                           StartCase{"weex", start_weex, "weex", "weex"},
                                           StartCase{"kraken", kraken::start_kraken, "kraken_ws", "kraken"},
                                           StartCase{"okx", okx::start_okx, "okx_ws", "okx"}),
                         CaseName());

}  // namespace
}  // namespace vorlan::exchanges
