/*
 * Checks the Crypto.com feed, which, unlike a plain parser, keeps order books between frames and
 * answers heartbeats. crypto_com_frame takes a frame and the connection's CryptoComBooks, changes
 * those books in place, and returns messages for the feed and replies for the server. Cases
 * therefore run lists of frames in order over one set of books. The session tests then run
 * crypto_com_session against a local fake server to check replies, reconnects that start with
 * empty books, and the limit on a stalled handshake.
 */
#include "exchanges/crypto_com.h"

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

// The data argument is the whole JSON array, so a case can pass an empty one. The subscription is
// fixed at "ticker.x", which names no coin, so the coin has to be found from instrument_name.
std::string ticker_frame(std::string_view instrument, std::string_view data) {
  return R"({"id":-1,"method":"subscribe","code":0,"result":{"instrument_name":")" + std::string(instrument) +
         R"(","subscription":"ticker.x","channel":"ticker","data":)" + std::string(data) + "}}";
}
// Unlike in ticker_frame, the brackets around the element are added here. The channel decides how
// the frame is read: "book" is a full snapshot and "book.update" a change to the stored book.
std::string book_frame(std::string_view channel, std::string_view instrument, std::string_view element) {
  return R"({"method":"subscribe","result":{"instrument_name":")" + std::string(instrument) + R"(","channel":")" +
         std::string(channel) + R"(","data":[)" + std::string(element) + "]}}";
}

// ---- frames: each case runs its frames, in order, over one connection's books ----

class CryptoComFrames : public ::testing::TestWithParam<FramesCase> {};

TEST_P(CryptoComFrames, frames_give_messages_and_replies) {
  // The books live for the whole case and are new for the next one, so a later frame sees what
  // earlier ones left while cases cannot affect each other.
  CryptoComBooks books;
  std::vector<std::string> got;
  // Messages and replies go into one list, replies marked with "reply", so a single comparison
  // covers both kinds of output.
  for (const auto& f : GetParam().frames)
    for (auto& line : describe_frame(crypto_com_frame(f, books))) got.push_back(std::move(line));
  EXPECT_THAT(got, ElementsAreArray(GetParam().expected));
}

