/*
 * One JSON trade row is turned into a TradeRow, with the member names, side words and value kinds
 * taken from the venue's format. Side, price, size and time are required, and lacking one of them
 * gives no row; the id alone may be absent.
 */
#include "exchanges/trade_rows.h"

#include "core/numbers.h"
#include "core/rfc3339.h"

namespace vorlan::exchanges {

namespace json = boost::json;

std::optional<TradeRow> read_trade_row(const json::value& row, const TradeRowFormat& f) {
  const auto* o = row.if_object();
  if (!o) return std::nullopt;
  const auto* side_v = o->if_contains("side");
  if (!side_v || !side_v->is_string()) return std::nullopt;
  const std::string_view side_word = side_v->get_string();
  bool is_buy;
  // The match is exact, case included: with kOkxTradeRows "Buy" gives no row, where treating it as
  // the other side would turn a purchase into a sale.
  if (side_word == f.buy_word) is_buy = true;
  else if (side_word == f.sell_word) is_buy = false;
  else return std::nullopt;

  const auto* px_v = o->if_contains(f.price_key);
  const auto* sz_v = o->if_contains(f.size_key);
  auto price = px_v ? core::json_finite_f64(*px_v) : std::nullopt;
  auto size = sz_v ? core::json_finite_f64(*sz_v) : std::nullopt;
  if (!price || !size) return std::nullopt;

  const auto* time_v = o->if_contains(f.time_key);
  if (!time_v) return std::nullopt;
  std::optional<int64_t> ts;
  if (f.time_is_rfc3339) {
    // A time that is not text leaves ts unset, and the row is dropped below.
    if (time_v->is_string()) ts = core::parse_rfc3339_ms(time_v->get_string());
  } else {
    ts = core::json_i64(*time_v);
  }
  if (!ts) return std::nullopt;

  TradeRow out{is_buy, *price, *size, *ts, std::nullopt};
  if (const auto* id_v = o->if_contains(f.id_key)) {
    // An integer id becomes its decimal text, 123 giving "123"; one of the wrong kind is left out
    // and the row is kept.
    if (f.id_is_integer) {
      if (auto n = core::json_i64(*id_v)) out.id = std::to_string(*n);
    } else if (id_v->is_string()) {
      out.id = std::string(id_v->get_string());
    }
  }
  return out;
}

}  // namespace vorlan::exchanges
