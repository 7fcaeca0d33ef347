/*
 * Tests the Binance feed from single frames up to whole sessions, for the main and the US venue.
 * Frames go through parse_binance_frame with a venue, whose table decides which pairs are known,
 * and the outcome is turned into short texts for comparison. The URL test fixes the stream list,
 * since the streams are chosen by the URL alone. The session tests run run_binance_venue against a
 * fake WebSocket server, stop once enough messages have come in, and check their order,
 * disconnects and reconnects included.
 */
#include "exchanges/binance.h"
#include "exchanges/binance_us.h"

#include "exchanges/venue_harness.h"
#include "fakes/fake_ws_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace vorlan::exchanges {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The handshake limit is roomy by default, so that a slow machine does not fail a test, and is
// lowered only where a stalled handshake is the point.
BinanceTiming quick(std::chrono::milliseconds connect_timeout = 2s) {
  return {.connect_timeout = connect_timeout, .supervisor = quick_reconnect()};
}

// ---- frames ----

// The venue is part of the case: both tables are read by one parser.
struct VenueCase {
  std::string name;
  BinanceVenue venue;
  std::string frame;
  // Descriptions in the order expected; an empty list means the frame is dropped. A dash in them
  // stands for an absent value.
  std::vector<std::string> expected;
};
// GoogleTest finds this through argument-dependent lookup and prints the case's name in place of a
// dump of the struct.
void PrintTo(const VenueCase& c, std::ostream* os) { *os << c.name; }

class BinanceFrames : public ::testing::TestWithParam<VenueCase> {};

TEST_P(BinanceFrames, frame_gives_messages) {
  EXPECT_THAT(describe_all(parse_binance_frame(GetParam().frame, GetParam().venue)),
              ElementsAreArray(GetParam().expected));
}

