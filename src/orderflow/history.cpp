/*
 * Answers a history query from the bars in memory. The query copies the newest closed bars and
 * snapshots of the open ones under the lock, then merges their price rows if a coarser row size
 * was asked for. Merging works on the copies, so the stored bars keep their finest rows for later
 * queries.
 */
#include "orderflow/history.h"

#include "core/saturating.h"
#include "core/utf8.h"
#include "orderflow/parsers.h"
#include "orderflow/trades.h"

#include <algorithm>
#include <cmath>

namespace vorlan::orderflow {

namespace {

// Keeps exact multiples in their own row: 0.35 / 0.05 computes as 6.999999999999999.
constexpr double kBinAllowance = 0.000000001;

struct Binned {
  int64_t key;
  double buy, sell;
};

// Removes binary noise from sums and products, so 0.1 + 0.2 gives 0.3.
double round_8(double x) { return std::round(x * 100'000'000.0) / 100'000'000.0; }

}  // namespace

std::string unknown_symbol_error() {
  std::string out = "order flow tracks ";
  for (size_t i = 0; i < kSymbolCount; ++i) {
    if (i) out.append(", ");
    out.append(ORDERFLOW_SYMBOLS[i]);
  }
  return out.append(" only");
}

// The result is a whole multiple of the step: 0.26 with step 0.1 rounds to 3 steps, or 0.3. A
// non-finite, zero or negative request falls back to the step.
double effective_row_size(double requested, double step) {
  if (!std::isfinite(requested) || requested <= step) return step;
  return std::max(std::round(requested / step), 1.0) * step;
}

// A row is named by its lower edge: with size 5, prices 101 and 104 share key 20 and become row
// 100, while 106 goes to row 105.
void rebin_rows(FpBar& bar, double row_size) {
  std::vector<Binned> binned;
  binned.reserve(bar.rows.size());
  for (const auto& [price, buy, sell] : bar.rows)
    binned.push_back({core::saturating_i64(std::floor(price / row_size + kBinAllowance)), buy, sell});
  // Stored rows come in ascending price, so keys rarely need sorting; a stable sort keeps
  // each key's rows in their order, so sums come out as an ordered map would give them.
  if (!std::ranges::is_sorted(binned, {}, &Binned::key)) std::ranges::stable_sort(binned, {}, &Binned::key);
  bar.rows.clear();
  // The inner loop advances i, and it runs at least once because the first entry matches its own
  // key.
  for (size_t i = 0; i < binned.size();) {
    const int64_t key = binned[i].key;
    double buy = 0, sell = 0;
    for (; i < binned.size() && binned[i].key == key; ++i) {
      buy += binned[i].buy;
      sell += binned[i].sell;
    }
    bar.rows.push_back({round_8(static_cast<double>(key) * row_size), round_8(buy), round_8(sell)});
  }
}

std::expected<std::vector<FpBar>, std::string> query_orderflow_history(OrderFlowState& state, std::string_view symbol,
                                                                       std::optional<uint64_t> minutes,
                                                                       std::optional<double> row) {
  auto index = orderflow_symbol_index(utf8::trim_white_space(symbol));
  if (!index) return std::unexpected(unknown_symbol_error());
  // A request for 0 minutes still gives one bar.
  const uint64_t wanted = std::clamp<uint64_t>(minutes.value_or(kDefaultHistoryMinutes), 1, kMaxHistoryBars);
  const double step = ORDERFLOW_TICKS[*index];

  std::lock_guard lk(state.mu);
  const SymbolBook& sb = state.book.books[*index];
  const double row_size = effective_row_size(row.value_or(0), step);
  const size_t open = size_t(sb.previous.has_value()) + size_t(sb.current.has_value());
  const size_t total = sb.history.size() + open;
  // Open bars count towards the limit: with 100 closed, 2 open and 60 wanted, skip is 42, leaving
  // 58 closed and 2 open.
  const size_t skip = total > wanted ? total - wanted : 0;

  std::vector<FpBar> out;
  out.reserve(total - skip);
  for (size_t i = skip; i < sb.history.size(); ++i) out.push_back(sb.history[i]);
  size_t open_index = sb.history.size();
  for (const auto* bar : {&sb.previous, &sb.current}) {
    if (!bar->has_value()) continue;
    // Open bars continue the history's numbering, so a request for one bar skips previous and
    // keeps current.
    if (open_index++ >= skip) out.push_back(snapshot_bar(**bar, step));
  }
  // The margin absorbs rounding in the multiplication, so a row size equal to the step does not
  // trigger a pointless merge.
  if (row_size > step * 1.000001)
    for (auto& bar : out) rebin_rows(bar, row_size);
  return out;
}

}  // namespace vorlan::orderflow
