/*
 * Runs the news keyword commands by name, as a caller would, against an app whose data directory
 * is a fresh temporary folder. The commands change the list held in the app's state and queue a
 * save, so the tests look at three things: the answer, the list in memory and the file once the
 * writer is flushed. Some tests seed the list directly to reach states that adding would refuse,
 * such as two keywords with one id. The last test goes the other way, from a file to the list.
 */
#include "news/news_keywords.h"

#include "commands/commands.h"
#include "core/files.h"
#include "core/json_write.h"
#include "managed_states.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace vorlan {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class NewsKeywordsTest : public ::testing::Test {
 protected:
  // Process id and test name together keep test programs that run at the same time out of each
  // other's folder.
  fs::path root = fs::temp_directory_path() / ("vorlan-keywords-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Must stay above app, which is built from it: members are constructed in this order and
  // destroyed in reverse.
  core::Runtime rt{1};
  App app{rt, nullptr, {.data_dir = root, .resource_dir = root}};

  void SetUp() override {
    // A run that was cut short can leave a folder behind, and an old keyword file would spoil the
    // checks on whether one was written.
    fs::remove_all(root);
    fs::create_directories(root);
    register_managed_states(app);
  }
  void TearDown() override {
    // A save still queued could otherwise write into the folder during or after its removal.
    rt.file_writer().flush();
    fs::remove_all(root);
  }
  fs::path file() { return root / "news_keywords.json"; }
  // The saves are queued: what they handed has landed once the writer is flushed.
  std::string file_text() {
    rt.file_writer().flush();
    // "<missing>" is not valid JSON, so an absent file cannot pass for an empty list.
    return core::read_file(file()).value_or("<missing>");
  }
  // A reference to the live list: assigning to it changes the app's state without a save.
  std::vector<NewsKeyword>& list() { return app.state<NewsKeywordsState>().keywords; }

  // Runs the command's coroutine to its end on a context of its own. run() returns when no work is
  // left, so the future is ready by then, and get() rethrows an exception that escaped the
  // command.
  CommandResult call(std::string_view name, std::string_view args) {
    boost::asio::io_context ctx;
    auto fut = boost::asio::co_spawn(ctx, dispatch(app, name, json::parse(args)), boost::asio::use_future);
    ctx.run();
    return fut.get();
  }
  // For commands that should succeed. A failure is recorded with the name and arguments, and an
  // empty array is returned so that the test can go on to its own checks.
  json::array ok(std::string_view name, std::string_view args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << " " << args << ": " << (r ? "" : r.error());
    return r ? r->as_array() : json::array{};
  }
};

TEST_F(NewsKeywordsTest, add_trims_refuses_blank_and_ascii_case_duplicates_and_keeps_order) {
  auto one = ok("add_news_keyword", R"({"keyword":"  Bitcoin ETF  "})");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].at("keyword"), "Bitcoin ETF");
  EXPECT_EQ(one[0].at("enabled"), true);
  const std::string id = std::string(one[0].at("id").as_string());
  EXPECT_EQ(id.size(), 36u);

  // Switched off on purpose: a disabled keyword must still block its duplicates.
  ok("set_news_keyword_enabled", R"({"id":")" + id + R"(","enabled":false})");
  // The second text ends in a tab, so it matches only if trimming comes before the comparison.
  for (const char* args : {R"({"keyword":"bitcoin etf"})", R"({"keyword":"BITCOIN ETF\t"})"}) {
    auto dup = call("add_news_keyword", args);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), kKeywordDuplicate) << args;
  }
  // JSON escapes for tab, line ends, the no-break space and the ideographic space: trimming covers
  // Unicode blanks too, although letter case is folded for ASCII only.
  auto blank = call("add_news_keyword", "{\"keyword\":\" \\t\\r\\n\\u00a0\\u3000\"}");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), kKeywordEmpty);

  // Letters outside A to Z keep their case apart.
  ok("add_news_keyword", R"({"keyword":"Ärger"})");
  auto three = ok("add_news_keyword", R"({"keyword":"ärger"})");
  ASSERT_EQ(three.size(), 3u);
  std::set<std::string> ids;
  for (const auto& k : three) ids.insert(std::string(k.at("id").as_string()));
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(three[0].at("keyword"), "Bitcoin ETF");
  EXPECT_EQ(three[1].at("keyword"), "Ärger");
  EXPECT_EQ(three[2].at("keyword"), "ärger");
  // The file holds the same list as the last answer, including the first keyword's disabled state.
  EXPECT_EQ(json::parse(file_text()), json::value(three));
}

