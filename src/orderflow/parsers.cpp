/*
 * Turns coin codes and exchange JSON items into the values the feeds work with, without keeping
 * state. Each reader checks shape first, then numbers, and returns nullopt at the first mismatch,
 * so no half-filled record gets out. collect_bybit_trades applies parse_bybit_trade to a whole
 * array and leaves out what it refuses.
 */
#include "orderflow/parsers.h"

#include "core/numbers.h"

#include <cmath>
#include <limits>

namespace vorlan::orderflow {

namespace json = boost::json;

namespace {

// Optional sign, then one or more digits and nothing else; overflow is caught digit by digit.
const json::value* member(const json::object& o, std::string_view key) { return o.if_contains(key); }

}  // namespace

std::optional<size_t> orderflow_symbol_index(std::string_view code) {
  // The length is checked first because the loop reads and writes exactly three bytes.
  if (code.size() != 3) return std::nullopt;
  char lower[3];
  for (size_t i = 0; i < 3; ++i) {
    const char ch = code[i];
    lower[i] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  const std::string_view l(lower, 3);
  // The indices must match the order of ORDERFLOW_SYMBOLS and the other per-symbol arrays.
  if (l == "btc") return 0;
  if (l == "eth") return 1;
  if (l == "sol") return 2;
  return std::nullopt;
}

std::optional<OrderFlowTrade> parse_bybit_trade(const json::value& item, size_t symbol) {
  const auto* o = item.if_object();
  if (!o) return std::nullopt;
  const auto* side = member(*o, "S");
  if (!side || !side->is_string()) return std::nullopt;
  bool is_buy;
  // The side must match in exact case; an unknown one drops the trade rather than counting as a
  // sell.
  if (side->get_string() == "Buy") {
    is_buy = true;
  } else if (side->get_string() == "Sell") {
    is_buy = false;
  } else {
    return std::nullopt;
  }
  static const json::value kNull;
  const auto* p = member(*o, "p");
  const auto* v = member(*o, "v");
  const auto* t = member(*o, "T");
  auto price = json_finite_f64(p ? *p : kNull);
  if (!price) return std::nullopt;
  auto size = json_finite_f64(v ? *v : kNull);
  if (!size) return std::nullopt;
  auto ts = json_i64(t ? *t : kNull);
  if (!ts) return std::nullopt;
  // The negated form also refuses NaN.
  if (!(*price > 0) || !(*size > 0) || !(*ts > 0)) return std::nullopt;
  return OrderFlowTrade{symbol, *price, *size, *ts, kBybit, is_buy};
}

std::vector<OrderFlowTrade> collect_bybit_trades(std::span<const json::value> items, size_t symbol) {
  std::vector<OrderFlowTrade> out;
  for (const auto& item : items)
    if (auto t = parse_bybit_trade(item, symbol)) out.push_back(*t);
  return out;
}

std::optional<TakerRow> parse_taker_volume_row(const json::value& row) {
  const auto* a = row.if_array();
  // Elements past the third are ignored.
  if (!a || a->size() < 3) return std::nullopt;
  auto ms = json_i64((*a)[0]);
  auto first = json_finite_f64((*a)[1]);
  auto second = json_finite_f64((*a)[2]);
  if (!ms || !first || !second) return std::nullopt;
  // C++ division truncates toward zero, as the row's time wants.
  return TakerRow{static_cast<double>(*ms / 1000), *second, *first};
}

}  // namespace vorlan::orderflow
