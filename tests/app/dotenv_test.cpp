/*
 * Checks .env handling in stages: parsing text with a given lookup for variables, searching upward
 * for the file through real folders, and loading it into the process environment. A malformed line
 * ends the parse but keeps the pairs before it, so the grammar cases compare both the pairs and
 * the `complete` flag. The load test changes the working folder and real variables, and has to
 * restore both for the tests after it.
 */
#include "app/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vorlan {
namespace {

namespace fs = std::filesystem;
using Vars = std::vector<std::pair<std::string, std::string>>;

// `env` is what the lookup knows, and `want` is a list instead of a map so that order and repeated
// names are compared too.
struct GrammarCase {
  const char* what;
  std::string text;
  std::map<std::string, std::string> env;
  Vars want;
  bool complete = true;
};

TEST(Dotenv, parses_the_grammar_and_stops_at_the_first_fault) {
  // "Vk=$Vj$Vj" line after line doubles: 2^k bytes after line k, 2^(k+1) - 2 substituted in all.
  std::string doubling = "V0=x\n";
  Vars doubled{{"V0", "x"}};
  for (int k = 1; k <= 24; ++k) {
    std::string name = "V" + std::to_string(k), prev = "V" + std::to_string(k - 1);
    doubling += name + "=$" + prev + "$" + prev + "\n";
    if (k <= 19) doubled.push_back({name, std::string(size_t{1} << k, 'x')});
  }
  // The byte-order mark is a literal of its own because the A after it would otherwise be read as
  // part of the hex escape. In "$X  b" the first blank ends the name and belongs to the value, the
  // second ends the value, and the leftover b is a fault. A repeated name is listed twice, yet $A
  // gives its first value, just as a variable already in the environment beats the file.
  const GrammarCase cases[] = {
      {"plain lines", "A=1\nB=two", {}, {{"A", "1"}, {"B", "two"}}},
      {"byte-order mark skipped", "\xEF\xBB\xBF" "A=1\n", {}, {{"A", "1"}}},
      {"CR before LF dropped, lone CR kept", "A=1\r\nB=x\ry\r\n", {}, {{"A", "1"}, {"B", "x\ry"}}},
      {"comments and blank lines", "# top\n\n \t \n   # indented\nA=1\n", {}, {{"A", "1"}}},
      {"blanks around =", "  A \t=  1", {}, {{"A", "1"}}},
      {"export prefix", "export A=1\nexport\tB = 2", {}, {{"A", "1"}, {"B", "2"}}},
      {"export as a name", "export=1\nexport = 2", {}, {{"export", "1"}, {"export", "2"}}},
      {"export without =", "export A\nB=1", {}, {}, false},
      {"name characters", "a.b_C9=1\n_x=2", {}, {{"a.b_C9", "1"}, {"_x", "2"}}},
      {"name starting with a digit", "A=1\n9A=2", {}, {{"A", "1"}}, false},
      {"name without =", "A\nB=1", {}, {}, false},
      {"empty values", "A=\nB= # note\nC=#note\nD=", {}, {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},
      {"# glued to the value is kept", "A=abc#def\nB=abc #def", {}, {{"A", "abc#def"}, {"B", "abc"}}},
      {"= inside the value", "A=a=b", {}, {{"A", "a=b"}}},
      {"unquoted value then a word", "A=1\nB=x y\nC=3", {}, {{"A", "1"}}, false},
      {"third line malformed", "A=1\nB=2\nnot a line\nD=4", {}, {{"A", "1"}, {"B", "2"}}, false},
      {"single quotes are literal", R"(A='a\nb $X ${X} "q"')", {{"X", "x"}}, {{"A", R"(a\nb $X ${X} "q")"}}},
      {"double-quote escapes", R"(A="l\nr \"q\" \\ \$X \' \ ")", {}, {{"A", "l\nr \"q\" \\ $X '  "}}},
      {"unquoted escapes", R"(A=a\ b\$c\n)", {}, {{"A", "a b$c\n"}}},
      {"unknown escape", "A=1\nB=\"\\q\"", {}, {{"A", "1"}}, false},
      {"backslash at the end of a line", "A=abc\\\nB=1", {}, {}, false},
      {"double-quoted value over three lines", "A=\"l1\nl2\r\nl3\"\nB=2", {}, {{"A", "l1\nl2\nl3"}, {"B", "2"}}},
      {"single-quoted value over two lines", "A='x\ny'", {}, {{"A", "x\ny"}}},
      {"quote open at the end of the file", "A=1\nB=\"abc\nC=2", {}, {{"A", "1"}}, false},
      {"parts join", R"(A=a'b'"c"d)", {}, {{"A", "abcd"}}},
      {"comment after a quoted value", "A=\"x y\"   # note\nB='z'\t#", {}, {{"A", "x y"}, {"B", "z"}}},
      {"substitution: environment, earlier line, nothing", "B=file\nA=$X-${B}-$NONE-${X}\nC=\"$B\"", {{"X", "env"}},
       {{"B", "file"}, {"A", "env-file--env"}, {"C", "file"}}},
      {"environment beats an earlier line, even when empty", "X=file\nY=[$X]", {{"X", ""}},
       {{"X", "file"}, {"Y", "[]"}}},
      {"bare name ends at a non-alphanumeric", "A=$X_y\nB=$X.z", {{"X", "v"}}, {{"A", "v_y"}, {"B", "v.z"}}},
      {"blank ending a bare name stays in the value", "A=$X b\nB=$X\tc\nC=\"$X d\"\nD=2", {{"X", "v"}},
       {{"A", "v b"}, {"B", "v\tc"}, {"C", "v d"}, {"D", "2"}}},
      {"only the ending blank is ordinary", "A=$X  b\nB=2", {{"X", "v"}}, {}, false},
      {"the environment as earlier lines left it", "A=1\nA=2\nB=$A\nC=${A}", {},
       {{"A", "1"}, {"A", "2"}, {"B", "1"}, {"C", "1"}}},
      {"lone dollar sign", "A=$\nB=a$\nC=\"$ \"", {}, {{"A", "$"}, {"B", "a$"}, {"C", "$ "}}},
      {"brace without its close", "A=1\nB=${X\nC=2", {}, {{"A", "1"}}, false},
      {"invalid UTF-8 stops at its line", "A=1\nB=\xff\nC=3", {}, {{"A", "1"}}, false},
      {"UTF-8 text kept", "A=\xC3\xA9t\xC3\xA9", {}, {{"A", "\xC3\xA9t\xC3\xA9"}}},
      {"substitutions stop past 1 MiB in all", doubling, {}, doubled, false},
  };
  for (const auto& c : cases) {
    // Tells a missing name (nullopt) from one set to an empty text: the empty one still beats an
    // earlier line of the file.
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto got = parse_dotenv(c.text, lookup);
    EXPECT_EQ(got.vars, c.want) << c.what;
    // Checked apart from the pairs, since a fault on the first line and a file without assignments
    // both give an empty list.
    EXPECT_EQ(got.complete, c.complete) << c.what;
  }
}

