// OKX stream: frame table, subscription text, and one connection against the fake.
#include "exchanges/okx.h"

#include "exchanges/venue_harness.h"
#include "fakes/fake_ws_server.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace vorlan::exchanges::okx {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// One frame and the messages it must give, as text from describe_all; an empty list means the
// frame is dropped.
struct FrameCase {
  std::string_view name;
  std::string_view frame;
  std::vector<std::string> expected;
};

// Tickers use the first data row only, and one without a readable last is dropped; other
// unreadable fields show as "-". The change c is in percent of the open: 110 against 100 gives 10,
// 90 gives -10. Trades keep each usable row in order: a row without a side or with an unreadable
// size is skipped, and "BUY" in capitals comes out as a sell. Only -USDT instruments pass, so
// DOGE-USDT-SWAP and BTC-USD give nothing.
const FrameCase kFrames[] = {
    {"ticker_with_numbers_as_text",
     R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","last":"110","open24h":"100","bidPx":"109.5","askPx":"110.5","vol24h":"1234.5"}]})",
     {"ticker okx BTC p=110 b=109.5 a=110.5 c=10 v=1234.5"}},
    {"ticker_with_numbers_and_lower_case_instrument",
     R"({"arg":{"channel":"tickers","instId":"doge-usdt"},"data":[{"last":90,"open24h":100,"bidPx":89,"askPx":91,"vol24h":7}]})",
     {"ticker okx DOGE p=90 b=89 a=91 c=-10 v=7"}},
    {"ticker_with_zero_or_empty_open_has_no_change",
     R"({"arg":{"channel":"tickers","instId":"ETH-USDT"},"data":[{"last":"5","open24h":"0"}]})",
     {"ticker okx ETH p=5 b=- a=- c=- v=-"}},
    {"ticker_with_empty_open_has_no_change",
     R"({"arg":{"channel":"tickers","instId":"ETH-USDT"},"data":[{"last":"5","open24h":"","bidPx":"","vol24h":"x"}]})",
     {"ticker okx ETH p=5 b=- a=- c=- v=-"}},
    {"ticker_without_readable_last_is_dropped",
     R"({"arg":{"channel":"tickers","instId":"ETH-USDT"},"data":[{"last":"","bidPx":"1"}]})", {}},
    {"ticker_push_of_two_uses_the_first",
     R"({"arg":{"channel":"tickers","instId":"SOL-USDT"},"data":[{"last":"1"},{"last":"2"}]})",
     {"ticker okx SOL p=1 b=- a=- c=- v=-"}},
    {"empty_ticker_push_is_dropped", R"({"arg":{"channel":"tickers","instId":"SOL-USDT"},"data":[]})", {}},
    {"swap_instrument_is_dropped",
     R"({"arg":{"channel":"tickers","instId":"DOGE-USDT-SWAP"},"data":[{"last":"1"}]})", {}},
    {"usd_pair_is_dropped", R"({"arg":{"channel":"trades","instId":"BTC-USD"},"data":[{"sz":"1","side":"buy"}]})", {}},
    {"trades_keep_order_and_skip_bad_rows",
     R"({"arg":{"channel":"trades","instId":"XRP-USDT"},"data":[{"sz":"0.5","side":"buy"},{"sz":"2"},{"sz":3,"side":"BUY"},{"sz":"x","side":"sell"}]})",
     {"trade okx XRP 0.5 buy", "trade okx XRP 3 sell"}},
    {"subscription_answer_is_dropped",
     R"({"event":"subscribe","arg":{"channel":"tickers","instId":"BTC-USDT"},"connId":"a1"})", {}},
    {"other_channel_is_dropped", R"({"arg":{"channel":"books","instId":"BTC-USDT"},"data":[{"last":"1"}]})", {}},
    {"data_that_is_no_list_is_dropped", R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":{"last":"1"}})", {}},
    {"channel_that_is_no_text_is_dropped", R"({"arg":{"channel":1,"instId":"BTC-USDT"},"data":[{"last":"1"}]})", {}},
    {"pong_text", "pong", {}},
    {"pong_with_more_text", "pong!", {}},
    {"lone_brace", "{", {}},
    {"json_that_is_no_object", "[1,2]", {}},
};

TEST(OkxFrames, frame_table) {
  for (const auto& c : kFrames) EXPECT_EQ(describe_all(parse_frame(c.frame)), c.expected) << c.name;
}

