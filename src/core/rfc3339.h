#pragma once
// RFC 3339 date-times ("2024-01-01T00:00:00.123Z", "...+02:00") to Unix milliseconds.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlan::core {

// The instant in UTC, the offset applied; fraction digits past the millisecond are dropped
// (toward the earlier millisecond). "T", "t" or a blank between date and time; "Z" or "z".
// Out-of-range fields (month 13, 31 April, hour 24) give none.
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace vorlan::core