// Gives each test a chain of nested folders, so that a search can start at the bottom and find
// files at different heights.
class DotenvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vorlan_dotenv_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "a/b/c");
  }
  void TearDown() override { fs::remove_all(root_); }
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the next step reads it.
  void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  fs::path root_;
};

TEST_F(DotenvFiles, searches_upward_past_folders_named_env_and_follows_links) {
  write(root_ / "a/.env", "A=1\n");
  // The folder sits right where the search starts, so the result shows that it was passed over and
  // not taken for the file.
  fs::create_directory(root_ / "a/b/c/.env");
  EXPECT_EQ(find_dotenv(root_ / "a/b/c"), root_ / "a/.env");
  // The starting folder is searched too, not only those above it.
  EXPECT_EQ(find_dotenv(root_ / "a"), root_ / "a/.env");

  write(root_ / "target", "B=1\n");
  fs::create_symlink(root_ / "target", root_ / "a/b/.env");
  // The link is nearer than a/.env and wins; the result is the link's own path, not its target's.
  EXPECT_EQ(find_dotenv(root_ / "a/b/c"), root_ / "a/b/.env");
}

TEST_F(DotenvFiles, search_ends_at_an_entry_that_cannot_be_inspected) {
  write(root_ / "a/.env", "A=1\n");
  // A link to itself cannot be inspected: the search stops instead of going on upward.
  fs::create_symlink(".env", root_ / "a/b/.env");
  // a/.env lies further up and is readable, so a search that went on would have returned it.
  EXPECT_EQ(find_dotenv(root_ / "a/b/c"), std::nullopt);
}

