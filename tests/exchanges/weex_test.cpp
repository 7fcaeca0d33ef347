/*
 * Tests how WebSocket frames become feed messages and replies, first one function call at a time
 * and then over a live connection to a loopback fake. The frame tests pass a WeexBooks along with
 * every frame, because a depth update has meaning only on top of the levels already held there.
 * Results are compared as the harness's one-line texts. The session test puts the same frames
 * through the reconnect supervisor and checks that a new connection starts without the old book.
 */
#include "exchanges/weex.h"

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

// ---- frames: each case runs its frames, in order, over one connection's books ----

class WeexFrames : public ::testing::TestWithParam<FramesCase> {};

// The books live for one case and are shared by its frames, so the order of the frames matters.
// Outputs are joined into one list and a dropped frame adds nothing to it, which is why some cases
// expect fewer lines than they have frames.
TEST_P(WeexFrames, frames_give_messages_and_replies) {
  WeexBooks books;
  std::vector<std::string> got;
  for (const auto& f : GetParam().frames)
    for (auto& line : describe_frame(weex_frame(f, books))) got.push_back(std::move(line));
  EXPECT_THAT(got, ElementsAreArray(GetParam().expected));
}

// The change "P" is a percentage at the top level but a fraction inside "d": -1.25 stays, while
// -0.0125 becomes -1.25 and 0.5 becomes 50. When "d" starts with an object, that object alone
// supplies the figures, so one without a price is dropped even if the top level has "c". In depth
// frames a size of 0 removes a level: after bids 100x1 and 101x2, the update [101,0] and
// ["99.5","4"] leaves 100x1,99.5x4. Asks that the update does not mention are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, WeexFrames,
    ::testing::Values(
        FramesCase{"ticker_with_numbers_as_text",
                   {R"({"e":"ticker","E":1,"s":"BTCUSDT","c":"64000.5","b":"64000","a":"64001","P":"-1.25","v":"250"})"},
                   {"ticker weex BTC p=64000.5 b=64000 a=64001 c=-1.25 v=250"}},
        FramesCase{"ticker_listed_in_d_with_the_change_as_a_fraction",
                   {R"({"e":"ticker","E":1,"s":"BTCUSDT","d":[{"c":"64000.5","b":"64000","a":"64001","P":"-0.0125","v":"250"}]})",
                    R"({"e":"ticker","s":"SOLUSDT","d":[{"c":150,"P":0.5},{"c":1}]})"},
                   {"ticker weex BTC p=64000.5 b=64000 a=64001 c=-1.25 v=250", "ticker weex SOL p=150 b=- a=- c=50 v=-"}},
        FramesCase{"ticker_d_without_an_object_leaves_the_top_level_and_one_without_a_price_is_dropped",
                   {R"({"e":"ticker","s":"BTCUSDT","c":"1","P":"2","d":[]})", R"({"e":"ticker","s":"BTCUSDT","c":"1","d":["x"]})",
                    R"({"e":"ticker","s":"BTCUSDT","c":"1","d":[{"P":"0.1"}]})"},
                   {"ticker weex BTC p=1 b=- a=- c=2 v=-", "ticker weex BTC p=1 b=- a=- c=- v=-"}},
        FramesCase{"push_type_from_event_or_type_and_non_text_e_passed_over",
                   {R"({"event":"ticker","s":"btcusdt","c":1})", R"({"type":"ticker","s":"ZECUSDT","c":2})",
                   R"({"e":5,"event":"ticker","s":"ETHUSDT","c":3,"b":99.5})"},
                   {"ticker weex BTC p=1 b=- a=- c=- v=-", "ticker weex ZEC p=2 b=- a=- c=- v=-",
                   "ticker weex ETH p=3 b=99.5 a=- c=- v=-"}},
        FramesCase{"push_type_in_other_case_is_dropped", {R"({"e":"Ticker","s":"BTCUSDT","c":"1"})"}, {}},
        FramesCase{"ticker_without_price_or_coin_is_dropped",
                   {R"({"e":"ticker","s":"BTCUSDT","b":"1"})", R"({"e":"ticker","s":"BTC_USDT","c":"1"})"}, {}},
        FramesCase{"snapshot_then_update_keeps_the_book",
                   {R"({"e":"depthSnapshot","s":"BTCUSDT","b":[[100,1],[101,2]],"a":[[102,1]]})",
                   R"({"e":"depth","s":"BTCUSDT","b":[[101,0],["99.5","4"]]})"},
                   {"book weex spot BTC bids=101x2,100x1 asks=102x1", "book weex spot BTC bids=100x1,99.5x4 asks=102x1"}},
        FramesCase{"second_snapshot_replaces_the_first",
                   {R"({"e":"depthSnapshot","s":"BTCUSDT","b":[[100,1]],"a":[[102,1]]})",
                   R"({"e":"depthSnapshot","s":"BTCUSDT","b":[[98,1]],"a":[]})"},
                   {"book weex spot BTC bids=100x1 asks=102x1", "book weex spot BTC bids=98x1 asks="}},
        FramesCase{"update_before_any_snapshot_builds_from_empty",
                   {R"({"e":"depth","s":"SOLUSDT","b":[],"a":[[151,"3"]]})"}, {"book weex spot SOL bids= asks=151x3"}},
        FramesCase{"empty_snapshot_sends_no_book", {R"({"e":"depthSnapshot","s":"SOLUSDT","b":[],"a":[]})"}, {}},
        FramesCase{"ping_push_is_answered_with_its_id",
                   {R"({"event":"ping","id":42})", R"({"event":"ping"})", R"({"event":"PING","id":1})"},
                   {R"(reply {"id":42,"method":"PONG"})", R"(reply {"id":null,"method":"PONG"})"}},
        FramesCase{"frames_without_push_type_or_unknown_type_are_dropped",
                   {R"({"id":"1","result":null})", R"({"e":"trade","s":"BTCUSDT","c":"1"})", "not json", "[1]"}, {}}),
    CaseName());

