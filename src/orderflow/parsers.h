#pragma once
// Pure readers the trade feeds share: venue numbers sent as JSON numbers or numeric texts,
// three-letter coin codes, Bybit trade items and OKX taker-volume rows. Whatever does not
// fit is absent; nothing fails or logs.
#include "core/numbers.h"
#include "orderflow/state.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vorlan::orderflow {

using core::json_finite_f64;
using core::json_i64;
// 0 for "btc", 1 for "eth", 2 for "sol" in any ASCII case; exactly three bytes.
std::optional<size_t> orderflow_symbol_index(std::string_view code);

// One item of a Bybit public-trade "data" array; the symbol comes from the message's topic.
std::optional<OrderFlowTrade> parse_bybit_trade(const boost::json::value& item, size_t symbol);
std::vector<OrderFlowTrade> collect_bybit_trades(std::span<const boost::json::value> items, size_t symbol);

// [time in Unix seconds (truncated), element 2, element 1] of one OKX taker-volume row.
using TakerRow = std::array<double, 3>;
std::optional<TakerRow> parse_taker_volume_row(const boost::json::value& row);

}  // namespace vorlan::orderflow
