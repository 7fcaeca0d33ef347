/*
 * Keeps closed bars on disk as one JSON line each, in a file per coin and UTC day, and brings the
 * last 24 hours back at start. Writing groups bars by the day key of their own minute, then
 * appends each group under one process-wide lock. Loading first deletes expired files, then reads
 * two days per coin through the line reader. The date helpers work in whole days since 1970-01-01,
 * so file names, retention and the choice of files share one calendar. File errors are swallowed:
 * they cost bars, not the caller's run.
 */
#include "orderflow/day_files.h"

#include "app/dotenv.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/saturating.h"
#include "orderflow/state.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace vorlan::orderflow {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kDaySeconds = 86'400;
// Dates outside these years get the key "unknown" instead of a date.
constexpr int64_t kMinYear = -262'143;
constexpr int64_t kMaxYear = 262'142;

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm, 64-bit).
CivilDate civil_from_days(int64_t z) {
  // Moves day 0 to 0000-03-01. With years starting in March, the leap day falls at the end of a
  // year and needs no special case.
  z += 719'468;
  // An era is 400 years, or 146,097 days. The shift for negative z makes the truncating division
  // round down, which keeps doe within 0..146,096.
  const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const int64_t doe = z - era * 146'097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0. Day 0, 1970-01-01, becomes z = 719,468, era 4, doe 135,080,
  // yoe 369, doy 306 and mp 10, which gives day 1, month 1 and, with the January carry, year 1600
  // + 369 + 1 = 1970.
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// The inverse of civil_from_days for a valid date. January and February are counted in the year
// before, matching the March-based year.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, as it indexes the table; parse_date tests the month before calling.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Floor division at both steps keeps instants before 1970 on their proper day: -1 ms is second -1
// and day -1, not day 0.
int64_t day_number(int64_t unix_ms) { return core::floor_div(core::floor_div(unix_ms, 1000), kDaySeconds); }

// "YYYY-MM-DD" of digits naming a date that exists, as its day number.
std::optional<int64_t> parse_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto digits = [&](size_t from, size_t count) -> std::optional<unsigned> {
    unsigned v = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
  return days_from_civil(*y, *m, *d);
}

// Shared by every append in the process, whichever file it goes to. It is created on first use,
// which the language makes thread-safe.
std::mutex& append_mutex() {
  static std::mutex mu;
  return mu;
}

void append_to(const fs::path& path, std::string_view text) {
  std::lock_guard lk(append_mutex());
  // O_RDWR rather than write-only, since the last byte is read back below; O_APPEND puts each
  // write at the current end of the file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // A line torn by a crash or a full disk would swallow the first bar appended after it.
  struct stat st {};
  // Starts as a line feed so that an empty file, or a failed fstat or pread, leads to a plain
  // append.
  char last = '\n';
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
    // The missing line feed and the new text travel in one buffer. The torn line then stays a bad
    // line of its own, which the reader skips.
    std::string mended;
    mended.reserve(text.size() + 1);
    mended.push_back('\n');
    mended.append(text);
    (void)core::write_all(fd, mended);
  } else {
    (void)core::write_all(fd, text);
  }
  ::close(fd);
}

void remove_old_day_files(const fs::path& folder, int64_t today) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    constexpr std::string_view kExt = ".jsonl";
    if (name.size() < kExt.size() || !name.ends_with(kExt)) continue;
    const std::string_view stem(name.data(), name.size() - kExt.size());
    if (stem.size() < 10) continue;
    // Only the last ten characters before the extension must be a date, so the prefix need not be
    // a tracked coin. With today the 10th, a file of the 6th goes and one of the 7th stays; a
    // future date gives a negative age and stays too.
    auto date = parse_date(stem.substr(stem.size() - 10));
    if (!date || today - *date < kDayFileRetentionDays) continue;
    // A link is judged by itself: removing it never touches what it points at.
    std::error_code type_ec;
    const auto type = it->symlink_status(type_ec).type();
    if (type_ec || (type != fs::file_type::regular && type != fs::file_type::symlink)) continue;
    std::error_code rm_ec;
    fs::remove(it->path(), rm_ec);
  }
}

}  // namespace

