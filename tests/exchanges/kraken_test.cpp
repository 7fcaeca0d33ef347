// Kraken stream: ticker and local-book table, subscriptions, one connection against the fake.
#include "exchanges/kraken.h"

#include "exchanges/venue_harness.h"
#include "fakes/fake_ws_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace vorlan::exchanges::kraken {
namespace {

using namespace std::chrono_literals;

// One table row: a frame and the described messages it must give, in order. An empty list means
// the frame sends nothing. Name and frame are views, so they must point at text that outlives the
// row, as the literals here do.
struct FrameCase {
  std::string_view name;
  std::string_view frame;
  std::vector<std::string> expected;
};

// Only a readable last price is required; any other missing or unreadable field is shown as "-"
// and the ticker is still sent. Numbers may come as JSON numbers or as text, and the symbol
// matches in either case. Of several data elements the first alone counts, so the ADA row gives
// p=1 and not p=2.
TEST(KrakenFrames, ticker_table) {
  const FrameCase cases[] = {
      {"numbers", R"({"channel":"ticker","type":"update","data":[{"symbol":"BTC/USD","bid":1,"ask":2,"last":1.5,"change_pct":-0.4,"volume":10}]})",
       {"ticker kraken BTC p=1.5 b=1 a=2 c=-0.4 v=10"}},
      {"numbers_as_text", R"({"channel":"ticker","data":[{"symbol":"ETH/USD","bid":"1","last":"2.5","volume":"3"}]})",
       {"ticker kraken ETH p=2.5 b=1 a=- c=- v=3"}},
      {"lower_case_pair", R"({"channel":"ticker","data":[{"symbol":"btc/usd","last":5}]})",
       {"ticker kraken BTC p=5 b=- a=- c=- v=-"}},
      {"unreadable_bid_is_left_out", R"({"channel":"ticker","data":[{"symbol":"SOL/USD","bid":"abc","last":5}]})",
       {"ticker kraken SOL p=5 b=- a=- c=- v=-"}},
      {"only_the_first_element", R"({"channel":"ticker","data":[{"symbol":"ADA/USD","last":1},{"symbol":"ADA/USD","last":2}]})",
       {"ticker kraken ADA p=1 b=- a=- c=- v=-"}},
      {"without_last", R"({"channel":"ticker","data":[{"symbol":"BTC/USD","bid":1}]})", {}},
      {"xbt_pair", R"({"channel":"ticker","data":[{"symbol":"XBT/USD","last":1}]})", {}},
      {"euro_pair", R"({"channel":"ticker","data":[{"symbol":"ETH/EUR","last":1}]})", {}},
      {"empty_data", R"({"channel":"ticker","data":[]})", {}},
      {"heartbeat", R"({"channel":"heartbeat"})", {}},
      {"status", R"({"channel":"status","type":"update","data":[{"system":"online","version":"2.0.0"}]})", {}},
      {"subscribe_answer", R"({"method":"subscribe","result":{"channel":"ticker","symbol":"BTC/USD"},"success":true})", {}},
      {"not_json", "hello", {}},
  };
  // Fresh books for each row keep the rows independent. The second check holds that these frames
  // leave no book behind, not even an empty entry.
  for (const auto& c : cases) {
    KrakenBooks books;
    EXPECT_EQ(describe_all(parse_frame(c.frame, books)), c.expected) << c.name;
    EXPECT_TRUE(books.empty()) << c.name;
  }
  KrakenBooks books;
  // The recorded frame fills all five fields, so no "-" may be left in the line.
  EXPECT_EQ(describe_all(parse_frame(fixture("kraken", "ticker_btc_usd.json"), books)),
            (std::vector<std::string>{"ticker kraken BTC p=64990.1 b=64990 a=64990.1 c=0.79 v=1843.82116519"}));
}

// Pushes applied in order to one connection's books, each with what it must send.
TEST(KrakenFrames, book_sequence_keeps_the_local_book) {
  // The order of the rows matters, as each starts from the book the earlier ones left. After the
  // snapshot the bids are 100.5x1 and 99x2; the next row removes 99 with qty 0 and adds 98.5x3;
  // the third sets 100.5 to 4 although it is written 100.50. Every message carries the whole book,
  // not just the change.
  const FrameCase steps[] = {
      {"snapshot", R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[{"price":99,"qty":2},{"price":100.5,"qty":1}],"asks":[{"price":102,"qty":1},{"price":101,"qty":3}]}]})",
       {"book kraken spot BTC bids=100.5x1,99x2 asks=101x3,102x1"}},
      {"zero_qty_removes_and_text_numbers_add", R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":99,"qty":0},{"price":"98.5","qty":"3"}],"asks":[]}]})",
       {"book kraken spot BTC bids=100.5x1,98.5x3 asks=101x3,102x1"}},
      {"same_price_written_differently_is_one_level", R"({"channel":"book","type":"update","data":[{"symbol":"btc/usd","bids":[{"price":100.50,"qty":4}]}]})",
       {"book kraken spot BTC bids=100.5x4,98.5x3 asks=101x3,102x1"}},
      {"missing_qty_removes_unreadable_price_is_skipped", R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":98.5},{"price":"x","qty":1},{"qty":1},"row"],"asks":[{"price":102,"qty":-1}]}]})",
       {"book kraken spot BTC bids=100.5x4 asks=101x3"}},
      {"emptied_book_sends_nothing", R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":100.5,"qty":0}],"asks":[{"price":101,"qty":0}]}]})",
       {}},
      {"change_without_type_to_empty_book", R"({"channel":"book","data":[{"symbol":"BTC/USD","asks":[{"price":101,"qty":1}]}]})",
       {"book kraken spot BTC bids= asks=101x1"}},
      {"two_coins_in_entry_order", R"({"channel":"book","type":"snapshot","data":[{"symbol":"SOL/USD","bids":[{"price":150,"qty":1}],"asks":[]},{"symbol":"XBT/USD","bids":[{"price":1,"qty":1}]},7,{"symbol":"ETH/USD","bids":[],"asks":[{"price":3000,"qty":2}]}]})",
       {"book kraken spot SOL bids=150x1 asks=", "book kraken spot ETH bids= asks=3000x2"}},
      {"snapshot_replaces_the_book", R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[{"price":90,"qty":1}],"asks":[{"price":91,"qty":1}]}]})",
       {"book kraken spot BTC bids=90x1 asks=91x1"}},
      {"data_that_is_no_list", R"({"channel":"book","type":"snapshot","data":{"symbol":"BTC/USD"}})", {}},
  };
  // One set of books for all steps. The ask 101x1 that the sixth row adds must be gone after the
  // eighth, because a snapshot clears its coin's book before filling it.
  KrakenBooks books;
  for (const auto& s : steps) EXPECT_EQ(describe_all(parse_frame(s.frame, books)), s.expected) << s.name;
}

