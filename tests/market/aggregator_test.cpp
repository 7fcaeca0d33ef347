/*
 * Feeds hand-made market messages to an Aggregator and checks the events it emits into a recording
 * sink, along with some of its kept state. Time is an argument of the calls, so throttling,
 * staleness and the daily reset are tested by passing offsets from a fixed start rather than by
 * sleeping. Most cases share a fixture that owns the runtime, the app and the aggregator; the
 * page-read cases build their own app around a fake page. The last case runs the real coroutine on
 * the runtime's thread and therefore has to wait for its events.
 */
#include "market/aggregator.h"

#include "core/files.h"
#include "fakes/recording_sink.h"
#include "managed_states.h"
#include "settings/alerts.h"

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <filesystem>
#include <set>
#include <future>
#include <unistd.h>

namespace vorlan {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using core::Clock;
using ::testing::ElementsAre;

FeedMessage ticker(std::string symbol, ExchangeId ex, double price, std::optional<double> change = std::nullopt) {
  FeedMessage::Ticker t;
  t.symbol = std::move(symbol);
  t.exchange = ex;
  t.price = price;
  t.change_pct_24h = change;
  return {std::move(t)};
}

FeedMessage book(std::string symbol, ExchangeId ex, MarketKind market, std::vector<PriceLevel> bids,
                 std::vector<PriceLevel> asks) {
  return {FeedMessage::Book{std::move(symbol), std::move(bids), std::move(asks), ex, market}};
}

// A one-level book around `mid`.
FeedMessage book_at(ExchangeId ex, double mid, MarketKind market = kSpot) {
  // Around 100 this gives a bid of 99.95 and an ask of 100.05, so the book is never crossed and
  // its mid is the number passed in.
  return book("BTC", ex, market, {{mid - 0.05, 1}}, {{mid + 0.05, 1}});
}

FeedMessage trade(std::string symbol, ExchangeId ex, double size, bool is_buy) {
  return {FeedMessage::Trade{std::move(symbol), ex, size, is_buy}};
}

// The order of the members matters: the app is built from the runtime, the sink and the folder,
// the aggregator from the app and `t0_`, and destruction runs the other way round. The folder
// carries the process id, so parallel test processes keep apart, while the tests within one
// process reuse it in turn; hence it is cleared both before and after a test.
class AggregatorTest : public ::testing::Test {
 protected:
  AggregatorTest()
      : data_dir_(fs::temp_directory_path() / ("vorlan_aggregator_" + std::to_string(::getpid()))),
        sink_(std::make_shared<testing::RecordingSink>()),
        rt_(1, 1),
        app_(rt_, sink_, {.data_dir = data_dir_, .resource_dir = "."}),
        agg_(app_, t0_) {
    fs::remove_all(data_dir_);
    register_managed_states(app_);
  }
  ~AggregatorTest() override {
    // Flushed first, so that no write still queued lands in the folder while or after it is
    // removed.
    rt_.file_writer().flush();
    fs::remove_all(data_dir_);
  }

  void feed(FeedMessage m, Clock::duration at) { agg_.handle(std::move(m), t0_ + at); }
  std::vector<json::object> payloads(std::string_view name) const {
    std::vector<json::object> out;
    for (const auto& e : sink_->events(name)) out.push_back(e.payload().as_object());
    return out;
  }

