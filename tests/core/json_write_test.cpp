/*
 * Pins down the exact text of the JSON writer: json_write returns a text, json_write_to and
 * json_append_double add to one, and JsonWriter builds one call by call. Most tests compare whole
 * texts, so number form, escaping, key order and indentation are fixed byte for byte. Others parse
 * the text again with Boost.JSON to show that the value survives. JsonWriter is held to
 * json_write's output for the same data, so the two must change together.
 */
#include "core/json_write.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vorlan::core {
namespace {

namespace json = boost::json;

TEST(JsonWrite, writes_doubles_shortest_with_point_and_non_finite_as_null) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers get a point so that they read back as doubles. 9007199254740993 is 2^53 + 1,
  // which no double holds, so the literal itself becomes 9007199254740992 before it is written.
  // Exponent form is in use at 1e16 and at 1e-7, with at least two exponent digits.
  const Case cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {-3.0, "-3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1e-7, "1e-07"},
      {-1.5e-7, "-1.5e-07"},
      {0.000001, "0.000001"},
      {0.00012, "0.00012"},
      // Whole numbers keep their digits, however round: no "1e+05".
      {100000.0, "100000.0"},
      {1710000000.0, "1710000000.0"},
      {-2e6, "-2000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e+16"},
      {123456789.125, "123456789.125"},
      {67321.45, "67321.45"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_write(json::value(c.value)), c.text) << c.text;
    std::string appended = "x";
    json_append_double(appended, c.value);
    EXPECT_EQ(appended, std::string("x") + c.text);
  }
}

