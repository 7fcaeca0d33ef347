/*
 * Turns decimal text and JSON values into doubles or 64-bit integers, giving nullopt instead of
 * throwing when the input does not fit. JSON values become doubles through json_number, which
 * sends strings on to parse_decimal; json_f64 puts a key lookup before it and json_finite_f64 a
 * finiteness check after it. Integers take their own path through integer_text, so large ones lose
 * no digits by passing through a double.
 */
#include "core/numbers.h"

#include <boost/json/string.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace vorlan::core {

namespace json = boost::json;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters of `text` only, whatever the locale; `lower` must already be in lower case.
bool equals_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// from_chars leaves the value alone when it is out of range; the decimal magnitude of the
// first significant digit tells overflow from underflow. `t` is a whole unsigned decimal.
bool magnitude_is_positive(std::string_view t) {
  size_t i = 0;
  long magnitude = 0;
  long integer_digits = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    // Leading zeros do not count: "007" has one integer digit.
    if (integer_digits > 0 || t[i] != '0') ++integer_digits;
  }
  if (integer_digits > 0) {
    magnitude = integer_digits - 1;
  } else if (i < t.size() && t[i] == '.') {
    long zeros = 0;
    for (++i; i < t.size() && t[i] == '0'; ++i) ++zeros;
    // "0.001" has two zeros after the point, so its magnitude is -3; with "e400" behind it the sum
    // is 397, an overflow.
    magnitude = -(zeros + 1);
  }
  while (i < t.size() && t[i] != 'e' && t[i] != 'E') ++i;
  long exponent = 0;
  if (i < t.size()) {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    for (; i < t.size() && is_digit(t[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');  // saturate, no wrap
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (!is_digit(body.front()) && body.front() != '.') {
    // from_chars would also take "nan(...)" and a second sign; we take only the plain words.
    if (equals_lower(body, "inf") || equals_lower(body, "infinity")) return negative ? -kInf : kInf;
    if (equals_lower(body, "nan")) {
      constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
      return negative ? -kNan : kNan;
    }
    return std::nullopt;
  }
  double value = 0;
  const char* end = body.data() + body.size();
  auto [ptr, ec] = std::from_chars(body.data(), end, value);  // general format: no hex, no blanks
  // Catches trailing text such as "1.5x", and a lone ".", where nothing is consumed. An
  // out-of-range number is still consumed whole, so it passes on to the next check.
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    value = magnitude_is_positive(body) ? kInf : 0.0;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  // The sign goes on last, so "-1e999" gives minus infinity and "-0" keeps its negative zero.
  return negative ? -value : value;
}

std::optional<double> json_number(const boost::json::value& v) {
  switch (v.kind()) {
    // Integers beyond 2^53 may be rounded to a nearby double.
    case boost::json::kind::int64: return static_cast<double>(v.get_int64());
    case boost::json::kind::uint64: return static_cast<double>(v.get_uint64());
    case boost::json::kind::double_: return v.get_double();
    case boost::json::kind::string: return parse_decimal(v.get_string());
    default: return std::nullopt;
  }
}

// A missing key and a value that is no number both give nullopt.
std::optional<double> json_f64(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return std::nullopt;
  return json_number(*v);
}

// The view points into the string held by `o`, so it must not outlive that string or a change to
// it.
std::optional<std::string_view> json_str(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

namespace {

std::optional<int64_t> integer_text(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number: its range holds the smallest i64.
  int64_t acc = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    // "12" goes 0, -1, -12; a digit too many gives nullopt instead of wrapping.
    if (__builtin_mul_overflow(acc, 10, &acc) || __builtin_sub_overflow(acc, ch - '0', &acc)) return std::nullopt;
  }
  if (negative) return acc;
  // 9223372036854775808 without a minus sign has no positive int64_t, and negating it would
  // overflow.
  if (acc == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -acc;
}

}  // namespace

std::optional<int64_t> json_i64(const json::value& v) {
  switch (v.kind()) {
    case json::kind::uint64:
      if (v.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(v.get_uint64());
      return std::nullopt;
    case json::kind::int64:
      return v.get_int64();
    case json::kind::string:
      return integer_text(v.get_string());
    // Doubles are refused even when whole: 3.0 gives nullopt, the string "3" gives 3.
    default:
      return std::nullopt;
  }
}

std::optional<double> json_finite_f64(const json::value& v) {
  if (!v.is_number() && !v.is_string()) return std::nullopt;
  auto d = core::json_number(v);
  // Strings such as "inf" or "1e999" parse to infinity and are turned away here.
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

}  // namespace vorlan::core
