// RFC 3339 date-times, as the trade feeds and the big-trade readers send them.
#include "core/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vorlan {
namespace {

// Times are milliseconds since 1970 in UTC. The leap-day case adds up as 59 days after 1 January
// (31 + 28), then 86,399,999 ms for 23:59:59.999, then 30 minutes, because local time west of UTC
// is behind it and the offset has to be added back.
TEST(Rfc3339, instants_and_refusals) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"2024-01-01T00:00:00Z", 1704067200000},
      {"2024-01-01t00:00:00.1z", 1704067200100},
      {"2024-02-29 23:59:59.999-00:30", 1704067200000 + 59 * 86'400'000LL + 86'399'999 + 1'800'000},
      {"1969-12-31T23:59:59Z", -1000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"2024-01-01T00:00:00+0200", std::nullopt},
      {"2024-01-01T00:00:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(core::parse_rfc3339_ms(c.text), c.want) << c.text;
}

// Digits beyond milliseconds are cut, not rounded: .678901 gives 678. A short fraction is scaled,
// so .6 gives 600. 05:04:05.678+02:00 and 03:04:05.678Z are one instant, while 22:04:05.6-05:00 on
// 1 January falls on the 2nd in UTC. Times before 1970 are negative.
TEST(Rfc3339, trade_times) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-01-02T03:04:05.678901Z", 1704164645678},
      {"2024-01-02T05:04:05.678+02:00", 1704164645678},
      {"2024-01-01T22:04:05.6-05:00", 1704164645600},
      {"2024-02-29T00:00:00z", 1709164800000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-01-02T24:00:00Z", std::nullopt},
      {"2024-01-02T03:04:05", std::nullopt},
      {"2024-01-02 03:04:05Z", 1704164645000},
      {"2024-01-02T03:04:05.Z", std::nullopt},
      {"2024-01-02T03:04:05+0200", std::nullopt},
      {"2024-01-02T03:04:05Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(core::parse_rfc3339_ms(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vorlan