  // Far from the clock's epoch, so a default-constructed time point lies 1000 hours in the past
  // instead of coinciding with the start of the test.
  const Clock::time_point t0_ = Clock::time_point{} + 1000h;
  fs::path data_dir_;
  std::shared_ptr<testing::RecordingSink> sink_;
  core::Runtime rt_;
  App app_;
  Aggregator agg_;
};

TEST_F(AggregatorTest, every_ticker_is_a_price_tick_and_composites_are_throttled) {
  feed(ticker("ETH", "okx", 3000, 1.5), 0ms);
  feed(ticker("ETH", "gate", 3002), 50ms);
  feed(ticker("ETH", "gate", 3004), 250ms);

  auto ticks = payloads("price-tick");
  ASSERT_EQ(ticks.size(), 3u);
  // Comparing the whole text also fixes the order of the keys, the form of the numbers (3000.0)
  // and the null for a value the venue did not send.
  EXPECT_EQ(sink_->events("price-tick")[0].json,
            R"({"symbol":"ETH","exchange":"okx","price":3000.0,"changePct":1.5,"volume24h":null})");
  EXPECT_TRUE(ticks[1].at("changePct").is_null());

  auto composites = payloads("price-composite");
  ASSERT_EQ(composites.size(), 2u);  // none at 50 ms, no trailing one
  EXPECT_EQ(composites[0].at("price").as_double(), 3000);
  EXPECT_EQ(composites[0].at("sourceCount").to_number<uint64_t>(), 1u);
  // This is (3000 + 3004) / 2, not gate's earlier price, which happens to be 3002 as well. Had the
  // ticker at 250 ms not replaced that price, the median would be 3001.
  EXPECT_EQ(composites[1].at("price").as_double(), 3002);  // median of 3000 and 3004
  EXPECT_EQ(composites[1].at("sourceCount").to_number<uint64_t>(), 2u);
  EXPECT_EQ(composites[1].at("quote").as_string(), "USDT");
  // gate sent no change: okx's 1.5 still counts
  EXPECT_EQ(composites[1].at("change24hPct").as_double(), 1.5);
}

TEST_F(AggregatorTest, a_missing_change_keeps_the_venue_earlier_one) {
  feed(ticker("SOL", "okx", 100, -2.0), 0ms);
  feed(ticker("SOL", "okx", 101), 300ms);
  auto composites = payloads("price-composite");
  ASSERT_EQ(composites.size(), 2u);
  EXPECT_EQ(composites[1].at("change24hPct").as_double(), -2.0);
  EXPECT_EQ(agg_.symbol("SOL")->tickers[0].change_pct_24h, -2.0);
}

TEST_F(AggregatorTest, composite_uses_fresh_venues_converted_with_the_factor) {
  feed(ticker("XRP", "okx", 1.0), 0s);
  // No BTC ticker is fed in this test, so the conversion factor keeps its starting value of 1 and
  // the expected prices can be read straight from the input.
  feed(ticker("XRP", "hyperliquid", 100), 61s);  // okx is 61 s old now
  auto composites = payloads("price-composite");
  ASSERT_EQ(composites.size(), 2u);
  EXPECT_EQ(composites[1].at("sourceCount").to_number<uint64_t>(), 1u);
  EXPECT_EQ(composites[1].at("byExchange"), json::parse(R"({"hyperliquid":100.0})"));

  // Four venues: converted 10, 11, 12, 100 → 11.5
  feed(ticker("ADA", "okx", 10), 0s);
  // ADA has its own tickers and its own pace, so starting again at 0 s does not clash with XRP's
  // 61 s. With an even number of venues the median is the mean of the middle two, (11 + 12) / 2,
  // and the outlier of 100 does not pull it up.
  feed(ticker("ADA", "gate", 11), 1s);
  feed(ticker("ADA", "bitget", 12), 2s);
  feed(ticker("ADA", "binance", 100), 3s);
  EXPECT_EQ(payloads("price-composite").back().at("price").as_double(), 11.5);
}

TEST_F(AggregatorTest, usdt_per_usd_follows_btc_quotes_slowly_and_clamped) {
  feed(ticker("BTC", "okx", 100), 0ms);
  EXPECT_EQ(agg_.usdt_per_usd(), 1.0);  // no USD venue yet
  feed(ticker("BTC", "coinbase", 99.9), 1ms);
  // The target is the price on a USDT venue divided by the price on a USD venue, and a BTC ticker
  // moves the factor a fifth of the way there. Here the target is about 1.001001: the first step
  // gives about 1.000200, the second about 1.000360.
  const double ratio = 100 / 99.9;
  EXPECT_NEAR(agg_.usdt_per_usd(), 1 + (ratio - 1) * 0.2, 1e-12);  // ≈ 1.0002
  const double after_one = agg_.usdt_per_usd();
  feed(ticker("BTC", "okx", 100), 2ms);  // every BTC ticker moves it, composite due or not
  EXPECT_NEAR(agg_.usdt_per_usd(), after_one + (ratio - after_one) * 0.2, 1e-12);

  // 102 / 100 is clamped to 1.01
  feed(ticker("BTC", "okx", 102), 3ms);
  feed(ticker("BTC", "coinbase", 100), 4ms);
  // Read after both venues have changed, because the two tickers before it have moved the factor
  // too. What follows is then exactly one step, and it heads for 1.01 rather than 1.02.
  const double before = agg_.usdt_per_usd();
  feed(ticker("BTC", "okx", 102), 5ms);
  EXPECT_NEAR(agg_.usdt_per_usd(), before + (1.01 - before) * 0.2, 1e-12);

  // A Hyperliquid price enters the median converted, byExchange shows it as sent.
  const double factor = agg_.usdt_per_usd();
  feed(ticker("HYPE", "hyperliquid", 100), 10ms);
  auto c = payloads("price-composite").back();
  EXPECT_DOUBLE_EQ(c.at("price").as_double(), 100 * factor);
  EXPECT_EQ(c.at("byExchange").at("hyperliquid").as_double(), 100);
}

TEST_F(AggregatorTest, crossed_alerts_fire_once_in_list_order_and_leave_the_file) {
  auto& alerts = app_.state<AlertsState>();
  create_price_alert(app_, alerts, "BTC", 650, AlertDirection::above);
  create_price_alert(app_, alerts, "BTC", 640, AlertDirection::above);
  create_price_alert(app_, alerts, "BTC", 650, AlertDirection::below);
  create_price_alert(app_, alerts, "btc", 1, AlertDirection::above);

  // The price is above both 650 and 640, so those two fire, in the order they were created and not
  // by target. The "below 650" alert is not met, and "btc" does not match "BTC", as symbols are
  // compared with their case. The message rounds 650.004 to $650.00, while the `price` field keeps
  // the full value.
  feed(ticker("BTC", "okx", 650.004), 0ms);
  auto fired = payloads("alert-fired");
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].at("message").as_string(), "BTC crossed above $650.00 \u2014 now $650.00");
  EXPECT_EQ(fired[0].at("alert").at("targetPrice").as_double(), 650);
  EXPECT_EQ(fired[0].at("price").as_double(), 650.004);
  EXPECT_EQ(fired[1].at("alert").at("targetPrice").as_double(), 640);

  // The alerts file is written through the runtime's file writer, so the queue has to be emptied
  // before the file is read back.
  rt_.file_writer().flush();
  auto stored = read_price_alerts(*core::read_file(data_dir_ / "price_alerts.json"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[0].direction, AlertDirection::below);
  EXPECT_EQ((*stored)[1].symbol, "btc");

  // 700 lies above both fired targets again; the count stays at two because those alerts have left
  // the list.
  feed(ticker("BTC", "okx", 700), 1s);
  EXPECT_EQ(payloads("alert-fired").size(), 2u);
}

