/*
 * Checks the Bitstamp feed from single frames up to whole connections. Frame cases feed
 * parse_bitstamp_frame and compare the rendered messages; further tests cover the depth limit of a
 * book, recorded frames and the list of subscription texts. The session test runs
 * run_bitstamp_feed against a scripted local server that closes each connection, so that
 * resubscribing can be seen as well as streaming. Small builders make the book JSON, and the
 * scripted server uses the same one as the parser cases.
 */
#include "exchanges/bitstamp.h"

#include "exchanges/venue_harness.h"
#include "fakes/fake_ws_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlan::exchanges {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Timing for the session test: the connect limit can be set per call and the reconnect setting
// comes from the harness. Fields not named here keep the defaults of BitstampTiming.
BitstampTiming quick(std::chrono::milliseconds connect_timeout = 2s) {
  return {.connect_timeout = connect_timeout, .supervisor = quick_reconnect()};
}

// A side of n levels [price, size] as text, prices stepping from `first`; entry `bad` (0-based) is malformed.
std::string side(int n, int first, int step, int bad = -1) {
  // For example side(3, 1000, -1) gives [["1000","1"],["999","1"],["998","1"]]. With bad = 1 only
  // the middle entry changes, and the last is still 998, because each price is worked out from its
  // index.
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    s += i ? "," : "";
    // The default bad = -1 never equals an index, so by default each entry is well formed.
    s += i == bad ? std::string(R"(["bad","1"])") : "[\"" + std::to_string(first + i * step) + "\",\"1\"]";
  }
  return s + "]";
}
// Both sides are pasted in as they are, so they must already be JSON arrays. That lets a case pass
// numbers, texts or malformed levels through the same frame, and the pair keeps the letter case it
// is given.
std::string book_frame(std::string_view pair, const std::string& bids, const std::string& asks) {
  return R"({"event":"data","channel":"order_book_)" + std::string(pair) + R"(","data":{"bids":)" + bids +
         R"(,"asks":)" + asks + "}}";
}

// ---- frames ----

class BitstampFrames : public ::testing::TestWithParam<FrameCase> {};

// One frame can give several messages, a ticker followed by its book, and their order is part of
// what is checked.
TEST_P(BitstampFrames, frame_gives_messages) {
  EXPECT_THAT(describe_all(parse_bitstamp_frame(GetParam().frame)), ElementsAreArray(GetParam().expected));
}