// The subscription asks for 25 levels, but that does not limit the local book: an update may make
// a side longer, and the whole side is sent.
TEST(KrakenFrames, snapshot_fixture_gives_sorted_sides_and_a_26th_level_is_kept) {
  KrakenBooks books;
  auto first = parse_frame(fixture("kraken", "book_snapshot_btc_usd.json"), books);
  ASSERT_EQ(first.size(), 1u);
  // This reference points into the vector of messages, so that vector must stay alive while the
  // book is read.
  const auto& book = std::get<FeedMessage::Book>(first[0].body);
  ASSERT_EQ(book.bids.size(), 25u);
  ASSERT_EQ(book.asks.size(), 25u);
  EXPECT_EQ(book.bids.front().price, 64990.0);
  EXPECT_EQ(book.asks.front().price, 64990.1);
  EXPECT_TRUE(std::ranges::is_sorted(book.bids, std::greater{}, &PriceLevel::price));
  EXPECT_TRUE(std::ranges::is_sorted(book.asks, std::less{}, &PriceLevel::price));

  // Uses the books filled by the snapshot. The new bid 64989.95 lies just under the best one,
  // 64990, so it must come out at index 1; a level merely appended would be at index 25.
  auto next = parse_frame(
      R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":64989.95,"qty":1.25}],"asks":[]}]})",
      books);
  ASSERT_EQ(next.size(), 1u);
  const auto& grown = std::get<FeedMessage::Book>(next[0].body);
  ASSERT_EQ(grown.bids.size(), 26u);
  EXPECT_EQ(grown.bids[1], (PriceLevel{64989.95, 1.25}));
}

