#pragma once
// The history query behind `orderflow_history`: the newest closed and open bars of one coin,
// their rows re-binned to a coarser row size when the page asks for one.
#include "orderflow/state.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::orderflow {

inline constexpr uint64_t kDefaultHistoryMinutes = 600;
// 1440 closed bars plus the previous and the current bar.
inline constexpr uint64_t kMaxHistoryBars = kHistoryCap + 2;

// "order flow tracks BTC, ETH, SOL only".
std::string unknown_symbol_error();

// The row size a request gets: the step when `requested` is not finite or not above it,
// else the nearest whole multiple of the step (at least one step).
double effective_row_size(double requested, double step);

// The bar's rows summed into rows of `row_size`, ascending; volumes to 8 decimals.
void rebin_rows(FpBar& bar, double row_size);

// Oldest first: the ring, then snapshots of the previous and the current bar; the newest
// `minutes` of them (600 when absent, at least 1, at most 1442). Holds the lock throughout.
std::expected<std::vector<FpBar>, std::string> query_orderflow_history(OrderFlowState& state, std::string_view symbol,
                                                                       std::optional<uint64_t> minutes,
                                                                       std::optional<double> row);

}  // namespace vorlan::orderflow
