#include "orderflow/engine.h"

#include "fakes/recording_sink.h"
#include "orderflow/trades.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <future>
#include <unistd.h>

namespace vorlan::orderflow {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr int64_t kMinute = 1'700'000'040;  // 12:00 of the tests
constexpr int64_t kMinuteMs = kMinute * 1000;

OrderFlowTrade trade(uint8_t venue, double price, double size, int64_t ts, bool buy = true) {
  return {0, price, size, ts, venue, buy};
}

// As if the batch arrived the moment its newest trade was stamped, by a local clock that agrees.
void apply(OrderFlowBook& book, std::vector<OrderFlowTrade> trades) {
  int64_t now = std::numeric_limits<int64_t>::min();
  for (const auto& t : trades) now = std::max(now, t.ts);
  apply_orderflow_msg(book, OrderFlowMsg::trades(std::move(trades)), now);
}

std::vector<int64_t> live_times(const TickOutput& out, size_t symbol = 0) {
  for (const auto& [s, bars] : out.live) {
    if (s != symbol) continue;
    std::vector<int64_t> t;
    for (const auto& b : bars) t.push_back(b.t);
    return t;
  }
  return {};
}

TEST(EngineTick, first_tick_publishes_the_venues_and_only_changes_publish_again) {
  OrderFlowBook book;
  auto first = tick(book, kMinuteMs);
  ASSERT_TRUE(first.venues);
  EXPECT_EQ(first.venues->at(0).error, "connecting…");
  EXPECT_TRUE(first.live.empty());

  apply_orderflow_msg(book, OrderFlowMsg::status(kOkxPerp, false, "connecting…"));  // the same state
  EXPECT_FALSE(tick(book, kMinuteMs).venues);
  apply_orderflow_msg(book, OrderFlowMsg::status(kOkxPerp, true));
  auto changed = tick(book, kMinuteMs);
  ASSERT_TRUE(changed.venues);
  EXPECT_TRUE(changed.venues->at(0).connected);
  EXPECT_EQ(changed.venues->size(), 6u);
  EXPECT_FALSE(tick(book, kMinuteMs).venues);
}

TEST(EngineTick, bars_rotate_at_sixty_and_close_at_sixty_four_seconds_by_the_wall_clock) {
  OrderFlowBook book;
  SymbolBook& sb = book.books[0];
  (void)tick(book, 0);
  apply(book, {trade(kBybit, 100, 1, kMinuteMs + 10'000)});
  EXPECT_EQ(live_times(tick(book, kMinuteMs + 10'100)), std::vector<int64_t>{kMinute});
  EXPECT_TRUE(tick(book, kMinuteMs + 10'250).live.empty());  // nothing changed, the print group still open

  // t + 60 s: current becomes previous; a trade of the next minute then opens current.
  EXPECT_EQ(live_times(tick(book, kMinuteMs + 60'000)), std::vector<int64_t>{kMinute});
  EXPECT_TRUE(sb.previous && !sb.current);
  apply(book, {trade(kBybit, 100, 1, kMinuteMs + 61'000)});
  EXPECT_EQ(live_times(tick(book, kMinuteMs + 61'100)), (std::vector<int64_t>{kMinute, kMinute + 60}));

  // t + 64 s: previous closes; the tick sends it with the open current bar and hands it over.
  auto close = tick(book, kMinuteMs + 64'000);
  EXPECT_EQ(live_times(close), (std::vector<int64_t>{kMinute, kMinute + 60}));
  EXPECT_FALSE(sb.previous);
  ASSERT_EQ(close.writes.size(), 1u);
  EXPECT_EQ(close.writes[0].first, 0u);
  EXPECT_EQ(close.writes[0].second.at(0).t, kMinute);
  EXPECT_TRUE(sb.pending_writes.empty());
  EXPECT_EQ(sb.history.size(), 1u);
  EXPECT_TRUE(tick(book, kMinuteMs + 64'250).writes.empty());  // handed over once

  // One tick that closes previous and moves current aside sends [closed, previous].
  apply(book, {trade(kBybit, 100, 1, kMinuteMs + 119'000)});
  sb.previous = std::move(sb.current);
  sb.current.reset();
  sb.current.emplace();
  sb.current->t = kMinute + 120;
  auto both = tick(book, kMinuteMs + 180'000);
  EXPECT_EQ(live_times(both), (std::vector<int64_t>{kMinute + 60, kMinute + 120}));
}

TEST(EngineTick, a_late_trade_joins_its_open_bar_or_reopens_its_minute) {
  // 12:00:59.900 arriving at 12:01:02 joins the 12:00 bar, which is previous by then.
  OrderFlowBook book;
  SymbolBook& sb = book.books[0];
  apply(book, {trade(kBybit, 100, 1, kMinuteMs + 30'000)});
  (void)tick(book, kMinuteMs + 60'000);
  apply(book, {trade(kBybit, 100, 1, kMinuteMs + 59'900)});
  EXPECT_EQ(sb.previous->n, 2u);

  // Arriving at 12:01:05 with no 12:01 bar, it opens a new 12:00 bar, which the next two ticks
  // move aside and close: history then holds that minute twice.
  (void)tick(book, kMinuteMs + 64'000);
  ASSERT_EQ(sb.history.size(), 1u);
  apply(book, {trade(kBybit, 100, 1, kMinuteMs + 59'900)});
  ASSERT_TRUE(sb.current);
  EXPECT_EQ(sb.current->t, kMinute);
  (void)tick(book, kMinuteMs + 65'000);
  (void)tick(book, kMinuteMs + 65'250);
  ASSERT_EQ(sb.history.size(), 2u);
  EXPECT_EQ(sb.history[0].t, sb.history[1].t);

  // With a 12:01 bar open, the same late trade is dropped.
  apply(book, {trade(kBybit, 100, 1, kMinuteMs + 61'000)});
  const uint32_t before = sb.current->n;
  apply(book, {trade(kBybit, 100, 1, kMinuteMs + 59'900)});
  EXPECT_EQ(sb.current->n, before);
  EXPECT_FALSE(sb.previous);
}

TEST(EngineTick, print_groups_expire_301_ms_after_their_trade_time) {
  struct Case {
    double coins;
    size_t prints;
  } cases[] = {{3, 1}, {2.4, 0}};  // 300,000 and 240,000 USD of BTC
  for (const auto& c : cases) {
    OrderFlowBook book;
    (void)tick(book, 0);
    apply(book, {trade(kBybit, 100'000, c.coins, kMinuteMs + 1000)});
    (void)tick(book, kMinuteMs + 1100);
    auto early = tick(book, kMinuteMs + 1300);
    EXPECT_TRUE(early.live.empty());
    auto expired = tick(book, kMinuteMs + 1301);
    EXPECT_EQ(live_times(expired), std::vector<int64_t>{kMinute}) << c.coins;  // marked changed either way
    EXPECT_EQ(book.books[0].current->big.size(), c.prints) << c.coins;
    EXPECT_TRUE(book.books[0].print_groups[kBybit].empty());
  }
}

TEST(EngineTick, extreme_bar_times_neither_overflow_nor_close) {
  OrderFlowBook book;
  apply_orderflow_msg(book, OrderFlowMsg::trades({trade(kBybit, 100, 1, std::numeric_limits<int64_t>::max() - 10)}),
                      std::numeric_limits<int64_t>::max());  // a trade that far ahead needs a clock as far
  (void)tick(book, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(book.books[0].previous);
  (void)tick(book, std::numeric_limits<int64_t>::min());
}

TEST(EngineTick, live_payload_lists_keys_in_sorted_order) {
  FpBar bar;
  bar.t = 60;
  bar.o = 1;
  bar.rows = {{1, 2, 0}};
  bar.big = {{5, 1.5, 250000, -1, 3}};
  EXPECT_EQ(orderflow_live_json(1, {bar}),
            R"({"bars":[{"big":[{"px":1.5,"side":-1,"ts":5,"usd":250000.0,"v":3}],"buy":0.0,"c":0.0,"h":0.0,)"
            R"("l":0.0,"maxD":0.0,"minD":0.0,"n":0,"o":1.0,"perpBuy":0.0,"perpSell":0.0,"rows":[[1.0,2.0,0.0]],)"
            R"("sell":0.0,"spotBuy":0.0,"spotSell":0.0,"t":60}],"symbol":"ETH"})");
}

TEST(EngineLoop, a_burst_applies_at_most_513_messages_under_one_lock) {
  asio::io_context ctx;
  auto [tx, rx] = OrderFlowChannel::make(ctx.get_executor());
  for (int i = 0; i < 600; ++i) tx.send(OrderFlowMsg::trades({trade(kBybit, 100, 1, kMinuteMs + i)}));
  OrderFlowState state;
  auto first = rx.try_receive();
  EXPECT_EQ(apply_burst(state, std::move(*first), rx), 513u);
  EXPECT_EQ(state.book.venues[kBybit].trades, 513u);
  first = rx.try_receive();
  EXPECT_EQ(apply_burst(state, std::move(*first), rx), 87u);
}

TEST(EngineLoop, missed_ticks_are_skipped_and_the_grid_kept) {
  using core::Clock;
  const Clock::time_point t0{};
  struct Case {
    int64_t due_ms, now_ms, next_ms;
  } cases[] = {
      {0, 1, 250},       // on time
      {0, 249, 250},
      {0, 250, 500},     // ran exactly one period late
      {0, 2000, 2250},   // held up for 2 s: one tick now, then the grid
      {250, 2010, 2250},
  };
  for (const auto& c : cases)
    EXPECT_EQ(next_tick_due(t0 + std::chrono::milliseconds(c.due_ms), t0 + std::chrono::milliseconds(c.now_ms), 250ms),
              t0 + std::chrono::milliseconds(c.next_ms))
        << c.now_ms;
}

class EngineRun : public ::testing::Test {
 protected:
  EngineRun()
      : dir_(fs::temp_directory_path() / ("vorlan_engine_" + std::to_string(::getpid()))),
        sink_(std::make_shared<testing::RecordingSink>()),
        rt_(1, 1),
        app_(rt_, sink_, {.data_dir = dir_, .resource_dir = "."}) {
    fs::remove_all(dir_);
  }
  ~EngineRun() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::shared_ptr<testing::RecordingSink> sink_;
  core::Runtime rt_;
  App app_;
  OrderFlowState state_;
};

TEST_F(EngineRun, runs_until_every_sender_is_gone_and_writes_closed_bars) {
  std::atomic<int64_t> wall{kMinuteMs + 1000};
  auto [tx, rx] = OrderFlowChannel::make(rt_.context().get_executor());
  auto done = asio::co_spawn(rt_.context(),
                             run_orderflow_engine(app_, state_, std::move(rx), dir_ / "orderflow",
                                                  {.period = 5ms, .wall_clock = [&] { return wall.load(); }}),
                             asio::use_future);
  ASSERT_TRUE(sink_->wait_for("orderflow-venues", 1));
  EXPECT_EQ(json::parse(sink_->events("orderflow-venues")[0].json).as_array().size(), 6u);

  tx.send(OrderFlowMsg::status(kBybit, true));
  // An hour ahead of the engine's clock: refused, so the present trade opens the bar.
  tx.send(OrderFlowMsg::trades({trade(kBybit, 100, 1, kMinuteMs + 3'600'000)}));
  tx.send(OrderFlowMsg::trades({trade(kBybit, 100, 1, kMinuteMs + 1000)}));
  ASSERT_TRUE(sink_->wait_for("orderflow-live", 1));
  ASSERT_TRUE(sink_->wait_for("orderflow-venues", 2));
  auto live = json::parse(sink_->events("orderflow-live")[0].json);
  EXPECT_EQ(live.at("symbol"), "BTC");
  ASSERT_EQ(live.at("bars").as_array().size(), 1u);
  EXPECT_EQ(live.at("bars").as_array()[0].at("t"), kMinuteMs / 1000);

  wall = kMinuteMs + 64'000;  // rotate, then close
  ASSERT_TRUE(sink_->wait_for("orderflow-live", 3));
  const fs::path file = dir_ / "orderflow" / "BTC-2023-11-14.jsonl";
  for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(file));

  { auto gone = std::move(tx); }
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  const size_t events = sink_->events().size();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sink_->events().size(), events);  // nothing after the end
}

}  // namespace
}  // namespace vorlan::orderflow