TEST_F(NewsKeywordsTest, file_is_indented_in_field_order_and_empty_list_is_two_brackets) {
  list() = {{"a-1", "eth \"merge\"", true}, {"b-2", "sol", false}};
  save_news_keywords(app, list());
  // Two spaces per level, quotes escaped, and no newline at the end. The answer below has the same
  // field order without the white space; it is written without sorting, so the order checked is
  // the real one.
  EXPECT_EQ(file_text(),
            "[\n  {\n    \"id\": \"a-1\",\n    \"keyword\": \"eth \\\"merge\\\"\",\n    \"enabled\": true\n  },\n"
            "  {\n    \"id\": \"b-2\",\n    \"keyword\": \"sol\",\n    \"enabled\": false\n  }\n]");
  auto answer = call("list_news_keywords", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(core::json_write(*answer),
            R"([{"id":"a-1","keyword":"eth \"merge\"","enabled":true},{"id":"b-2","keyword":"sol","enabled":false}])");

  ok("remove_news_keyword", R"({"id":"a-1"})");
  ok("remove_news_keyword", R"({"id":"b-2"})");
  EXPECT_EQ(file_text(), "[]");
}

TEST_F(NewsKeywordsTest, remove_and_switch_with_an_unknown_id_answer_the_list_and_rewrite_the_file) {
  list() = {{"x", "btc", true}, {"x", "eth", true}};
  // Ids are compared exactly: "X" does not match "x", so nothing is removed.
  for (auto [name, args] : {std::pair{"remove_news_keyword", R"({"id":"X"})"},
                            std::pair{"set_news_keyword_enabled", R"({"id":"nope","enabled":false})"}}) {
    rt.file_writer().flush();
    // With the old file gone, a file found afterwards can only come from this command. On the
    // first pass there is none, which remove accepts.
    fs::remove(file());
    EXPECT_EQ(ok(name, args).size(), 2u) << name;
    rt.file_writer().flush();
    EXPECT_TRUE(fs::exists(file())) << name;
  }
  // Only the first keyword with the id is switched; removal takes every one.
  auto switched = ok("set_news_keyword_enabled", R"({"id":"x","enabled":false})");
  EXPECT_EQ(switched[0].at("enabled"), false);
  EXPECT_EQ(switched[1].at("enabled"), true);
  EXPECT_TRUE(ok("remove_news_keyword", R"({"id":"x"})").empty());
}

// A wrong argument is named in the error together with the command, and values are not converted:
// the string "true" is no boolean and 5 is no keyword.
TEST_F(NewsKeywordsTest, argument_errors_change_nothing) {
  list() = {{"x", "btc", true}};
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"add_news_keyword", "{}",
       "invalid args `keyword` for command `add_news_keyword`: command add_news_keyword missing required key keyword"},
      {"add_news_keyword", R"({"keyword":5})",
       "invalid args `keyword` for command `add_news_keyword`: invalid type: integer `5`, expected a string"},
      {"remove_news_keyword", R"({"id":null})",
       "invalid args `id` for command `remove_news_keyword`: invalid type: null, expected a string"},
      {"set_news_keyword_enabled", R"({"id":"x","enabled":"true"})",
       "invalid args `enabled` for command `set_news_keyword_enabled`: invalid type: string \"true\", expected a "
       "boolean"},
      {"set_news_keyword_enabled", R"({"enabled":false})",
       "invalid args `id` for command `set_news_keyword_enabled`: command set_news_keyword_enabled missing required "
       "key id"},
  };
  for (const auto& c : cases) {
    auto got = call(c.name, c.args);
    ASSERT_FALSE(got) << c.name << c.args;
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_EQ(list(), (std::vector<NewsKeyword>{{"x", "btc", true}}));
  EXPECT_FALSE(fs::exists(file()));
}

// Loading is all or nothing: one entry without an id, with a repeated "id" key or with a wrong
// type empties the result, as does text after the array. What is valid is taken as it stands: "
// btc " keeps its spaces beside "btc", unknown fields are skipped, and a missing "enabled" means
// true.
TEST_F(NewsKeywordsTest, load_takes_a_whole_valid_file_only) {
  struct Case {
    const char* text;
    std::vector<NewsKeyword> want;
  } cases[] = {
      {R"([{"id":"1","keyword":" btc ","extra":[1]},{"id":"2","keyword":"btc","enabled":false}])",
       {{"1", " btc ", true}, {"2", "btc", false}}},
      {" [] \n", {}},
      {R"([{"id":"1","keyword":"btc"},{"keyword":"eth"}])", {}},
      {R"([{"id":"1","keyword":"btc","id":"2"}])", {}},
      {R"([{"id":"1","keyword":"btc","enabled":"yes"}])", {}},
      {R"([{"id":1,"keyword":"btc"}])", {}},
      {R"([{"id":"1","keyword":"btc"}] x)", {}},
      {R"({"id":"1","keyword":"btc"})", {}},
  };
  for (const auto& c : cases) {
    // Keeps keywords of the previous case from being mistaken for the result when a file is
    // refused.
    list().clear();
    ASSERT_TRUE(core::write_file_atomic(file(), c.text));
    load_news_keywords(app, app.state<NewsKeywordsState>());
    EXPECT_EQ(list(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace vorlan
