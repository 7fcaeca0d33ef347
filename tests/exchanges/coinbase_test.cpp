/*
 * Checks the Coinbase feed, whose cases here yield tickers only. Parser cases and a recorded frame
 * go through parse_coinbase_frame and are compared as text lines, and the subscription is pinned
 * as one exact string. Two session tests run run_coinbase_feed against a local fake server: one
 * streams, closes and expects a fresh subscription, the other refuses each handshake and expects
 * repeated error reports.
 */
#include "exchanges/coinbase.h"

#include "exchanges/venue_harness.h"
#include "fakes/fake_ws_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlan::exchanges {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The unnamed namespace keeps this helper local, so other test files can define their own function
// of the same name.
CoinbaseTiming quick(std::chrono::milliseconds connect_timeout = 2s) {
  return {.connect_timeout = connect_timeout, .supervisor = quick_reconnect()};
}

// ---- frames ----

class CoinbaseFrames : public ::testing::TestWithParam<FrameCase> {};

// The rendered lines show absent fields as "-", so a value that was dropped by mistake fails the
// comparison just as a wrong one does.
TEST_P(CoinbaseFrames, frame_gives_messages) {
  EXPECT_THAT(describe_all(parse_coinbase_frame(GetParam().frame)), ElementsAreArray(GetParam().expected));
}

// Only the price is required: without a readable one the ticker is dropped even if both quotes are
// there, while a missing or odd quote is merely left out. The text " 31" counts as odd because of
// its leading space. No change is worked out, so c stays "-" even where open_24h is given. The
// product id ignores letter case, the type does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoinbaseFrames,
    ::testing::Values(
        FrameCase{"price_as_text",
                  R"({"type":"ticker","product_id":"BTC-USD","price":"101.25","best_bid":"101.2","best_ask":"101.3",
                      "volume_24h":"5000.5","open_24h":"99"})",
                  {"ticker coinbase BTC p=101.25 b=101.2 a=101.3 c=- v=5000.5"}},
        FrameCase{"price_as_number",
                  R"({"type":"ticker","product_id":"BTC-USD","price":101.25,"best_bid":101.2,"best_ask":101.3,
                      "volume_24h":5000.5})",
                  {"ticker coinbase BTC p=101.25 b=101.2 a=101.3 c=- v=5000.5"}},
        FrameCase{"product_id_in_lower_case_is_matched",
                  R"({"type":"ticker","product_id":"eth-usd","price":"3000"})",
                  {"ticker coinbase ETH p=3000 b=- a=- c=- v=-"}},
        FrameCase{"missing_volume_and_odd_quotes_are_absent",
                  R"({"type":"ticker","product_id":"ZEC-USD","price":"30","best_bid":null,"best_ask":" 31"})",
                  {"ticker coinbase ZEC p=30 b=- a=- c=- v=-"}},
        FrameCase{"trx_is_not_followed", R"({"type":"ticker","product_id":"TRX-USD","price":"0.1"})", {}},
        FrameCase{"product_of_another_quote_is_dropped",
                  R"({"type":"ticker","product_id":"BTC-USDT","price":"1"})", {}},
        FrameCase{"product_id_that_is_no_text_is_dropped", R"({"type":"ticker","product_id":1,"price":"1"})", {}},
        FrameCase{"ticker_without_price_is_dropped_despite_quotes",
                  R"({"type":"ticker","product_id":"BTC-USD","best_bid":"1","best_ask":"2"})", {}},
        FrameCase{"ticker_with_null_price_is_dropped",
                  R"({"type":"ticker","product_id":"BTC-USD","price":null,"best_bid":"1","best_ask":"2"})", {}},
        FrameCase{"type_spelled_with_a_capital_is_dropped",
                  R"({"type":"Ticker","product_id":"BTC-USD","price":"1"})", {}},
        FrameCase{"subscriptions_answer_is_dropped",
                  R"({"type":"subscriptions","channels":[{"name":"ticker","product_ids":["BTC-USD"]}]})", {}},
        FrameCase{"error_message_is_dropped", R"({"type":"error","message":"Failed to subscribe","reason":"x"})", {}},
        FrameCase{"array_root_is_dropped", R"([{"type":"ticker","product_id":"BTC-USD","price":"1"}])", {}},
        FrameCase{"not_json_is_dropped", "{\"type\":\"ticker\"", {}}),
    CaseName());