// A ticker needs a readable last price `c`; other members that are missing or unreadable just
// become absent, as " 5" does for its leading space. Book sides are sorted, bids from the highest
// and asks from the lowest, and equal prices keep the order sent: 5x1 before 5x2. A level priced
// `bad` is left out, but zero, negative and NaN prices stay. NaN is neither less nor greater than
// any number, so without a rule of its own, here last on both sides, the sort would have no
// consistent order.
INSTANTIATE_TEST_SUITE_P(
    Cases, BinanceFrames,
    ::testing::Values(
        VenueCase{"ticker_with_numbers_as_text", kBinance,
                  R"({"stream":"btcusdt@ticker","data":{"c":"101.5","b":"101.4","a":"101.6","P":"-1.25","v":"2500"}})",
                  {"ticker binance BTC p=101.5 b=101.4 a=101.6 c=-1.25 v=2500"}},
        VenueCase{"ticker_with_json_numbers", kBinance,
                  R"({"stream":"btcusdt@ticker","data":{"c":101.5,"b":101.4,"a":101.6,"P":-1.25,"v":2500}})",
                  {"ticker binance BTC p=101.5 b=101.4 a=101.6 c=-1.25 v=2500"}},
        VenueCase{"ticker_missing_bid_and_null_volume_leaves_them_absent", kBinance,
                  R"({"stream":"btcusdt@ticker","data":{"c":"101.5","a":"101.6","P":"-1.25","v":null}})",
                  {"ticker binance BTC p=101.5 b=- a=101.6 c=-1.25 v=-"}},
        VenueCase{"ticker_odd_members_are_absent_not_fatal", kBinance,
                  R"({"stream":"btcusdt@ticker","data":{"c":"1e3","b":true,"a":[1],"P":" 5","v":{"x":1}}})",
                  {"ticker binance BTC p=1000 b=- a=- c=- v=-"}},
        VenueCase{"ticker_without_last_price_is_dropped", kBinance,
                  R"({"stream":"btcusdt@ticker","data":{"b":"101.4","a":"101.6"}})", {}},
        VenueCase{"ticker_with_unreadable_last_price_is_dropped", kBinance,
                  R"({"stream":"btcusdt@ticker","data":{"c":"abc","b":"101.4"}})", {}},
        VenueCase{"ticker_without_data_is_dropped", kBinance, R"({"stream":"btcusdt@ticker"})", {}},
        VenueCase{"us_book_sides_are_sorted_best_first", kBinanceUs,
                  R"({"stream":"dogeusd@depth20@100ms","data":{"lastUpdateId":1,
                      "bids":[["0.10","5"],["0.12","7"],["0.11","1"]],"asks":[["0.13","2"],["0.125","4"]]}})",
                  {"book binance_us spot DOGE bids=0.12x7,0.11x1,0.1x5 asks=0.125x4,0.13x2"}},
        VenueCase{"book_sort_is_stable_and_keeps_every_level", kBinance,
                  R"({"stream":"ethusdt@depth20@100ms","data":{"bids":[["5","1"],["5","2"],["0","3"],["-1","4"]],
                      "asks":[[6,"1"],[6,"2"],["bad","9"]]}})",
                  {"book binance spot ETH bids=5x1,5x2,0x3,-1x4 asks=6x1,6x2"}},
        VenueCase{"book_nan_price_goes_last_and_leaves_the_rest_sorted", kBinance,
                  R"({"stream":"btcusdt@depth20@100ms","data":{"bids":[["5","1"],["nan","2"],["6","3"]],
                      "asks":[["6","1"],["nan","2"],["5","3"]]}})",
                  {"book binance spot BTC bids=6x3,5x1,nanx2 asks=5x3,6x1,nanx2"}},
        VenueCase{"book_with_empty_asks_is_still_sent", kBinance,
                  R"({"stream":"btcusdt@depth20@100ms","data":{"bids":[["100","1"]],"asks":[]}})",
                  {"book binance spot BTC bids=100x1 asks="}},
        VenueCase{"book_with_both_sides_empty_is_dropped", kBinance,
                  R"({"stream":"btcusdt@depth20@100ms","data":{"bids":[],"asks":[]}})", {}},
        VenueCase{"book_with_both_sides_missing_is_dropped", kBinance,
                  R"({"stream":"btcusdt@depth20@100ms","data":{"lastUpdateId":5}})", {}},
        VenueCase{"pair_in_upper_case_is_matched", kBinance,
                  R"({"stream":"BTCUSDT@ticker","data":{"c":"1"}})", {"ticker binance BTC p=1 b=- a=- c=- v=-"}},
        VenueCase{"kind_in_upper_case_is_dropped", kBinance, R"({"stream":"btcusdt@TICKER","data":{"c":"1"}})", {}},
        VenueCase{"pair_missing_from_the_table_is_dropped", kBinance,
                  R"({"stream":"hypeusdt@ticker","data":{"c":"1"}})", {}},
        VenueCase{"us_table_has_hype", kBinanceUs, R"({"stream":"hypeusd@ticker","data":{"c":"40.5"}})",
                  {"ticker binance_us HYPE p=40.5 b=- a=- c=- v=-"}},
        VenueCase{"usdt_pair_is_not_a_us_pair", kBinanceUs, R"({"stream":"btcusdt@ticker","data":{"c":"1"}})", {}},
        VenueCase{"other_stream_kind_is_dropped", kBinance, R"({"stream":"btcusdt@aggTrade","data":{"c":"1"}})", {}},
        VenueCase{"stream_without_kind_is_dropped", kBinance, R"({"stream":"btcusdt","data":{"c":"1"}})", {}},
        VenueCase{"request_answer_without_stream_is_dropped", kBinance, R"({"result":null,"id":1})", {}},
        VenueCase{"stream_that_is_no_text_is_dropped", kBinance, R"({"stream":5,"data":{"c":"1"}})", {}},
        VenueCase{"array_root_is_dropped", kBinance, R"([{"stream":"btcusdt@ticker","data":{"c":"1"}}])", {}},
        VenueCase{"not_json_is_dropped", kBinance, "ping", {}}),
    CaseName());

TEST(BinanceFixtures, real_ticker_and_depth20_frames) {
  EXPECT_THAT(describe_all(parse_binance_frame(fixture("binance", "ticker_btcusdt.json"), kBinance)),
              ElementsAre("ticker binance BTC p=64000.61 b=64000.6 a=64000.61 c=-1.253 v=24321.92133"));
  auto book = parse_binance_frame(fixture("binance", "depth20_btcusdt.json"), kBinance);
  ASSERT_TRUE(book);
  // std::get throws if the frame was read as something other than a book, which fails the test.
  const auto& b = std::get<FeedMessage::Book>(book->body);
  ASSERT_EQ(b.bids.size(), 20u);
  ASSERT_EQ(b.asks.size(), 20u);
  EXPECT_EQ(b.bids.front(), (PriceLevel{64000.10, 0.5}));
  EXPECT_EQ(b.asks.front(), (PriceLevel{64000.20, 0.25}));
  EXPECT_GT(b.bids[0].price, b.bids[19].price);
  EXPECT_LT(b.asks[0].price, b.asks[19].price);
}