// An update edits the stored book by price. From bids 101x2,100x1 the level [101,0,0] removes 101
// and ["99.5","4",1] adds a bid, giving 100x1,99.5x4. An unreadable or missing size also removes
// the level, whereas an unreadable price is skipped. Bids come out highest first even if the
// snapshot lists them otherwise. An empty snapshot sends nothing but still clears the book, so a
// following ask of 5 stands alone. A heartbeat's id is copied whatever its type, or null if
// missing. The ticker's change is a fraction: -0.0123 becomes -1.23.
INSTANTIATE_TEST_SUITE_P(
    Cases, CryptoComFrames,
    ::testing::Values(
        FramesCase{"heartbeat_is_answered_with_its_id",
                   {R"({"id":1234,"method":"public/heartbeat","code":0})"},
                   {R"(reply {"id":1234,"method":"public/respond-heartbeat"})"}},
        FramesCase{"heartbeat_without_id_is_answered_with_null",
                   {R"({"method":"public/heartbeat"})"},
                   {R"(reply {"id":null,"method":"public/respond-heartbeat"})"}},
        FramesCase{"heartbeat_id_of_any_type_is_copied",
                   {R"({"id":"abc","method":"public/heartbeat"})"},
                   {R"(reply {"id":"abc","method":"public/respond-heartbeat"})"}},
        FramesCase{"heartbeat_method_in_other_case_is_dropped", {R"({"id":1,"method":"public/Heartbeat"})"}, {}},
        FramesCase{"ticker_scales_the_fraction_change",
                   {ticker_frame("BTC_USDT", R"([{"i":"BTC_USDT","a":"64000.5","b":"64000","k":"64001","c":"-0.0123",
                      "v":"1234.5","h":"65000","t":1}])")},
                   {"ticker crypto_com BTC p=64000.5 b=64000 a=64001 c=-1.23 v=1234.5"}},
        FramesCase{"ticker_without_change_and_with_unreadable_ask",
                   {ticker_frame("btc_usdt", R"([{"a":64000,"b":99.5,"k":"x"}])")},
                   {"ticker crypto_com BTC p=64000 b=99.5 a=- c=- v=-"}},
        FramesCase{"ticker_without_readable_price_is_dropped",
                   {ticker_frame("BTC_USDT", R"([{"b":"1"}])"), ticker_frame("BTC_USDT", R"([{"a":"n/a"}])")}, {}},
        FramesCase{"ticker_reads_only_the_first_element",
                   {ticker_frame("ETH_USDT", R"([{"a":"1"},{"a":"2"}])"), ticker_frame("ETH_USDT", "[]")},
                   {"ticker crypto_com ETH p=1 b=- a=- c=- v=-"}},
        FramesCase{"hype_is_quoted_in_usd_and_other_coins_are_dropped",
                   {ticker_frame("Hype_Usd", R"([{"a":"30"}])"), ticker_frame("HYPE_USDT", R"([{"a":"30"}])"),
                   ticker_frame("BNB_USDT", R"([{"a":"600"}])")},
                   {"ticker crypto_com HYPE p=30 b=- a=- c=- v=-"}},
        FramesCase{"snapshot_then_update_keeps_the_book",
                   {book_frame("book", "BTC_USDT", R"({"bids":[[100,1,3],[101,2,1]],"asks":[[102,1,1]]})"),
                   book_frame("book.update", "BTC_USDT", R"({"update":{"bids":[[101,0,0],["99.5","4",1]],"asks":[]}})")},
                   {"book crypto_com spot BTC bids=101x2,100x1 asks=102x1",
                   "book crypto_com spot BTC bids=100x1,99.5x4 asks=102x1"}},
        FramesCase{"second_snapshot_replaces_the_first",
                   {book_frame("book", "BTC_USDT", R"({"bids":[[100,1]],"asks":[[102,1]]})"),
                   book_frame("book", "BTC_USDT", R"({"bids":[[98,1]],"asks":[[103,1]]})")},
                   {"book crypto_com spot BTC bids=100x1 asks=102x1", "book crypto_com spot BTC bids=98x1 asks=103x1"}},
        FramesCase{"update_levels_with_unreadable_size_or_price_alone_remove_and_bad_price_is_skipped",
                   {book_frame("book", "BTC_USDT", R"({"bids":[[100,1],[99,1],[98,1]],"asks":[[102,1]]})"),
                   book_frame("book.update", "BTC_USDT",
                              R"({"update":{"bids":[[100,"abc"],[99],["abc",5]],"asks":[[102,null]]}})")},
                   {"book crypto_com spot BTC bids=100x1,99x1,98x1 asks=102x1", "book crypto_com spot BTC bids=98x1 asks="}},
        FramesCase{"empty_snapshot_sends_no_book_and_empties_the_old_one",
                   {book_frame("book", "SOL_USDT", R"({"bids":[[1,1]],"asks":[]})"),
                   book_frame("book", "SOL_USDT", R"({"bids":[],"asks":[]})"),
                   book_frame("book.update", "SOL_USDT", R"({"update":{"asks":[[5,1]]}})")},
                   {"book crypto_com spot SOL bids=1x1 asks=", "book crypto_com spot SOL bids= asks=5x1"}},
        FramesCase{"update_before_any_snapshot_builds_from_empty",
                   {book_frame("book.update", "ETH_USDT", R"({"update":{"bids":[[10,1]],"asks":[[11,2]]}})")},
                   {"book crypto_com spot ETH bids=10x1 asks=11x2"}},
        FramesCase{"update_without_update_member_resends_the_book",
                   {book_frame("book", "ETH_USDT", R"({"bids":[[10,1]],"asks":[]})"),
                   book_frame("book.update", "ETH_USDT", R"({"t":1})")},
                   {"book crypto_com spot ETH bids=10x1 asks=", "book crypto_com spot ETH bids=10x1 asks="}},
        FramesCase{"books_of_coins_are_apart",
                   {book_frame("book", "ETH_USDT", R"({"bids":[[10,1]],"asks":[]})"),
                   book_frame("book", "XRP_USDT", R"({"bids":[[0.5,1]],"asks":[]})")},
                   {"book crypto_com spot ETH bids=10x1 asks=", "book crypto_com spot XRP bids=0.5x1 asks="}},
        FramesCase{"subscription_answer_and_other_channels_are_dropped",
                   {R"({"id":1,"method":"subscribe","code":0})",
                   book_frame("trade", "BTC_USDT", R"({"p":"1","q":"1"})"),
                   book_frame("Book", "BTC_USDT", R"({"bids":[[1,1]]})"),
                   R"({"result":{"channel":7}})", "not json", "[]"},
                   {}}),
    CaseName());

// Both frames must share one set of books, and the snapshot has to come first, because the update
// carries only changes.
TEST(CryptoCom, recorded_snapshot_and_update_frames) {
  CryptoComBooks books;
  auto snap = crypto_com_frame(fixture("crypto_com", "book_snapshot_btc.json"), books);
  auto update = crypto_com_frame(fixture("crypto_com", "book_update_btc.json"), books);
  // Exactly one message each: a book frame gives no ticker here. The asserts also stop the test
  // before an index into an empty list.
  ASSERT_EQ(snap.messages.size(), 1u);
  ASSERT_EQ(update.messages.size(), 1u);
  EXPECT_EQ(describe(snap.messages[0]),
            "book crypto_com spot BTC bids=67012x1.1,67010.1x0.52,67009.55x0.0012 asks=67013.4x0.4,67015x2");
  // Against the snapshot, bid 67012 is gone, 67011x0.75 is new and ask 67013.4 went from 0.4 to
  // 0.9. The other levels are carried over from the stored book.
  EXPECT_EQ(describe(update.messages[0]),
            "book crypto_com spot BTC bids=67011x0.75,67010.1x0.52,67009.55x0.0012 asks=67013.4x0.9,67015x2");
}