std::string orderflow_day_key(int64_t unix_ms) {
  const CivilDate date = civil_from_days(day_number(unix_ms));
  if (date.year < kMinYear || date.year > kMaxYear) return "unknown";
  char buf[32];
  if (date.year >= 0 && date.year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
  } else {
    // Outside four digits the year carries a sign and at least four digits: -0001 or +10000.
    std::snprintf(buf, sizeof buf, "%+05lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
  }
  return buf;
}

// bar.t is in seconds. If the product saturates, its year lies beyond the limits and the key is
// "unknown".
std::string day_key_of_bar(const FpBar& bar) { return orderflow_day_key(core::saturating_mul(bar.t, 1000)); }

// symbol must be below kSymbolCount; the writer and the loader both ensure this before calling.
std::string day_file_name(size_t symbol, std::string_view day_key) {
  std::string out(ORDERFLOW_SYMBOLS[symbol]);
  out.append("-").append(day_key).append(".jsonl");
  return out;
}

void write_orderflow_day_files(SymbolBars writes, const fs::path& folder) {
  for (auto& [symbol, bars] : writes) {
    if (bars.empty() || symbol >= kSymbolCount) continue;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) continue;
    // Groups in ascending key order: dates in calendar order, "unknown" last.
    std::map<std::string, std::string> by_day;
    for (const auto& bar : bars) {
      std::string& text = by_day[day_key_of_bar(bar)];
      serialize_fpbar(bar, text);
      text.push_back('\n');
    }
    // One append per day and coin: bars on both sides of midnight UTC go to two files, each opened
    // once.
    for (const auto& [key, text] : by_day) append_to(folder / day_file_name(symbol, key), text);
  }
}

std::optional<FpBar> read_day_line(std::string_view line) {
  if (line.empty()) return std::nullopt;
  auto doc = core::parse_json_strict(line);
  if (!doc) return std::nullopt;
  auto bar = read_fpbar(*doc);
  if (!bar) return std::nullopt;
  return std::move(*bar);
}

void read_day_file(std::istream& in, int64_t cutoff_s, std::vector<FpBar>& out) {
  std::string line;
  // getline also returns a final line without a line feed, so a complete bar at the end of a file
  // still counts.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_valid_utf8(line)) return;
    auto bar = read_day_line(line);
    if (bar && bar->t >= cutoff_s) out.push_back(std::move(*bar));
  }
}

SymbolBars load_orderflow_history(const fs::path& folder, int64_t now_ms) {
  const int64_t today = day_number(now_ms);
  // Bar times are in seconds, so the cutoff is too.
  const int64_t cutoff_s = core::saturating_sub(now_ms / 1000, kDaySeconds);
  remove_old_day_files(folder, today);

  // A 24-hour window touches at most two UTC dates: at 10:00 it begins at 10:00 yesterday.
  // Yesterday comes first, so its bars precede today's in the list.
  const std::string days[] = {orderflow_day_key(core::saturating_sub(now_ms, kDayMs)), orderflow_day_key(now_ms)};
  SymbolBars result;
  for (size_t symbol = 0; symbol < kSymbolCount; ++symbol) {
    std::vector<FpBar> bars;
    for (const auto& day : days) {
      const fs::path path = folder / day_file_name(symbol, day);
      // Only regular files: a FIFO of that name would block the loader for good.
      std::error_code ec;
      if (!fs::is_regular_file(path, ec)) continue;
      std::ifstream in(path, std::ios::binary);
      if (!in) continue;
      read_day_file(in, cutoff_s, bars);
    }
    // A coin with no bars has no entry, so the result must be searched by symbol index, not by
    // position.
    if (!bars.empty()) result.emplace_back(symbol, std::move(bars));
  }
  return result;
}

}  // namespace vorlan::orderflow
