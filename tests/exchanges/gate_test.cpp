/*
 * Checks the Gate feed from single frames up to a live session. Frames are parsed without any
 * state and rendered as short text lines, so a whole table of inputs can be compared as strings.
 * The subscription and ping builders take the time as an argument, which makes their output exact.
 * The session cases run gate_session under the supervisor against a fake WebSocket server and look
 * at both ends: the messages the feed produced and the texts the server received.
 */
#include "exchanges/gate.h"

#include "core/time.h"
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

class GateFrames : public ::testing::TestWithParam<FrameCase> {};

// An empty expected list means that the frame is dropped without a message, and an absent optional
// field is rendered as "-".
TEST_P(GateFrames, frame_gives_messages) {
  EXPECT_THAT(describe_all(parse_gate_frame(GetParam().frame)), ElementsAreArray(GetParam().expected));
}

// Numbers may come as JSON numbers or as text, but " 5", "n/a" and null are unreadable, and a
// ticker without a readable last price is dropped. A trade is a buy only if side is exactly "buy":
// "Buy" and a missing side both become sell. In a trade list a bad item is skipped and the rest
// kept. A book keeps the order of the venue: with bids 100 and 101 the ticker takes 100, the first
// listed, and not the higher one. Both sides need a level, otherwise neither ticker nor book is
// sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, GateFrames,
    ::testing::Values(
        FrameCase{"ticker_with_numbers_as_text",
                  R"({"time":1,"channel":"spot.tickers","event":"update","result":{"currency_pair":"BTC_USDT",
                      "last":"64000.5","lowest_ask":"64001","highest_bid":"64000","change_percentage":"-1.25",
                      "base_volume":"1234.5","quote_volume":"79000000"}})",
                  {"ticker gate BTC p=64000.5 b=64000 a=64001 c=-1.25 v=1234.5"}},
        FrameCase{"ticker_with_json_numbers_and_mixed_case_pair",
                  R"({"channel":"spot.tickers","event":"update","result":{"currency_pair":"Eth_Usdt","last":64000,
                      "highest_bid":99.5}})",
                  {"ticker gate ETH p=64000 b=99.5 a=- c=- v=-"}},
        FrameCase{"ticker_without_readable_last_is_dropped",
                  R"({"channel":"spot.tickers","event":"update","result":{"currency_pair":"BTC_USDT","last":"n/a"}})", {}},
        FrameCase{"ticker_with_null_last_is_dropped",
                  R"({"channel":"spot.tickers","event":"update","result":{"currency_pair":"BTC_USDT","last":null}})", {}},
        FrameCase{"ticker_with_padded_last_is_dropped",
                  R"({"channel":"spot.tickers","event":"update","result":{"currency_pair":"BTC_USDT","last":" 5"}})", {}},
        FrameCase{"pair_of_another_quote_is_dropped",
                  R"({"channel":"spot.tickers","event":"update","result":{"currency_pair":"BTC_USDC","last":"1"}})", {}},
        FrameCase{"single_trade_object",
                  R"({"channel":"spot.trades","event":"update","result":{"currency_pair":"sol_usdt","amount":"2.5",
                      "side":"buy","price":"150"}})",
                  {"trade gate SOL 2.5 buy"}},
        FrameCase{"trade_list_skips_items_without_amount_and_reads_side_exactly",
                  R"({"channel":"spot.trades","event":"update","result":[
                      {"currency_pair":"BTC_USDT","amount":"0.1","side":"sell"},
                      {"currency_pair":"BTC_USDT","side":"buy"},
                      {"currency_pair":"BTC_USDT","amount":0.3,"side":"Buy"},
                      {"currency_pair":"BTC_USDT","amount":"0.4"},
                      {"currency_pair":"XMR_USDT","amount":"1","side":"buy"},
                      "garbage"]})",
                  {"trade gate BTC 0.1 sell", "trade gate BTC 0.3 sell", "trade gate BTC 0.4 sell"}},
        FrameCase{"book_gives_ticker_from_best_bid_then_book_as_listed",
                  R"({"channel":"spot.order_book","event":"update","result":{"t":1,"s":"BTC_USDT",
                      "bids":[["100","1"],["101","2"],["bad"]],"asks":[["102",1],[103,"4"]]}})",
                  {"ticker gate BTC p=100 b=100 a=102 c=- v=-", "book gate spot BTC bids=100x1,101x2 asks=102x1,103x4"}},
        FrameCase{"one_sided_book_is_dropped",
                  R"({"channel":"spot.order_book","event":"update","result":{"s":"BTC_USDT",
                      "bids":[["100","1"]],"asks":[]}})", {}},
        FrameCase{"book_without_pair_is_dropped",
                  R"({"channel":"spot.order_book","event":"update","result":{"bids":[["1","1"]],"asks":[["2","1"]]}})", {}},
        FrameCase{"subscribe_answer_is_dropped",
                  R"({"channel":"spot.tickers","event":"subscribe","result":{"status":"success"}})", {}},
        FrameCase{"other_channel_is_dropped",
                  R"({"channel":"spot.candlesticks","event":"update","result":{"currency_pair":"BTC_USDT","last":"1"}})", {}},
        FrameCase{"event_in_other_case_is_dropped",
                  R"({"channel":"spot.tickers","event":"Update","result":{"currency_pair":"BTC_USDT","last":"1"}})", {}},
        FrameCase{"pong_answer_is_dropped", R"({"time":1,"channel":"spot.pong","event":"","result":null})", {}},
        FrameCase{"not_json_is_dropped", "spot.pong", {}},
        FrameCase{"array_frame_is_dropped", "[1,2]", {}}),
    CaseName());