// The whole text is compared, so an added space, another key order or another pair order fails.
// Both channels use the same eleven pairs, with "depth" sorted between "channel" and "symbol".
TEST(KrakenFrames, subscriptions_are_compact_with_sorted_keys) {
  const std::string pairs =
      R"(["BTC/USD","ETH/USD","SOL/USD","ADA/USD","DOGE/USD","PEPE/USD","BNB/USD","XRP/USD","TRX/USD","HYPE/USD","ZEC/USD"])";
  EXPECT_EQ(ticker_subscription_text(), R"({"method":"subscribe","params":{"channel":"ticker","symbol":)" + pairs + "}}");
  EXPECT_EQ(book_subscription_text(),
            R"({"method":"subscribe","params":{"channel":"book","depth":25,"symbol":)" + pairs + "}}");
}

// ---- one connection against the fake, under the reconnect supervisor ----

TEST(KrakenSession, subscribes_sends_books_and_starts_each_connection_with_empty_books) {
  // The first connection gets a full snapshot and the second a single bid. If books outlived a
  // connection, the second book message would show the 25 old bids and asks too, instead of one
  // bid and no asks.
  testing::FakeWsServer srv;
  const std::string snapshot = fixture("kraken", "book_snapshot_btc_usd.json");
  srv.on_connection([&snapshot](testing::FakeWsConnection& c) {
    // Waits for both subscriptions before sending anything. The time limits let the handler give
    // up when a session does not subscribe, so the test cannot hang here.
    if (!c.read_text(2s) || !c.read_text(2s)) return;
    if (c.number() == 1) {
      c.send_text(snapshot);
      c.drop();  // no close frame: the end of the stream
    } else {
      c.send_text(R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":1,"qty":1}]}]})");
      c.close(1000, "", 500ms);
    }
  });

  // The URL is captured by value because this function is called again for each new connection.
  std::string url = srv.url("/v2");
  FeedConnection connection = [url](FeedSender& feed) {
    return kraken_session(feed, url, Timing{.connect_timeout = 2s});
  };
  // A session covers one connection and then ends; running it under the supervisor is what brings
  // the second connection.
  auto supervised = [&](FeedSender feed) {
    return run_feed_supervisor(0s, kExchange, connection, std::move(feed), quick_reconnect());
  };
  // Six messages are two full rounds of connected, book and disconnected.
  auto got = run_feed_messages(supervised, 6);

  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(describe(got[0]), "connected kraken");
  // Checked before std::get, which would throw on another kind of message instead of giving a
  // plain test failure.
  ASSERT_TRUE(std::holds_alternative<FeedMessage::Book>(got[1].body));
  EXPECT_EQ(std::get<FeedMessage::Book>(got[1].body).bids.size(), 25u);
  // A stream that ends without a close frame and one closed with code 1000 must give the same
  // reason, here and in the last message.
  EXPECT_EQ(describe(got[2]), "disconnected kraken: stream closed");
  EXPECT_EQ(describe(got[3]), "connected kraken");
  EXPECT_EQ(describe(got[4]), "book kraken spot BTC bids=1x1 asks=");
  EXPECT_EQ(describe(got[5]), "disconnected kraken: stream closed");

  auto first = srv.wait_connection(1, 1s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/v2");
  // Exactly two texts, ticker before book: the client sends nothing else on this connection.
  EXPECT_EQ(first->texts(), (std::vector<std::string>{ticker_subscription_text(), book_subscription_text()}));
}

}  // namespace
}  // namespace vorlan::exchanges::kraken
