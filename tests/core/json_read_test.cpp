/*
 * Pins down parse_json_strict, parse_json and ParsedFrame by feeding them texts and comparing the
 * value or the exact error message. The strict reader is held to Boost.JSON's own parse and to
 * double literals, and it refuses repeated keys, where parse_json keeps the last. ParsedFrame is
 * held to parse_json, in values and in errors. Parser and arena memory is reused on a thread, so
 * several tests parse again after a failure, or while earlier results are held, and then read on.
 */
#include "core/json_read.h"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace vorlan::core {
namespace {

namespace json = boost::json;

struct Refusal {
  std::string text;
  std::string error;
};

TEST(ParseJsonStrict, reads_one_value_with_json_white_space_around_it) {
  // The same key may recur in different objects: `k` inside `k`, or in two elements of one array,
  // is no duplicate. The escape in the last text stands for `b`, so its token reads as `abc`.
  for (const char* text : {"{}", "[]", "0", "-1.5e3", "\"é\"", "null", " \t\r\n{\"a\":[1,{\"b\":null}]} \t\r\n",
                           R"({"k":{"k":1},"j":[{"k":1},{"k":2}]})", R"({"chatId":"12","token":"a\u0062c"})"}) {
    auto got = parse_json_strict(text);
    ASSERT_TRUE(got) << text << ": " << got.error();
    EXPECT_EQ(*got, json::parse(text)) << text;
  }
}

TEST(ParseJsonStrict, reads_doubles_correctly_rounded_so_written_ones_come_back) {
  const struct {
    const char* text;
    double want;
  } cases[] = {
      // shortest texts of doubles that Boost.JSON alone reads an ulp off
      {"18324.945331891402", 18324.945331891402},
      {"[91126.25630707199]", 91126.25630707199},
      {"2.2222222222222223e+42", 2.2222222222222223e+42},
      {"2222222222222222222222222222222222222222224", 2222222222222222222222222222222222222222224.0},
      {"-4.9440663063246284E4", -49440.663063246284},
      {"5e-324", 5e-324},
      // out of range: still infinite or zero
      {"1e999", std::numeric_limits<double>::infinity()},
      {"-1e999", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"0e400", 0.0},  // not NaN
  };
  for (const auto& c : cases) {
    auto got = parse_json_strict(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    const json::value& v = got->is_array() ? got->as_array().at(0) : *got;
    // The long whole number has no point but fits no 64-bit integer, so it too must arrive as a
    // double. The comparison after this is exact on purpose: a result one ulp off has to fail.
    ASSERT_TRUE(v.is_double()) << c.text;
    EXPECT_EQ(v.get_double(), c.want) << c.text;
  }
}

TEST(ParseJsonStrict, refuses_duplicate_keys_at_any_depth_naming_key_and_place) {
  // The column is that of the second key's closing quote, counted in the text as written. In
  // {"a":1,"a":1} the second key spans columns 8 to 10, hence 10. An escaped b takes six
  // characters, which puts the quote at column 17, while the message names the decoded key `ab`.
  const Refusal cases[] = {
      {"{\n  \"botToken\": \"x\",\n    \"chatId\": 1,\n  \"chatId\": 2\n}",
       "duplicate field `chatId` at line 4 column 10"},
      {"{\"a\":1,\"a\":1}", "duplicate field `a` at line 1 column 10"},
      {R"({"x":{"y":[{"k":1,"j":2,"k":3}]}})", "duplicate field `k` at line 1 column 27"},
      {R"([{"k":1},{"k":2,"k":3}])", "duplicate field `k` at line 1 column 19"},
      // the same key written with an escape is still the same key
      {R"({"ab":1,"a\u0062":2})", "duplicate field `ab` at line 1 column 17"},
  };
  for (const auto& c : cases) {
    auto got = parse_json_strict(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(ParseJsonStrict, refuses_bom_trailing_text_and_bad_syntax_at_line_and_column) {
  // Lines and columns count from 1. A syntax error points at the first character that cannot
  // continue the text: in [1,] the bracket at column 4. Input that ends early is placed one past
  // its last character, so the five characters of {"a": give column 6. Form feed is not JSON white
  // space and counts as trailing text.
  const Refusal cases[] = {
      {"\xEF\xBB\xBF{}", "syntax error at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"a\":1}\n  x", "trailing characters at line 2 column 3"},
      {"truex", "trailing characters at line 1 column 5"},
      {"{}\f", "trailing characters at line 1 column 3"},
      {"", "unexpected end of input at line 1 column 1"},
      {"  \n", "unexpected end of input at line 2 column 1"},
      {"{\"a\":", "unexpected end of input at line 1 column 6"},
      {"[1,]", "syntax error at line 1 column 4"},
      {"{\n  \"a\" 1\n}", "syntax error at line 2 column 7"},
      {"// note\n{}", "syntax error at line 1 column 1"},
      {"\"caf\xff\"", "syntax error at line 1 column 5"},
      {"{'a':1}", "syntax error at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto got = parse_json_strict(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(ParseJsonStrict, places_errors_far_into_a_large_file) {
  std::string rows;
  for (int i = 0; i < 3000; ++i) rows += "  {\"id\": " + std::to_string(i) + ", \"px\": \"1.5\"},\n";
  const std::string duplicate = "[\n" + rows + "  {\"id\": 1, \"id\": 2}\n]";
  const std::string broken = "[\n" + rows + "  {\"id\": 1 \"px\": 2}\n]";
  // The second `id` spans columns 13 to 16 and its closing quote is reported. In the broken row,
  // the quote at column 12 stands where a comma or brace was due.
  EXPECT_EQ(parse_json_strict(duplicate).error(), "duplicate field `id` at line 3002 column 16");
  EXPECT_EQ(parse_json_strict(broken).error(), "syntax error at line 3002 column 12");
  EXPECT_EQ(parse_json(broken).error(), "syntax error at line 3002 column 12");
}

TEST(ParseJson, reads_frames_and_keeps_the_last_of_duplicate_keys) {
  auto got = parse_json(R"({"arg":{"instId":"BTC-USDT"},"data":[["67000.1","0.5"]],"ts":1,"ts":2} )");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->at("arg").at("instId"), "BTC-USDT");
  EXPECT_EQ(got->at("data").at(0).at(1), "0.5");
  EXPECT_EQ(got->at("ts"), 2);
  // the thread's parser is reused: a value outlives the next frames parsed
  auto again = parse_json(R"({"x":[1,2,3]})");
  ASSERT_TRUE(again);
  EXPECT_EQ(got->at("arg").at("instId"), "BTC-USDT");
}

TEST(ParseJson, refuses_garbage_at_line_and_column) {
  const Refusal cases[] = {
      {"pong", "syntax error at line 1 column 1"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":\n[1,2", "unexpected end of input at line 2 column 5"},
  };
  for (const auto& c : cases) {
    auto got = parse_json(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
  EXPECT_TRUE(parse_json("[1]")) << "a failure leaves the thread's parser usable";
}

// A book of `levels` levels a side, bigger than the frame arena's buffer from about 400 up.
std::string book_frame(int levels, std::string_view inst) {
  std::string f = R"({"arg":{"channel":"books","instId":")" + std::string(inst) + R"("},"data":[{"asks":[)";
  // Each level gets its own text: level 2 is ["67322.5","0.03","0","3"]. Only the asks grow with
  // `levels`; the bids are an empty array.
  for (int i = 0; i < levels; ++i) {
    if (i) f += ',';
    f += R"(["6732)" + std::to_string(i) + R"(.5","0.0)" + std::to_string(i + 1) + R"(","0","3"])";
  }
  f += R"(],"bids":[]}]})";
  return f;
}

TEST(ParsedFrame, reads_back_what_parse_json_reads) {
  const std::string long_text(300, 'x');
  const std::string cases[] = {
      R"({"arg":{"instId":"BTC-USDT"},"data":[["67000.1","0.5"]],"ts":1,"ts":2})",
      R"([1,-2,3.5,1e400,18446744073709551615,true,null,"",[],{}])",
      R"("a string long enough to leave any small-string buffer behind: )" + long_text + R"(")",
      R"({"keys of more than fourteen bytes":{"another long key, past any inline size":")" + long_text + R"("}})",
      book_frame(3000, "ETH-USDT"),  // overflows the reused buffer
      "  7 ",
  };
  for (const auto& text : cases) {
    const ParsedFrame frame(text);
    ASSERT_TRUE(frame) << text.substr(0, 80) << ": " << frame.error();
    EXPECT_EQ(frame.error(), "");
    EXPECT_EQ(*frame, *parse_json(text)) << text.substr(0, 80);
  }
}

TEST(ParsedFrame, frames_alive_at_once_keep_their_own_values) {
  // A reader that parses a text found in a frame while that frame is alive.
  const ParsedFrame outer(R"({"inner":"{\"instId\":\"SOL-USDT-SWAP-with-a-long-name\",\"px\":[1,2,3]}","n":1})");
  ASSERT_TRUE(outer) << outer.error();
  {
    // The text parsed here belongs to a value inside `outer`, so this parse must not reuse outer's
    // memory.
    const ParsedFrame inner(outer->at("inner").as_string());
    ASSERT_TRUE(inner) << inner.error();
    EXPECT_EQ(inner->at("instId"), "SOL-USDT-SWAP-with-a-long-name");
    EXPECT_EQ(outer->at("n"), 1);
  }
  // More alive than the arenas a thread keeps, big and small, dropped out of order.
  std::optional<ParsedFrame> frames[7];
  auto inst = [](int i) { return "COIN" + std::to_string(i) + "-USDT-with-a-long-name"; };
  // Odd indexes get 600 levels, past the arena's buffer, and even ones 2. The text is a temporary
  // that is gone after the statement, so the values read further down must not depend on it.
  for (int i = 0; i < 7; ++i) frames[i].emplace(i % 2 ? book_frame(600, inst(i)) : book_frame(2, inst(i)));
  // One big and one small frame go while frames made before and after them stay, so memory cannot
  // simply be handed back in stack order.
  frames[1].reset();
  frames[4].reset();
  const ParsedFrame later(book_frame(900, "LATER-USDT"));
  frames[4].emplace(book_frame(5, inst(4)));
  for (int i = 0; i < 7; ++i) {
    // Index 1 was reset and not refilled. Index 4 was rebuilt with 5 levels, which the expected
    // text allows for.
    if (!frames[i]) continue;
    ASSERT_TRUE(*frames[i]) << i;
    EXPECT_EQ(**frames[i], *parse_json(i % 2 ? book_frame(600, inst(i)) : book_frame(i == 4 ? 5 : 2, inst(i)))) << i;
  }
  EXPECT_EQ(later->at("arg").at("instId"), "LATER-USDT");
  EXPECT_EQ(outer->at("n"), 1);
}

TEST(ParsedFrame, frames_bigger_than_the_buffer_one_after_another_keep_parsing) {
  // Each such frame takes blocks beyond the buffer; one after another they must not ask for ever more.
  const std::string big = book_frame(1500, "BTC-USDT");
  const json::value want = *parse_json(big);
  // The frame dies at the end of each round, so its memory has to come back 64 times over.
  for (int i = 0; i < 64; ++i) {
    const ParsedFrame frame(big);
    ASSERT_TRUE(frame) << i << ": " << frame.error();
    ASSERT_EQ(*frame, want) << i;
  }
}

TEST(ParsedFrame, refuses_garbage_with_parse_json_texts) {
  for (const char* text : {"pong", "{\"a\":1} x", "{\"a\":\n[1,2", "", "[1,2,]", "{\"a\":\"\xff\"}"}) {
    const ParsedFrame frame(text);
    ASSERT_FALSE(frame) << text;
    EXPECT_EQ(frame.error(), parse_json(text).error()) << text;
    // A refused frame can still be looked into: it holds null, not a half-read value.
    EXPECT_TRUE(frame->is_null()) << text;
  }
  const ParsedFrame after(R"({"ok":[1]})");
  ASSERT_TRUE(after) << "a failure leaves the thread's parser and arenas usable";
  EXPECT_EQ(after->at("ok").at(0), 1);
}

}  // namespace
}  // namespace vorlan::core
