/*
 * Checks the cache records kept as JSON files: which ages count as fresh, which texts are
 * accepted, the exact text written, and a round trip at the nesting limit. The current time is
 * passed in as a constant, so ages are exact to the millisecond and no test reads the clock. The
 * file tests share a fixture whose folder is emptied before and removed after each of them.
 */
#include "app/cache_record.h"

#include "core/files.h"
#include "core/json_read.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <unistd.h>

namespace vorlan {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using std::chrono::milliseconds;

constexpr int64_t kNow = 1'700'000'000'000;

// The process id in the folder's name keeps test processes running at the same time apart. Tests
// within one process reuse the path, hence the clearing in SetUp as well as in TearDown.
class CacheRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorlan-cache-record-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Uses the same name for each text, so a later case replaces the file of the one before.
  fs::path file(std::string_view text) {
    auto p = dir_ / "x_cache.json";
    EXPECT_TRUE(core::write_file_atomic(p, text));
    return p;
  }
  fs::path dir_;
};

TEST(CacheFreshness, age_up_to_the_limit_is_fresh_and_the_future_counts_as_fresh) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The limit itself is still fresh: 172,800,000 ms is two days and passes for metals, one
  // millisecond more does not. The oil limit is 432,000,000 ms, five days.
  struct Case {
    int64_t cached_at, now;
    milliseconds ttl;
    bool fresh;
  } cases[] = {
      {kNow - 172'800'000, kNow, kMetalsCacheTtl, true},
      {kNow - 172'800'001, kNow, kMetalsCacheTtl, false},
      {kNow - 432'000'000, kNow, kEiaOilCacheTtl, true},
      {kNow - 432'000'001, kNow, kEiaOilCacheTtl, false},
      {kNow - 86'400'001, kNow, kCacheTtlDay, false},
      {kNow + 5'000'000'000, kNow, kCacheTtlDay, true},
      {0, 0, kCacheTtlDay, true},
      // Differences beyond 64 bits must not overflow: far past stale, far future fresh.
      {kMin, kNow, kCacheTtlDay, false},
      {kMax, -kNow, kCacheTtlDay, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cache_is_fresh(c.cached_at, c.now, c.ttl), c.fresh) << c.cached_at << " at " << c.now;
}

TEST_F(CacheRecordTest, reads_only_records_with_an_integer_cached_at_that_is_fresh) {
  // Spliced in as text, so that the same number can appear as an integer, with ".0" or in quotes;
  // only the plain integer is accepted. 9223372036854775808 is one more than int64_t holds.
  const std::string now = std::to_string(kNow);
  // `used` tells whether a record comes back, `has_payload` whether it carries a payload. A null
  // payload reads like a missing one, and the record is still used.
  struct Case {
    std::string text;
    bool used;
    bool has_payload;
  } cases[] = {
      {R"({"cachedAt":)" + now + R"(,"payload":{"gold":2315.4,"silver":null}})", true, true},
      {R"({"payload":{"gold":1.0},"cachedAt":)" + now + "}", true, true},
      {R"({"cachedAt":)" + now + "}", true, false},
      {R"({"cachedAt":)" + now + R"(,"payload":null})", true, false},
      {R"({"cachedAt":)" + now + R"(.0,"payload":1})", false, false},
      {R"({"cachedAt":1.7e12,"payload":1})", false, false},
      {R"({"cachedAt":")" + now + R"(","payload":1})", false, false},
      {R"({"cachedAt":9223372036854775808,"payload":1})", false, false},
      {R"({"cachedAt":)" + std::to_string(kNow - 172'800'001) + R"(,"payload":1})", false, false},
      {R"({"payload":1})", false, false},
      {R"([1,2])", false, false},
      {R"({"cachedAt":)" + now, false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    auto rec = read_fresh_cache(file(c.text), kMetalsCacheTtl, kNow);
    // An ASSERT, because the lines below dereference `rec` whenever a record was expected.
    ASSERT_EQ(rec.has_value(), c.used) << c.text;
    if (!rec) continue;
    EXPECT_EQ(rec->cached_at, kNow) << c.text;
    EXPECT_EQ(rec->payload.has_value(), c.has_payload) << c.text;
  }
  EXPECT_FALSE(read_fresh_cache(dir_ / "missing.json", kMetalsCacheTtl, kNow));
}

TEST(CacheText, is_compact_with_sorted_keys_at_every_depth_and_floats_keep_a_fraction) {
  // Inserted as silver, gold and expected as gold, silver, so insertion order cannot pass for
  // sorting. The ".0" keeps 2300.0 a floating-point number when it is read back.
  json::object payload{{"silver", nullptr}, {"gold", 2300.0}};
  EXPECT_EQ(cache_text(kNow, "payload", payload),
            R"({"cachedAt":1700000000000,"payload":{"gold":2300.0,"silver":null}})");
  EXPECT_EQ(cache_text(0, "price", json::value(78.45)), R"({"cachedAt":0,"price":78.45})");
}

TEST_F(CacheRecordTest, write_replaces_the_whole_file_and_leaves_no_temporary_behind) {
  auto path = dir_ / "metals_cache.json";
  // The old text is over 500 bytes and the new one far shorter, so overwriting without truncating
  // would leave a tail behind.
  ASSERT_TRUE(core::write_file_atomic(path, std::string(500, ' ') + R"({"cachedAt":1,"payload":"old"})"));
  ASSERT_TRUE(write_cache_record(path, kNow, json::object{{"gold", 1.5}}));

  EXPECT_EQ(*core::read_file(path), R"({"cachedAt":1700000000000,"payload":{"gold":1.5}})");
  // One entry in the folder means only the record itself is there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  auto rec = read_fresh_cache(path, kMetalsCacheTtl, kNow);
  ASSERT_TRUE(rec && rec->payload);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(*rec->payload, (json::object{{"gold", 1.5}}));

  // A folder that cannot be written is an error value, never a throw.
  EXPECT_FALSE(write_cache_record(dir_ / "no-such-dir" / "x.json", kNow, nullptr));
}

TEST_F(CacheRecordTest, a_payload_as_deep_as_any_reader_takes_reads_back_from_its_record) {
  // 32 arrays inside one another: the readers' limit. The record's own object makes 33.
  const std::string deep = std::string(32, '[') + std::string(32, ']');
  auto payload = core::parse_json_strict(deep);
  ASSERT_TRUE(payload) << payload.error();
  auto path = dir_ / "deep_cache.json";
  ASSERT_TRUE(write_cache_record(path, kNow, *payload));
  auto rec = read_fresh_cache(path, kMetalsCacheTtl, kNow);
  ASSERT_TRUE(rec && rec->payload);
  EXPECT_EQ(*rec->payload, *payload);
  // One array more is refused by the strict parser, which shows that 32 really is its limit and
  // that the record above was read at a depth of 33.
  EXPECT_FALSE(core::parse_json_strict("[" + deep + "]"));
}

}  // namespace
}  // namespace vorlan
