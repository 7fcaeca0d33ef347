/*
 * Checks the Hyperliquid feed, which turns order book frames into a ticker and a perp book. The
 * parser keeps no state, so each frame is judged alone and its messages are compared as text
 * lines. The session cases put hyperliquid_session under the supervisor with a fake WebSocket
 * server, covering a normal cycle of subscribing, streaming, closing and reconnecting, and an
 * opening that never completes.
 */
#include "exchanges/hyperliquid.h"

#include "exchanges/venue_harness.h"
#include "fakes/fake_ws_server.h"

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlan::exchanges {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// ---- frames ----

class HyperliquidFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(HyperliquidFrames, frame_gives_messages) {
  EXPECT_THAT(describe_all(parse_hyperliquid_frame(GetParam().frame)), ElementsAreArray(GetParam().expected));
}

// The ticker price is the middle of the best bid and ask: 100 and 101 give 100.5. Price and size
// must both be text. In the second case bid 3000 and ask 3001 each have a plain number and are
// skipped, so 2999 and 3002 become best and the middle is 3000.5. With one side empty there is no
// middle, so only the book is sent; with both empty, nothing. The levels must be two arrays, and
// coins outside the table are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, HyperliquidFrames,
    ::testing::Values(
        FrameCase{"book_gives_mid_price_ticker_then_perp_book",
                  R"({"channel":"l2Book","data":{"coin":"btc","levels":[[{"px":"100","sz":"1","n":1},
                      {"px":"99","sz":"2","n":1}],[{"px":"101","sz":"3","n":1}]]}})",
                  {"ticker hyperliquid BTC p=100.5 b=100 a=101 c=- v=-",
                   "book hyperliquid perp BTC bids=100x1,99x2 asks=101x3"}},
        FrameCase{"number_levels_are_skipped_and_next_bid_is_best",
                  R"({"channel":"l2Book","data":{"coin":"Eth","levels":[[{"px":3000,"sz":"1"},
                      {"px":"2999","sz":"2"},{"px":"2998"},"bad"],[{"px":"3001","sz":1},{"px":"3002","sz":"1"}]]}})",
                  {"ticker hyperliquid ETH p=3000.5 b=2999 a=3002 c=- v=-",
                   "book hyperliquid perp ETH bids=2999x2 asks=3002x1"}},
        FrameCase{"bids_only_give_book_without_ticker",
                  R"({"channel":"l2Book","data":{"coin":"SOL","levels":[[{"px":"150","sz":"1"}],[]]}})",
                  {"book hyperliquid perp SOL bids=150x1 asks="}},
        FrameCase{"empty_sides_give_nothing", R"({"channel":"l2Book","data":{"coin":"SOL","levels":[[],[]]}})", {}},
        FrameCase{"coin_outside_the_table_is_dropped",
                  R"({"channel":"l2Book","data":{"coin":"HYPE","levels":[[{"px":"1","sz":"1"}],[{"px":"2","sz":"1"}]]}})",
                  {}},
        FrameCase{"levels_with_one_side_are_dropped",
                  R"({"channel":"l2Book","data":{"coin":"BTC","levels":[[{"px":"1","sz":"1"}]]}})", {}},
        FrameCase{"levels_with_a_non_array_side_are_dropped",
                  R"({"channel":"l2Book","data":{"coin":"BTC","levels":[[{"px":"1","sz":"1"}],{"px":"2"}]}})", {}},
        FrameCase{"other_channel_is_dropped", R"({"channel":"pong"})", {}},
        FrameCase{"subscription_answer_is_dropped",
                  R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC"}}})",
                  {}},
        FrameCase{"not_json_is_dropped", "Websocket connection established.", {}}),
    CaseName());

// Best bid 67012 and best ask 67013 give the middle 67012.5, and sizes such as 1.2034 come through
// unrounded.
TEST(Hyperliquid, recorded_book_frame_is_read_whole) {
  EXPECT_THAT(describe_all(parse_hyperliquid_frame(fixture("hyperliquid", "l2book_btc.json"))),
              ElementsAre("ticker hyperliquid BTC p=67012.5 b=67012 a=67013 c=- v=-",
                          "book hyperliquid perp BTC bids=67012x1.2034,67011x0.5,67009x3.01 asks=67013x0.75,67015x2"));
}