// Eight coins with a ticker and a book channel each make sixteen. HYPE is the one named in USD,
// matching the instrument the parser accepts for it.
TEST(CryptoCom, subscription_names_sixteen_channels_with_sorted_keys) {
  // The nonce is an argument, which lets the whole text be compared exactly.
  EXPECT_EQ(crypto_com_subscription(1718000000123),
            R"({"id":1,"method":"subscribe","nonce":1718000000123,"params":{"channels":[)"
            R"("ticker.BTC_USDT","book.BTC_USDT.50","ticker.ETH_USDT","book.ETH_USDT.50",)"
            R"("ticker.SOL_USDT","book.SOL_USDT.50","ticker.ADA_USDT","book.ADA_USDT.50",)"
            R"("ticker.DOGE_USDT","book.DOGE_USDT.50","ticker.PEPE_USDT","book.PEPE_USDT.50",)"
            R"("ticker.XRP_USDT","book.XRP_USDT.50","ticker.HYPE_USD","book.HYPE_USD.50"]}})");
}

// ---- the task's own loop against the fake ----

TEST(CryptoCom, session_answers_heartbeats_streams_and_reconnects_with_empty_books) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    if (!c.read_text(2s)) return;
    // The first connection streams and tests the heartbeat; later ones send only a book update.
    if (c.number() == 1) {
      // Leaves a bid of 100 and an ask of 101 in the books of this connection, which must not show
      // up after the reconnect.
      c.send_text(book_frame("book", "BTC_USDT", R"({"bids":[[100,1]],"asks":[[101,1]]})"));
      c.send_text(R"({"id":77,"method":"public/heartbeat","code":0})");
      c.read_text(2s);  // the heartbeat answer
      // Sent after the heartbeat's answer was awaited, so its arrival shows that replying does not
      // stop the stream.
      c.send_text(ticker_frame("BTC_USDT", R"([{"a":"100.5"}])"));
    } else {
      // A fresh connection knows no book: an update starts from empty.
      c.send_text(book_frame("book.update", "BTC_USDT", R"({"update":{"asks":[[105,2]]}})"));
    }
    c.close(1000, "bye", 500ms);
  });
  CryptoComTiming timing{.connect_timeout = 2s, .reconnect = quick_reconnect()};
  auto url = srv.url("/exchange/v1/market");
  // The session is handed over directly because it runs its own reconnect loop. Six messages take
  // in the first book of the second connection.
  auto got = run_feed([&](FeedSender feed) { return crypto_com_session(std::move(feed), url, timing); },
                      [](const auto& got) { return got.size() >= 6; });
  // The last line is the proof of fresh books: had the old ones been kept, it would also show the
  // bid 100x1 and the ask 101x1.
  EXPECT_THAT(got, ElementsAre("connected crypto_com", "book crypto_com spot BTC bids=100x1 asks=101x1",
                               "ticker crypto_com BTC p=100.5 b=- a=- c=- v=-",
                               "disconnected crypto_com: stream closed", "connected crypto_com",
                               "book crypto_com spot BTC bids= asks=105x2"));
  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/exchange/v1/market");
  auto texts = first->texts();
  // Two texts only, the subscription and one heartbeat answer, so neither a repeated subscription
  // nor a second answer would pass.
  ASSERT_EQ(texts.size(), 2u);
  // The nonce is chosen at run time, so it is read back from the text sent and used to rebuild the
  // subscription; the comparison then covers everything but the nonce's own value.
  auto nonce = boost::json::parse(texts[0]).at("nonce").as_int64();
  EXPECT_EQ(texts[0], crypto_com_subscription(nonce));
  EXPECT_EQ(texts[1], R"({"id":77,"method":"public/respond-heartbeat"})");
}

TEST(CryptoCom, stalled_opening_ends_with_connection_timed_out) {
  // The server leaves the handshake unfinished, so only the client's own time limit can end the
  // attempt.
  testing::FakeWsServer srv({.fault = testing::WsFault::stall_upgrade});
  // A limit of 100 ms keeps the test short, as it has to run out twice.
  CryptoComTiming timing{.connect_timeout = 100ms, .reconnect = quick_reconnect()};
  auto url = srv.url("/exchange/v1/market");
  auto got = run_feed([&](FeedSender feed) { return crypto_com_session(std::move(feed), url, timing); },
                      [](const auto& got) { return got.size() >= 2; });
  // No "connected" may appear, since the handshake never completes, and the second identical line
  // shows that a timeout leads to another attempt.
  EXPECT_THAT(got, ElementsAre("disconnected crypto_com: connection timed out",
                               "disconnected crypto_com: connection timed out"));
}

}  // namespace
}  // namespace vorlan::exchanges