TEST(JsonWrite, writes_integers_and_literals_exactly) {
  EXPECT_EQ(json_write(json::value(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  // Both maxima lie beyond 2^53; a detour through double would round them up to 2^63 and 2^64.
  EXPECT_EQ(json_write(json::value(std::numeric_limits<int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(json_write(json::value(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(json_write(json::value(0)), "0");
  EXPECT_EQ(json_write(json::value(true)), "true");
  EXPECT_EQ(json_write(json::value(false)), "false");
  EXPECT_EQ(json_write(json::value(nullptr)), "null");
}

TEST(JsonWrite, escapes_quotes_backslashes_and_control_characters_only) {
  struct Case {
    std::string raw;
    std::string text;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"a\x1b[0m", R"("a\u001b[0m")"},
      {"\x7f / </script>", "\"\x7f / </script>\""},
      {"Zürich → ₿ 🚀", "\"Zürich → ₿ 🚀\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_write(json::value(c.raw)), c.text);
    // the text reads back as the same string
    EXPECT_EQ(json::parse(c.text).as_string(), c.raw);
  }
}

TEST(JsonWrite, writes_every_byte_that_is_not_well_formed_utf8_as_a_replacement_character) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string raw;
    std::string written;  // the string's text, between the quotes
  };
  // One replacement is written for each bad byte, not for each bad sequence: the surrogate ED A0
  // 80 gives three, the cut-off E2 82 gives two. The literal "a\x80" "b" is split because the hex
  // escape would otherwise take in the b as a further digit.
  const Case cases[] = {
      {"\xC3\xA9 \xE2\x82\xBF \xF0\x9F\x9A\x80 \xF4\x8F\xBF\xBF", "\xC3\xA9 \xE2\x82\xBF \xF0\x9F\x9A\x80 \xF4\x8F\xBF\xBF"},
      {"a\x80" "b", "a" + R + "b"},                   // a stray continuation byte
      {"\xC0\xAF", R + R},                            // an overlong '/'
      {"\xE0\x80\xAF", R + R + R},                   // an overlong three-byte form
      {"\xED\xA0\x80", R + R + R},                   // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},          // past U+10FFFF
      {"\xF5\xFF", R + R},                            // bytes that never start a sequence
      {"cut \xE2\x82", "cut " + R + R},               // cut short at the end
      {"\xE2\x82\"", R + R + "\\\""},           // cut short by a quote, which is still escaped
      {"latin-1 Z\xFCrich", "latin-1 Z" + R + "rich"},
  };
  for (const auto& c : cases) {
    const std::string text = json_write(json::value(c.raw));
    EXPECT_EQ(text, "\"" + c.written + "\"") << c.raw;
    // Boost.JSON's reader refuses ill-formed UTF-8: reading back proves the text is well formed.
    boost::system::error_code ec;
    (void)json::parse(text, ec);
    EXPECT_FALSE(ec) << c.raw;
  }
  // Keys and the streaming writer take the same road.
  std::string out;
  JsonWriter(out).begin_object().key("k\xFF").value(std::string_view("v\xFE")).end_object();
  EXPECT_EQ(out, "{\"k" + R + "\":\"v" + R + "\"}");
}

TEST(JsonWrite, orders_keys_by_insertion_or_by_bytes_at_every_level) {
  json::object inner;
  inner["z"] = 1;
  inner["é"] = 2;
  inner["A"] = 3;
  inner["a"] = 4;
  json::object outer;
  outer["b"] = inner;
  outer["a"] = json::array{json::object{{"y", 1}, {"x", 2}}};
  const json::value v = outer;

  EXPECT_EQ(json_write(v), R"({"b":{"z":1,"é":2,"A":3,"a":4},"a":[{"y":1,"x":2}]})");
  // Byte order puts A (0x41) before a (0x61) before z (0x7A), and é last because its UTF-8 form
  // starts with 0xC3; bytes compared as signed chars would put it first. Objects inside arrays are
  // sorted as well.
  EXPECT_EQ(json_write(v, {.keys = KeyOrder::sorted}), R"({"a":[{"x":2,"y":1}],"b":{"A":3,"a":4,"z":1,"é":2}})");
}

TEST(JsonWrite, indents_two_spaces_per_level_like_a_pretty_printer) {
  json::object root;
  root["name"] = "btc";
  root["levels"] = json::array{1, json::object{{"px", 1.0}, {"tags", json::array{}}}};
  root["meta"] = json::object{};
  root["empty"] = json::array{};
  const char* expected =
      "{\n"
      "  \"name\": \"btc\",\n"
      "  \"levels\": [\n"
      "    1,\n"
      "    {\n"
      "      \"px\": 1.0,\n"
      "      \"tags\": []\n"
      "    }\n"
      "  ],\n"
      "  \"meta\": {},\n"
      "  \"empty\": []\n"
      "}";
  // The text ends at the closing brace without a newline, and empty containers stay on one line,
  // nested or at the root.
  EXPECT_EQ(json_write(root, {.indent = true}), expected);
  EXPECT_EQ(json_write(json::object{}, {.indent = true}), "{}");
  EXPECT_EQ(json_write(json::array{}, {.indent = true}), "[]");
  EXPECT_EQ(json_write(json::value(2.0), {.indent = true}), "2.0");
}

TEST(JsonWrite, compact_and_indented_texts_read_back_as_the_same_value) {
  const auto v = json::parse(R"({"s":"a\"b\n","n":[1,-2,18446744073709551615,0.5,-0.0,1e300,null,true],
    "o":{"k":{"deep":[[],[{}],{"x":"ü"}]}},"e":{}})");
  const JsonStyle styles[] = {{}, {.indent = true}, {.indent = true, .keys = KeyOrder::sorted}};
  for (JsonStyle style : styles) {
    const std::string text = json_write(v, style);
    // Object equality in Boost.JSON ignores member order, so the sorted text can be held to the
    // same value.
    EXPECT_EQ(json::parse(text), v) << text;
  }
  const std::string compact = json_write(v);
  // The strings in `v` hold no spaces, and their newline is written as a backslash and an n, so
  // white space found here would be layout.
  EXPECT_EQ(compact.find_first_of(" \n\t"), std::string::npos) << compact;
}

TEST(JsonWrite, appends_to_existing_text) {
  std::string out = "prefix:";
  json_write_to(out, json::array{1, "a"});
  EXPECT_EQ(out, R"(prefix:[1,"a"])");
}

TEST(JsonWriter, writes_the_same_text_as_json_write) {
  json::object book;
  book["symbol"] = "BTCUSDT";
  book["ts"] = std::int64_t{1700000000123};
  book["seq"] = std::numeric_limits<uint64_t>::max();
  json::array bids;
  // Prices run 100.0, 99.5, 99.0 and sizes 0.0, 1.25, 2.5. The loop further down must use the same
  // expressions, and the keys must be written in the order inserted here, since the texts are
  // compared whole.
  for (int i = 0; i < 3; ++i) bids.push_back(json::object{{"price", 100.0 - i * 0.5}, {"size", 1.25 * i}});
  book["bids"] = bids;
  book["asks"] = json::array{};
  book["nested"] = json::array{json::array{}, json::array{1, json::object{}}, nullptr};
  book["spread"] = std::numeric_limits<double>::quiet_NaN();
  book["live"] = true;
  book["note"] = "a\tb";

  std::string out;
  JsonWriter w(out);
  w.begin_object();
  // A literal has to come out as text. In C++ a pointer converts to bool more readily than to
  // std::string_view, so overloads that left out const char* could write true here.
  w.key("symbol").value("BTCUSDT");
  w.key("ts").value(std::int64_t{1700000000123});
  w.key("seq").value(std::numeric_limits<uint64_t>::max());
  w.key("bids").begin_array();
  for (int i = 0; i < 3; ++i) {
    w.begin_object().key("price").value(100.0 - i * 0.5).key("size").value(1.25 * i).end_object();
  }
  w.end_array();
  w.key("asks").begin_array().end_array();
  w.key("nested").begin_array();
  w.begin_array().end_array();
  w.begin_array().value(1).begin_object().end_object().end_array();
  w.null();
  w.end_array();
  w.key("spread").value(std::numeric_limits<double>::quiet_NaN());
  w.key("live").value(true);
  w.key("note").value(std::string_view("a\tb"));
  w.end_object();

  EXPECT_EQ(out, json_write(book));
}

TEST(JsonWriter, puts_commas_around_raw_values_and_top_level_scalars) {
  std::string out;
  JsonWriter w(out);
  // Raw text goes in unescaped but counts as an element: commas are placed before and after it as
  // for other values.
  w.begin_array().raw(R"({"pre":1})").value(2.0).raw("[]").value("x").end_array();
  EXPECT_EQ(out, R"([{"pre":1},2.0,[],"x"])");

  std::string obj;
  JsonWriter(obj).begin_object().key("a").raw("[1,2]").key("b").value(false).end_object();
  EXPECT_EQ(obj, R"({"a":[1,2],"b":false})");
}

}  // namespace
}  // namespace vorlan::core
