/*
 * Checks the Gemini feed, where each pair has its own connection and its own local book built from
 * change events. apply_gemini_frame updates the book passed to it and returns the messages of that
 * frame: trades first, then at most one ticker and one book. Because of that state, the frame
 * cases are sequences applied to one book in order. The later cases run the ten connections
 * against a fake WebSocket server and check that a reconnect starts from an empty book and leaves
 * the other pairs alone.
 */
#include "exchanges/gemini.h"

#include "app/app.h"
#include "core/runtime.h"
#include "exchanges/venue_harness.h"
#include "fakes/fake_ws_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>

namespace vorlan::exchanges {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The short supervisor delays let a reconnect happen within a test's patience.
GeminiTiming quick() { return {.connect_timeout = 2s, .supervisor = quick_reconnect()}; }

// The events are pasted in as raw JSON, so callers join them with commas and leave none at the
// end; a stray comma would spoil the whole frame.
std::string update(std::string_view events) {
  return R"({"type":"update","socket_sequence":1,"events":[)" + std::string(events) + "]}";
}
// Price and remaining are written as text. Cases that need JSON numbers or a missing field spell
// out the event by hand.
std::string change(std::string_view side, std::string_view price, std::string_view remaining) {
  return R"({"type":"change","side":")" + std::string(side) + R"(","price":")" + std::string(price) +
         R"(","remaining":")" + std::string(remaining) + R"(","reason":"place"})";
}

// ---- frames, applied in order to one connection's book ----

class GeminiFrames : public ::testing::TestWithParam<FramesCase> {};

// The book outlives the single frame but not the case: a level set by one frame is there for the
// next, and each case begins empty. The frames name no pair, so the symbol is handed in from
// outside.
TEST_P(GeminiFrames, frames_give_messages) {
  LocalBook book;
  std::vector<std::string> got;
  for (const auto& f : GetParam().frames)
    for (const auto& m : describe_all(apply_gemini_frame(f, "BTC", book))) got.push_back(m);
  EXPECT_THAT(got, ElementsAreArray(GetParam().expected));
}

// Sets bids 100x1 and 99x2 and ask 101x3 as the known start for cases that then change one thing.
const std::string kTwoSided =
    update(change("bid", "100", "1") + "," + change("bid", "99", "2") + "," + change("ask", "101", "3"));

// A trade's direction is the reverse of makerSide: a resting ask means a buy, and other values,
// even "auction", give sell; a missing one skips the trade. A remaining of zero or less removes
// the level. Removing an absent price still sends the book, while unreadable changes alone send
// nothing. After ask 101 is removed with -1 that side is empty, so nothing follows. Prices are
// compared as numbers: 100.5 and 100.50 are one level, and the later size 4 replaces 1. Many
// changes in one frame still give one ticker and one book.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeminiFrames,
    ::testing::Values(
        FramesCase{"heartbeat_gives_nothing", {R"({"type":"heartbeat","socket_sequence":7})"}, {}},
        FramesCase{"trades_only_give_trades_and_no_book",
                   {update(R"({"type":"trade","amount":"0.25","makerSide":"ask","price":"1"},
                             {"type":"trade","amount":0.25,"makerSide":"bid"},
                             {"type":"trade","amount":"0.5"},
                             {"type":"trade","amount":"x","makerSide":"ask"},
                             {"type":"trade","amount":"1","makerSide":"auction"})")},
                   {"trade gemini BTC 0.25 buy", "trade gemini BTC 0.25 sell", "trade gemini BTC 1 sell"}},
        FramesCase{"one_sided_book_says_nothing_until_both_sides_hold_levels",
                   {update(change("bid", "100", "1")), update(change("ask", "101", "2"))},
                   {"ticker gemini BTC p=100 b=100 a=101 c=- v=-", "book gemini spot BTC bids=100x1 asks=101x2"}},
        FramesCase{"remaining_zero_removes_the_level",
                   {kTwoSided, update(change("bid", "100", "0"))},
                   {"ticker gemini BTC p=100 b=100 a=101 c=- v=-", "book gemini spot BTC bids=100x1,99x2 asks=101x3",
                   "ticker gemini BTC p=99 b=99 a=101 c=- v=-", "book gemini spot BTC bids=99x2 asks=101x3"}},
        FramesCase{"removing_an_absent_price_still_sends_the_book",
                   {kTwoSided, update(change("ask", "555", "0"))},
                   {"ticker gemini BTC p=100 b=100 a=101 c=- v=-", "book gemini spot BTC bids=100x1,99x2 asks=101x3",
                   "ticker gemini BTC p=100 b=100 a=101 c=- v=-", "book gemini spot BTC bids=100x1,99x2 asks=101x3"}},
        FramesCase{"negative_remaining_removes_like_zero",
                   {kTwoSided, update(change("ask", "101", "-1"))},
                   {"ticker gemini BTC p=100 b=100 a=101 c=- v=-", "book gemini spot BTC bids=100x1,99x2 asks=101x3"}},
        FramesCase{"odd_side_or_unreadable_numbers_are_skipped_and_set_no_mark",
                   {kTwoSided, update(change("Bid", "98", "1") + "," + change("buy", "98", "1") + "," +
                                     change("bid", "x", "1") + "," + change("bid", "98", "") + "," +
                                     R"({"type":"change","price":"98","remaining":"1"})")},
                   {"ticker gemini BTC p=100 b=100 a=101 c=- v=-", "book gemini spot BTC bids=100x1,99x2 asks=101x3"}},
        FramesCase{"later_change_of_one_price_wins_and_equal_numbers_are_one_level",
                   {update(change("bid", "100.5", "1") + "," + change("bid", "100.50", "4") + "," +
                          change("ask", "101", "1") + "," +
                          R"({"type":"change","side":"ask","price":101,"remaining":2})")},
                   {"ticker gemini BTC p=100.5 b=100.5 a=101 c=- v=-", "book gemini spot BTC bids=100.5x4 asks=101x2"}},
        FramesCase{"trades_go_before_the_one_ticker_and_book_of_their_frame",
                   {update(change("bid", "100", "1") + "," + R"({"type":"trade","amount":"2","makerSide":"bid"})" +
                           "," + change("ask", "101", "1") + "," + change("ask", "102", "1"))},
                   {"trade gemini BTC 2 sell", "ticker gemini BTC p=100 b=100 a=101 c=- v=-",
                   "book gemini spot BTC bids=100x1 asks=101x1,102x1"}},
        FramesCase{"odd_events_are_skipped_and_the_rest_applied",
                   {update(R"("x",{"type":5},{"type":"auction_open"},)" + change("bid", "1", "1") + "," +
                          change("ask", "2", "1"))},
                   {"ticker gemini BTC p=1 b=1 a=2 c=- v=-", "book gemini spot BTC bids=1x1 asks=2x1"}},
        FramesCase{"type_in_other_case_gives_nothing",
                   {R"({"type":"Update","events":[)" + change("bid", "1", "1") + "," + change("ask", "2", "1") + "]}"},
                   {}},
        FramesCase{"events_that_are_no_array_give_nothing", {R"({"type":"update","events":{"type":"trade"}})"}, {}},
        FramesCase{"not_json_gives_nothing", {"{\"type\":\"update\","}, {}}),
    CaseName());