// The underscore is required, and a well-formed pair still gives nothing if its coin is not among
// those the feed follows, as with XMR.
TEST(Gate, pair_symbol_ignores_letter_case_only) {
  EXPECT_EQ(gate_pair_symbol("zec_usdt"), "ZEC");
  EXPECT_EQ(gate_pair_symbol("HyPe_UsDt"), "HYPE");
  EXPECT_EQ(gate_pair_symbol("BTCUSDT"), std::nullopt);
  EXPECT_EQ(gate_pair_symbol("XMR_USDT"), std::nullopt);
}

// Thirteen is one ticker frame, one trades frame and a book frame for each of the eleven pairs.
// The ids run from 1, so the BTC book at index 2 has id 3 and the ZEC book at index 12 has id 13.
// Comparing text also fixes the sorted key order and the order of the pairs.
TEST(Gate, subscriptions_are_thirteen_frames_stamped_with_one_time) {
  auto subs = gate_subscriptions(1700000000);
  ASSERT_EQ(subs.size(), 13u);
  EXPECT_EQ(subs[0],
            R"({"channel":"spot.tickers","event":"subscribe","id":1,"payload":["BTC_USDT","ETH_USDT","SOL_USDT",)"
            R"("ADA_USDT","DOGE_USDT","PEPE_USDT","BNB_USDT","XRP_USDT","TRX_USDT","HYPE_USDT","ZEC_USDT"],)"
            R"("time":1700000000})");
  EXPECT_EQ(subs[1],
            R"({"channel":"spot.trades","event":"subscribe","id":2,"payload":["BTC_USDT","ETH_USDT","SOL_USDT",)"
            R"("ADA_USDT","DOGE_USDT","PEPE_USDT","BNB_USDT","XRP_USDT","TRX_USDT","HYPE_USDT","ZEC_USDT"],)"
            R"("time":1700000000})");
  EXPECT_EQ(subs[2],
            R"({"channel":"spot.order_book","event":"subscribe","id":3,"payload":["BTC_USDT","100","1000ms"],)"
            R"("time":1700000000})");
  EXPECT_EQ(subs[12],
            R"({"channel":"spot.order_book","event":"subscribe","id":13,"payload":["ZEC_USDT","100","1000ms"],)"
            R"("time":1700000000})");
  // The ping uses id 0, which no subscription has, and takes its own time.
  EXPECT_EQ(gate_ping(1700000020), R"({"channel":"spot.ping","id":0,"time":1700000020})");
}