// A trade is a buy only when type is the integer 0: the text "0", the float 0.0 and a missing type
// all give a sell. Book levels keep the order of the frame, so bids 10, 9, x, 11 become 10, 9, 11
// and the ticker takes the first, 10, not the highest. When no ask is left after malformed ones
// are dropped, neither ticker nor book is sent. Amounts may be numbers or texts, but "0.25 " with
// its trailing space is unreadable. The pair ignores letter case, the channel prefix does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitstampFrames,
    ::testing::Values(
        FrameCase{"book_gives_ticker_from_best_bid_then_book_as_listed",
                  R"({"data":{"timestamp":"1","bids":[[100.5,2],[100.4,1]],"asks":[[100.7,1],[100.8,3]]},
                      "channel":"order_book_btcusd","event":"data"})",
                  {"ticker bitstamp BTC p=100.5 b=100.5 a=100.7 c=- v=-",
                   "book bitstamp spot BTC bids=100.5x2,100.4x1 asks=100.7x1,100.8x3"}},
        FrameCase{"book_levels_as_text_give_the_same",
                  book_frame("btcusd", R"([["100.5","2"],["100.4","1"]])", R"([["100.7","1"],["100.8","3"]])"),
                  {"ticker bitstamp BTC p=100.5 b=100.5 a=100.7 c=- v=-",
                   "book bitstamp spot BTC bids=100.5x2,100.4x1 asks=100.7x1,100.8x3"}},
        FrameCase{"malformed_level_is_dropped_alone_and_nothing_is_sorted",
                  book_frame("solusd", R"([["10","1"],["9","1"],["x","1"],["11","1"]])", R"([["12","1"]])"),
                  {"ticker bitstamp SOL p=10 b=10 a=12 c=- v=-",
                   "book bitstamp spot SOL bids=10x1,9x1,11x1 asks=12x1"}},
        FrameCase{"pair_code_in_capitals_is_matched", book_frame("BTCUSD", R"([["1","1"]])", R"([["2","1"]])"),
                  {"ticker bitstamp BTC p=1 b=1 a=2 c=- v=-", "book bitstamp spot BTC bids=1x1 asks=2x1"}},
        FrameCase{"empty_asks_give_nothing", book_frame("btcusd", R"([["1","1"]])", "[]"), {}},
        FrameCase{"asks_all_malformed_give_nothing", book_frame("btcusd", R"([["1","1"]])", R"([["a","1"],[2]])"), {}},
        FrameCase{"book_without_data_gives_nothing", R"({"event":"data","channel":"order_book_btcusd"})", {}},
        FrameCase{"bnb_is_not_followed", book_frame("bnbusd", R"([["1","1"]])", R"([["2","1"]])"), {}},
        FrameCase{"prefix_in_capitals_gives_nothing",
                  R"({"event":"data","channel":"ORDER_BOOK_btcusd","data":{"bids":[["1","1"]],"asks":[["2","1"]]}})",
                  {}},
        FrameCase{"trade_of_type_0_is_a_buy",
                  R"({"event":"trade","channel":"live_trades_ethusd","data":{"amount":0.5,"type":0,"price":3000}})",
                  {"trade bitstamp ETH 0.5 buy"}},
        FrameCase{"trade_of_type_1_is_a_sell",
                  R"({"event":"trade","channel":"live_trades_ethusd","data":{"amount":0.5,"type":1}})",
                  {"trade bitstamp ETH 0.5 sell"}},
        FrameCase{"type_0_as_text_is_a_sell",
                  R"({"event":"trade","channel":"live_trades_ethusd","data":{"amount":0.5,"type":"0"}})",
                  {"trade bitstamp ETH 0.5 sell"}},
        FrameCase{"type_0_as_float_is_a_sell",
                  R"({"event":"trade","channel":"live_trades_ethusd","data":{"amount":0.5,"type":0.0}})",
                  {"trade bitstamp ETH 0.5 sell"}},
        FrameCase{"trade_without_type_is_a_sell",
                  R"({"event":"trade","channel":"live_trades_zecusd","data":{"amount":"2"}})",
                  {"trade bitstamp ZEC 2 sell"}},
        FrameCase{"amount_as_text",
                  R"({"event":"trade","channel":"live_trades_ethusd","data":{"amount":"0.25","type":0}})",
                  {"trade bitstamp ETH 0.25 buy"}},
        FrameCase{"trade_without_amount_gives_nothing",
                  R"({"event":"trade","channel":"live_trades_ethusd","data":{"amount_str":"0.25","type":0}})", {}},
        FrameCase{"trade_with_unreadable_amount_gives_nothing",
                  R"({"event":"trade","channel":"live_trades_ethusd","data":{"amount":"0.25 ","type":0}})", {}},
        FrameCase{"trade_event_on_a_book_channel_gives_nothing",
                  R"({"event":"trade","channel":"order_book_ethusd","data":{"amount":1,"type":0}})", {}},
        FrameCase{"subscription_answer_gives_nothing",
                  R"({"event":"bts:subscription_succeeded","channel":"order_book_btcusd","data":{}})", {}},
        FrameCase{"reconnect_request_gives_nothing", R"({"event":"bts:request_reconnect","channel":"","data":""})", {}},
        FrameCase{"event_that_is_no_text_gives_nothing",
                  R"({"event":1,"channel":"live_trades_ethusd","data":{"amount":1}})", {}},
        FrameCase{"not_json_gives_nothing", "bts:heartbeat", {}}),
    CaseName());

// The limit applies to entries read, not to levels kept, and both sides are longer than it here:
// 80 bids and 60 asks.
TEST(BitstampBook, each_side_reads_at_most_the_first_50_entries) {
  auto got = parse_bitstamp_frame(book_frame("btcusd", side(80, 1000, -1), side(60, 2000, 1)));
  ASSERT_EQ(got.size(), 2u);
  // The ticker comes first, so the book is at index 1. std::get throws if the body holds another
  // type, which fails the test.
  const auto& book = std::get<FeedMessage::Book>(got[1].body);
  EXPECT_EQ(book.bids.size(), 50u);
  // Bids start at 1000 and fall by 1, so the 50th is 1000 - 49 = 951. This shows that the first
  // entries are kept and not the last.
  EXPECT_EQ(book.bids.back().price, 951);
  EXPECT_EQ(book.asks.size(), 50u);
  // A malformed entry among the first 50 still counts toward them.
  auto short_side = parse_bitstamp_frame(book_frame("btcusd", side(60, 1000, -1, /*bad=*/2), side(1, 2000, 1)));
  ASSERT_EQ(short_side.size(), 2u);
  // Fifty entries are read and the one at index 2 is dropped, leaving 49; the entry at index 50 is
  // not pulled in to replace it.
  EXPECT_EQ(std::get<FeedMessage::Book>(short_side[1].body).bids.size(), 49u);
}