// The frames are compared as text, so the order of the coins and the sorted keys, "coin" before
// "type", are both fixed. The ping has no id or time and is therefore the same each time.
TEST(Hyperliquid, subscriptions_and_ping_are_compact_with_sorted_keys) {
  EXPECT_THAT(hyperliquid_subscriptions(),
              ElementsAre(R"({"method":"subscribe","subscription":{"coin":"BTC","type":"l2Book"}})",
                          R"({"method":"subscribe","subscription":{"coin":"ETH","type":"l2Book"}})",
                          R"({"method":"subscribe","subscription":{"coin":"SOL","type":"l2Book"}})",
                          R"({"method":"subscribe","subscription":{"coin":"ADA","type":"l2Book"}})",
                          R"({"method":"subscribe","subscription":{"coin":"DOGE","type":"l2Book"}})"));
  EXPECT_EQ(hyperliquid_ping(), R"({"method":"ping"})");
}

// ---- one connection against the fake, under the supervisor ----

TEST(Hyperliquid, session_subscribes_pings_streams_and_reconnects_after_close) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    // Nothing is sent before all five subscriptions are in, which fixes the start of the recorded
    // texts.
    for (int i = 0; i < 5; ++i)
      if (!c.read_text(2s)) return;
    // Only the first connection streams; the second is closed right after its subscriptions, as it
    // merely has to prove the reconnect.
    if (c.number() == 1) {
      c.send_text(R"({"channel":"l2Book","data":{"coin":"DOGE","levels":[[{"px":"1","sz":"5"}],[{"px":"2","sz":"6"}]]}})");
      c.read_text(2s);  // the keep-alive
      // The venue's answer to a ping must give no message, so in the result the disconnect follows
      // the book directly.
      c.send_text(R"({"channel":"pong"})");
    }
    c.close(1000, "bye", 500ms);
  });
  // A ping after 50 ms falls well within the server's 2 s wait for the keep-alive.
  HyperliquidTiming timing{.ping_interval = 50ms};
  auto url = srv.url("/ws");
  // The supervisor calls this once per connection, so each call needs the URL and timing intact.
  FeedConnection connection = [url, timing](FeedSender& f) { return hyperliquid_session(f, url, timing); };
  auto got = run_supervised(kHyperliquidExchange, connection, [](const auto& got) { return got.size() >= 5; });
  EXPECT_THAT(got, ElementsAre("connected hyperliquid", "ticker hyperliquid DOGE p=1.5 b=1 a=2 c=- v=-",
                               "book hyperliquid perp DOGE bids=1x5 asks=2x6",
                               "disconnected hyperliquid: stream closed", "connected hyperliquid"));
  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/ws");
  auto texts = first->texts();
  // Five subscriptions and at least one ping, which has to come after them.
  ASSERT_GE(texts.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5), hyperliquid_subscriptions());
  EXPECT_EQ(texts[5], R"({"method":"ping"})");
}

// A stalled opening must not hold the venue for ever: it ends like every venue's.
TEST(Hyperliquid, stalled_opening_ends_with_connection_timed_out) {
  // The fault holds up the WebSocket upgrade, so only connect_timeout can end the attempt; 100 ms
  // keeps the test short.
  testing::FakeWsServer srv({.fault = testing::WsFault::stall_upgrade});
  HyperliquidTiming timing{.connect_timeout = 100ms};
  auto url = srv.url("/ws");
  FeedConnection connection = [url, timing](FeedSender& f) { return hyperliquid_session(f, url, timing); };
  // Stopping at the first message keeps the outcome of later attempts out of the comparison.
  auto got = run_supervised(kHyperliquidExchange, connection, [](const auto& got) { return !got.empty(); });
  EXPECT_THAT(got, ElementsAre("disconnected hyperliquid: connection timed out"));
}

}  // namespace
}  // namespace vorlan::exchanges
