/*
 * Checks how stored bars are picked and reshaped for a history request. A request names a symbol,
 * a number of minutes and a row size; the row size is first fitted to the symbol's price step,
 * then copies of the newest bars have their rows summed to it. Finished bars come from a ring and
 * are followed by up to two open bars, previous then current. The fixture fills the state
 * directly, so no engine or feed runs here.
 */
#include "orderflow/history.h"

#include "orderflow/trades.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorlan::orderflow {
namespace {

// A row is price, buy volume, sell volume.
FpBar bar_with_rows(int64_t t, std::vector<PriceRow> rows) {
  FpBar b;
  b.t = t;
  b.rows = std::move(rows);
  return b;
}

LiveBar open_bar(int64_t t) {
  LiveBar b;
  b.t = t;
  b.rows[100] = {1, 0};
  b.n = 1;
  return b;
}

// Halves round up, so 2.5 steps give 3 and not the even 2. A request that rounds to zero steps,
// such as 0.04 at a step of 0.1, is lifted to one step; zero, negative, NaN and infinite requests
// also give the step itself.
TEST(HistoryQuery, row_size_is_the_nearest_whole_multiple_of_the_step) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double step, requested, want;
  } cases[] = {
      {1.0, 0, 1.0},   {1.0, -3, 1.0},  {1.0, 0.5, 1.0}, {1.0, 1.4, 1.0},  {1.0, 1.5, 2.0},
      {1.0, 2.5, 3.0}, {1.0, 10, 10.0}, {0.1, 0.5, 0.5}, {0.1, 0.04, 0.1}, {1.0, kNan, 1.0},
      {1.0, std::numeric_limits<double>::infinity(), 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(effective_row_size(c.requested, c.step), c.want) << c.requested;
}

// A row moves to the multiple of the row size at or below its price: 101 / 2 is 50.5, so it joins
// 100. A plain floor would push 0.35 down to 0.30, hence the exact-multiple case. Sums are rounded
// to eight decimals, and a price too large for the integer key stops at the largest key.
TEST(HistoryQuery, rebinning_sums_rows_into_coarser_ones_and_keeps_exact_multiples) {
  struct Case {
    std::vector<PriceRow> rows;
    double row_size;
    std::vector<PriceRow> want;
  } cases[] = {
      {{{100, 1, 2}, {101, 3, 4}, {102, 5, 6}}, 2, {{100, 4, 6}, {102, 5, 6}}},
      {{{0.35, 1, 0}}, 0.05, {{0.35, 1, 0}}},  // 0.35 / 0.05 is 6.999999999999999
      {{{0.3, 1, 0}}, 0.3, {{0.3, 1, 0}}},
      {{{102, 1, 0}, {100, 2, 0}, {101, 3, 0}}, 2, {{100, 5, 0}, {102, 1, 0}}},  // unsorted input
      {{{10, 0.1234567891, 0.2}, {11, 0.1, 0}}, 2, {{10, 0.22345679, 0.2}}},    // eight decimals
      {{{1e300, 1, 0}}, 2, {{9223372036854775807.0 * 2, 1, 0}}},               // key saturates
  };
  for (const auto& c : cases) {
    FpBar bar = bar_with_rows(60, c.rows);
    rebin_rows(bar, c.row_size);
    ASSERT_EQ(bar.rows.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i)
      for (size_t j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(bar.rows[i][j], c.want[i][j]) << i << "," << j;
  }
}

class HistoryBook : public ::testing::Test {
 protected:
  SymbolBook& btc() { return state_.book.books[0]; }
  // Bars start at time 0, one a minute. Prices 100 and 101 fall into a single row once the row
  // size is 2.
  void fill_ring(size_t n) {
    for (size_t i = 0; i < n; ++i) btc().history.push_back(bar_with_rows(int64_t(i) * 60, {{100, 1, 0}, {101, 0, 1}}));
  }
  std::vector<FpBar> query(std::optional<uint64_t> minutes, std::optional<double> row = std::nullopt,
                           std::string_view symbol = "BTC") {
    auto got = query_orderflow_history(state_, symbol, minutes, row);
    // A failed query is reported here and yields an empty list, so the size checks of the caller
    // fail instead of reading a missing value.
    EXPECT_TRUE(got) << (got ? "" : got.error());
    return got ? *got : std::vector<FpBar>{};
  }
  OrderFlowState state_;
};

TEST_F(HistoryBook, minutes_pick_the_newest_bars_ring_first_then_the_open_ones) {
  EXPECT_TRUE(query(std::nullopt).empty());
  btc().current = open_bar(1000 * 60);
  auto only_current = query(std::nullopt);
  ASSERT_EQ(only_current.size(), 1u);
  EXPECT_EQ(only_current[0].t, 1000 * 60);

  // The ring now ends at minute 1439, later than the open bars at 999 and 1000. The expected order
  // below therefore comes from position, ring then previous then current, and not from sorting by
  // time.
  fill_ring(1440);
  btc().previous = open_bar(999 * 60);
  // With no minutes given the answer is limited to 600 bars.
  EXPECT_EQ(query(std::nullopt).size(), 600u);
  // Zero is raised to one, so the newest bar still comes back.
  auto newest = query(0);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].t, 1000 * 60);
  // Asking for more than there is returns everything: 1440 from the ring plus the two open bars.
  auto all = query(5000);
  ASSERT_EQ(all.size(), 1442u);
  EXPECT_EQ(all[0].t, 0);
  EXPECT_EQ(all[1439].t, 1439 * 60);
  EXPECT_EQ(all[1440].t, 999 * 60);
  EXPECT_EQ(all[1441].t, 1000 * 60);
  auto two = query(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].t, 999 * 60);

  // The oldest of these three is the last ring bar. Its rows {100, 1, 0} and {101, 0, 1} merge
  // into {100, 1, 1}.
  auto binned = query(3, 2.0);
  ASSERT_EQ(binned.size(), 3u);
  ASSERT_EQ(binned[0].rows.size(), 1u);
  EXPECT_EQ(binned[0].rows[0], (PriceRow{100, 1, 1}));
  EXPECT_EQ(btc().history.back().rows.size(), 2u);  // the book keeps its own rows
}

TEST_F(HistoryBook, symbol_is_trimmed_and_case_blind_and_others_fail_with_the_list) {
  // Trimming covers Unicode blanks too, here the wide space U+3000 after "Eth".
  for (const char* ok : {"btc", " \tEth \u3000", "SOL"}) EXPECT_TRUE(query_orderflow_history(state_, ok, {}, {})) << ok;
  // A blank inside the name is not removed, and a full pair name is not shortened to its coin.
  for (const char* bad : {"BTCUSDT", "XRP", "", "B TC"}) {
    auto got = query_orderflow_history(state_, bad, {}, {});
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error(), "order flow tracks BTC, ETH, SOL only");
  }
}

}  // namespace
}  // namespace vorlan::orderflow
