/*
 * Covers the per-coin, per-day files that keep order-flow bars across restarts. The writer sorts
 * bars into files by the UTC day of their minute and appends a line for each; the loader reads
 * yesterday's and today's files, drops bars older than 24 hours, and also clears out old files in
 * the same call. The tests work on a real folder under the system's temporary directory and read
 * the results back with the line reader the module itself offers. Times are fixed constants, so
 * nothing here depends on the clock.
 */
#include "orderflow/day_files.h"

#include "core/files.h"
#include "core/saturating.h"
#include "orderflow/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace vorlan::orderflow {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNowS = 1'710'072'000;  // 2024-03-10 12:00:00 UTC
constexpr int64_t kNowMs = kNowS * 1000;
constexpr int64_t kCutoffS = kNowS - 86'400;

// Rounding down matters before 1970: -1 ms belongs to day -1, 1969-12-31, whereas division toward
// zero would put it on 1970-01-01. Years outside 0 to 9999 carry a sign, and dates outside the
// supported range share the key "unknown" instead of overflowing.
TEST(DayFiles, day_key_is_the_utc_date_by_floor_division) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t ms;
    const char* key;
  } cases[] = {
      {0, "1970-01-01"},
      {-1, "1969-12-31"},
      {86'399'999, "1970-01-01"},
      {86'400'000, "1970-01-02"},
      {kNowMs, "2024-03-10"},
      {951'782'400'000, "2000-02-29"},
      {253'402'300'800'000, "+10000-01-01"},
      {-62'167'219'200'001, "-0001-12-31"},
      {8'210'266'790'400'000, "+262142-12-31"},  // 262142-12-31: the last day with a key
      {8'210'266'876'800'000, "unknown"},        // 262143-01-01
      {kMax, "unknown"},
      {std::numeric_limits<int64_t>::min(), "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(orderflow_day_key(c.ms), c.key) << c.ms;
}

// Only the parent carries the process id, and the folder below it is not created here. A test
// therefore starts without one, and the writer has to make it.
class DayFolder : public ::testing::Test {
 protected:
  DayFolder() : dir_(fs::temp_directory_path() / ("vorlan_dayfiles_" + std::to_string(::getpid())) / "orderflow") {
    fs::remove_all(dir_.parent_path());
  }
  ~DayFolder() override { fs::remove_all(dir_.parent_path()); }

  std::string read(const std::string& name) const {
    auto text = core::read_file(dir_ / name);
    return text ? *text : "<missing>";
  }
  // Replaces a file that exists already. Binary mode keeps the bytes as given, which the torn-line
  // test depends on.
  void touch(const std::string& name, const std::string& text = "") const {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  fs::path dir_;
};

FpBar bar_at(int64_t t, uint32_t n = 1) {
  FpBar b;
  b.t = t;
  b.o = b.h = b.l = b.c = 100;
  b.n = n;
  b.rows = {{100, 1, 0}};
  // The multiplication saturates because one test passes a minute so large that t * 1000 does not
  // fit in 64 bits.
  b.big = {{core::saturating_mul(t, 1000), 100, 300000, 1, 2}};
  return b;
}

// Collects only what a line feed closes. For "a\nb\n" the start moves from 0 to 2 to 4, which
// equals the size; a remainder without a line feed fails the check but is not returned.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1) out.push_back(text.substr(at, lf - at));
  EXPECT_EQ(at, text.size()) << "the last line ends with a line feed";
  return out;
}

TEST_F(DayFolder, writer_appends_one_line_per_bar_to_each_day_of_each_coin) {
  const int64_t midnight = 1'710'028'800;  // 2024-03-10 00:00:00
  // The number in front is the coin: 0 is BTC, 1 ETH and 2 SOL. The BTC bars straddle midnight and
  // are out of order on purpose: two belong to the 9th and one to the 10th, and each file keeps
  // the order in which they were given.
  write_orderflow_day_files({{0, {bar_at(midnight - 60), bar_at(midnight), bar_at(midnight - 120)}},
                             {2, {bar_at(midnight + 60)}}},
                            dir_);
  auto btc_before = lines_of(read("BTC-2024-03-09.jsonl"));
  ASSERT_EQ(btc_before.size(), 2u);
  EXPECT_EQ(read_day_line(btc_before[0]), bar_at(midnight - 60));  // each line is one whole bar
  EXPECT_EQ(read_day_line(btc_before[1]), bar_at(midnight - 120));
  EXPECT_EQ(lines_of(read("BTC-2024-03-10.jsonl")).size(), 1u);
  EXPECT_EQ(lines_of(read("SOL-2024-03-10.jsonl")).size(), 1u);

  // Later jobs append; a folder deleted meanwhile is made again.
  write_orderflow_day_files({{0, {bar_at(midnight + 60)}}}, dir_);
  auto today = lines_of(read("BTC-2024-03-10.jsonl"));
  ASSERT_EQ(today.size(), 2u);
  EXPECT_EQ(read_day_line(today[1])->t, midnight + 60);
  fs::remove_all(dir_);
  write_orderflow_day_files({{1, {bar_at(midnight)}}}, dir_);
  EXPECT_EQ(lines_of(read("ETH-2024-03-10.jsonl")).size(), 1u);

  // A minute whose milliseconds overflow goes to the coin's "unknown" file.
  write_orderflow_day_files({{1, {bar_at(std::numeric_limits<int64_t>::max() / 100)}}}, dir_);
  EXPECT_EQ(lines_of(read("ETH-unknown.jsonl")).size(), 1u);
}

TEST_F(DayFolder, a_torn_last_line_does_not_swallow_the_next_bar) {
  const int64_t midnight = 1'710'028'800;
  std::string whole;
  serialize_fpbar(bar_at(midnight), whole);
  // A crash or a full disk cut the file inside its second line.
  touch("BTC-2024-03-10.jsonl", whole + "\n" + whole.substr(0, whole.size() / 2));
  write_orderflow_day_files({{0, {bar_at(midnight + 60), bar_at(midnight + 120)}}}, dir_);
  auto lines = lines_of(read("BTC-2024-03-10.jsonl"));
  // The writer closes the torn line with a line feed before it appends, giving whole, torn and two
  // new lines. Without that, the next bar would be glued to the fragment and lost with it.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_FALSE(read_day_line(lines[1])) << "the torn line stays torn";
  EXPECT_EQ(read_day_line(lines[2]), bar_at(midnight + 60));
  EXPECT_EQ(read_day_line(lines[3]), bar_at(midnight + 120));

  write_orderflow_day_files({{0, {bar_at(midnight + 180)}}}, dir_);  // a whole file gets no blank line
  EXPECT_EQ(lines_of(read("BTC-2024-03-10.jsonl")).size(), 5u);
}

TEST_F(DayFolder, loader_reads_yesterday_then_today_through_the_strict_reader) {
  fs::create_directories(dir_);
  for (const char* name : {"BTC-2024-03-09.jsonl", "BTC-2024-03-10.jsonl", "ETH-2024-03-10.jsonl"})
    fs::copy_file(fs::path(VORLAN_FIXTURES_DIR) / "orderflow" / name, dir_ / name);

  auto loaded = load_orderflow_history(dir_, kNowMs);
  ASSERT_EQ(loaded.size(), 2u);  // SOL has no file, so no entry

  EXPECT_EQ(loaded[0].first, 0u);
  // The loader neither sorts nor merges: kCutoffS and kCutoffS + 60 both appear twice, in file
  // order, so whoever takes the result must cope with repeated minutes.
  std::vector<int64_t> btc_t;
  for (const auto& b : loaded[0].second) btc_t.push_back(b.t);
  // Yesterday: cut-off kept, the one before dropped, the array-form line, the minute again, then
  // the line that is not UTF-8 ends the file. Today's file follows.
  EXPECT_THAT(btc_t, ::testing::ElementsAre(kCutoffS, kCutoffS + 60, kCutoffS, kNowS - 120, kCutoffS + 60));
  EXPECT_EQ(loaded[0].second[1].n, 2u);
  EXPECT_TRUE(loaded[0].second[1].big.empty());
  EXPECT_EQ(loaded[0].second[2].n, 3u);
  EXPECT_EQ(loaded[0].second[0].big.size(), 1u);

  EXPECT_EQ(loaded[1].first, 1u);  // CRLF lines read the same
  ASSERT_EQ(loaded[1].second.size(), 2u);
  EXPECT_EQ(loaded[1].second[0].t, kNowS - 300);
}

// A missing folder is a normal first start, not an error, and gives the same result as an empty
// one.
TEST_F(DayFolder, loader_without_a_folder_gives_nothing) {
  EXPECT_TRUE(load_orderflow_history(dir_, kNowMs).empty());
  fs::create_directories(dir_);
  EXPECT_TRUE(load_orderflow_history(dir_, kNowMs).empty());
}

// The clean-up happens inside load_orderflow_history, so the tests call it and ignore what it
// returns. With now on 2024-03-10, the 6th is four days old and goes, and the 7th stays. What
// counts is a real date right before ".jsonl", in lower case: any prefix or none will do, even a
// coin that is not traded here, while 2023-02-29 and month 13 are no dates and their files stay.
TEST_F(DayFolder, clean_up_removes_only_dated_files_four_days_old) {
  const std::vector<std::string> removed = {"BTC-2024-03-06.jsonl", "2024-03-01.jsonl", "XRP-2023-01-01.jsonl",
                                            "notes-2024-03-05.jsonl"};
  const std::vector<std::string> kept = {"BTC-2024-03-07.jsonl", "BTC-2030-01-01.jsonl", "BTC-2024-03-06.JSONL",
                                         "024-03-01.jsonl",      "BTC-2023-02-29.jsonl", "BTC-2023-13-01.jsonl",
                                         "BTC-unknown.jsonl",    "BTC-2024-03-06.json",  "old.txt"};
  for (const auto& n : removed) touch(n);
  for (const auto& n : kept) touch(n);
  fs::create_directories(dir_ / "ETH-2020-01-01.jsonl");  // a folder of such a name stays

  // A link is removed as a link; what it points at stays.
  const fs::path outside = dir_.parent_path() / "keep-2020-01-01.jsonl";
  std::ofstream(outside) << "x";
  fs::create_symlink(outside, dir_ / "SOL-2020-01-01.jsonl");

  (void)load_orderflow_history(dir_, kNowMs);
  for (const auto& n : removed) EXPECT_FALSE(fs::exists(dir_ / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir_ / n)) << n;
  EXPECT_TRUE(fs::is_directory(dir_ / "ETH-2020-01-01.jsonl"));
  // symlink_status looks at the link itself; a plain exists would follow it to its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "SOL-2020-01-01.jsonl")));
  EXPECT_TRUE(fs::exists(outside));

  // At the last millisecond of the day, too, the file three days old stays.
  (void)load_orderflow_history(dir_, 1'710'115'199'999);
  // At 23:59:59.999 almost four times 24 hours have passed since the 7th began, so age must be
  // counted in calendar days and not in elapsed time.
  EXPECT_TRUE(fs::exists(dir_ / "BTC-2024-03-07.jsonl"));
}

}  // namespace
}  // namespace vorlan::orderflow