TEST(AlertMessage, two_decimals_and_an_em_dash) {
  // Covers rounding up across a whole number (1999.999 to 2000.00) and the absence of thousands
  // separators.
  EXPECT_EQ(alert_message("ETH", "below", 1999.999, 1234567.891), "ETH crossed below $2000.00 \u2014 now $1234567.89");
}

TEST_F(AggregatorTest, book_pass_excludes_stale_crossed_and_off_market_books) {
  feed(book_at("gate", 100.0), 0s);                                      // stale by the time of the pass
  feed(book("BTC", "bitget", kSpot, {{101, 1}}, {{100, 1}}), 20s);       // crossed
  feed(book("BTC", "lbank", kSpot, {{100, 1}}, {{101, 0}}), 20s);        // empty ask side: silently out
  feed(book_at("okx", 100.2, kPerp), 20s);
  feed(book_at("weex", 103.0), 20s);                                     // 2.79 % off
  // This book triggers the pass the checks look at. The mids left after the first exclusions are
  // okx 100.2, weex 103 and binance 100, so the reference is their median, 100.2, and weex is (103
  // - 100.2) / 100.2 = 2.79 % away from it.
  feed(book("BTC", "binance", kSpot, {{99.95, 1}, {89, 5}}, {{100.05, 1}, {111, 5}}), 20s + 300ms);

  auto aggregates = payloads("orderbook-aggregate");
  // The two come from 0 s, with gate alone, and from 20.3 s. The pass at 20 s runs on bitget's
  // book, when gate is stale and bitget crossed: with nothing usable it emits no event, yet it
  // still takes up the interval, so the other books of 20 s wait for binance's.
  ASSERT_EQ(aggregates.size(), 2u);  // the books at 20 s share one pass
  const auto& last = aggregates.back();
  std::vector<std::string> excluded;
  for (const auto& x : last.at("excluded").as_array())
    excluded.push_back(std::string(x.at("exchange").as_string()) + "/" + std::string(x.at("market").as_string()) +
                       ":" + std::string(x.at("reason").as_string()));
  EXPECT_THAT(excluded, ElementsAre("gate/spot:stale", "bitget/spot:crossed", "weex/spot:off-market"));

  // okx bids 100.15 while binance asks 100.05, and both are kept: the crossed check looks at one
  // venue's book at a time, not at the merged one.
  EXPECT_EQ(last.at("sources"), json::parse(R"(["okx","binance"])"));
  // binance's 89 bid and 111 ask lie outside 0.9 and 1.1 of the reference (100.2) and are trimmed away
  EXPECT_EQ(last.at("bids").as_array().size(), 2u);
  EXPECT_EQ(last.at("asks").as_array().size(), 2u);
  EXPECT_EQ(last.at("perp").at("sources").as_array().size(), 1u);
  EXPECT_EQ(last.at("spot").at("sources").as_array()[0].as_string(), "binance");
  EXPECT_EQ(last.at("quote").as_string(), "USDT");
  EXPECT_EQ(last.at("usdtPerUsd").as_double(), 1.0);
  EXPECT_EQ(last.at("symbol").as_string(), "BTC");
}