// The whole text is compared, so the order of instruments matters, as do the sorted keys with args
// before op. Every instrument needs two entries, tickers first.
TEST(OkxFrames, subscription_lists_tickers_then_trades_per_instrument_in_table_order) {
  std::string expected = R"({"args":[)";
  const char* ids[] = {"BTC-USDT", "ETH-USDT", "SOL-USDT", "ADA-USDT", "DOGE-USDT", "PEPE-USDT",
                       "BNB-USDT", "XRP-USDT", "TRX-USDT", "HYPE-USDT", "ZEC-USDT"};
  for (size_t i = 0; i < std::size(ids); ++i) {
    // The comma goes before each pair but the first, which avoids a trailing one.
    if (i) expected += ',';
    expected += fmt(R"({{"channel":"tickers","instId":"{0}"}},{{"channel":"trades","instId":"{0}"}})", ids[i]);
  }
  expected += R"(],"op":"subscribe"})";
  EXPECT_EQ(subscription_text(), expected);
}

// Both last and open24h must be readable and the open must not be zero, since the change divides
// by it. Numbers and text are both accepted, but " 100" with a leading space is not readable.
TEST(OkxFrames, change_pct_needs_readable_non_zero_open) {
  struct Case {
    std::string_view ticker;
    std::optional<double> expected;
  } cases[] = {
      {R"({"last":"110","open24h":"100"})", 10.0}, {R"({"last":90,"open24h":"100"})", -10.0},
      {R"({"last":"110","open24h":0})", std::nullopt}, {R"({"last":"110"})", std::nullopt},
      {R"({"open24h":"100"})", std::nullopt},          {R"({"last":"110","open24h":" 100"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(okx_change_pct(json::parse(c.ticker).as_object()), c.expected) << c.ticker;
}

// A row needs a readable price and size; extra columns are ignored. From the four rows of the
// first list just 100.5 with size 2 remains: "abc" is no price, ["7"] has no size, and "bad" is no
// row. Input that is no array gives an empty list.
TEST(OkxFrames, levels_keep_well_formed_rows_in_order) {
  EXPECT_EQ(parse_okx_levels(json::parse(R"([["100.5","2","0","1"],["abc","1"],["7"],"bad"])")),
            (std::vector<PriceLevel>{{100.5, 2}}));
  EXPECT_EQ(parse_okx_levels(json::parse(R"([[100,2],["0.1","abc","0","1"],["0.1",2]])")),
            (std::vector<PriceLevel>{{100, 2}, {0.1, 2}}));
  EXPECT_TRUE(parse_okx_levels(json::parse(R"({"bids":[]})")).empty());
  EXPECT_TRUE(parse_okx_levels(json::value(nullptr)).empty());
}

// ---- one connection against the fake, under the reconnect supervisor ----

constexpr std::string_view kTickerFrame =
    R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"last":"65000.5","open24h":"65000.5"}]})";

// The fake serves each connection with the same script and then closes it, so the supervisor has
// to connect again. The run ends once "connected okx" has been seen twice, which covers one full
// life of a session and the start of the next.
TEST(OkxSession, subscribes_pings_forwards_frames_and_reconnects_after_close) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    if (!c.read_text(2s)) return;  // the subscription
    // A frame that can't be parsed must be skipped without ending the session; the ticker after it
    // proves that reading went on.
    c.send_text("not json");
    c.send_text(kTickerFrame);
    // Waiting for a ping before closing ensures that the first connection lives long enough for
    // texts[1] to exist.
    c.read_text(2s);  // a keep-alive on the shortened period
    c.close(1000, "bye", 500ms);
  });

  std::string url = srv.url("/ws/v5/public");
  FeedConnection connection = [url](FeedSender& feed) {
    // The shortened 30 ms keep-alive makes the ping arrive well inside the 2 s read limit of the
    // fake. The address is captured by value, because the connection function is called anew for
    // each attempt.
    return okx_session(feed, url, Timing{.connect_timeout = 2s, .keep_alive = 30ms});
  };
  auto got = run_supervised(kExchange, connection,
                            [](const auto& got) { return std::ranges::count(got, "connected okx") >= 2; });

  // A lower bound, since a further message may arrive before the run stops. The size check must
  // come first, as the lines below index up to 3.
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], "connected okx");
  // Last and open are both 65000.5, so the change is a real 0 and not the "-" of a missing value.
  EXPECT_EQ(got[1], "ticker okx BTC p=65000.5 b=- a=- c=0 v=-");
  EXPECT_EQ(got[2], "disconnected okx: stream closed");
  EXPECT_EQ(got[3], "connected okx");

  auto first = srv.wait_connection(1, 1s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/ws/v5/public");
  auto texts = first->texts();
  ASSERT_GE(texts.size(), 2u);
  // The subscription must be the first text on the connection, and pings come after it.
  EXPECT_EQ(texts[0], subscription_text());
  EXPECT_EQ(texts[1], "ping");
}

}  // namespace
}  // namespace vorlan::exchanges::okx
