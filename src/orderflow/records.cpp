/*
 * Converts footprint bars, big prints and venue records to JSON, and reads bars and prints back.
 * The writers build Boost.JSON values from the inside out: fpbar_json calls rows_json and
 * big_prints_json, and serialize_fpbar turns the result into text. On the way back, gather maps
 * either accepted form to an array of pointers in field order, and the record readers then convert
 * each position with a type and range check. The first failure ends the whole read with a message,
 * so a caller never receives a partly read bar.
 */
#include "orderflow/records.h"

#include "core/json_write.h"

#include <limits>
#include <optional>

namespace vorlan::orderflow {

namespace json = boost::json;

// Widened to int64, a kind that read_int takes back.
json::value side_json(int8_t side) { return json::value(static_cast<int64_t>(side)); }

json::array rows_json(std::span<const PriceRow> rows) {
  json::array out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(json::array{r[0], r[1], r[2]});
  return out;
}

json::array big_prints_json(std::span<const BigPrint> prints) {
  json::array out;
  out.reserve(prints.size());
  for (const auto& p : prints) {
    json::object o;
    o.reserve(5);
    o.emplace("ts", p.ts);
    o.emplace("px", p.px);
    o.emplace("usd", p.usd);
    o.emplace("side", side_json(p.side));
    o.emplace("v", static_cast<uint64_t>(p.v));
    out.push_back(std::move(o));
  }
  return out;
}

// Key names must stay the same as in kFpBarFields, since read_fpbar finds members by those exact
// names.
json::object fpbar_json(const FpBar& b) {
  json::object o;
  o.reserve(16);
  o.emplace("t", b.t);
  o.emplace("o", b.o);
  o.emplace("h", b.h);
  o.emplace("l", b.l);
  o.emplace("c", b.c);
  o.emplace("buy", b.buy);
  o.emplace("sell", b.sell);
  o.emplace("perpBuy", b.perp_buy);
  o.emplace("perpSell", b.perp_sell);
  o.emplace("spotBuy", b.spot_buy);
  o.emplace("spotSell", b.spot_sell);
  o.emplace("maxD", b.max_d);
  o.emplace("minD", b.min_d);
  // Stored as an unsigned value, which read_int accepts too, so the object can be read back
  // without passing through text.
  o.emplace("n", static_cast<uint64_t>(b.n));
  o.emplace("rows", rows_json(b.rows));
  o.emplace("big", big_prints_json(b.big));
  return o;
}

// No venue id is written; entries keep the order of the span.
json::array venue_list_json(std::span<const OrderFlowVenue> venues) {
  json::array out;
  out.reserve(venues.size());
  for (const auto& v : venues) {
    json::object o;
    o.reserve(6);
    o.emplace("name", v.name);
    o.emplace("perp", v.perp);
    o.emplace("connected", v.connected);
    o.emplace("error", v.error);
    o.emplace("trades", v.trades);
    o.emplace("lastTs", v.last_ts);
    out.push_back(std::move(o));
  }
  return out;
}

void serialize_fpbar(const FpBar& bar, std::string& out) { core::json_write_to(out, fpbar_json(bar)); }

namespace {

using Error = std::unexpected<std::string>;

// Both helpers return std::unexpected, which converts to the std::expected of any reader here
// whatever its value type.
Error missing(std::string_view field) { return Error("missing field `" + std::string(field) + "`"); }
Error invalid(std::string_view field, std::string_view expected) {
  return Error("invalid value for `" + std::string(field) + "`, expected " + std::string(expected));
}

// Integers are accepted and converted, and those beyond 2^53 may be rounded. Null is refused, so a
// bar whose non-finite value was written as null does not read back.
std::optional<double> read_f64(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      return v.get_double();
    case json::kind::int64:
      return static_cast<double>(v.get_int64());
    case json::kind::uint64:
      return static_cast<double>(v.get_uint64());
    default:
      return std::nullopt;
  }
}

// An integer literal within [lo, hi]; a float (fraction or exponent) never is one.
std::optional<int64_t> read_int(const json::value& v, int64_t lo, int64_t hi) {
  if (v.is_int64()) {
    int64_t i = v.get_int64();
    if (i >= lo && i <= hi) return i;
  } else if (v.is_uint64()) {
    uint64_t u = v.get_uint64();
    // Testing hi >= 0 first keeps a negative bound from turning into a huge unsigned one. A value
    // that passes is at most hi, so the cast back to int64 keeps it.
    if (hi >= 0 && u <= static_cast<uint64_t>(hi)) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// Reads the fields of a record from either form: `fields` names them in declaration order and
// `required` of them must be present.
template <size_t N>
std::expected<std::array<const json::value*, N>, std::string> gather(const json::value& v,
                                                                     const std::array<std::string_view, N>& fields,
                                                                     size_t required, std::string_view record) {
  // Null marks an absent field. On success the first `required` pointers are set, while later ones
  // must be tested before use. They point into `v`, which has to outlive them.
  std::array<const json::value*, N> got{};
  if (v.is_object()) {
    for (const auto& member : v.get_object()) {
      // A key that matches no name falls through the loop, which is how unknown members are
      // ignored.
      for (size_t i = 0; i < N; ++i) {
        if (member.key() != fields[i]) continue;
        if (got[i]) return Error("duplicate field `" + std::string(fields[i]) + "`");
        got[i] = &member.value();
      }
    }
    for (size_t i = 0; i < required; ++i)
      if (!got[i]) return missing(fields[i]);
    return got;
  }
  if (v.is_array()) {
    const auto& a = v.get_array();
    // Only trailing optional values may be left out, because position alone decides the field: for
    // a bar, 15 values mean that `big` is absent.
    if (a.size() < required || a.size() > N)
      return Error("invalid length " + std::to_string(a.size()) + ", expected " + std::string(record));
    for (size_t i = 0; i < a.size(); ++i) got[i] = &a[i];
    return got;
  }
  return Error("invalid type, expected " + std::string(record));
}

// Rows keep the order they arrive in, and one bad row fails the whole list.
std::expected<std::vector<PriceRow>, std::string> read_rows(const json::value& v) {
  if (!v.is_array()) return invalid("rows", "a sequence");
  std::vector<PriceRow> out;
  out.reserve(v.get_array().size());
  for (const auto& row : v.get_array()) {
    if (!row.is_array() || row.get_array().size() != 3) return invalid("rows", "an array of three numbers");
    PriceRow r;
    for (size_t i = 0; i < 3; ++i) {
      auto d = read_f64(row.get_array()[i]);
      if (!d) return invalid("rows", "a number");
      r[i] = *d;
    }
    out.push_back(r);
  }
  return out;
}

// The order fixes both the array form and the indices used in read_big_print, so a new field has
// to be added in step with both.
constexpr std::array<std::string_view, 5> kBigPrintFields = {"ts", "px", "usd", "side", "v"};

std::expected<BigPrint, std::string> read_big_print(const json::value& v) {
  // All five fields are required, so after the error check every pointer can be dereferenced.
  auto f = gather(v, kBigPrintFields, 5, "struct BigPrint");
  if (!f) return Error(std::move(f.error()));
  BigPrint p;
  auto ts = read_int(*(*f)[0], kI64Min, kI64Max);
  if (!ts) return invalid("ts", "i64");
  auto px = read_f64(*(*f)[1]);
  if (!px) return invalid("px", "f64");
  auto usd = read_f64(*(*f)[2]);
  if (!usd) return invalid("usd", "f64");
  // The bounds are those of int8_t, so the later narrowing loses nothing. Only the width is
  // checked: a side of 5 would pass.
  auto side = read_int(*(*f)[3], -128, 127);
  if (!side) return invalid("side", "i8");
  auto venue = read_int(*(*f)[4], 0, 255);
  if (!venue) return invalid("v", "u8");
  p.ts = *ts;
  p.px = *px;
  p.usd = *usd;
  p.side = static_cast<int8_t>(*side);
  p.v = static_cast<uint8_t>(*venue);
  return p;
}

// Position matters here as well: 0 is the time, 1 to 12 the doubles, 13 the count, 14 the rows and
// 15 the optional prints.
constexpr std::array<std::string_view, 16> kFpBarFields = {
    "t", "o", "h", "l", "c", "buy", "sell", "perpBuy", "perpSell", "spotBuy", "spotSell", "maxD", "minD", "n",
    "rows", "big"};

}  // namespace

// One bad print fails the list, and through read_fpbar the whole bar.
std::expected<std::vector<BigPrint>, std::string> deserialize_big_prints(const json::value& v) {
  if (!v.is_array()) return invalid("big", "a sequence");
  std::vector<BigPrint> out;
  out.reserve(v.get_array().size());
  for (const auto& item : v.get_array()) {
    auto p = read_big_print(item);
    if (!p) return Error(std::move(p.error()));
    out.push_back(*p);
  }
  return out;
}

std::expected<FpBar, std::string> read_fpbar(const json::value& v) {
  auto f = gather(v, kFpBarFields, 15, "struct FpBar");
  if (!f) return Error(std::move(f.error()));
  const auto& got = *f;
  FpBar bar;
  auto t = read_int(*got[0], kI64Min, kI64Max);
  if (!t) return invalid("t", "i64");
  bar.t = *t;
  // Must follow kFpBarFields from index 1 on, since value and error name are both looked up at 1 +
  // i: i = 4 fills bar.buy from field 5, "buy". Swapping two entries would still compile and would
  // silently exchange their values.
  double* floats[] = {&bar.o,        &bar.h,         &bar.l,        &bar.c,         &bar.buy,   &bar.sell,
                      &bar.perp_buy, &bar.perp_sell, &bar.spot_buy, &bar.spot_sell, &bar.max_d, &bar.min_d};
  for (size_t i = 0; i < std::size(floats); ++i) {
    auto d = read_f64(*got[1 + i]);
    if (!d) return invalid(kFpBarFields[1 + i], "f64");
    *floats[i] = *d;
  }
  auto n = read_int(*got[13], 0, std::numeric_limits<uint32_t>::max());
  if (!n) return invalid("n", "u32");
  bar.n = static_cast<uint32_t>(*n);
  auto rows = read_rows(*got[14]);
  if (!rows) return Error(std::move(rows.error()));
  bar.rows = std::move(*rows);
  // An absent `big` leaves the list empty, whereas an explicit null is present and fails as not
  // being a sequence.
  if (got[15]) {
    auto big = deserialize_big_prints(*got[15]);
    if (!big) return Error(std::move(big.error()));
    bar.big = std::move(*big);
  }
  return bar;
}

}  // namespace vorlan::orderflow