// Both frames go through the same books, so the second result mixes old and new levels: bid 67012
// is gone, 67011 is added and ask 67013.4 grows from 0.4 to 0.9, while the other three levels come
// from the snapshot.
TEST(Weex, recorded_snapshot_and_update_frames) {
  WeexBooks books;
  auto snap = weex_frame(fixture("weex", "depth_snapshot_btc.json"), books);
  auto update = weex_frame(fixture("weex", "depth_update_btc.json"), books);
  // Checked with ASSERT_EQ because the lines below index the first message.
  ASSERT_EQ(snap.messages.size(), 1u);
  ASSERT_EQ(update.messages.size(), 1u);
  EXPECT_EQ(describe(snap.messages[0]),
            "book weex spot BTC bids=67012x1.1,67010.1x0.52,67009.55x0.0012 asks=67013.4x0.4,67015x2");
  EXPECT_EQ(describe(update.messages[0]),
            "book weex spot BTC bids=67011x0.75,67010.1x0.52,67009.55x0.0012 asks=67013.4x0.9,67015x2");
}

TEST(Weex, recorded_ticker_push_reads_its_figures_from_d) {
  WeexBooks books;
  auto frame = weex_frame(fixture("weex", "ticker_eth.json"), books);
  ASSERT_EQ(frame.messages.size(), 1u);
  const auto* t = std::get_if<FeedMessage::Ticker>(&frame.messages[0].body);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->symbol, "ETH");
  EXPECT_EQ(t->price, 2184.2);
  ASSERT_TRUE(t->change_pct_24h);
  // Compared with a tolerance because turning a fraction into a percentage can miss the double
  // nearest to -0.8592 by a rounding step.
  EXPECT_NEAR(*t->change_pct_24h, -0.8592, 1e-12) << "-18.93 on 2203.13, in percent";
  EXPECT_EQ(t->volume_24h, 359395.8);
  // Quotes that the push does not carry stay absent instead of becoming 0.
  EXPECT_FALSE(t->bid);
  EXPECT_FALSE(t->ask);
}

// The mapping accepts either letter case but no separator, so "BTC_USDT" has no coin. The
// subscription names the ticker and then the depth channel for one coin after another.
TEST(Weex, symbol_mapping_and_subscription) {
  EXPECT_EQ(weex_coin("btcusdt"), "BTC");
  EXPECT_EQ(weex_coin("ZECUSDT"), "ZEC");
  EXPECT_EQ(weex_coin("BTC_USDT"), std::nullopt);
  auto sub = weex_subscription();
  EXPECT_TRUE(sub.starts_with(R"({"id":"1","method":"SUBSCRIBE","params":["BTCUSDT@ticker","BTCUSDT@depth200",)"
                              R"("ETHUSDT@ticker","ETHUSDT@depth200",)"))
      << sub;
  EXPECT_TRUE(sub.ends_with(R"("ZECUSDT@ticker","ZECUSDT@depth200"]})")) << sub;
  // Two channels for each of 11 coins. Adding or removing a coin changes this by two.
  EXPECT_EQ(boost::json::parse(sub).at("params").as_array().size(), 22u);
}

// ---- one connection against the fake, under the supervisor ----

TEST(Weex, session_answers_pings_streams_and_reconnects_with_empty_books) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    // The client has to speak first: nothing is sent until its subscription has come, and the
    // handler gives up after two seconds without one.
    if (!c.read_text(2s)) return;
    if (c.number() == 1) {
      c.send_text(R"({"e":"depthSnapshot","s":"BTCUSDT","b":[[100,1]],"a":[[101,1]]})");
      c.send_text(R"({"event":"ping","id":42})");
      // Reading the reply here makes sure it is recorded before the connection closes, and keeps
      // the ticker behind the ping.
      c.read_text(2s);  // the PONG
      c.send_text(R"({"e":"ticker","s":"BTCUSDT","c":"100.5"})");
    } else {
      // An update with no snapshot before it shows what the books hold at that moment. Had they
      // survived the reconnection, bid 100 and ask 101 would appear beside ask 105.
      c.send_text(R"({"e":"depth","s":"BTCUSDT","a":[[105,2]]})");
    }
    c.close(1000, "bye", 500ms);
  });
  auto url = srv.url("/v3/ws/public");
  FeedConnection connection = [url](FeedSender& f) { return weex_session(f, url, {}); };
  // The sixth message is the book of the second connection. Stopping there keeps that connection's
  // own close out of the result.
  auto got = run_supervised(kWeexExchange, connection, [](const auto& got) { return got.size() >= 6; });
  EXPECT_THAT(got, ElementsAre("connected weex", "book weex spot BTC bids=100x1 asks=101x1",
                               "ticker weex BTC p=100.5 b=- a=- c=- v=-", "disconnected weex: stream closed",
                               "connected weex", "book weex spot BTC bids= asks=105x2"));
  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/v3/ws/public");
  // The ping gives no feed message. Its sole trace is this reply, which follows the subscription
  // and carries the id 42 back.
  EXPECT_THAT(first->texts(), ElementsAre(weex_subscription(), R"({"id":42,"method":"PONG"})"));
}

}  // namespace
}  // namespace vorlan::exchanges
