// Each trade feed against the WebSocket fake: its address, its exact first frames, its
// keep-alive, a trade frame through to the channel, and the statuses of a closed stream.
#include "orderflow/binance_futures_feed.h"
#include "orderflow/bybit_feed.h"
#include "orderflow/coinbase_feed.h"
#include "orderflow/feed_harness.h"
#include "orderflow/hyperliquid_feed.h"
#include "orderflow/okx_feed.h"

#include "core/async.h"
#include "fakes/fake_ws_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlan::orderflow {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using testing::FakeWsConnection;
using testing::FakeWsServer;

// Short enough for a keep-alive to fall well inside the 2 s that the fake waits for it before
// closing the stream.
constexpr auto kQuickKeepAlive = 80ms;

// Takes the harness timing and overrides keep_alive alone. The OKX case repeats these steps itself
// because its options are a different type that also carries a contract value source.
TradeFeedOptions quick(std::string url) {
  TradeFeedOptions o{.url = std::move(url), .timing = quick_feed_timing()};
  o.timing.keep_alive = kQuickKeepAlive;
  return o;
}

// Answers for the BTC swap and fails for any other id. OKX sizes are counted in contracts, so with
// 0.02 the frame's sz of 3 must come out as 3 x 0.02 = 0.06.
asio::awaitable<std::expected<double, std::string>> btc_doubled(std::string id) {
  if (id == "BTC-USDT-SWAP") co_return 0.02;
  co_return std::unexpected(std::string("no"));
}

struct FeedCase {
  std::string name;
  std::function<core::Task(OrderFlowSender, std::string url)> start;
  std::string target;                      // what the feed asks for on the fake's "/feed"
  std::vector<std::string> subscriptions;  // the first texts, exactly
  // Empty where no text is expected after the subscriptions. The fake then closes right after the
  // frame instead of waiting for one more text.
  std::optional<std::string> keep_alive;
  std::string frame;  // sent once subscribed
  // Report lines in the order they must arrive; their count also decides when the run may stop.
  // Sides are the taker's: Binance's "m":true means the buyer was the maker, so it reads as sell,
  // and Coinbase's maker side "sell" reads as buy.
  std::vector<std::string> want;
};

// GoogleTest finds this overload by argument lookup and prints the venue's name for a failing
// case, not the raw bytes of the struct.
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class TradeFeeds : public ::testing::TestWithParam<FeedCase> {};

