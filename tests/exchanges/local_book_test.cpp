/*
 * Applies pushed price levels to one side of a book and builds the message that sends both sides.
 * apply_book_levels changes a side in place, so each table case applies two pushes to the same
 * side and compares what is left. book_message then puts the sides in order, best price first, and
 * gives nothing when both are empty.
 */
#include "exchanges/local_book.h"

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace vorlan::exchanges {
namespace {

using ::testing::ElementsAre;

// Sorts its own copy, so that comparisons do not depend on the order in which levels() returns the
// entries.
std::vector<PriceLevel> sorted_side(const LevelMap& m) {
  auto levels = m.levels();
  std::ranges::sort(levels, {}, &PriceLevel::price);
  return levels;
}

struct ApplyCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::string start;  // applied first to an empty side
  std::string push;   // then this
  std::vector<PriceLevel> expected;  // ascending by price
};
// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

class ApplyBookLevels : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyBookLevels, applies_push_to_side) {
  const auto& c = GetParam();
  LevelMap side;
  apply_book_levels(boost::json::parse(c.start), side);
  apply_book_levels(boost::json::parse(c.push), side);
  EXPECT_EQ(sorted_side(side), c.expected);
}

// The price is read first: an item without a readable one is skipped, so " 100" with its leading
// space removes nothing. After that a positive size sets the level, while zero, negative, NaN,
// unreadable or missing sizes remove it. Items work in order, so 100x1, 100x0, 101x1, 101x3 leave
// only 101x3. Members after the size are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyBookLevels,
    ::testing::Values(
        ApplyCase{"numbers_and_texts_set_levels", "[]", R"([[100, 1, 3], ["101", "2.5", 1]])", {{100, 1}, {101, 2.5}}},
        ApplyCase{"same_value_written_twice_is_one_level", R"([["100.5", "1"]])", R"([["100.50", "4"]])", {{100.5, 4}}},
        ApplyCase{"zero_size_removes", "[[100, 1], [101, 2]]", "[[101, 0]]", {{100, 1}}},
        ApplyCase{"negative_size_removes", "[[100, 1]]", "[[100, -1]]", {}},
        ApplyCase{"nan_size_removes", "[[100, 1]]", R"([[100, "nan"]])", {}},
        ApplyCase{"unreadable_size_removes", "[[100, 1], [101, 1], [102, 1]]",
                  R"([[100, "abc"], [101, null], [102, true]])", {}},
        ApplyCase{"price_alone_removes", "[[100, 1]]", "[[100]]", {}},
        ApplyCase{"removing_a_missing_level_is_harmless", "[[100, 1]]", "[[99, 0]]", {{100, 1}}},
        ApplyCase{"unreadable_price_is_skipped", "[[100, 1]]", R"([["abc", 5], [" 100", 0], [101, 1]])",
                  {{100, 1}, {101, 1}}},
        ApplyCase{"malformed_items_are_skipped", "[[100, 1]]", R"([[], "bad", {"p": 1}, 7, [102, 2]])",
                  {{100, 1}, {102, 2}}},
        ApplyCase{"side_that_is_not_a_list_changes_nothing", "[[100, 1]]", R"({"100": 0})", {{100, 1}}},
        ApplyCase{"null_side_changes_nothing", "[[100, 1]]", "null", {{100, 1}}},
        ApplyCase{"later_item_of_one_push_wins", "[]", "[[100, 1], [100, 0], [101, 1], [101, 3]]", {{101, 3}}}),
    [](const auto& info) { return info.param.name; });

TEST(LocalBook, book_message_sorts_bids_down_and_asks_up_and_sends_every_level) {
  LocalBook book;
  boost::json::array bids, asks;
  // 7 and 11 share no factor with 120, so each remainder comes up exactly once, in mixed order.
  // The bids start 1000, 993, 986 and cover 881 to 1000; the asks cover 2000 to 2119. No price
  // repeats, so all 120 levels must survive.
  for (int i = 0; i < 120; ++i) {
    bids.push_back(boost::json::array{1000 - (i * 7 % 120), 1});
    asks.push_back(boost::json::array{2000 + (i * 11 % 120), 1});
  }
  apply_book_levels(bids, book.bids);
  apply_book_levels(asks, book.asks);
  auto m = book_message("BTC", book, "weex");
  ASSERT_TRUE(m);
  const auto& b = std::get<FeedMessage::Book>(m->body);
  EXPECT_EQ(b.symbol, "BTC");
  EXPECT_EQ(b.exchange, "weex");
  EXPECT_EQ(b.market, "spot");
  ASSERT_EQ(b.bids.size(), 120u);
  ASSERT_EQ(b.asks.size(), 120u);
  EXPECT_EQ(b.bids.front().price, 1000);
  EXPECT_EQ(b.asks.front().price, 2000);
  EXPECT_TRUE(std::ranges::is_sorted(b.bids, std::greater<>{}, &PriceLevel::price));
  EXPECT_TRUE(std::ranges::is_sorted(b.asks, std::less<>{}, &PriceLevel::price));
}

TEST(LocalBook, one_sided_book_is_sent_and_empty_book_is_not) {
  LocalBook book;
  EXPECT_FALSE(book_message("ETH", book, "crypto_com"));
  apply_book_levels(boost::json::parse("[[5, 1], [6, 1]]"), book.asks);
  auto m = book_message("ETH", book, "crypto_com");
  ASSERT_TRUE(m);
  const auto& b = std::get<FeedMessage::Book>(m->body);
  EXPECT_TRUE(b.bids.empty());
  EXPECT_THAT(b.asks, ElementsAre(PriceLevel{5, 1}, PriceLevel{6, 1}));
  // Taking out the last levels must bring the book back to the state of a new one, which has no
  // message.
  apply_book_levels(boost::json::parse("[[5, 0], [6, 0]]"), book.asks);
  EXPECT_FALSE(book_message("ETH", book, "crypto_com"));
}

// NaN compares false with every number, so sorting with a plain "greater" would break the strict
// order that std::sort requires. The expected order gives NaN a fixed place ahead of infinity. As
// prices, "nan" and "inf" count as readable, although a NaN size removes a level.
TEST(LocalBook, nan_and_infinite_prices_keep_the_sort_well_defined) {
  LocalBook book;
  apply_book_levels(boost::json::parse(R"([["nan", 1], [100, 1], ["inf", 1], [99, 1]])"), book.bids);
  auto m = book_message("BTC", book, "weex");
  ASSERT_TRUE(m);
  const auto& bids = std::get<FeedMessage::Book>(m->body).bids;
  ASSERT_EQ(bids.size(), 4u);
  // Tested with isnan because NaN is not equal even to itself.
  EXPECT_TRUE(std::isnan(bids[0].price));
  EXPECT_EQ(bids[1].price, INFINITY);
  EXPECT_EQ(bids[2].price, 100);
  EXPECT_EQ(bids[3].price, 99);
}

}  // namespace
}  // namespace vorlan::exchanges