TEST_F(AggregatorTest, two_far_apart_venues_give_no_aggregate) {
  // Two mids have their average as median, so each is 5 / 105 = 4.76 % away from the reference.
  // Both are dropped as off-market and nothing is left to merge.
  feed(book_at("okx", 100), 0ms);
  // the first pass (one venue) emits; the second has mids 100 and 110 around 105
  feed(book_at("gate", 110), 300ms);
  auto aggregates = payloads("orderbook-aggregate");
  EXPECT_EQ(aggregates.size(), 1u);
}

TEST_F(AggregatorTest, perp_only_books_make_spot_null_and_top_level_equal_perp) {
  feed(book_at("okx", 100, kPerp), 0ms);
  auto a = payloads("orderbook-aggregate").at(0);
  EXPECT_TRUE(a.at("spot").is_null());
  const auto& perp = a.at("perp").as_object();
  // The loop goes through perp's keys, so the top level may have more of them, such as `symbol`
  // and `spot`, but must agree on those they share.
  for (const auto& [key, value] : perp) EXPECT_EQ(a.at(key), value) << key;
}

TEST_F(AggregatorTest, kraken_books_are_converted_before_the_checks) {
  feed(ticker("BTC", "okx", 100.1), 0ms);
  feed(ticker("BTC", "kraken", 100), 1ms);
  // The second ticker makes one step toward 100.1 / 100 = 1.001, which gives about 1.0002.
  // Kraken's bid of 100 should therefore come out as about 100.02. Books do not move the factor,
  // so it can be read before the book is fed.
  const double factor = agg_.usdt_per_usd();
  ASSERT_GT(factor, 1.0);
  feed(book("BTC", "kraken", kSpot, {{100, 1}}, {{100.2, 1}}), 2ms);
  auto a = payloads("orderbook-aggregate").at(0);
  EXPECT_DOUBLE_EQ(a.at("bestBid").as_double(), 100 * factor);
  EXPECT_DOUBLE_EQ(a.at("usdtPerUsd").as_double(), factor);
}

// A page that reads the books of the coins in `read` only.
struct ReadCoins : PageReads {
  // Any other event counts as read, so the filter touches book events alone.
  bool reads(std::string_view name, std::string_view key) const override {
    return name != kBookEvent || read.contains(std::string(key));
  }
  // The callback is dropped, so changing `read` tells nobody: the test calls on_reads_changed()
  // itself, which lets it choose the time.
  uint64_t watch(std::function<void()>) override { return 1; }
  void unwatch(uint64_t) override {}
  std::set<std::string> read;
};