// ---- one connection against the fake, under the supervisor ----

TEST(Gate, session_subscribes_pings_streams_and_reconnects_after_close) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    // The server stays silent until all thirteen subscriptions have arrived, so the texts checked
    // at the end are complete and in order.
    for (int i = 0; i < 13; ++i)
      if (!c.read_text(2s)) return;
    // The second connection exists only to prove the reconnect, so it closes without sending data.
    if (c.number() > 1) {
      c.close(1000, "", 500ms);
      return;
    }
    c.send_text(R"({"channel":"spot.tickers","event":"update","result":{"currency_pair":"BTC_USDT","last":"64000"}})");
    c.send_ping("hb");
    // Waiting for the pong before going on makes sure that it is recorded by the time pongs_of
    // looks for it.
    c.next_frame(testing::FakeFrame::Kind::pong, 2s);
    c.read_text(2s);  // the keep-alive
    // This must neither produce a message nor end the session: the next message expected after the
    // ticker is the one for the regular close.
    c.send_text("not json");
    c.close(1000, "bye", 500ms);
  });
  // The interval is far below the server's 2 s read limit, so a keep-alive arrives in time without
  // slowing the test.
  GateTiming timing{.ping_interval = 50ms};
  auto url = srv.url("/ws/v4/");
  // The supervisor calls this again for the second connection, so the URL and timing are captured
  // by value and not moved out.
  FeedConnection connection = [url, timing](FeedSender& f) { return gate_session(f, url, timing); };
  // Four messages cover one full cycle: connected, ticker, disconnected, connected again.
  auto got = run_supervised(kGateExchange, connection, [](const auto& got) { return got.size() >= 4; });
  EXPECT_THAT(got, ElementsAre("connected gate", "ticker gate BTC p=64000 b=- a=- c=- v=-",
                               "disconnected gate: stream closed", "connected gate"));

  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/ws/v4/");
  auto texts = first->texts();
  // Thirteen subscriptions and at least one ping; more pings may follow before the close.
  ASSERT_GE(texts.size(), 14u);
  // Every subscription carries the connection's second; the ping carries its own.
  auto time = boost::json::parse(texts[0]).at("time").as_int64();
  EXPECT_NEAR(static_cast<double>(time), static_cast<double>(core::unix_seconds_now()), 30);
  // Rebuilding all frames from the time found in the first one shows that they share a single
  // stamp, even if the clock moved on while they were being sent. The 30 s tolerance above only
  // shows that the stamp is in seconds and current.
  auto subs = gate_subscriptions(time);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 13), subs);
  auto ping = boost::json::parse(texts[13]).as_object();
  EXPECT_EQ(ping.at("channel").as_string(), "spot.ping");
  EXPECT_EQ(ping.at("id").as_int64(), 0);
  EXPECT_TRUE(ping.at("time").is_int64());
  EXPECT_THAT(pongs_of(*first), ElementsAre("hb"));
}

// Waiting for a second message shows that the supervisor goes on after a refusal. Only the prefix
// of the first is compared, since the rest is the client's own wording.
TEST(Gate, refused_connection_is_reported_with_the_client_text) {
  testing::FakeWsServer srv({.fault = testing::WsFault::refuse});
  auto url = srv.url("/ws/v4/");
  FeedConnection connection = [url](FeedSender& f) { return gate_session(f, url, {}); };
  auto got = run_supervised(kGateExchange, connection, [](const auto& got) { return got.size() >= 2; });
  ASSERT_GE(got.size(), 2u);
  EXPECT_THAT(got[0], ::testing::StartsWith("disconnected gate: websocket connect failed: "));
}

}  // namespace
}  // namespace vorlan::exchanges