// Sets or unsets variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // The old value has to be saved before the change, here and in `unset`.
  void set(const char* name, const char* value) {
    remember(name);
    ::setenv(name, value, 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) {
      // A variable that was set but empty is put back as empty; only one that did not exist is
      // removed.
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  void remember(const char* name) {
    const char* v = std::getenv(name);
    // Copied at once, because the pointer from getenv may not survive a later change of the
    // environment. Null becomes nullopt, which keeps "unset" apart from "empty".
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DotenvFiles, load_keeps_variables_already_set_and_stops_at_a_malformed_line) {
  ScopedEnv env;
  env.set("VORLAN_T_SET", "env");
  env.set("VORLAN_T_EMPTY", "");
  // This value is not valid UTF-8 and does not count as set, so the file's value is expected to
  // replace it, unlike the empty one above.
  env.set("VORLAN_T_NOT_UTF8", "\xff");
  // Unsetting through `env` does two things: the names start out absent, and the destructor later
  // removes whatever the load has given them.
  for (auto* n : {"VORLAN_T_NEW", "VORLAN_T_SUB", "VORLAN_T_DUP", "VORLAN_T_AFTER"}) env.unset(n);
  // The file lies two folders above the one the load starts in. VORLAN_T_SUB must see "env", not
  // the "file" two lines of text offer, and the malformed "oops" keeps VORLAN_T_AFTER from being
  // set.
  write(root_ / "a/.env",
        "VORLAN_T_NEW=1\n"
        "VORLAN_T_SET=file\n"
        "VORLAN_T_EMPTY=file\n"
        "VORLAN_T_NOT_UTF8=file\n"
        "VORLAN_T_SUB=${VORLAN_T_SET}\n"
        "VORLAN_T_DUP=first\n"
        "VORLAN_T_DUP=second\n"
        "oops\n"
        "VORLAN_T_AFTER=1\n");

  auto old_cwd = fs::current_path();
  fs::current_path(root_ / "a/b/c");
  load_dotenv();
  // Restored before TearDown removes the tree, or later tests would run in a deleted folder.
  fs::current_path(old_cwd);

  EXPECT_EQ(env_value("VORLAN_T_NEW"), "1");
  EXPECT_EQ(env_value("VORLAN_T_SET"), "env");
  EXPECT_EQ(env_value("VORLAN_T_EMPTY"), "");
  EXPECT_EQ(env_value("VORLAN_T_NOT_UTF8"), "file");
  EXPECT_EQ(env_value("VORLAN_T_SUB"), "env");
  // The first line has set the variable by the time the second is applied, and a variable already
  // set is kept.
  EXPECT_EQ(env_value("VORLAN_T_DUP"), "first");
  EXPECT_EQ(env_value("VORLAN_T_AFTER"), std::nullopt);
}

// The refused forms are a byte that never occurs in UTF-8, a two-byte character cut short, an
// overlong form, a surrogate and a code point just above U+10FFFF. The empty text is valid.
TEST(Dotenv, utf8_check_refuses_truncated_overlong_and_surrogate_forms) {
  const std::pair<const char*, bool> cases[] = {
      {"plain", true},           {"", true},           {"\xC3\xA9", true},       {"\xF0\x9F\x98\x80", true},
      {"\xff", false},           {"\xC3", false},      {"\xC0\xAF", false},      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
  };
  for (auto [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

}  // namespace
}  // namespace vorlan
