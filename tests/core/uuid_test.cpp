/*
 * Checks that uuid_v4 yields canonical lower-case version 4 ids, that they do not repeat, and that
 * their free digits take on all possible values. One test looks at the shape of each id, the other
 * at the spread over many.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace vorlan::core {
namespace {

// xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx, lower-case hex
bool is_canonical_v4(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Character 14 is the version digit. Character 19 carries the variant as its top two bits, 10,
  // which leaves 8, 9, a and b.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(UuidV4, is_lower_case_canonical_with_version_and_variant_bits) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    EXPECT_TRUE(is_canonical_v4(id)) << id;
  }
}

TEST(UuidV4, does_not_repeat_and_varies_every_random_nibble) {
  std::set<std::string> seen;
  std::set<char> nibbles_at[36];
  for (int i = 0; i < 5000; ++i) {
    const std::string id = uuid_v4();
    EXPECT_TRUE(seen.insert(id).second) << id;
    for (size_t j = 0; j < id.size(); ++j) nibbles_at[j].insert(id[j]);
  }
  for (size_t j = 0; j < 36; ++j) {
    if (j == 8 || j == 13 || j == 18 || j == 23) continue;  // dashes
    // With 5000 draws the chance that a free position misses one of the 16 digits is about 16
    // times (15/16)^5000, nil in practice.
    const size_t expected = j == 14 ? 1 : j == 19 ? 4 : 16;  // version nibble, variant nibble
    EXPECT_EQ(nibbles_at[j].size(), expected) << "position " << j;
  }
}

}  // namespace
}  // namespace vorlan::core