TEST(AggregatorReads, merges_and_writes_books_only_for_the_coins_read_and_the_latest_at_once_when_read_anew) {
  auto sink = std::make_shared<testing::RecordingSink>();
  auto everything = std::make_shared<testing::RecordingSink>();
  auto page = std::make_shared<ReadCoins>();
  core::Runtime rt(1, 1);
  App app(rt, sink, {.data_dir = "/nonexistent", .resource_dir = "."});
  app.manage<PageReadsState>().page = page;
  // No page state: every coin is read.
  App reference_app(rt, everything, {.data_dir = "/nonexistent", .resource_dir = "."});
  const Clock::time_point t0 = Clock::time_point{} + 1000h;
  // The two aggregators get the same messages at the same times and differ only in having a page.
  // The unfiltered one thus supplies the expected text for the filtered one.
  Aggregator agg(app, t0), reference(reference_app, t0);
  auto both = [&](FeedMessage m, Clock::duration at) {
    reference.handle(m, t0 + at);
    agg.handle(std::move(m), t0 + at);
  };
  auto symbols = [](const testing::RecordingSink& s) {
    std::vector<std::string> out;
    for (const auto& e : s.events(kBookEvent)) out.push_back(std::string(e.payload().at("symbol").as_string()));
    return out;
  };

  page->read = {"ETH"};
  agg.on_reads_changed(t0);
  both(book("BTC", "okx", kSpot, {{100, 1}}, {{100.1, 1}}), 0ms);
  both(book("ETH", "okx", kSpot, {{10, 1}}, {{10.1, 1}}), 0ms);
  both(book("BTC", "gate", kPerp, {{100.02, 2}}, {{100.08, 1}}), 300ms);
  both(book("ETH", "gate", kPerp, {{10.02, 2}}, {{10.08, 1}}), 300ms);
  EXPECT_THAT(symbols(*sink), ElementsAre("ETH", "ETH"));
  EXPECT_THAT(symbols(*everything), ElementsAre("BTC", "ETH", "BTC", "ETH"));

  // BTC is read from now on: its book of both kept venues comes at once, no venue book needed.
  page->read = {"BTC", "ETH"};
  agg.on_reads_changed(t0 + 350ms);
  EXPECT_THAT(symbols(*sink), ElementsAre("ETH", "ETH", "BTC"));
  // Byte for byte what a page reading every coin got for the same books.
  EXPECT_EQ(sink->events(kBookEvent).back().json, everything->events(kBookEvent)[2].json);

  // At the pace: the next venue book 100 ms later waits; one 200 ms after the pass goes out.
  both(book("BTC", "okx", kSpot, {{100.01, 3}}, {{100.1, 1}}), 450ms);
  EXPECT_EQ(symbols(*sink).size(), 3u);
  // Both emit here: 560 ms is 210 ms after the filtered aggregator's BTC pass at 350 ms and 260 ms
  // after the reference's at 300 ms. At 450 ms both were still waiting, so the two now merge the
  // same books.
  both(book("BTC", "okx", kSpot, {{100.03, 3}}, {{100.1, 1}}), 560ms);
  ASSERT_EQ(symbols(*sink).size(), 4u);
  EXPECT_EQ(sink->events(kBookEvent).back().json, everything->events(kBookEvent).back().json);

  // Let go and read again within 200 ms of the last pass: nothing before the next due book.
  page->read = {"ETH"};
  agg.on_reads_changed(t0 + 600ms);
  page->read = {"BTC", "ETH"};
  agg.on_reads_changed(t0 + 650ms);
  EXPECT_EQ(symbols(*sink).size(), 4u);
  // 240 ms after the pass at 560 ms, so this book is due. Letting the coin go and taking it back
  // in between neither brought an extra event nor restarted the interval.
  both(book("BTC", "gate", kPerp, {{100.04, 2}}, {{100.08, 1}}), 800ms);
  EXPECT_THAT(symbols(*sink), ElementsAre("ETH", "ETH", "BTC", "BTC", "BTC"));
  // A coin read anew with no book kept yet gets nothing until its first one.
  page->read = {"BTC", "ETH", "SOL"};
  agg.on_reads_changed(t0 + 900ms);
  EXPECT_EQ(symbols(*sink).size(), 5u);
}