TEST(BinanceUrl, names_ticker_then_book_stream_of_every_pair_in_table_order) {
  auto url = binance_stream_url("wss://host:9443", binance_pairs);
  EXPECT_TRUE(url.starts_with("wss://host:9443/stream?streams=btcusdt@ticker/btcusdt@depth20@100ms/ethusdt@ticker/"))
      << url;
  EXPECT_TRUE(url.ends_with("/trxusdt@depth20@100ms/zecusdt@ticker/zecusdt@depth20@100ms")) << url;
  EXPECT_EQ(std::count(url.begin(), url.end(), '@'), 3 * 10);  // 10 pairs, one @ per ticker, two per book
  // HYPE is in the US table but not in this one, so finding it would mean the tables were mixed
  // up.
  EXPECT_EQ(url.find("hype"), std::string::npos);

  auto us = binance_stream_url(kBinanceUs.base_url, binance_us_pairs);
  EXPECT_TRUE(us.starts_with("wss://stream.binance.us:9443/stream?streams=btcusd@ticker/btcusd@depth20@100ms/")) << us;
  EXPECT_NE(us.find("/trxusd@depth20@100ms/hypeusd@ticker/hypeusd@depth20@100ms/zecusd@ticker/"), std::string::npos);
  EXPECT_EQ(std::count(us.begin(), us.end(), '@'), 3 * 11);
  // These 47 characters are the 45 up to the equals sign and the first two letters of the first
  // stream name.
  EXPECT_EQ(binance_stream_url(kBinance.base_url, binance_pairs).substr(0, 47),
            "wss://stream.binance.com:9443/stream?streams=bt");
}

// ---- connections against the fake, under the supervisor ----

TEST(BinanceSession, streams_from_the_url_alone_and_reconnects_after_close) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    // The first connection plays the whole script. Later ones close at once, as they only have to
    // show that the client came back.
    if (c.number() > 1) {
      c.close(1000, "", 500ms);
      return;
    }
    c.send_text(R"({"stream":"btcusd@ticker","data":{"c":"64000","b":"63999"}})");
    c.send_ping("abc");
    // Holds the script back until the client has answered the ping, for at most two seconds.
    c.next_frame(testing::FakeFrame::Kind::pong, 2s);
    // Unreadable text must be dropped without ending the session: the book sent next still has to
    // arrive.
    c.send_text("garbage");
    // Bids are sent lowest first, so the expected 3x1,2x1 shows that the sides are sorted in a
    // session as well.
    c.send_text(R"({"stream":"ethusd@depth20@100ms","data":{"bids":[["2","1"],["3","1"]],"asks":[["4","1"]]}})");
    c.close(1000, "bye", 500ms);
  });
  auto base = srv.url("");
  // The run may stop once five messages have arrived, which is one full cycle up to the second
  // `connected`.
  auto got = run_feed(
      [&](FeedSender feed) { return run_binance_venue(kBinanceUs, 0s, std::move(feed), base, quick()); },
      [](const auto& got) { return got.size() >= 5; });
  EXPECT_THAT(got, ElementsAre("connected binance_us", "ticker binance_us BTC p=64000 b=63999 a=- c=- v=-",
                               "book binance_us spot ETH bids=3x1,2x1 asks=4x1",
                               "disconnected binance_us: stream closed", "connected binance_us"));

  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  // With an empty base the URL builder gives only path and query, which is the form a server sees
  // as the request target.
  EXPECT_EQ(first->target(), binance_stream_url("", binance_us_pairs));
  EXPECT_TRUE(first->texts().empty()) << "nothing is subscribed";
  EXPECT_THAT(pongs_of(*first), ElementsAre("abc"));
}

TEST(BinanceSession, stalled_handshake_ends_with_connection_timed_out) {
  testing::FakeWsServer srv({.fault = testing::WsFault::stall_upgrade});
  auto base = srv.url("");
  // No `connected` may appear, since the handshake does not finish. Each attempt is given 100 ms,
  // and the second message shows that a timeout leads to another attempt.
  auto got = run_feed(
      [&](FeedSender feed) { return run_binance_venue(kBinance, 0s, std::move(feed), base, quick(100ms)); },
      [](const auto& got) { return got.size() >= 2; });
  EXPECT_THAT(got,
              ElementsAre("disconnected binance: connection timed out", "disconnected binance: connection timed out"));
}

// The client reports a stream that ends without a close frame as a read error of its own wording.
TEST(BinanceSession, dropped_stream_is_reported_with_a_reason) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) { c.drop(); });
  auto base = srv.url("");
  auto got = run_feed([&](FeedSender feed) { return run_binance_venue(kBinance, 0s, std::move(feed), base, quick()); },
                      [](const auto& got) { return got.size() >= 2; });
  // The entries are indexed below, so a short list has to stop the test here.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "connected binance");
  EXPECT_THAT(got[1], ::testing::StartsWith("disconnected binance: "));
  // The prefix check alone would accept an empty reason, so that case is ruled out separately.
  EXPECT_NE(got[1], "disconnected binance: ");
}

}  // namespace
}  // namespace vorlan::exchanges
