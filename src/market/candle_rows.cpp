/*
 * Turns an OKX candle answer into chart candles in two steps. The first reads the rows of the data
 * array, passing over those it can't read, and keeps the millisecond time and the closed-bar flag
 * beside the prices. The second uses those two fields to order the rows, drop repeats and drop
 * unfinished bars other than the newest. Rows of several answers can be joined between the steps.
 */
#include "market/candle_rows.h"

#include "core/json_write.h"
#include "core/numbers.h"
#include "core/utf8.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>

namespace vorlan::market {

namespace json = boost::json;

namespace {

// Only JSON text is read: a price sent as a bare JSON number gives none, and the row holding it is
// skipped.
std::optional<double> decimal_text(const json::value& v) {
  const auto* s = v.if_string();
  if (!s) return std::nullopt;
  return core::parse_decimal(*s);
}

// A member as JSON text, for an error: cut short.
std::string json_text(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? excerpt(core::json_write(*v)) : std::string("null");
}

}  // namespace

std::optional<int64_t> parse_signed_integer(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // With one sign already removed, a second one as in "+-5" fails here. A plus is not put back
  // below, since from_chars accepts only a minus.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Parse with the sign attached so that the most negative value still fits.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  int64_t out = 0;
  auto r = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), out);
  // Digits beyond the range, such as 9223372036854775808, set r.ec and give none.
  if (r.ec != std::errc() || r.ptr != signed_text.data() + signed_text.size()) return std::nullopt;
  return out;
}

std::expected<std::vector<ParsedCandle>, std::string> parse_okx_candles(const json::value& answer,
                                                                        bool second_volume) {
  // An answer that is not an object is read as an empty one and so ends as "missing data array".
  static const json::object kEmpty;
  const json::object& o = answer.is_object() ? answer.get_object() : kEmpty;
  if (auto code = core::json_str(o, "code"); code && *code != "0")
    return std::unexpected("OKX error " + json_text(o, "code") + ": " + json_text(o, "msg"));
  const auto* data = o.if_contains("data");
  if (!data || !data->is_array()) return std::unexpected(std::string("missing data array"));
  std::vector<ParsedCandle> out;
  out.reserve(data->get_array().size());
  const size_t volume_at = second_volume ? 6 : 5;
  for (const auto& item : data->get_array()) {
    const auto* row = item.if_array();
    if (!row || row->size() < 5) continue;
    const auto* t = (*row)[0].if_string();
    auto ts = t ? parse_signed_integer(*t) : std::nullopt;
    auto open = decimal_text((*row)[1]), high = decimal_text((*row)[2]), low = decimal_text((*row)[3]),
         close = decimal_text((*row)[4]);
    if (!ts || !open || !high || !low || !close) continue;
    double volume = 0;
    if (row->size() > volume_at)
      if (auto v = decimal_text((*row)[volume_at])) volume = *v;
    bool confirmed = false;
    // A row of fewer than nine entries stays unconfirmed, so sort_dedupe_candles keeps it only as
    // the newest.
    if (row->size() >= 9)
      if (const auto* flag = (*row)[8].if_string()) confirmed = *flag == "1";
    out.push_back({*ts / 1000, *open, *high, *low, *close, volume, *ts, confirmed});
  }
  return out;
}

std::vector<ChartCandle> sort_dedupe_candles(std::vector<ParsedCandle> rows) {
  // Stability lets the caller choose the winner: of two rows with one time, the one appended
  // earlier stays.
  std::ranges::stable_sort(rows, {}, &ParsedCandle::ts_ms);
  auto dup = std::ranges::unique(rows, {}, &ParsedCandle::ts_ms);
  rows.erase(dup.begin(), dup.end());
  std::vector<ChartCandle> out;
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (!r.confirmed && i + 1 != rows.size()) continue;
    out.push_back({r.time, r.open, r.high, r.low, r.close, r.volume});
  }
  return out;
}

}  // namespace vorlan::market
