#pragma once
// The one reader of venue numbers: the whole text must be a decimal number (or inf/nan).
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlan::core {

// Optional "+"/"-", digits, optional fraction and exponent ("1.", ".5" and "1e3" too);
// "inf", "infinity", "nan" in any case. No blanks, no hex, no "nan(...)".
// Overflow gives ±inf, underflow ±0.
std::optional<double> parse_decimal(std::string_view text);

// A JSON number, or a JSON string that parse_decimal accepts whole.
std::optional<double> json_number(const boost::json::value& v);

// json_number of the member `key`; none when it is absent.
std::optional<double> json_f64(const boost::json::object& o, std::string_view key);

// An integer number within i64, or a text of an optional sign and ASCII digits only that fits.
// Floats (1.0, 1e3) are absent.
std::optional<int64_t> json_i64(const boost::json::value& v);
// A number, or a decimal-number text; absent unless finite.
std::optional<double> json_finite_f64(const boost::json::value& v);

// The member `key` when it is a string.
std::optional<std::string_view> json_str(const boost::json::object& o, std::string_view key);

}  // namespace vorlan::core
