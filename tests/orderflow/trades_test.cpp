#include "orderflow/trades.h"

#include "core/saturating.h"
#include "orderflow/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlan::orderflow {
namespace {

constexpr int64_t kMinute = 1'700'000'040;  // a minute start, Unix seconds
constexpr int64_t kMinuteMs = kMinute * 1000;

OrderFlowTrade trade(uint8_t venue, double price, double size, int64_t ts, bool buy = true, uint64_t symbol = 0) {
  return {symbol, price, size, ts, venue, buy};
}

// As if the batch arrived the moment its newest trade was stamped, by a local clock that agrees.
void apply(OrderFlowBook& book, std::vector<OrderFlowTrade> trades) {
  int64_t now = std::numeric_limits<int64_t>::min();
  for (const auto& t : trades) now = std::max(now, t.ts);
  apply_orderflow_msg(book, OrderFlowMsg::trades(std::move(trades)), now);
}

// The single row of the current BTC bar that `t` went to.
int64_t only_row(const OrderFlowBook& book, size_t symbol = 0) {
  const auto& rows = book.books[symbol].current->rows;
  EXPECT_EQ(rows.size(), 1u);
  return rows.begin()->first;
}

TEST(TradeApplication, venue_status_changes_only_on_a_different_state) {
  OrderFlowBook book;
  book.venues_dirty = false;
  apply_orderflow_msg(book, OrderFlowMsg::status(kBybit, true));
  EXPECT_TRUE(book.venues_dirty);
  EXPECT_TRUE(book.venues[kBybit].connected);
  EXPECT_EQ(book.venues[kBybit].error, "");

  book.venues_dirty = false;
  apply_orderflow_msg(book, OrderFlowMsg::status(kBybit, true));
  EXPECT_FALSE(book.venues_dirty);

  apply_orderflow_msg(book, OrderFlowMsg::status(kBybit, false, "stream closed"));
  EXPECT_TRUE(book.venues_dirty);
  EXPECT_FALSE(book.venues[kBybit].connected);
  EXPECT_EQ(book.venues[kBybit].error, "stream closed");

  book.venues_dirty = false;
  apply_orderflow_msg(book, OrderFlowMsg::status(9, true));  // no such venue
  EXPECT_FALSE(book.venues_dirty);
}

TEST(TradeApplication, trades_count_for_their_venue_and_reconnect_it) {
  OrderFlowBook book;
  book.venues_dirty = false;
  apply(book, {trade(kCoinbase, 100, 1, kMinuteMs + 500)});
  const auto& rec = book.venues[kCoinbase];
  EXPECT_TRUE(rec.connected);
  EXPECT_EQ(rec.error, "");
  EXPECT_TRUE(book.venues_dirty);

  book.venues_dirty = false;
  apply(book, {trade(kCoinbase, 100, 1, kMinuteMs + 100), trade(kCoinbase, 100, 1, kMinuteMs + 900)});
  EXPECT_FALSE(book.venues_dirty);
  EXPECT_EQ(rec.trades, 3u);
  EXPECT_EQ(rec.last_ts, kMinuteMs + 900);

  // A symbol without a book is ignored entirely, counters included.
  apply(book, {trade(kCoinbase, 100, 1, kMinuteMs + 950, true, 3)});
  EXPECT_EQ(rec.trades, 3u);
}

TEST(TradeApplication, a_wild_stamp_waits_for_the_next_batch_and_never_opens_a_bar) {
  OrderFlowBook book;
  const int64_t now = kMinuteMs + 1'000;
  auto at = [&](std::vector<int64_t> stamps) {
    std::vector<OrderFlowTrade> list;
    for (int64_t ts : stamps) list.push_back(trade(kBybit, 100, 1, ts));
    apply_orderflow_msg(book, OrderFlowMsg::trades(std::move(list)), now);
  };
  // An hour ahead, twice in one frame: one clock gone wrong at the venue, not confirmed by itself.
  at({now + 3'600'000, now + 3'600'000});
  const auto& rec = book.venues[kBybit];
  EXPECT_EQ(rec.trades, 2u) << "counted as they come";
  EXPECT_EQ(rec.last_ts, 0);
  EXPECT_FALSE(book.books[0].current);

  at({now});  // the next frame disagrees: the held ones are dropped
  ASSERT_TRUE(book.books[0].current);
  EXPECT_EQ(book.books[0].current->t, kMinute);
  EXPECT_EQ(book.books[0].current->n, 1u);
  EXPECT_TRUE(book.clocks[kBybit].held.empty());

  at({now + kMaxTradeAheadMs});  // within the bound: booked at once
  EXPECT_EQ(book.books[0].current->n, 2u);
  at({now + 3'600'000});
  at({now + 10});
  EXPECT_EQ(book.books[0].current->n, 3u);
  EXPECT_EQ(book.books[0].history.size(), 0u);
  EXPECT_EQ(rec.trades, 6u);
  EXPECT_EQ(rec.last_ts, now + kMaxTradeAheadMs);
}

// Three venues trade BTC every 500 ms for 150 s of venue time while the engine ticks every
// 250 ms by a local clock that is off by `skew` (venue − local); wild stamps come between.
// Every present trade must reach a bar, and no bar may lie past the present minute.
TEST(TradeApplication, a_local_clock_off_by_seconds_books_every_present_trade) {
  struct Case {
    const char* name;
    int64_t skew_ms;
    int64_t skew_later_ms;  // from the middle of the run on: a clock step
    bool wild_first;        // the very first frame carries a wild stamp
  } cases[] = {
      {"clocks_agree", 0, 0, false},
      {"local_6s_slow", 6'000, 6'000, false},
      {"local_30s_slow", 30'000, 30'000, true},
      {"local_30s_fast", -30'000, -30'000, true},
      {"local_clock_set_back_30s", 0, 30'000, false},
      {"local_clock_set_forward_30s", 30'000, 0, false},
  };
  constexpr uint8_t kTrading[] = {kOkxPerp, kBybit, kCoinbase};
  constexpr int64_t kDelayMs = 80;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OrderFlowBook book;
    const int64_t start = kMinuteMs + 10'000, end = start + 150'000;
    uint64_t present = 0;
    int64_t newest_present = 0;
    auto send = [&](uint8_t venue, int64_t ts, int64_t local_now) {
      apply_orderflow_msg(book, OrderFlowMsg::trades({trade(venue, 100, 1, ts)}), local_now);
    };
    for (int64_t venue_now = start; venue_now < end; venue_now += 250) {
      const int64_t local_now = venue_now - (venue_now < start + 75'000 ? c.skew_ms : c.skew_later_ms);
      const int64_t step = (venue_now - start) / 250;
      if (step == 0 && c.wild_first) send(kBybit, venue_now + 3'600'000, local_now);
      if (step % 2 == 0) {
        for (uint8_t v : kTrading) {
          send(v, venue_now - kDelayMs, local_now);
          ++present;
          newest_present = venue_now - kDelayMs;
        }
      }
      if (step == 200) send(kBybit, venue_now + 90'000, local_now);     // a bar two minutes on
      if (step == 301) send(kCoinbase, venue_now + 600'000, local_now);  // ten minutes on
      tick(book, local_now);
    }
    const SymbolBook& sb = book.books[0];
    uint64_t booked = 0;
    int64_t latest_bar = 0;
    for (const auto& bar : sb.history) {
      booked += bar.n;
      latest_bar = std::max(latest_bar, bar.t);
    }
    for (const auto* bar : {&sb.previous, &sb.current}) {
      if (!*bar) continue;
      booked += (*bar)->n;
      latest_bar = std::max(latest_bar, (*bar)->t);
    }
    EXPECT_EQ(booked, present);
    EXPECT_LE(latest_bar, core::floor_div(newest_present, 60'000) * 60);
    EXPECT_EQ(book.venues[kBybit].last_ts, newest_present) << "the wild stamps were never booked";
    EXPECT_EQ(book.venues[kCoinbase].last_ts, newest_present);
  }
}

TEST(TradeApplication, other_venues_are_corrected_toward_okx_perp) {
  OrderFlowBook book;
  const int64_t base = kMinuteMs;
  apply(book, {trade(kOkxPerp, 100, 1, base + 1000)});
  struct Step {
    double price;
    int64_t ts;
    double gap_after;
    double booked;
  } steps[] = {
      {99.5, base + 1500, 0.5, 100},       // first estimate: the gap itself
      {99, base + 2600, 0.5, 99.5},        // 1,600 ms from the reference: average kept
      {98, base + 1200, 0.5, 98.5},        // gap above 1 %: average kept
      {99.6, base + 1900, 0.498, 100.098},  // 0.4 × 0.02 + 0.5 × 0.98
  };
  for (const auto& s : steps) {
    apply(book, {trade(kBybit, s.price, 1, s.ts)});
    EXPECT_NEAR(book.books[0].price_gap[kBybit], s.gap_after, 1e-12) << s.price;
    EXPECT_NEAR(book.books[0].current->all_ohlc->c, s.booked, 1e-9) << s.price;
  }
  EXPECT_TRUE(book.books[0].current->rows.contains(100));
  EXPECT_TRUE(book.books[0].current->rows.contains(98));
  EXPECT_TRUE(std::isnan(book.books[0].price_gap[kOkxPerp]));
}

TEST(TradeApplication, without_a_reference_every_venue_books_its_raw_price) {
  OrderFlowBook book;
  apply(book, {trade(kOkxSpot, 99.5, 1, kMinuteMs)});
  EXPECT_EQ(only_row(book), 99);
  EXPECT_TRUE(std::isnan(book.books[0].price_gap[kOkxSpot]));
  // OKX spot is corrected like the others once OKX perp traded.
  apply(book, {trade(kOkxPerp, 100, 1, kMinuteMs + 10), trade(kOkxSpot, 99.5, 1, kMinuteMs + 20)});
  EXPECT_EQ(book.books[0].price_gap[kOkxSpot], 0.5);
}

TEST(TradeApplication, delta_extremes_and_the_spot_split) {
  OrderFlowBook book;
  apply(book, {trade(kBybit, 100, 2, kMinuteMs, true), trade(kCoinbase, 100, 3, kMinuteMs, false),
               trade(kOkxSpot, 100, 0.5, kMinuteMs, true)});
  const LiveBar& bar = *book.books[0].current;
  EXPECT_EQ(bar.delta, -0.5);
  EXPECT_EQ(bar.max_d, 2);
  EXPECT_EQ(bar.min_d, -1);
  EXPECT_EQ(bar.buy, 2.5);
  EXPECT_EQ(bar.sell, 3);
  EXPECT_EQ(bar.perp_buy, 2);
  EXPECT_EQ(bar.spot_sell, 3);
  EXPECT_EQ(bar.spot_buy, 0.5);
  EXPECT_EQ(bar.perp_sell, 0);
  EXPECT_EQ(bar.n, 3u);

  OrderFlowBook buys;
  apply(buys, {trade(kHyperliquid, 100, 1, kMinuteMs), trade(kBinanceFutures, 100, 1, kMinuteMs)});
  EXPECT_EQ(buys.books[0].current->min_d, 0);
  EXPECT_EQ(buys.books[0].current->perp_buy, 2);
}

TEST(TradeApplication, rows_are_price_over_step_floored) {
  struct Case {
    uint64_t symbol;
    double price;
    int64_t row;
    double shown;
  } cases[] = {
      {1, 3000.05, 30000, 3000.0},
      {2, 150.129, 15012, 150.12},
      {0, 64999.99, 64999, 64999.0},
      {0, 1e300, std::numeric_limits<int64_t>::max(), -1},  // saturates
      {0, std::numeric_limits<double>::quiet_NaN(), 0, 0.0},
  };
  for (const auto& c : cases) {
    OrderFlowBook book;
    apply(book, {trade(kCoinbase, c.price, 1, kMinuteMs, true, c.symbol)});
    EXPECT_EQ(only_row(book, c.symbol), c.row) << c.price;
    FpBar snap = snapshot_bar(*book.books[c.symbol].current, ORDERFLOW_TICKS[c.symbol]);
    ASSERT_EQ(snap.rows.size(), 1u);
    if (c.shown >= 0) {
      EXPECT_EQ(snap.rows[0][0], c.shown) << c.price;
    }
  }
}

TEST(TradeApplication, snapshot_takes_okx_perp_prices_and_widens_to_the_rows) {
  OrderFlowBook book;
  apply(book, {trade(kOkxPerp, 100, 0.1234567, kMinuteMs), trade(kOkxPerp, 101, 1, kMinuteMs + 1),
               trade(kCoinbase, 103.4, 1, kMinuteMs + 5000)});
  FpBar snap = snapshot_bar(*book.books[0].current, 1.0);
  EXPECT_EQ(snap.t, kMinute);
  EXPECT_EQ(snap.o, 100);
  EXPECT_EQ(snap.c, 101);
  EXPECT_EQ(snap.h, 103);
  EXPECT_EQ(snap.l, 100);
  EXPECT_DOUBLE_EQ(snap.buy, 2.123457);
  ASSERT_EQ(snap.rows.size(), 3u);
  EXPECT_EQ(snap.rows[0][0], 100);
  EXPECT_DOUBLE_EQ(snap.rows[0][1], 0.123457);

  // Without OKX perp trades the all-venue prices count; rows below the low lower it.
  LiveBar bar;
  bar.all_ohlc = Ohlc{10, 12, 11, 11};
  bar.rows[9] = {1, 0};
  FpBar s = snapshot_bar(bar, 1.0);
  EXPECT_EQ(s.o, 10);
  EXPECT_EQ(s.l, 9);
  EXPECT_EQ(s.h, 12);

  FpBar empty = snapshot_bar(LiveBar{}, 1.0);
  EXPECT_EQ(empty.o, 0);
  EXPECT_TRUE(empty.rows.empty());
}

TEST(TradeApplication, bars_follow_their_trades_minutes) {
  OrderFlowBook book;
  SymbolBook& sb = book.books[0];
  apply(book, {trade(kBybit, 100, 1, kMinuteMs + 59'900)});
  apply(book, {trade(kBybit, 100, 1, kMinuteMs + 60'000)});  // newer minute: roll over
  ASSERT_TRUE(sb.previous && sb.current);
  EXPECT_EQ(sb.previous->t, kMinute);
  EXPECT_EQ(sb.current->t, kMinute + 60);

  apply(book, {trade(kBybit, 100, 1, kMinuteMs + 59'999)});  // late: to previous
  EXPECT_EQ(sb.previous->n, 2u);

  apply(book, {trade(kBybit, 100, 1, kMinuteMs - 1)});  // too late for both: dropped, still counted
  EXPECT_EQ(sb.previous->n + sb.current->n, 3u);
  EXPECT_EQ(book.venues[kBybit].trades, 4u);

  // A trade two minutes on closes the previous bar at once: history and pending_writes get it.
  apply(book, {trade(kBybit, 100, 1, kMinuteMs + 120'000)});
  ASSERT_EQ(sb.history.size(), 1u);
  EXPECT_EQ(sb.history.back().t, kMinute);
  EXPECT_EQ(sb.pending_writes.size(), 1u);
  EXPECT_EQ(sb.previous->t, kMinute + 60);
  EXPECT_EQ(sb.current->t, kMinute + 120);

  // With no current bar, a trade of any minute opens one, older than history or not.
  sb.previous.reset();
  sb.current.reset();
  apply(book, {trade(kBybit, 100, 1, kMinuteMs)});
  EXPECT_EQ(sb.current->t, kMinute);
}

TEST(TradeApplication, extreme_trade_times_saturate_without_overflow) {
  OrderFlowBook book;
  apply(book, {trade(kOkxPerp, 100, 1, std::numeric_limits<int64_t>::min())});
  // Ahead of any real clock, so applied at a clock at the end of time.
  apply_orderflow_msg(book, OrderFlowMsg::trades({trade(kBybit, 100, 1, std::numeric_limits<int64_t>::max())}),
                      std::numeric_limits<int64_t>::max());
  EXPECT_EQ(book.books[0].current->t, std::numeric_limits<int64_t>::max() / 60'000 * 60);
  EXPECT_EQ(book.books[0].previous->t, (std::numeric_limits<int64_t>::min() / 60'000 - 1) * 60);
}

TEST(TradeApplication, big_prints_group_one_venue_side_and_time) {
  struct Case {
    std::vector<OrderFlowTrade> trades;
    std::vector<BigPrint> want;
  } cases[] = {
      // 300,000 USD, closed by the next trade's other time.
      {{trade(kBybit, 100'000, 2, kMinuteMs + 7), trade(kBybit, 100'000, 1, kMinuteMs + 7),
        trade(kBybit, 100'000, 0.1, kMinuteMs + 8)},
       {{kMinuteMs + 7, 100'000, 300'000, 1, kBybit}}},
      // Closed by the other side.
      {{trade(kBybit, 100'000, 3, kMinuteMs + 7, false), trade(kBybit, 100'000, 0.1, kMinuteMs + 7, true)},
       {{kMinuteMs + 7, 100'000, 300'000, -1, kBybit}}},
      // 240,000 USD: below the BTC threshold.
      {{trade(kBybit, 80'000, 3, kMinuteMs + 7), trade(kBybit, 80'000, 0.1, kMinuteMs + 8)}, {}},
      // The same millisecond on another venue is another group.
      {{trade(kBybit, 100'000, 2, kMinuteMs + 7), trade(kCoinbase, 100'000, 1, kMinuteMs + 7),
        trade(kBybit, 100'000, 0.1, kMinuteMs + 8), trade(kCoinbase, 100'000, 0.1, kMinuteMs + 8)},
       {}},
      // Still open: no print until something closes the group.
      {{trade(kBybit, 100'000, 3, kMinuteMs + 7)}, {}},
  };
  for (const auto& c : cases) {
    OrderFlowBook book;
    apply(book, c.trades);
    EXPECT_EQ(book.books[0].current->big, c.want);
  }
}

TEST(TradeApplication, big_prints_stop_at_sixty_per_bar_and_reach_closed_bars_in_history_only) {
  OrderFlowBook book;
  SymbolBook& sb = book.books[0];
  std::vector<OrderFlowTrade> trades;
  for (int i = 0; i < 62; ++i) trades.push_back(trade(kBybit, 100'000, 3, kMinuteMs + i, i % 2 == 0));
  apply(book, trades);
  EXPECT_EQ(sb.current->big.size(), 60u);

  // A group of minute M still open when M is closed lands on M's copy in history.
  OrderFlowBook late;
  SymbolBook& lb = late.books[0];
  apply(late, {trade(kBybit, 100'000, 3, kMinuteMs + 59'000)});
  apply(late, {trade(kCoinbase, 100, 1, kMinuteMs + 60'000), trade(kCoinbase, 100, 1, kMinuteMs + 120'000)});
  ASSERT_EQ(lb.history.size(), 1u);
  apply(late, {trade(kBybit, 100'000, 0.1, kMinuteMs + 121'000)});
  ASSERT_EQ(lb.history.back().big.size(), 1u);
  EXPECT_EQ(lb.history.back().big[0].ts, kMinuteMs + 59'000);
  EXPECT_TRUE(lb.pending_writes.back().big.empty());
}

TEST(TradeApplication, finish_bar_keeps_the_newest_1440_and_queues_every_close) {
  SymbolBook sb;
  for (int i = 0; i < 1441; ++i) {
    LiveBar bar;
    bar.t = i * 60;
    finish_bar(sb, std::move(bar), 1.0);
  }
  EXPECT_EQ(sb.history.size(), 1440u);
  EXPECT_EQ(sb.history.front().t, 60);
  EXPECT_EQ(sb.history.back().t, 1440 * 60);
  EXPECT_EQ(sb.pending_writes.size(), 1441u);
}

}  // namespace
}  // namespace vorlan::orderflow
