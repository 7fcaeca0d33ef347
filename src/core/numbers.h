#pragma once
// The one reader of venue numbers: the whole text must be a decimal number (or inf/nan).
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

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

// The member `key` when it is a string.
std::optional<std::string_view> json_str(const boost::json::object& o, std::string_view key);

}  // namespace vorlan::core