// The bids run from 1000 to 1119, so the best is 1119 and the fiftieth 1119 - 49 = 1070. The asks
// run from 2941 to 3000 plus 5000, so the best is 2941 and the fiftieth 2941 + 49 = 2990.
TEST(GeminiBook, sends_the_50_best_levels_a_side) {
  LocalBook book;
  std::string events;
  for (int i = 0; i < 120; ++i) events += change("bid", std::to_string(1000 + i), "1") + ",";
  // Asks arrive from worst to best, so the right order in the message cannot come from the order
  // of arrival.
  for (int i = 0; i < 60; ++i) events += change("ask", std::to_string(3000 - i), "1") + ",";
  // This last event has no comma after it, which keeps the joined list valid JSON.
  events += change("ask", "5000", "1");
  auto got = apply_gemini_frame(update(events), "ETH", book);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(describe(got[0]), "ticker gemini ETH p=1119 b=1119 a=2941 c=- v=-");
  const auto& b = std::get<FeedMessage::Book>(got[1].body);
  ASSERT_EQ(b.bids.size(), 50u);
  EXPECT_EQ(b.bids.front().price, 1119);
  EXPECT_EQ(b.bids.back().price, 1070);
  ASSERT_EQ(b.asks.size(), 50u);
  EXPECT_EQ(b.asks.front().price, 2941);
  EXPECT_EQ(b.asks.back().price, 2990);
  // Deeper levels have to stay in the book, because they move up into the best 50 once better ones
  // are removed.
  EXPECT_EQ(book.bids.size(), 120u) << "the cut is of the message, not of the book";
}

TEST(GeminiFixtures, real_initial_and_trade_updates) {
  LocalBook book;
  EXPECT_THAT(describe_all(apply_gemini_frame(fixture("gemini", "update_initial_btcusd.json"), "BTC", book)),
              ElementsAre("ticker gemini BTC p=64000 b=64000 a=64001 c=- v=-",
                          "book gemini spot BTC bids=64000x0.5,63999x1.5,63998x2.5 "
                          "asks=64001x0.25,64002x1.25,64003x2.25"));
  // This runs on the book left by the first frame. The trade of 0.25 uses up the ask 64001x0.25,
  // so the best ask moves to 64002, while the bids are still those of the initial update.
  EXPECT_THAT(describe_all(apply_gemini_frame(fixture("gemini", "update_trade_btcusd.json"), "BTC", book)),
              ElementsAre("trade gemini BTC 0.25 buy", "ticker gemini BTC p=64000 b=64000 a=64002 c=- v=-",
                          "book gemini spot BTC bids=64000x0.5,63999x1.5,63998x2.5 asks=64002x1.25,64003x2.25"));
}

