/*
 * Reads a date-time strictly from left to right with a cursor, then checks the ranges of its
 * fields and turns the date into a day count. Time of day and offset are added as seconds, the
 * fraction as milliseconds. The first mismatch gives none, and so does text left over after the
 * zone.
 */
#include "core/rfc3339.h"

namespace vorlan::core {

namespace {

// The position i never passes s.size(); digits() relies on this, as its s.size() - i would wrap
// otherwise.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool done() const { return i == s.size(); }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Takes exactly n ASCII digits, with no sign or blank; on failure the position stays where it
  // was.
  std::optional<int64_t> digits(size_t n) {
    if (s.size() - i < n) return std::nullopt;
    int64_t v = 0;
    for (size_t k = 0; k < n; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    i += n;
    return v;
  }
};

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table.
int64_t days_in_month(int64_t y, int64_t m) {
  static constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so that the leap day comes last; January and February belong to
  // the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Worked through for 1970-01-01: y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 is 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<int64_t> parse_rfc3339_ms(std::string_view text) {
  Cursor c{text};
  auto year = c.digits(4);
  if (!year || !c.eat('-')) return std::nullopt;
  auto month = c.digits(2);
  if (!month || !c.eat('-')) return std::nullopt;
  auto day = c.digits(2);
  if (!day) return std::nullopt;
  if (!(c.eat('T') || c.eat('t') || c.eat(' '))) return std::nullopt;
  auto hour = c.digits(2);
  if (!hour || !c.eat(':')) return std::nullopt;
  auto minute = c.digits(2);
  if (!minute || !c.eat(':')) return std::nullopt;
  auto second = c.digits(2);
  if (!second) return std::nullopt;
  // The month range has to be tested before days_in_month is called with it.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  // A leap second (60) reads as the first second of the next minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  int64_t ms = 0;
  if (c.eat('.')) {
    size_t n = 0;
    while (!c.done() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
      // Only three digits count, and shorter fractions are scaled up below: ".5" gives 500,
      // ".1239" gives 123.
      if (n < 3) ms = ms * 10 + (c.s[c.i] - '0');
      ++n;
      ++c.i;
    }
    if (n == 0) return std::nullopt;
    for (size_t k = n; k < 3; ++k) ms *= 10;
  }
  int64_t offset_min = 0;
  if (!(c.eat('Z') || c.eat('z'))) {
    const bool plus = c.eat('+');
    if (!plus && !c.eat('-')) return std::nullopt;
    auto oh = c.digits(2);
    if (!oh || !c.eat(':')) return std::nullopt;
    auto om = c.digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // Minutes east of UTC, subtracted later: 02:00 at "+02:00" has 120 here and becomes 00:00 UTC.
    offset_min = (*oh * 60 + *om) * (plus ? 1 : -1);
  }
  if (!c.done()) return std::nullopt;
  const int64_t secs = days_from_civil(*year, *month, *day) * 86'400 + *hour * 3600 + *minute * 60 + *second -
                       offset_min * 60;
  return secs * 1000 + ms;
}

}  // namespace vorlan::core
