/*
 * Pins down what the feed parsers accept from exchange JSON and what they refuse. Two number
 * readers sit at the bottom, one for whole numbers and one for finite decimals, each taking a JSON
 * number or a text. The trade and taker-volume parsers must apply the same strictness to their
 * fields, returning nothing for a bad record instead of a partly filled one. A list parser drops
 * bad records and keeps the rest.
 */
#include "orderflow/parsers.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <limits>

namespace vorlan::orderflow {
namespace {

namespace json = boost::json;

// The test is on the JSON type as well as the value: 1.0 and 1e3 are whole but parse as doubles,
// so they are refused. Texts may carry a sign and leading zeros but no blanks. The bare
// 9223372036854775808 parses as unsigned and is one past the largest int64_t, so it gives nothing
// rather than wrapping.
TEST(OrderFlowParsers, json_i64_takes_integers_and_digit_texts_only) {
  struct Case {
    const char* json;
    std::optional<int64_t> want;
  } cases[] = {
      {"42", 42},
      {"-7", -7},
      {R"("42")", 42},
      {R"("+42")", 42},
      {R"("0042")", 42},
      {R"("-0")", 0},
      {R"("-9223372036854775808")", std::numeric_limits<int64_t>::min()},
      {R"("9223372036854775807")", std::numeric_limits<int64_t>::max()},
      {R"("9223372036854775808")", std::nullopt},
      {R"("-9223372036854775809")", std::nullopt},
      {R"("99999999999999999999999")", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"1.5", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {R"("1.0")", std::nullopt},
      {R"("1e3")", std::nullopt},
      {R"("1_000")", std::nullopt},
      {R"("0x10")", std::nullopt},
      {R"(" 1")", std::nullopt},
      {R"("1 ")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("-")", std::nullopt},
      {R"("+-1")", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {R"({"a":1})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_i64(json::parse(c.json)), c.want) << c.json;
}

// Overflow and underflow differ: "1e400" has no finite value and is refused, while "1e-400" is
// accepted as 0. The largest unsigned 64-bit integer is accepted too, although a double can only
// hold it rounded.
TEST(OrderFlowParsers, json_finite_f64_takes_numbers_and_decimal_texts_when_finite) {
  struct Case {
    const char* json;
    std::optional<double> want;
  } cases[] = {
      {"1.5", 1.5},
      {"-3", -3.0},
      {"18446744073709551615", 1.8446744073709552e19},
      {R"("2.25")", 2.25},
      {R"(".5")", 0.5},
      {R"("+1e2")", 100.0},
      {R"("1e-400")", 0.0},
      {R"("1e400")", std::nullopt},
      {R"("inf")", std::nullopt},
      {R"("-Infinity")", std::nullopt},
      {R"("NaN")", std::nullopt},
      {R"(" 1")", std::nullopt},
      {R"("1,5")", std::nullopt},
      {R"("")", std::nullopt},
      {"null", std::nullopt},
      {"false", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_finite_f64(json::parse(c.json)), c.want) << c.json;
}

// The whole text must match, without trimming. Blanks are handled by the history query, not at
// this level.
TEST(OrderFlowParsers, symbol_index_is_three_letters_in_any_case) {
  EXPECT_EQ(orderflow_symbol_index("BTC"), 0u);
  EXPECT_EQ(orderflow_symbol_index("btc"), 0u);
  EXPECT_EQ(orderflow_symbol_index("bTc"), 0u);
  EXPECT_EQ(orderflow_symbol_index("Eth"), 1u);
  EXPECT_EQ(orderflow_symbol_index("SOL"), 2u);
  for (const char* no : {"XRP", "BT", "BTCX", "", "BTCUSDT", " btc"}) EXPECT_EQ(orderflow_symbol_index(no), std::nullopt) << no;
}

// Price and size may be numbers or texts, but both must be above zero and finite. The side must
// match in case, and 1.7e12 is refused as a time because it parses as a double, even though its
// value is whole.
TEST(OrderFlowParsers, bybit_items_need_exact_side_positive_numbers_and_an_integer_time) {
  struct Case {
    const char* item;
    bool read;
  } cases[] = {
      {R"({"S":"Buy","p":"100.5","v":"0.2","T":1700000000000})", true},
      {R"({"S":"Sell","p":100.5,"v":0.2,"T":"1700000000000"})", true},  // T as digits
      {R"({"S":"buy","p":"1","v":"1","T":1})", false},
      {R"({"S":"BUY","p":"1","v":"1","T":1})", false},
      {R"({"S":"Buy","p":"0","v":"1","T":1})", false},
      {R"({"S":"Buy","p":"-1","v":"1","T":1})", false},
      {R"({"S":"Buy","p":"1","v":"abc","T":1})", false},
      {R"({"S":"Buy","p":"1","v":"1","T":1.7e12})", false},
      {R"({"S":"Buy","p":"1","v":"1","T":0})", false},
      {R"({"S":"Buy","p":"1","v":"1"})", false},
      {R"({"S":"Buy","p":"inf","v":"1","T":1})", false},
      {R"(["Buy","1","1",1])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_bybit_trade(json::parse(c.item), 1).has_value(), c.read) << c.item;

  // The symbol index comes from the caller, not from the item. This item has numeric price and
  // size and a text time, and "Sell" turns into false in the last field.
  auto t = parse_bybit_trade(json::parse(cases[1].item), 2);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (OrderFlowTrade{2, 100.5, 0.2, 1700000000000, kBybit, false}));

  // The middle item is unreadable and is skipped; its neighbours survive in their order.
  auto list = json::parse(R"([{"S":"Buy","p":"1","v":"2","T":3},{"S":"x"},{"S":"Sell","p":"4","v":"5","T":6}])");
  auto got = collect_bybit_trades(list.get_array(), 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (OrderFlowTrade{0, 1, 2, 3, kBybit, true}));
  EXPECT_EQ(got[1], (OrderFlowTrade{0, 4, 5, 6, kBybit, false}));
  EXPECT_TRUE(collect_bybit_trades({}, 0).empty());
}

// The input order is time, sell, buy and the output order is time, buy, sell, so ["999","5","7"]
// gives {0, 7, 5}. Milliseconds become seconds by cutting toward zero: -1500 gives -1, where a
// floor would give -2. Values after the third are ignored, but a missing one or a time written as
// 1.5e3 loses the row.
TEST(OrderFlowParsers, taker_rows_swap_the_volumes_and_truncate_the_time) {
  struct Case {
    const char* row;
    std::optional<TakerRow> want;
  } cases[] = {
      {R"(["999","5","7"])", TakerRow{0, 7, 5}},
      {"[1500,1,2]", TakerRow{1, 2, 1}},
      {"[-999,1,2]", TakerRow{0, 2, 1}},
      {"[-1500,1,2]", TakerRow{-1, 2, 1}},
      {R"([1500,"x",2])", std::nullopt},
      {"[1500,1]", std::nullopt},
      {"[1500,1,2,9]", TakerRow{1, 2, 1}},
      {"[1.5e3,1,2]", std::nullopt},
      {R"({"0":1500})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_taker_volume_row(json::parse(c.row)), c.want) << c.row;
}

}  // namespace
}  // namespace vorlan::orderflow