TEST_P(TradeFeeds, subscribe_stream_keep_alive_and_report_the_end) {
  const auto& c = GetParam();
  FakeWsServer srv;
  srv.on_connection([&c](FakeWsConnection& conn) {
    // One read for each expected subscription, so the trade frame goes out after the feed has sent
    // them all. A feed that sends too few gets no frame, because the script returns when a read
    // times out.
    for (size_t i = 0; i < c.subscriptions.size(); ++i)
      if (!conn.read_text(2s)) return;
    conn.send_text(c.frame);
    // Holds the stream open until the keep-alive arrives. The result is ignored here because the
    // recorded texts are compared at the end of the test.
    if (c.keep_alive) conn.read_text(2s);
    conn.close(1000, "bye", 500ms);
  });
  // The second callback holds once as many lines have come as are wanted, which includes the
  // closing "down" lines.
  auto got = run_orderflow_feed([&](OrderFlowSender tx) { return c.start(std::move(tx), srv.url("/feed")); },
                                [&](const auto& got) { return got.size() >= c.want.size(); });
  EXPECT_THAT(got, ElementsAreArray(c.want));
  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), c.target);
  auto texts = first->texts();
  std::vector<std::string> expected = c.subscriptions;
  if (c.keep_alive) expected.push_back(*c.keep_alive);
  // More keep-alives may arrive before the close, so a longer list is fine and its tail is cut
  // off. The size check has to come first: resize on a shorter list would pad it with empty
  // strings and blur the failure.
  ASSERT_GE(texts.size(), expected.size());
  texts.resize(expected.size());
  EXPECT_EQ(texts, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Venues, TradeFeeds,
    ::testing::Values(
        FeedCase{"okx",
                 [](OrderFlowSender tx, std::string url) {
                   OkxTradeFeedOptions o{.url = std::move(url), .timing = quick_feed_timing()};
                   o.timing.keep_alive = kQuickKeepAlive;
                   // Without this source the batch line could not show 0.06 for a sz of 3. The
                   // single OKX stream is also reported as two venues when it ends, v1 before v0,
                   // though v0 alone came up.
                   o.contract_value = btc_doubled;
                   return run_okx_trade_feed(std::move(tx), std::move(o));
                 },
                 "/feed",
                 {okx_trade_subscription()},
                 "ping",
                 R"({"arg":{"channel":"trades","instId":"BTC-USDT-SWAP"},"data":[{"px":"64000","sz":"3","side":"buy","ts":"5"}]})",
                 {"up v0", "batch s0 v0 64000x0.06 t=5 buy", "down v1: stream closed", "down v0: stream closed"}},
        FeedCase{"bybit",
                 [](OrderFlowSender tx, std::string url) { return run_bybit_trade_feed(std::move(tx), quick(url)); },
                 "/feed",
                 {bybit_trade_subscription()},
                 R"({"op":"ping"})",
                 R"({"topic":"publicTrade.BTCUSDT","data":[{"S":"Sell","p":"64000","v":"0.5","T":5},{"S":"Buy","p":"64001","v":"1","T":6}]})",
                 {"up v2", "batch s0 v2 64000x0.5 t=5 sell; s0 v2 64001x1 t=6 buy", "down v2: stream closed"}},
        FeedCase{"binance_futures",
                 [](OrderFlowSender tx, std::string url) {
                   // This feed appends its own path and stream names to a base address, so the
                   // five characters of "/feed" are cut off first. The streams are named in the
                   // address, which is why the case lists no subscription texts.
                   return run_binance_futures_trade_feed(std::move(tx), quick(url.substr(0, url.size() - 5)));
                 },
                 "/stream?streams=btcusdt@aggTrade/ethusdt@aggTrade/solusdt@aggTrade",
                 {},
                 std::nullopt,
                 R"({"stream":"ethusdt@aggTrade","data":{"e":"aggTrade","s":"ETHUSDT","p":"3000","q":"2","m":true,"T":5}})",
                 {"up v3", "batch s1 v3 3000x2 t=5 sell", "down v3: stream closed"}},
        FeedCase{"hyperliquid",
                 [](OrderFlowSender tx, std::string url) {
                   return run_hyperliquid_trade_feed(std::move(tx), quick(url));
                 },
                 "/feed",
                 hyperliquid_trade_subscriptions(),
                 R"({"method":"ping"})",
                 R"({"channel":"trades","data":[{"coin":"SOL","side":"B","px":"150","sz":"4","time":5}]})",
                 {"up v4", "batch s2 v4 150x4 t=5 buy", "down v4: stream closed"}},
        FeedCase{"coinbase",
                 [](OrderFlowSender tx, std::string url) { return run_coinbase_match_feed(std::move(tx), quick(url)); },
                 "/feed",
                 {coinbase_match_subscription()},
                 std::nullopt,
                 R"({"type":"match","product_id":"BTC-USD","side":"sell","time":"1970-01-01T00:00:00.005Z","price":"64000","size":"0.1"})",
                 {"up v5", "batch s0 v5 64000x0.1 t=5 buy", "down v5: stream closed"}}),
    [](const auto& info) { return info.param.name; });

// One outcome for each symbol: a usable value for BTC, a negative one for ETH and an answer that
// comes too late for SOL.
asio::awaitable<std::expected<double, std::string>> mixed_answers(std::string id) {
  if (id == "BTC-USDT-SWAP") co_return 0.02;
  if (id == "ETH-USDT-SWAP") co_return -1.0;
  // Far beyond the 100 ms the test allows, so the 5.0 below must never show up in the result.
  co_await core::sleep_for(10s);  // SOL never answers in time
  co_return 5.0;
}

TEST(OkxTradeFeed, contract_values_keep_the_defaults_unless_a_positive_one_comes_in_time) {
  core::Runtime rt(1);
  // The future blocks the test thread while the coroutine runs on the runtime. The limit passed
  // here is what ends the wait for SOL.
  auto values = asio::co_spawn(rt.make_strand(), fetch_contract_values(mixed_answers, 100ms), asio::use_future).get();
  // BTC takes the fetched 0.02. ETH keeps 0.1 because -1.0 is not positive, and SOL keeps 1.0
  // because its answer missed the limit, so one bad answer doesn't spoil the others.
  EXPECT_EQ(values, (ContractValues{0.02, 0.1, 1.0}));
}

}  // namespace
}  // namespace vorlan::orderflow