// Recorded frames guard against hand-written cases that agree with the parser but not with the
// real layout of the data.
TEST(BitstampFixtures, real_book_and_trade_frames) {
  auto book = parse_bitstamp_frame(fixture("bitstamp", "order_book_btcusd.json"));
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(describe(book[0]), "ticker bitstamp BTC p=64000 b=64000 a=64001 c=- v=-");
  const auto& b = std::get<FeedMessage::Book>(book[1].body);
  EXPECT_EQ(b.bids.size(), 50u);
  EXPECT_EQ(b.asks.size(), 50u);
  // Checking the last bid as well as the count shows that the side was read through to its 50th
  // level, with price and size not mixed up.
  EXPECT_EQ(b.bids.back(), (PriceLevel{63951, 0.59}));
  EXPECT_THAT(describe_all(parse_bitstamp_frame(fixture("bitstamp", "trade_ethusd.json"))),
              ElementsAre("trade bitstamp ETH 0.5 buy"));
}

// Ten pairs with two channels each give 20 texts: even indexes hold the trades channel and odd
// ones the book of the same pair.
TEST(BitstampSubscriptions, trades_then_book_pair_by_pair_with_sorted_keys) {
  auto subs = bitstamp_subscriptions();
  ASSERT_EQ(subs.size(), 20u);
  EXPECT_EQ(subs[0], R"({"data":{"channel":"live_trades_btcusd"},"event":"bts:subscribe"})");
  EXPECT_EQ(subs[1], R"({"data":{"channel":"order_book_btcusd"},"event":"bts:subscribe"})");
  EXPECT_EQ(subs[2], R"({"data":{"channel":"live_trades_ethusd"},"event":"bts:subscribe"})");
  EXPECT_EQ(subs[19], R"({"data":{"channel":"order_book_zecusd"},"event":"bts:subscribe"})");
  // The parser ignores bnb frames, so subscribing to that pair would only bring data that is
  // thrown away.
  for (const auto& s : subs) EXPECT_EQ(s.find("bnb"), std::string::npos) << s;
}

// ---- connections against the fake, under the supervisor ----

TEST(BitstampSession, subscribes_all_twenty_before_reading_and_again_after_close) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    // The server stays silent until all twenty texts are in. A feed that waited for an answer
    // between two subscriptions would get none, and the script would return without sending data.
    for (int i = 0; i < 20; ++i)
      if (!c.read_text(2s)) return;
    // Later connections only have to show that the full list is sent again, so they close without
    // data.
    if (c.number() > 1) {
      c.close(1000, "", 500ms);
      return;
    }
    // This answer must leave no line in the result.
    c.send_text(R"({"event":"bts:subscription_succeeded","channel":"order_book_btcusd","data":{}})");
    c.send_ping("abc");
    // Waiting for the pong before going on makes sure it is recorded before the close, so the
    // check on pongs at the end does not depend on timing.
    c.next_frame(testing::FakeFrame::Kind::pong, 2s);
    c.send_text(book_frame("xrpusd", R"([["0.5","10"]])", R"([["0.51","20"]])"));
    c.send_text(R"({"event":"trade","channel":"live_trades_xrpusd","data":{"amount":"100","type":1}})");
    c.close(1000, "bye", 500ms);
  });
  auto url = srv.url("");
  // Six messages are not enough to stop on: the sixth is the second "connected", which can come
  // before that connection's subscriptions. Waiting for 40 texts, twice twenty, lets both lists
  // arrive in full.
  auto got = run_feed([&](FeedSender feed) { return run_bitstamp_feed(0s, std::move(feed), url, quick()); },
                      [&](const auto& got) { return got.size() >= 6 && srv.received().size() >= 40; });
  EXPECT_THAT(got, ElementsAre("connected bitstamp", "ticker bitstamp XRP p=0.5 b=0.5 a=0.51 c=- v=-",
                               "book bitstamp spot XRP bids=0.5x10 asks=0.51x20", "trade bitstamp XRP 100 sell",
                               "disconnected bitstamp: stream closed", "connected bitstamp"));

  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  // The url was built with an empty path, yet the request must still name "/" as its target.
  EXPECT_EQ(first->target(), "/");
  EXPECT_EQ(first->texts(), bitstamp_subscriptions());
  EXPECT_EQ(srv.connections().at(1).texts(), bitstamp_subscriptions());
  EXPECT_THAT(pongs_of(*first), ElementsAre("abc"));
}

}  // namespace
}  // namespace vorlan::exchanges
