/*
 * Checks the Bitget feed in two layers. Table-driven cases pass one raw frame to
 * parse_bitget_frame and compare the messages, rendered as short text lines, with the expected
 * list; small tests pin the symbol lookup and the subscription text. The last test runs
 * bitget_session under a supervisor against a scripted local WebSocket server, then checks both
 * sides: the messages the feed emitted and the texts the server received.
 */
#include "exchanges/bitget.h"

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

class BitgetFrames : public ::testing::TestWithParam<FrameCase> {};

// ElementsAreArray compares position by position, so message order counts, and an empty expected
// list means the frame must give no message at all.
TEST_P(BitgetFrames, frame_gives_messages) {
  EXPECT_THAT(describe_all(parse_bitget_frame(GetParam().frame)), ElementsAreArray(GetParam().expected));
}

// In the expected lines "-" marks an absent value and c is a percentage: change24h "-0.025"
// becomes -2.5. Only the exact text "buy" makes a buy, so "Buy" and a missing side both come out
// as sell, while an item without a size is skipped. A books15 frame has no last price, so its
// ticker uses the best bid, 0.5, as p. The instrument ignores letter case, but the channel name
// does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitgetFrames,
    ::testing::Values(
        FrameCase{"ticker_with_fraction_change_as_text",
                  R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"ticker","instId":"BTCUSDT"},
                      "data":[{"instId":"BTCUSDT","lastPr":"64000.5","bidPr":"64000","askPr":"64001",
                      "change24h":"-0.025","baseVolume":"1234.5","ts":"1"}],"ts":1})",
                  {"ticker bitget BTC p=64000.5 b=64000 a=64001 c=-2.5 v=1234.5"}},
        FrameCase{"ticker_with_unreadable_change_still_sends",
                  R"({"arg":{"channel":"ticker","instId":"ethusdt"},"data":[{"lastPr":3000,"change24h":"n/a"}]})",
                  {"ticker bitget ETH p=3000 b=- a=- c=- v=-"}},
        FrameCase{"ticker_reads_only_the_first_element",
                  R"({"arg":{"channel":"ticker","instId":"BtcUsdt"},"data":[{"bidPr":"1"},{"lastPr":"2"}]})", {}},
        FrameCase{"ticker_with_empty_data_is_dropped", R"({"arg":{"channel":"ticker","instId":"BTCUSDT"},"data":[]})", {}},
        FrameCase{"other_quote_is_dropped",
                  R"({"arg":{"channel":"ticker","instId":"BTCUSDC"},"data":[{"lastPr":"1"}]})", {}},
        FrameCase{"trades_in_data_order_skipping_items_without_size",
                  R"({"arg":{"channel":"trade","instId":"SOLUSDT"},"data":[
                      {"price":"150","size":"2","side":"buy"},{"price":"150","side":"buy"},
                      {"size":3,"side":"Buy"},{"size":"4"},{"size":"5","side":"sell"},"bad"]})",
                  {"trade bitget SOL 2 buy", "trade bitget SOL 3 sell", "trade bitget SOL 4 sell",
                   "trade bitget SOL 5 sell"}},
        FrameCase{"books15_gives_ticker_from_best_bid_then_book_as_listed",
                  R"({"arg":{"channel":"books15","instId":"XRPUSDT"},"data":[{"bids":[["0.5","100"],["0.49","50"]],
                      "asks":[["0.51","10"]],"ts":"1"},{"bids":[["9","9"]],"asks":[["9","9"]]}]})",
                  {"ticker bitget XRP p=0.5 b=0.5 a=0.51 c=- v=-",
                   "book bitget spot XRP bids=0.5x100,0.49x50 asks=0.51x10"}},
        FrameCase{"books15_without_asks_is_dropped",
                  R"({"arg":{"channel":"books15","instId":"BTCUSDT"},"data":[{"bids":[["1","1"]],"asks":[]}]})", {}},
        FrameCase{"arg_without_data_is_dropped",
                  R"({"event":"subscribe","arg":{"instType":"SPOT","channel":"ticker","instId":"BTCUSDT"}})", {}},
        FrameCase{"channel_in_other_case_is_dropped",
                  R"({"arg":{"channel":"Ticker","instId":"BTCUSDT"},"data":[{"lastPr":"1"}]})", {}},
        FrameCase{"other_channel_is_dropped",
                  R"({"arg":{"channel":"candle1m","instId":"BTCUSDT"},"data":[{"lastPr":"1"}]})", {}},
        FrameCase{"pong_text_is_dropped", "pong", {}}),
    CaseName());

// The separator is not stripped: "BTC_USDT" gives nullopt rather than BTC.
TEST(Bitget, instrument_symbol_ignores_letter_case_only) {
  EXPECT_EQ(bitget_inst_symbol("pepeusdt"), "PEPE");
  EXPECT_EQ(bitget_inst_symbol("BTC_USDT"), std::nullopt);
}

// Three channels per coin, coin by coin, so 33 args stand for 11 coins. Sorted keys make the text
// predictable enough to compare as a string.
TEST(Bitget, subscription_is_one_frame_of_33_sorted_args) {
  auto sub = bitget_subscription();
  // The prefix pins the channel order within a coin and the step to the next coin; the suffix and
  // the count cover the rest.
  EXPECT_TRUE(sub.starts_with(R"({"args":[{"channel":"ticker","instId":"BTCUSDT","instType":"SPOT"},)"
                              R"({"channel":"books15","instId":"BTCUSDT","instType":"SPOT"},)"
                              R"({"channel":"trade","instId":"BTCUSDT","instType":"SPOT"},)"
                              R"({"channel":"ticker","instId":"ETHUSDT","instType":"SPOT"},)"))
      << sub;
  EXPECT_TRUE(sub.ends_with(R"({"channel":"trade","instId":"ZECUSDT","instType":"SPOT"}],"op":"subscribe"})")) << sub;
  EXPECT_EQ(boost::json::parse(sub).at("args").as_array().size(), 33u);
}

// ---- one connection against the fake, under the supervisor ----

TEST(Bitget, session_subscribes_pings_streams_and_reconnects_after_close) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    // Nothing is sent until the subscription has arrived; without one the script gives up after 2
    // s and the expected trade never comes.
    if (!c.read_text(2s)) return;
    if (c.number() == 1) {
      c.send_text(R"({"arg":{"channel":"trade","instId":"BTCUSDT"},"data":[{"size":"0.5","side":"buy"}]})");
      c.read_text(2s);  // the keep-alive
      c.send_text("pong");
    }
    c.close(1000, "bye", 500ms);
  });
  // A 50 ms interval makes the keep-alive fall well inside the server's 2 s read.
  BitgetTiming timing{.ping_interval = 50ms};
  auto url = srv.url("/v2/ws/public");
  FeedConnection connection = [url, timing](FeedSender& f) { return bitget_session(f, url, timing); };
  // The fourth message is the second "connected", which can only come after a reconnect, so the
  // run may stop there.
  auto got = run_supervised(kBitgetExchange, connection, [](const auto& got) { return got.size() >= 4; });
  // The pong leaves no line here, since the parser drops it.
  EXPECT_THAT(got, ElementsAre("connected bitget", "trade bitget BTC 0.5 buy", "disconnected bitget: stream closed",
                               "connected bitget"));
  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/v2/ws/public");
  auto texts = first->texts();
  // A lower bound, because more pings may go out before the close takes effect.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], bitget_subscription());
  EXPECT_EQ(texts[1], "ping");
}

}  // namespace
}  // namespace vorlan::exchanges
