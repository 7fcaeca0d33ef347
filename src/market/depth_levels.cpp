/*
 * Reads venue replies into books and spreads the books over price steps. Each venue's reader
 * checks for that venue's error form, collects the usable levels and ends in require_two_sided, so
 * a book it returns has at least one level on each side. bucket_side then adds one side of one
 * venue to a map shared by the venues, and bucket_rows turns the finished map into sorted rows.
 * The step and mid passed to them come from depth_step and median_of_finite. Nothing here keeps
 * state between calls apart from constant empty JSON values.
 */
#include "market/depth_levels.h"

#include "core/json_write.h"
#include "core/numbers.h"
#include "core/utf8.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlan::market {

namespace json = boost::json;

namespace {

// With a mid of 100, bids up to 100.3 and asks down to 99.7 still count, which leaves room for a
// venue trading slightly off the common mid.
constexpr double kMidFilterAbove = 1.003;  // bids above mid × this are ignored
constexpr double kMidFilterBelow = 0.997;  // asks below mid × this are ignored
// Makes up for division landing just under a whole number: 0.3 / 0.1 is 2.9999999999999996 and
// would otherwise fall into step 2 instead of 3.
constexpr double kIndexNudge = 0.000000001;

// Yields a shared empty object for any other kind of value, so lookups can be chained without null
// checks. The reference otherwise points into v, which must stay alive.
const json::object& as_object(const json::value& v) {
  static const json::object kEmpty;
  const auto* o = v.if_object();
  return o ? *o : kEmpty;
}

const json::value& member(const json::object& o, std::string_view key) {
  static const json::value kNull;
  const auto* v = o.if_contains(key);
  return v ? *v : kNull;
}

std::optional<double> positive_finite(const json::value& v) {
  auto d = core::json_number(v);
  if (!d || !std::isfinite(*d) || !(*d > 0)) return std::nullopt;
  return d;
}

// Both numbers must be finite and above zero; a bad row is dropped without failing the book. Width
// 0 means that the level sits at a single price.
std::optional<DepthLevel> level_of(const json::value& price, const json::value& size) {
  auto p = positive_finite(price);
  auto s = positive_finite(size);
  if (!p || !s) return std::nullopt;
  return DepthLevel{*p, *s, 0};
}

// Anything but an array gives no levels, which require_two_sided later reports as an empty book.
template <class F>
std::vector<DepthLevel> collect(const json::value& v, F&& read_item) {
  std::vector<DepthLevel> out;
  const auto* arr = v.if_array();
  if (!arr) return out;
  out.reserve(arr->size());
  for (const auto& item : *arr)
    if (auto level = read_item(item)) out.push_back(*level);
  return out;
}

std::vector<DepthLevel> collect_object_levels(const json::value& v, std::string_view price_key,
                                              std::string_view size_key) {
  return collect(v, [&](const json::value& item) -> std::optional<DepthLevel> {
    const auto* o = item.if_object();
    if (!o) return std::nullopt;
    const auto* p = o->if_contains(price_key);
    const auto* s = o->if_contains(size_key);
    if (!p || !s) return std::nullopt;
    return level_of(*p, *s);
  });
}

// A member as JSON text, for an error: cut short.
std::string json_text(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  // A missing member reads as null, so an unrelated reply to an OKX call ends as "OKX null: null".
  return v ? excerpt(core::json_write(*v)) : std::string("null");
}

// A text member, for an error: cut short.
std::optional<std::string> text_member(const json::object& o, std::string_view key) {
  if (auto s = core::json_str(o, key)) return excerpt(*s);
  return std::nullopt;
}

bool is_code_zero_text(const json::object& o) {
  auto code = core::json_str(o, "code");
  return code && *code == "0";
}

double clip(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

// Price and size are the first two elements; longer rows are accepted and the rest is ignored.
std::vector<DepthLevel> read_level_pairs(const json::value& v) {
  return collect(v, [](const json::value& item) -> std::optional<DepthLevel> {
    const auto* pair = item.if_array();
    if (!pair || pair->size() < 2) return std::nullopt;
    return level_of((*pair)[0], (*pair)[1]);
  });
}

std::vector<DepthLevel> collect_price_amount_levels(const json::value& v) {
  return collect_object_levels(v, "price", "amount");
}

std::vector<DepthLevel> collect_px_sz_levels(const json::value& v) { return collect_object_levels(v, "px", "sz"); }

// Takes the smallest non-zero gap between neighbours as the width of every level, since a larger
// gap only means that a price in between has no orders. Prices 64300, 64200 and 64000 give 100.
// Equal neighbours are skipped, and a single level keeps width 0.
std::vector<DepthLevel> read_hyperliquid_levels(const json::value& v) {
  auto levels = collect_px_sz_levels(v);
  std::optional<double> gap;
  for (size_t i = 1; i < levels.size(); ++i) {
    const double d = std::abs(levels[i].price - levels[i - 1].price);
    if (d != 0 && (!gap || d < *gap)) gap = d;
  }
  if (gap)
    for (auto& l : levels) l.width = *gap;
  return levels;
}

// A one-sided book counts as a failure because no mid can be taken from it.
BookResult require_two_sided(std::vector<DepthLevel> bids, std::vector<DepthLevel> asks) {
  if (bids.empty() || asks.empty()) return std::unexpected(std::string("empty book"));
  return DepthBook{std::move(bids), std::move(asks)};
}

// An error text is looked for first, because such a reply has no sides and would otherwise be
// reported only as an empty book.
BookResult read_bids_asks(const json::value& answer) {
  const auto& o = as_object(answer);
  if (auto m = text_member(o, "message")) return std::unexpected(std::move(*m));
  if (auto r = text_member(o, "reason")) return std::unexpected(std::move(*r));
  return require_two_sided(read_level_pairs(member(o, "bids")), read_level_pairs(member(o, "asks")));
}

BookResult read_okx_book(const json::value& answer, double size_multiplier) {
  const auto& o = as_object(answer);
  if (!is_code_zero_text(o)) return std::unexpected("OKX " + json_text(o, "code") + ": " + json_text(o, "msg"));
  static const json::value kNull;
  // Stays null when data is missing or empty, so that case ends as an empty book too.
  const json::value* entry = &kNull;
  if (const auto* data = o.if_contains("data"); data && data->is_array() && !data->get_array().empty())
    entry = &data->get_array().front();
  const auto& e = as_object(*entry);
  auto bids = read_level_pairs(member(e, "bids"));
  auto asks = read_level_pairs(member(e, "asks"));
  for (auto& l : bids) l.size *= size_multiplier;
  for (auto& l : asks) l.size *= size_multiplier;
  return require_two_sided(std::move(bids), std::move(asks));
}

BookResult read_kraken_book(const json::value& answer) {
  const auto& o = as_object(answer);
  // The error list is present but empty on success, so only a first entry that is text counts as a
  // failure.
  if (const auto* err = o.if_contains("error"); err && err->is_array() && !err->get_array().empty())
    if (const auto* first = err->get_array().front().if_string()) return std::unexpected(excerpt(*first));
  const auto* result = o.if_contains("result");
  if (!result || !result->is_object() || result->get_object().empty())
    return std::unexpected(std::string("no result"));
  // The pair's key is the venue's own spelling: take the first key in key order.
  const auto& r = result->get_object();
  // The object was found non-empty above, so the iterator can be dereferenced. A request for
  // XBTUSD, for example, is answered under XXBTZUSD.
  auto first = std::min_element(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
  const auto& entry = as_object(first->value());
  return require_two_sided(read_level_pairs(member(entry, "bids")), read_level_pairs(member(entry, "asks")));
}

BookResult read_gemini_book(const json::value& answer) {
  const auto& o = as_object(answer);
  if (auto result = core::json_str(o, "result"); result && *result == "error") {
    if (auto r = text_member(o, "reason")) return std::unexpected(std::move(*r));
    if (auto m = text_member(o, "message")) return std::unexpected(std::move(*m));
    return std::unexpected(std::string("error"));
  }
  return require_two_sided(collect_price_amount_levels(member(o, "bids")),
                           collect_price_amount_levels(member(o, "asks")));
}

BookResult read_bitfinex_book(const json::value& answer) {
  const auto* arr = answer.if_array();
  if (!arr) return std::unexpected(std::string("unexpected response"));
  if (!arr->empty()) {
    // Errors arrive as an array as well, with the word first and the text third, so they must be
    // recognised before the rows are read.
    if (const auto* first = (*arr)[0].if_string(); first && *first == "error") {
      if (arr->size() >= 3)
        if (const auto* text = (*arr)[2].if_string()) return std::unexpected(excerpt(*text));
      return std::unexpected(std::string("error"));
    }
  }
  std::vector<DepthLevel> bids, asks;
  for (const auto& item : *arr) {
    const auto* row = item.if_array();
    if (!row || row->size() < 3) continue;
    auto price = core::json_number((*row)[0]);
    auto amount = core::json_number((*row)[2]);
    if (!price || !amount || !std::isfinite(*price) || !(*price > 0) || !std::isfinite(*amount) || *amount == 0)
      continue;
    // Both sides share one list and the sign of the amount tells them apart: a row of 100, 3, -2
    // is an ask at 100 with size 2. A zero amount has no side and was skipped above.
    if (*amount > 0) bids.push_back({*price, *amount, 0});
    else asks.push_back({*price, -*amount, 0});
  }
  return require_two_sided(std::move(bids), std::move(asks));
}

BookResult read_bybit_book(const json::value& answer) {
  const auto& o = as_object(answer);
  const auto* code = o.if_contains("retCode");
  // Boost.JSON can hold an integer as signed or unsigned, so zero is accepted in both forms.
  const bool ok = code && ((code->is_int64() && code->get_int64() == 0) || (code->is_uint64() && code->get_uint64() == 0));
  if (!ok) {
    if (auto m = text_member(o, "retMsg")) return std::unexpected(std::move(*m));
    return std::unexpected(std::string("error"));
  }
  const auto& result = as_object(member(o, "result"));
  return require_two_sided(read_level_pairs(member(result, "b")), read_level_pairs(member(result, "a")));
}

BookResult read_hyperliquid_book(const json::value& answer) {
  const auto& o = as_object(answer);
  const auto* levels = o.if_contains("levels");
  if (!levels || !levels->is_array()) return std::unexpected(std::string("no levels"));
  const auto& sides = levels->get_array();
  static const json::value kNull;
  // Bids come first and asks second; a missing side reads as null and ends as an empty book.
  return require_two_sided(read_hyperliquid_levels(sides.size() > 0 ? sides[0] : kNull),
                           read_hyperliquid_levels(sides.size() > 1 ? sides[1] : kNull));
}

// Kraken uses its own codes for these two coins.
std::string kraken_pair(std::string_view symbol) {
  if (symbol == "BTC") return "XBTUSD";
  if (symbol == "DOGE") return "XDGUSD";
  return std::string(symbol) + "USD";
}

std::string bitfinex_symbol(std::string_view symbol) {
  // Bitfinex separates longer codes with a colon: BTC gives tBTCUSD and DOGE gives tDOGE:USD.
  return "t" + std::string(symbol) + (symbol.size() > 3 ? ":USD" : "USD");
}

// ---- bucketing ----

int64_t bucket_index(double x) {
  const double f = std::floor(x + kIndexNudge);
  // NaN and values beyond int64 are handled before the cast, because converting them would be
  // undefined behaviour.
  if (std::isnan(f)) return 0;
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63
  if (f >= kMax) return std::numeric_limits<int64_t>::max();
  if (f <= -kMax) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

// Adds one side of one venue to the shared map and sums up what it added. Levels on the wrong side
// of the mid are ignored, levels outside the range count only towards the extreme, and the rest go
// whole into one step or are split over several by width.
SideSummary bucket_side(BucketMap& buckets, std::span<const DepthLevel> levels, bool is_bid, size_t venue,
                        bool is_spot, double mid, double step, double range) {
  SideSummary out;
  const double lower = (1 - range) * mid;
  const double upper = (1 + range) * mid;
  // Serves twice: a band shorter than this is treated as a single price, and the same amount is
  // taken off a band's upper end so that one ending exactly on a boundary doesn't reach into the
  // next step.
  const double tiny = 0.000001 * step;
  auto add = [&](int64_t k, double amount) {
    auto& b = buckets[k];
    b.usd += amount;
    if (is_spot) b.spot += amount;
    b.venue_usd[venue] += amount;
  };
  for (const auto& l : levels) {
    if (is_bid ? l.price > kMidFilterAbove * mid : l.price < kMidFilterBelow * mid) continue;
    // Recorded before the range test, so the reach describes the venue's whole book.
    if (!out.seen) out.extreme = l.price;
    else out.extreme = is_bid ? std::min(out.extreme, l.price) : std::max(out.extreme, l.price);
    out.seen = true;
    if (l.price < lower || l.price > upper) continue;
    const double notional = l.size * l.price;
    ++out.levels;
    out.usd += notional;
    double lo = l.price, hi = l.price;
    // The band runs from the level's price towards the mid and stops there. With a mid of 100, a
    // bid at 99.5 of width 1 covers 99.5 to 100, not 100.5.
    if (l.width > 0) {
      if (is_bid) hi = std::min(l.price + l.width, std::max(mid, l.price));
      else lo = std::max(l.price - l.width, std::min(mid, l.price));
    }
    lo = clip(lo, lower, upper);
    hi = clip(hi, lower, upper);
    const double length = hi - lo;
    if (!(length >= tiny)) {
      add(bucket_index(l.price / step), notional);
      continue;
    }
    const int64_t first = bucket_index(lo / step);
    const int64_t last = bucket_index((hi - tiny) / step);
    // Each step gets the share of the notional that its overlap has in the band. With step 1, a
    // band from 98.5 to 100.5 worth 200 puts 50 into step 98, 100 into 99 and 50 into 100.
    for (int64_t k = first; k <= last; ++k) {
      const double from = std::max(static_cast<double>(k) * step, lo);
      const double to = std::min(static_cast<double>(k + 1) * step, hi);
      const double d = to - from;
      if (d > 0) add(k, notional * d / length);
      // Incrementing the largest index would overflow, and the loop condition could not end the
      // loop there.
      if (k == std::numeric_limits<int64_t>::max()) break;
    }
  }
  return out;
}

// Keys are sorted here so that the rows don't depend on the map's own order.
std::vector<DepthRow> bucket_rows(const BucketMap& buckets, double step, bool descending) {
  std::vector<int64_t> keys;
  keys.reserve(buckets.size());
  for (const auto& [k, b] : buckets) keys.push_back(k);
  std::ranges::sort(keys);
  if (descending) std::ranges::reverse(keys);
  std::vector<DepthRow> rows;
  rows.reserve(keys.size());
  for (int64_t k : keys) {
    const auto& b = buckets.at(k);
    if (!(b.usd > 0)) continue;
    // The row's price is the lower edge of its step on both sides: index 400 with step 0.25 is
    // shown as 100.
    DepthRow row{.p = static_cast<double>(k) * step, .usd = b.usd, .spot = b.spot};
    double best = b.venue_usd[0];
    for (size_t i = 0; i < kDepthVenueCount; ++i) {
      // One bit per venue with a share here, so venues 0 and 3 give 9. The strict comparison below
      // leaves the lower index on top in a tie.
      if (b.venue_usd[i] > 0) row.v |= static_cast<uint16_t>(1u << i);
      if (b.venue_usd[i] > best) {
        best = b.venue_usd[i];
        row.top = static_cast<uint8_t>(i);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// Takes 0.025 percent of the mid and rounds it to 1, 2, 2.5, 5 or 10 times a power of ten. A mid
// of 64000 gives 16, which is 1.6 times 10, so the step is 20.
std::expected<double, std::string> depth_step(double mid) {
  const double raw = mid * 0.00025;
  if (!std::isfinite(raw) || !(raw > 0)) return std::unexpected(std::string("bad price"));
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double r = raw / mag;
  const double nice = r < 1.5 ? 1 : r < 2.25 ? 2 : r < 3.75 ? 2.5 : r < 7.5 ? 5 : 10;
  const double step = mag * nice;
  // For a minute price the power of ten can underflow to zero, so the result is tested again.
  if (!(step > 0) || !std::isfinite(step)) return std::unexpected(std::string("bad price"));
  return step;
}

std::optional<double> median_of_finite(std::vector<double> values) {
  // NaN must go before sorting, because it has no place in the order the sort relies on.
  std::erase_if(values, [](double d) { return !std::isfinite(d); });
  if (values.empty()) return std::nullopt;
  std::ranges::sort(values);
  const size_t n = values.size();
  // An even count averages the middle two: 1, 2, 4 and 10 give 3.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace vorlan::market