// The trades flag belongs to the URL, as there is no subscription message that could ask for them.
// ADA has no pair in the table and so gets no connection.
TEST(GeminiUrl, path_names_the_pair_and_asks_for_trades) {
  EXPECT_EQ(gemini_symbol_url(kGeminiUrl, "BTCUSD"), "wss://api.gemini.com/v1/marketdata/BTCUSD?trades=true");
  std::set<std::string_view> symbols;
  for (const auto& row : gemini_pairs) symbols.insert(row.symbol);
  EXPECT_EQ(symbols.size(), 10u);
  EXPECT_FALSE(symbols.contains("ADA"));
}

// ---- the ten connections against the fake ----

std::set<std::string> expected_targets() {
  std::set<std::string> out;
  for (const auto& row : gemini_pairs) out.insert("/v1/marketdata/" + std::string(row.pair) + "?trades=true");
  return out;
}

TEST(GeminiSession, ten_connections_each_keep_their_own_book_and_reconnect_alone) {
  testing::FakeWsServer srv;
  // The handler serves several connections that may run at once, hence the atomic; shared
  // ownership keeps the counter alive as long as the handler's copy.
  auto btc_connections = std::make_shared<std::atomic<int>>(0);
  srv.on_connection([btc_connections](testing::FakeWsConnection& c) {
    // The other nine stay open and silent, so all data messages come from BTC and have a fixed
    // order.
    if (c.target() != "/v1/marketdata/BTCUSD?trades=true") {
      c.wait_closed(20s);
      return;
    }
    // BTC connections need a count of their own, since the server numbers those of all ten pairs
    // together.
    if (++*btc_connections == 1) {
      c.send_ping("hb");
      c.send_text(fixture("gemini", "update_initial_btcusd.json"));
      c.send_text(R"({"type":"heartbeat","socket_sequence":1})");
      c.send_text(fixture("gemini", "update_trade_btcusd.json"));
      c.close(1000, "bye", 500ms);
      return;
    }
    // A new connection starts from an empty book: the ask alone says nothing.
    c.send_text(update(change("ask", "70000", "1")));
    // The bid completes the book. Asks left over from the first connection would show here as a
    // best ask of 64002 instead of 70000.
    c.send_text(update(change("bid", "60000", "2")));
    c.wait_closed(20s);
  });
  GeminiTiming timing = quick();
  auto base = srv.url("");
  const std::string last = "book gemini spot BTC bids=60000x2 asks=70000x1";
  // The run ends when the book of the second BTC connection is the newest message.
  auto got = run_feed([&](FeedSender feed) { return run_gemini_feeds(0s, std::move(feed), base, timing); },
                      [&](const auto& got) { return !got.empty() && got.back() == last; });

  std::vector<std::string> data;
  size_t connected = 0;
  // The ten openings finish in no fixed order, so their "connected" lines are only counted; the
  // rest is compared in sequence.
  for (const auto& m : got) {
    if (m == "connected gemini")
      ++connected;
    else
      data.push_back(m);
  }
  // Ten first openings and the one BTC reconnect; a larger number would mean that another pair had
  // been restarted too.
  EXPECT_EQ(connected, 11u);
  const auto a_book = ::testing::StartsWith("book gemini spot BTC");
  EXPECT_THAT(data, ElementsAre("ticker gemini BTC p=64000 b=64000 a=64001 c=- v=-", a_book,
                                "trade gemini BTC 0.25 buy", "ticker gemini BTC p=64000 b=64000 a=64002 c=- v=-",
                                a_book, "disconnected gemini: stream closed",
                                "ticker gemini BTC p=60000 b=60000 a=70000 c=- v=-", last));

  std::set<std::string> first_ten;
  // The reconnect should come eleventh. If it arrived among the first ten, BTC would appear twice
  // and another target would be missing from the set.
  for (size_t n = 1; n <= 10; ++n) {
    auto c = srv.wait_connection(n, 2s);
    ASSERT_TRUE(c);
    first_ten.insert(c->target());
  }
  EXPECT_EQ(first_ten, expected_targets());
  EXPECT_TRUE(srv.received().empty()) << "nothing is ever sent to the venue";
}

TEST(GeminiSession, start_function_opens_the_ten_pairs_at_the_gemini_endpoint) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) { c.wait_closed(20s); });
  // The override has to be in place before start_gemini is called, so that the feed looks up the
  // fake server's address and not the real one.
  ScopedEndpoints endpoints(R"({"gemini":")" + srv.url("") + R"("})");
  core::Runtime rt(2);
  App app(rt, nullptr, {});
  auto [tx, rx] = FeedChannel::make(rt.make_strand());
  std::set<std::string> targets;
  // The condition does the waiting itself, up to 5 s for each connection, and then returns true
  // whatever it found; a missing connection shows up as a smaller set in the comparison below.
  run_task_until(rt, start_gemini(StartArgs{app, 0s, std::move(tx), ""}), [&] {
    for (size_t n = 1; n <= 10; ++n)
      if (auto c = srv.wait_connection(n, 5s)) targets.insert(c->target());
    return true;
  });
  EXPECT_EQ(targets, expected_targets());
}

}  // namespace
}  // namespace vorlan::exchanges
