/*
 * Turns venue frames into messages and replies, first without a socket and then through a whole
 * session against a fake server. The table and the recorded frame go straight to lbank_frame,
 * whose result holds the messages to pass on and, for a JSON ping, a text to send back. The
 * subscription list is checked alone and then serves as the expected start of what the server
 * receives. The last test joins these parts: subscriptions go out first, a ping is answered, a
 * tick becomes a ticker, and the session connects again by itself after a close, with no
 * supervisor around it.
 */
#include "exchanges/lbank.h"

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

class LbankFrames : public ::testing::TestWithParam<FrameCase> {};

// Messages and reply are compared as one list, in order and in full, so an empty expected list
// means that the frame gives neither.
TEST_P(LbankFrames, frame_gives_messages_and_reply) {
  EXPECT_THAT(describe_frame(lbank_frame(GetParam().frame)), ElementsAreArray(GetParam().expected));
}

// The type decides what a frame is, and the action counts only when the type is missing or not
// text. A ping's payload goes back with its JSON type kept: "abc" as text, 1 as a number, and null
// when there is none. Kinds must match in case, pairs need not. A depth frame needs both sides and
// gives two messages: with bid 100 and ask 101 the ticker has p=100 b=100 a=101, and the book
// follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, LbankFrames,
    ::testing::Values(
        FrameCase{"json_ping_is_answered_with_its_payload", R"({"action":"ping","ping":"abc"})",
                  {R"(reply {"action":"pong","pong":"abc"})"}},
        FrameCase{"json_ping_without_payload_is_answered_with_null", R"({"action":"ping"})",
                  {R"(reply {"action":"pong","pong":null})"}},
        FrameCase{"type_decides_over_action",
                  R"({"type":"tick","action":"ping","ping":"x","pair":"btc_usdt","tick":{"latest":"1"}})",
                  {"ticker lbank BTC p=1 b=- a=- c=- v=-"}},
        FrameCase{"non_text_type_falls_back_to_action", R"({"type":5,"action":"ping","ping":1})",
                  {R"(reply {"action":"pong","pong":1})"}},
        FrameCase{"tick_with_numbers_as_text",
                  R"({"tick":{"to_cny":1,"high":"101","vol":"250","low":"99","change":"1.25","latest":"100.5"},
                      "type":"tick","pair":"BTC_USDT","SERVER":"V2"})",
                  {"ticker lbank BTC p=100.5 b=- a=- c=1.25 v=250"}},
        FrameCase{"tick_with_json_numbers", R"({"type":"tick","pair":"eth_usdt","tick":{"latest":100.5,"change":1.25,"vol":250}})",
                  {"ticker lbank ETH p=100.5 b=- a=- c=1.25 v=250"}},
        FrameCase{"tick_with_unreadable_change_still_sends",
                  R"({"type":"tick","pair":"sol_usdt","tick":{"latest":"150","change":"n/a"}})",
                  {"ticker lbank SOL p=150 b=- a=- c=- v=-"}},
        FrameCase{"tick_without_latest_is_dropped", R"({"type":"tick","pair":"btc_usdt","tick":{"vol":"1"}})", {}},
        FrameCase{"tick_of_other_pair_is_dropped", R"({"type":"tick","pair":"eth_btc","tick":{"latest":"0.05"}})", {}},
        FrameCase{"depth_gives_ticker_from_best_bid_then_book_as_listed",
                  R"({"type":"depth","pair":"btc_usdt","depth":{"bids":[[100,2],["99","1"],["x","1"]],"asks":[[101,1]]}})",
                  {"ticker lbank BTC p=100 b=100 a=101 c=- v=-", "book lbank spot BTC bids=100x2,99x1 asks=101x1"}},
        FrameCase{"depth_without_asks_is_dropped",
                  R"({"type":"depth","pair":"btc_usdt","depth":{"bids":[[100,2]]}})", {}},
        FrameCase{"kind_in_other_case_is_dropped", R"({"type":"Tick","pair":"btc_usdt","tick":{"latest":"1"}})", {}},
        FrameCase{"subscription_answer_is_dropped", R"({"action":"subscribe","subscribe":"tick","pair":"btc_usdt"})", {}},
        FrameCase{"frame_without_kind_is_dropped", R"({"pair":"btc_usdt","tick":{"latest":"1"}})", {}},
        FrameCase{"not_json_is_dropped", "pong", {}}),
    CaseName());

// The price here is the best bid itself, 67012, and not a middle value between it and the ask
// 67013.4.
TEST(Lbank, recorded_depth_frame) {
  EXPECT_THAT(describe_all(lbank_frame(fixture("lbank", "depth_btc.json")).messages),
              ElementsAre("ticker lbank BTC p=67012 b=67012 a=67013.4 c=- v=-",
                          "book lbank spot BTC bids=67012x1.1,67010.1x0.52 asks=67013.4x0.4,67015x2"));
}

// Eleven pairs with two texts each make 22. The tick of a pair stands at an even index and its
// depth right after it, so the last pair has its depth at 21.
TEST(Lbank, subscriptions_are_tick_then_depth_per_pair) {
  auto subs = lbank_subscriptions();
  ASSERT_EQ(subs.size(), 22u);
  EXPECT_EQ(subs[0], R"({"action":"subscribe","pair":"btc_usdt","subscribe":"tick"})");
  EXPECT_EQ(subs[1], R"({"action":"subscribe","depth":100,"pair":"btc_usdt","subscribe":"depth"})");
  EXPECT_EQ(subs[21], R"({"action":"subscribe","depth":100,"pair":"zec_usdt","subscribe":"depth"})");
  EXPECT_EQ(lbank_pair_symbol("HYPE_USDT"), "HYPE");
}

// ---- the task's own loop against the fake ----

TEST(Lbank, session_answers_json_pings_streams_and_reconnects) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    // All 22 subscriptions are read before anything is sent, which makes the pong the 23rd text
    // from the client.
    for (int i = 0; i < 22; ++i)
      if (!c.read_text(2s)) return;
    // Only the first connection gets the ping and the tick; a later one is closed as soon as it
    // has subscribed.
    if (c.number() == 1) {
      c.send_text(R"({"action":"ping","ping":"0ca8f854-7ba7-4341-9d86-d3327e52804e"})");
      c.read_text(2s);  // the pong
      c.send_text(R"({"type":"tick","pair":"btc_usdt","tick":{"latest":"100.5"}})");
    }
    c.close(1000, "bye", 500ms);
  });
  LbankTiming timing{.connect_timeout = 2s, .reconnect = quick_reconnect()};
  auto url = srv.url("/ws/V2/");
  // The fourth message is the second "connected", so stopping there is enough to prove the
  // reconnect.
  auto got = run_feed([&](FeedSender feed) { return lbank_session(std::move(feed), url, timing); },
                      [](const auto& got) { return got.size() >= 4; });
  EXPECT_THAT(got, ElementsAre("connected lbank", "ticker lbank BTC p=100.5 b=- a=- c=- v=-",
                               "disconnected lbank: stream closed", "connected lbank"));
  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/ws/V2/");
  auto texts = first->texts();
  // Exactly 23: the subscriptions in their listed order, then one pong that repeats the ping's
  // payload unchanged.
  ASSERT_EQ(texts.size(), 23u);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 22), lbank_subscriptions());
  EXPECT_EQ(texts[22], R"({"action":"pong","pong":"0ca8f854-7ba7-4341-9d86-d3327e52804e"})");
}

}  // namespace
}  // namespace vorlan::exchanges