TEST_F(AggregatorTest, cvd_sums_every_trade_and_emits_at_most_every_200_ms) {
  feed(trade("BTC", "okx", 2.5, false), 0ms);
  feed(trade("BTC", "gate", 1.0, true), 50ms);
  // The sum runs across venues: -2.5, then -1.5 at 50 ms, which is counted but not sent, then
  // -1.0. The event names the venue of the trade that triggered it.
  feed(trade("BTC", "gate", 0.5, true), 250ms);
  auto cvd = payloads("cvd");
  ASSERT_EQ(cvd.size(), 2u);
  EXPECT_EQ(sink_->events("cvd")[0].json, R"({"symbol":"BTC","exchange":"okx","cvd":-2.5})");
  EXPECT_EQ(cvd[1].at("cvd").as_double(), -1.0);
  EXPECT_EQ(cvd[1].at("exchange").as_string(), "gate");
  EXPECT_EQ(agg_.symbol("BTC")->volume.samples.size(), 3u);
  EXPECT_EQ(agg_.symbol("BTC")->volume.samples[0].size, 2.5);  // without sign
}

// A page reading the CVD of the coins in `read`, telling each change to its watchers.
struct ReadCvd : PageReads {
  bool reads(std::string_view name, std::string_view key) const override {
    return name != "cvd" || read.contains(std::string(key));
  }
  uint64_t watch(std::function<void()> fn) override {
    watches.push_back(std::move(fn));
    // The id is the 1-based position in `watches`, so unwatch() empties the slot instead of
    // erasing it; erasing would shift the ids given out later. An id that was never given out
    // makes at() throw.
    return watches.size();
  }
  void unwatch(uint64_t id) override { watches.at(id - 1) = nullptr; }
  void set(std::set<std::string> coins) {
    // The new set is stored before the watchers run, since they may ask reads() at once, on the
    // caller's thread. A watcher must not call watch() from here, as growing the vector would
    // invalidate the loop.
    read = std::move(coins);
    for (auto& fn : watches)
      if (fn) fn();
  }
  std::set<std::string> read;
  std::vector<std::function<void()>> watches;
};

TEST(AggregatorReads, sends_the_cvd_of_read_coins_only_and_a_coin_read_anew_its_latest_at_once) {
  auto sink = std::make_shared<testing::RecordingSink>();
  auto page = std::make_shared<ReadCvd>();
  core::Runtime rt(1, 1);
  App app(rt, sink, {.data_dir = "/nonexistent", .resource_dir = "."});
  app.manage<PageReadsState>().page = page;
  const Clock::time_point t0 = Clock::time_point{} + 1000h;
  Aggregator agg(app, t0);
  page->set({"ETH"});
  agg.handle(trade("BTC", "okx", 2.5, false), t0);
  agg.handle(trade("ETH", "okx", 1, true), t0);
  // BTC is not read yet but is still summed, -2.5 + 1 = -1.5. That is the value sent from within
  // set() once the page takes the coin in, with gate as the venue of the latest trade.
  agg.handle(trade("BTC", "gate", 1.0, true), t0 + 300ms);
  ASSERT_EQ(sink->events("cvd").size(), 1u);
  EXPECT_EQ(sink->events("cvd")[0].json, R"({"symbol":"ETH","exchange":"okx","cvd":1.0})");
  page->set({"ETH", "BTC"});
  ASSERT_EQ(sink->events("cvd").size(), 2u);
  EXPECT_EQ(sink->events("cvd")[1].json, R"({"symbol":"BTC","exchange":"gate","cvd":-1.5})");
  page->set({"BTC"});
  agg.handle(trade("ETH", "okx", 1, true), t0 + 600ms);
  agg.handle(trade("BTC", "okx", 1, true), t0 + 600ms);
  ASSERT_EQ(sink->events("cvd").size(), 3u);
  EXPECT_EQ(sink->events("cvd")[2].payload().at("symbol").as_string(), "BTC");
}