// The eight decimals of the volume must survive parsing and printing, which the short numbers in
// the cases above would not show.
TEST(CoinbaseFixtures, real_ticker_frame) {
  EXPECT_THAT(describe_all(parse_coinbase_frame(fixture("coinbase", "ticker_btc_usd.json"))),
              ElementsAre("ticker coinbase BTC p=64012.34 b=64012.33 a=64012.35 c=- v=12345.67891234"));
}

// The product ids keep a fixed order of their own; only the object keys are sorted.
TEST(CoinbaseSubscription, is_one_compact_text_with_sorted_keys) {
  EXPECT_EQ(coinbase_subscription(),
            R"({"channels":["ticker"],"product_ids":["BTC-USD","ETH-USD","SOL-USD","ADA-USD","DOGE-USD","PEPE-USD",)"
            R"("BNB-USD","XRP-USD","HYPE-USD","ZEC-USD"],"type":"subscribe"})");
}

// ---- connections against the fake, under the supervisor ----

TEST(CoinbaseSession, subscribes_after_connected_streams_and_subscribes_again_after_close) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    // Reading first proves that the feed subscribes without waiting for the server to speak.
    if (!c.read_text(2s)) return;
    if (c.number() > 1) {
      c.close(1000, "", 500ms);
      return;
    }
    c.send_text(R"({"type":"subscriptions","channels":[{"name":"ticker","product_ids":["BTC-USD"]}]})");
    c.send_ping("abc");
    // The script holds here until the pong is in, so the close cannot overtake it.
    c.next_frame(testing::FakeFrame::Kind::pong, 2s);
    c.send_text(R"({"type":"ticker","product_id":"SOL-USD","price":"150.5","best_bid":"150.4"})");
    c.close(1000, "bye", 500ms);
  });
  auto url = srv.url("");
  // The second "connected" can come before its subscription reaches the server, so the run also
  // waits for two received texts.
  auto got = run_feed([&](FeedSender feed) { return run_coinbase_feed(0s, std::move(feed), url, quick()); },
                      [&](const auto& got) { return got.size() >= 4 && srv.received().size() >= 2; });
  EXPECT_THAT(got, ElementsAre("connected coinbase", "ticker coinbase SOL p=150.5 b=150.4 a=- c=- v=-",
                               "disconnected coinbase: stream closed", "connected coinbase"));

  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/");
  EXPECT_THAT(first->texts(), ElementsAre(coinbase_subscription()));
  // The texts of both connections are gathered here, one subscription from each.
  EXPECT_THAT(srv.received(), ElementsAre(coinbase_subscription(), coinbase_subscription()));
  EXPECT_THAT(pongs_of(*first), ElementsAre("abc"));
}

TEST(CoinbaseSession, rejected_upgrade_is_reported_with_the_client_text_and_retried) {
  // The server refuses the WebSocket handshake, so the feed never gets as far as "connected" and
  // sends no subscription.
  testing::FakeWsServer srv({.fault = testing::WsFault::reject_upgrade});
  auto url = srv.url("");
  auto got = run_feed([&](FeedSender feed) { return run_coinbase_feed(0s, std::move(feed), url, quick()); },
                      [](const auto& got) { return got.size() >= 2; });
  ASSERT_EQ(got.size(), 2u);
  // Only the fixed start is compared, since the rest is the client's own error text.
  for (const auto& m : got) EXPECT_THAT(m, ::testing::StartsWith("disconnected coinbase: websocket connect failed: "));
  // Two reports need two attempts; a third may already have begun when the run stops, hence the
  // lower bound.
  EXPECT_GE(srv.connection_count(), 2u);
}

}  // namespace
}  // namespace vorlan::exchanges
