/*
 * Fixes what counts as a number in text and in JSON. parse_decimal reads a whole text as a double
 * or refuses it, and json_number takes JSON numbers and strings of that form. json_f64 and
 * json_str look up a member of an object and give nothing when it is missing or of the wrong kind.
 * Texts out of a double's range are not refused: they become infinity or zero.
 */
#include "core/numbers.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vorlan::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct DecimalCase {
  std::string text;
  double expected;
};

TEST(ParseDecimal, reads_whole_decimal_texts) {
  // `huge` is 1e400 and `tiny` is 1e-401, both spelled out in digits. With e-50 added, `huge` is
  // still 1e350, above the largest double of about 1.8e308, so it stays infinite.
  const std::string huge = "1" + std::string(400, '0');
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const DecimalCase cases[] = {
      {"0", 0.0},
      {"42", 42.0},
      {"+1.5", 1.5},
      {"-1.5", -1.5},
      {"67321.45", 67321.45},
      {"0.00001234", 0.00001234},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"2.5e+2", 250.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"-.5", -0.5},
      {"00012", 12.0},
      {"5e-324", 5e-324},
      {"1000e-310", 1e-307},
      // out of range: the sign and the magnitude decide
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e99999999999999999999", kInf},
      {huge, kInf},
      {huge + "e-50", kInf},
      {"1e-400", 0.0},
      {tiny, 0.0},
      {"0.001e-330", 0.0},
      {"inf", kInf},
      {"INF", kInf},
      {"-Infinity", -kInf},
      {"+infinity", kInf},
  };
  for (const auto& c : cases) {
    auto got = parse_decimal(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.expected) << c.text;
    // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(*got), std::signbit(c.expected)) << c.text;
  }
}

TEST(ParseDecimal, keeps_the_sign_of_zero_and_reads_nan_words) {
  const DecimalCase zeros[] = {{"-0", -0.0}, {"-0.0", -0.0}, {"-1e-400", -0.0}, {"+0", 0.0}};
  for (const auto& c : zeros) {
    auto got = parse_decimal(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, 0.0) << c.text;
    EXPECT_EQ(std::signbit(*got), std::signbit(c.expected)) << c.text;
  }
  for (const char* text : {"nan", "NaN", "+nan", "-NAN"}) {
    auto got = parse_decimal(text);
    ASSERT_TRUE(got) << text;
    EXPECT_TRUE(std::isnan(*got)) << text;
  }
}

TEST(ParseDecimal, refuses_anything_but_a_whole_number) {
  // Several of these would get through strtod, in whole or up to a prefix: leading white space,
  // hex, nan(123), 12abc. The last text is made of digits outside ASCII.
  for (const char* text : {"", "+", "-", ".", " 5", "5 ", "\t5", "5\n", "0x10", "0X1p3", "nan(123)", "1,5", "--1",
                           "+-1", "-+1", "1e", "1e+", "e5", "E5", ".e5", "1.2.3", "1e5.5", "1_000", "12abc", "infinit",
                           "infinityy", "in f", "nana", "five", "١٢"}) {
    EXPECT_FALSE(parse_decimal(text)) << '"' << text << '"';
  }
}

TEST(JsonNumber, takes_numbers_and_decimal_strings_only) {
  struct Case {
    const char* json;
    std::optional<double> expected;
  };
  // 18446744073709551615 is 2^64 - 1 and rounds to 2^64 as a double. Strings have to pass as
  // decimal texts, so a leading space gives nothing.
  const Case cases[] = {
      {"12", 12.0},
      {"-9223372036854775808", -9223372036854775808.0},
      {"18446744073709551615", 18446744073709551615.0},
      {"0.25", 0.25},
      {"\"0.25\"", 0.25},
      {"\"-1e3\"", -1000.0},
      {"\" 0.25\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"abc\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"{\"v\":1}", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_number(boost::json::parse(c.json)), c.expected) << c.json;
  }
}

TEST(JsonMembers, read_members_by_key) {
  const auto o = boost::json::parse(R"({"px":"101.5","qty":3,"side":"buy","bad":"1,5","n":null})").as_object();
  EXPECT_EQ(json_f64(o, "px"), 101.5);
  EXPECT_EQ(json_f64(o, "qty"), 3.0);
  EXPECT_EQ(json_f64(o, "bad"), std::nullopt);
  EXPECT_EQ(json_f64(o, "n"), std::nullopt);
  EXPECT_EQ(json_f64(o, "missing"), std::nullopt);

  EXPECT_EQ(json_str(o, "side"), "buy");
  // A number is not turned into text, whereas json_f64 does read `px` out of a string.
  EXPECT_EQ(json_str(o, "qty"), std::nullopt);
  EXPECT_EQ(json_str(o, "n"), std::nullopt);
  EXPECT_EQ(json_str(o, "missing"), std::nullopt);
}

}  // namespace
}  // namespace vorlan::core