TEST_F(AggregatorTest, cvd_resets_after_a_day_of_uptime_before_the_message) {
  feed(trade("BTC", "okx", 3, true), 0ms);
  feed(trade("ETH", "okx", 1, false), 1s);
  feed(ticker("SOL", "okx", 1), 86'400s);  // exactly a day: no reset yet
  EXPECT_EQ(agg_.symbol("BTC")->cvd, 3);
  // One millisecond past the day the sums are cleared first and this trade is counted after, so
  // BTC shows 1 and not 4 or 0. ETH is cleared by the same message although it had none of its
  // own.
  feed(trade("BTC", "okx", 1, true), 86'400s + 1ms);
  EXPECT_EQ(agg_.symbol("BTC")->cvd, 1);
  EXPECT_EQ(agg_.symbol("ETH")->cvd, 0);
  EXPECT_EQ(payloads("cvd").back().at("cvd").as_double(), 1);
}

TEST_F(AggregatorTest, disconnect_forgets_the_venue_everywhere_and_reports_why) {
  feed({FeedMessage::connected("okx")}, 0ms);
  feed(ticker("BTC", "okx", 100), 0ms);
  feed(ticker("BTC", "gate", 102), 1ms);
  feed(book_at("okx", 100, kSpot), 2ms);
  feed(book_at("okx", 100, kPerp), 3ms);
  // Same venue and market as the book before it, but far off in price. The disconnect has to
  // remove the venue's spot and perp books alike.
  feed(book_at("okx", 50, kPerp), 4ms);
  feed(FeedMessage::disconnected("okx", "stream closed"), 5ms);

  auto status = sink_->events("exchange-status");
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].json, R"({"exchange":"okx","connected":true})");
  EXPECT_EQ(status[1].json, R"({"exchange":"okx","connected":false,"reason":"stream closed"})");
  EXPECT_TRUE(agg_.symbol("BTC")->books.empty());
  ASSERT_EQ(agg_.symbol("BTC")->tickers.size(), 1u);
  EXPECT_EQ(agg_.symbol("BTC")->tickers[0].exchange, "gate");

  // okx's price would be just 1 s old here, well within the age that still counts, so a source
  // count of 1 shows that it was forgotten and did not merely expire.
  feed(ticker("BTC", "gate", 104), 1s);
  EXPECT_EQ(payloads("price-composite").back().at("sourceCount").to_number<uint64_t>(), 1u);
}

TEST_F(AggregatorTest, tick_gives_every_symbol_a_volume_reading) {
  feed(ticker("AAPL", "twelvedata", 200), 0ms);
  feed(book_at("okx", 100), 0ms);
  agg_.on_tick(t0_ + 1s);
  auto volume = sink_->events("volume");
  ASSERT_EQ(volume.size(), 2u);
  std::vector<std::string> symbols;
  for (const auto& v : volume) symbols.push_back(std::string(v.payload().at("symbol").as_string()));
  // One symbol is known from a ticker alone and the other from a book alone; the order of their
  // readings is not part of the contract.
  EXPECT_THAT(symbols, ::testing::UnorderedElementsAre("AAPL", "BTC"));
  EXPECT_EQ(volume[0].payload().at("warming"), true);
}

TEST(RunAggregator, consumes_the_channel_and_ends_when_every_sender_is_gone) {
  auto sink = std::make_shared<testing::RecordingSink>();
  core::Runtime rt(1, 1);
  App app(rt, sink, {.data_dir = fs::temp_directory_path() / "vorlan_run_aggregator", .resource_dir = "."});
  auto [tx, rx] = FeedChannel::make(rt.context().get_executor());
  std::promise<void> ended;
  auto done = ended.get_future();
  // The handler ignores the exception it is given, so the future becomes ready when the coroutine
  // ends, whether normally or by a throw.
  boost::asio::co_spawn(rt.make_strand(), run_aggregator(app, std::move(rx)),
                        [&](std::exception_ptr) { ended.set_value(); });
  tx.send(ticker("BTC", "okx", 100));
  tx.send({FeedMessage::connected("okx")});
  tx.send(trade("BTC", "okx", 1, true));
  // The messages are handled on the runtime's thread, so the test waits for the event each one
  // causes before it gives up the sender.
  ASSERT_TRUE(sink->wait_for("price-composite", 1));
  ASSERT_TRUE(sink->wait_for("exchange-status", 1));
  ASSERT_TRUE(sink->wait_for("cvd", 1));
  { auto drop = std::move(tx); }
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace vorlan
