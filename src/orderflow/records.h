#pragma once
// The order-flow records, the footprint bar, its big prints and price rows, and the venue
// record, with their JSON forms: the day files, the history command and both events use them.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::orderflow {

// One group of trades of one venue, side and trade time that reached the coin's threshold.
struct BigPrint {
  int64_t ts = 0;   // Unix ms
  double px = 0;    // volume-weighted corrected price, 8 decimals
  double usd = 0;   // whole dollars
  int8_t side = 0;  // +1 takers bought, -1 sold
  uint8_t v = 0;    // venue id
  bool operator==(const BigPrint&) const = default;
};

// [price, buy, sell]: the row's lower edge and the taker sizes in it.
using PriceRow = std::array<double, 3>;

// One one-minute footprint bar, closed or a snapshot of an open one.
struct FpBar {
  int64_t t = 0;  // minute start, Unix seconds
  double o = 0, h = 0, l = 0, c = 0;
  double buy = 0, sell = 0;
  double perp_buy = 0, perp_sell = 0;
  double spot_buy = 0, spot_sell = 0;
  double max_d = 0, min_d = 0;
  uint32_t n = 0;
  std::vector<PriceRow> rows;  // ascending price
  std::vector<BigPrint> big;   // in the order found, at most 60
  bool operator==(const FpBar&) const = default;
};

struct OrderFlowVenue {
  std::string_view name;  // fixed display name
  bool perp = false;
  bool connected = false;
  std::string error;  // "connecting…" until the first status, empty while connected
  uint64_t trades = 0;
  int64_t last_ts = 0;  // latest trade time, Unix ms; 0 before the first trade
  bool operator==(const OrderFlowVenue&) const = default;
};

// ---- writers: members in declaration order; the JSON writer gives 5.0 for whole floats and
// null for non-finite ones ----

boost::json::value side_json(int8_t side);
boost::json::array rows_json(std::span<const PriceRow> rows);
boost::json::array big_prints_json(std::span<const BigPrint> prints);
boost::json::object fpbar_json(const FpBar& bar);
boost::json::array venue_list_json(std::span<const OrderFlowVenue> venues);

// One compact FpBar object appended to `out`.
void serialize_fpbar(const FpBar& bar, std::string& out);

// ---- readers ----
// An object whose members may come in any order (unknown ones ignored; the strict JSON reader
// has already refused a repeated one) or an array of the values in declaration order. Integer
// fields take only integer literals within their type; f64 fields any number, never null.

// A bar: every member required except `big`; the array form has 15 or 16 values.
std::expected<FpBar, std::string> read_fpbar(const boost::json::value& v);
// The value of a bar's `big` member.
std::expected<std::vector<BigPrint>, std::string> deserialize_big_prints(const boost::json::value& v);

}  // namespace vorlan::orderflow
