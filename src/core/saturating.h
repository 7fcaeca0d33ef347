#pragma once
// Conversions and arithmetic on values that come from outside (venue prices, stored times):
// they saturate at the limits of the type instead of overflowing.
#include <cmath>
#include <cstdint>
#include <limits>

namespace vorlan::core {

// The integer part of `x` toward zero; NaN gives 0, values beyond the range the nearest limit.
inline int64_t saturating_i64(double x) {
  constexpr double kTwoPow63 = 9223372036854775808.0;
  if (std::isnan(x)) return 0;
  if (x >= kTwoPow63) return std::numeric_limits<int64_t>::max();
  if (x < -kTwoPow63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

inline int64_t saturating_mul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

inline int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

inline int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// Floor division by a positive divisor: -1 / 60000 is -1.
inline int64_t floor_div(int64_t a, int64_t positive_divisor) {
  int64_t q = a / positive_divisor;
  if (a % positive_divisor != 0 && a < 0) --q;
  return q;
}

}  // namespace vorlan::core
