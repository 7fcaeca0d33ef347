// Order flow on one core: trades applied into footprint bars (six venues, rows, print groups
// and big prints, bars rolling every minute), and the history query of a full day of BTC bars
// re-binned, with its answer built as the command's JSON.
#include "orderflow/engine.h"
#include "orderflow/history.h"
#include "orderflow/trades.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace vorlan;
using namespace vorlan::orderflow;

// Batches of one venue's trades as a feed sends them: a BTC random walk around 100,000,
// 20 trades a frame, every 50th frame one sweep of one millisecond worth a big print.
std::vector<OrderFlowMsg> recorded_batches(size_t frames) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> step(-3, 3), size(0.001, 0.5);
  std::vector<OrderFlowMsg> out;
  out.reserve(frames);
  double price = 100'000;
  int64_t ts = 1'700'000'000'000;
  for (size_t f = 0; f < frames; ++f) {
    const uint8_t venue = static_cast<uint8_t>(f % kVenueCount);
    const bool sweep = f % 50 == 0;
    ts += 40;  // about 13 minutes of bars over the whole recording
    std::vector<OrderFlowTrade> trades;
    trades.reserve(20);
    for (int i = 0; i < 20; ++i) {
      price += step(rng);
      const bool buy = sweep || (rng() & 1);
      trades.push_back({0, price, sweep ? 0.2 : size(rng), sweep ? ts : ts + i, venue, buy});
    }
    out.push_back(OrderFlowMsg::trades(std::move(trades)));
  }
  return out;
}

void BM_TradeApplication(benchmark::State& st) {
  const auto batches = recorded_batches(20'000);
  size_t trades = 0, prints = 0;
  for (auto _ : st) {
    st.PauseTiming();
    OrderFlowBook book;
    auto copy = batches;
    st.ResumeTiming();
    int64_t last_tick = 0;
    for (auto& msg : copy) {
      const int64_t ts = std::get<OrderFlowMsg::TradeBatch>(msg.body).trades.front().ts;
      trades += std::get<OrderFlowMsg::TradeBatch>(msg.body).trades.size();
      apply_orderflow_msg(book, std::move(msg));
      if (ts - last_tick >= 250) {  // the engine's tick on the trades' own clock
        last_tick = ts;
        auto out = tick(book, ts);
        benchmark::DoNotOptimize(out);
      }
    }
    for (const auto& b : book.books[0].history) prints += b.big.size();
  }
  st.counters["trades/s"] = benchmark::Counter(static_cast<double>(trades), benchmark::Counter::kIsRate);
  st.counters["prints"] = static_cast<double>(prints) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_TradeApplication)->Unit(benchmark::kMillisecond);

// 1,440 closed BTC bars of ~250 one-dollar rows each (a busy day), plus both open bars.
void fill_day(OrderFlowState& state) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> vol(0, 2);
  SymbolBook& sb = state.book.books[0];
  double base = 100'000;
  for (int m = 0; m < 1440; ++m) {
    LiveBar bar;
    bar.t = 1'700'000'040 + m * 60;
    bar.perp_ohlc = Ohlc{base, base + 250, base, base + 100};
    for (int r = 0; r < 250; ++r) bar.rows[static_cast<int64_t>(base) + r] = {vol(rng), vol(rng)};
    bar.n = 2000;
    for (int b = 0; b < 5; ++b) bar.big.push_back({bar.t * 1000 + b, base + b, 300'000, 1, 2});
    finish_bar(sb, std::move(bar), 1.0);
    base += 10;
  }
  sb.pending_writes.clear();
  LiveBar open;
  open.t = 1'700'000'040 + 1440 * 60;
  open.rows[static_cast<int64_t>(base)] = {1, 1};
  sb.previous = open;
  open.t += 60;
  sb.current = open;
}

void BM_HistoryQuery(benchmark::State& st) {
  OrderFlowState state;
  fill_day(state);
  const double row = static_cast<double>(st.range(0));
  for (auto _ : st) {
    auto bars = query_orderflow_history(state, "BTC", 1442, row);
    benchmark::DoNotOptimize(bars);
  }
}
BENCHMARK(BM_HistoryQuery)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The query with the command's answer built from it, as orderflow_history sends it.
void BM_HistoryAnswer(benchmark::State& st) {
  OrderFlowState state;
  fill_day(state);
  for (auto _ : st) {
    auto bars = query_orderflow_history(state, "BTC", 1442, static_cast<double>(st.range(0)));
    boost::json::array answer;
    answer.reserve(bars->size());
    for (const auto& bar : *bars) answer.push_back(fpbar_json(bar));
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_HistoryAnswer)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
