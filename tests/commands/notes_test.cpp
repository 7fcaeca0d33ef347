#include "commands/notes.h"

#include "core/files.h"
#include "core/runtime.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace vorlan {
namespace {

namespace fs = std::filesystem;

class TradeNotes : public ::testing::Test {
 protected:
  // A data folder that does not exist yet: every command must create it.
  fs::path root = fs::temp_directory_path() / ("vorlan-notes-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path dir = root / "co.vorlan.terminal";
  core::Runtime rt{1};
  App app{rt, nullptr, {.data_dir = dir}};

  ~TradeNotes() override { fs::remove_all(root); }

  fs::path notes() const { return dir / "trade-notes.json"; }
  fs::path backup() const { return dir / "trade-notes.bak.json"; }
  fs::path temp() const { return dir / "trade-notes.json.tmp"; }
  static std::string read(const fs::path& p) { return core::read_file(p).value(); }
  void put(const fs::path& p, std::string_view text) {
    fs::create_directories(dir);
    ASSERT_TRUE(core::write_file_atomic(p, text));
  }
};

CommandResult text(std::string s) { return boost::json::value(boost::json::string(s)); }

TEST_F(TradeNotes, save_keeps_the_text_exactly_and_backs_up_the_previous_file) {
  ASSERT_EQ(notes_save(app, "[{\"id\":1}]"), CommandResult(nullptr));
  EXPECT_EQ(read(notes()), "[{\"id\":1}]");
  EXPECT_FALSE(fs::exists(backup()));  // nothing to back up on the first save
  EXPECT_FALSE(fs::exists(temp()));

  ASSERT_EQ(notes_save(app, " {\"b\": [1, 2]}\n"), CommandResult(nullptr));
  EXPECT_EQ(read(notes()), " {\"b\": [1, 2]}\n");
  EXPECT_EQ(read(backup()), "[{\"id\":1}]");
  EXPECT_EQ(notes_load(app), text(" {\"b\": [1, 2]}\n"));
  EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(TradeNotes, refuses_text_that_is_not_one_json_value_and_touches_no_file) {
  put(notes(), "[1]");
  const char* bad[] = {"[1, 2", "[1] [2]", "", "   ", "{'a': 1}", "[1,]", "NaN", "\xEF\xBB\xBF[]"};
  for (const char* t : bad) {
    auto r = notes_save(app, t);
    ASSERT_FALSE(r) << t;
    EXPECT_TRUE(r.error().starts_with("not valid JSON: ")) << r.error();
  }
  const std::pair<const char*, const char*> messages[] = {
      {"[1, 2", "not valid JSON: unexpected end of input at line 1 column 6"},
      {"{\"a\":\n  x}", "not valid JSON: syntax error at line 2 column 3"},
      {"[1] x", "not valid JSON: trailing characters at line 1 column 5"},
  };
  for (auto [t, want] : messages) EXPECT_EQ(notes_save(app, t), std::unexpected(std::string(want))) << t;
  // Far past the start the position still names the offending byte.
  std::string long_text = "[";
  for (int i = 0; i < 50000; ++i) long_text += "1,";
  long_text += "x]";
  EXPECT_EQ(notes_save(app, long_text),
            std::unexpected(std::string("not valid JSON: syntax error at line 1 column 100002")));
  EXPECT_EQ(read(notes()), "[1]");
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(TradeNotes, accepts_any_json_shape_and_deep_nesting) {
  for (const char* t : {"{}", "\"just text\"", "0", "null", "{\"a\":1,\"a\":2}"}) {
    EXPECT_EQ(notes_save(app, t), CommandResult(nullptr)) << t;
    EXPECT_EQ(read(notes()), t);
  }
  std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(notes_save(app, deep), CommandResult(nullptr));
}

TEST_F(TradeNotes, size_limit_is_20_mib_of_bytes_checked_before_the_json) {
  // A JSON string of exactly 20,971,520 bytes, quotes included.
  std::string at_limit = "\"" + std::string(kNotesMaxBytes - 2, 'x') + "\"";
  ASSERT_EQ(at_limit.size(), 20971520u);
  ASSERT_EQ(notes_save(app, at_limit), CommandResult(nullptr));
  EXPECT_EQ(fs::file_size(notes()), 20971520u);

  std::string over = "\"" + std::string(kNotesMaxBytes - 1, 'x') + "\"";
  EXPECT_EQ(notes_save(app, over), std::unexpected(std::string("notes file too large")));
  std::string over_and_broken(kNotesMaxBytes + 1, '[');
  EXPECT_EQ(notes_save(app, over_and_broken), std::unexpected(std::string("notes file too large")));
  EXPECT_EQ(fs::file_size(notes()), 20971520u);
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(TradeNotes, a_write_that_fails_midway_leaves_notes_and_backup_untouched) {
  put(notes(), "[\"old\"]");
  put(backup(), "[\"older\"]");
  // The temporary file opens, but the disk is full when its bytes go out.
  fs::create_symlink("/dev/full", temp());
  auto r = notes_save(app, "[\"new\"]");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("trade-notes.json.tmp"), std::string::npos) << r.error();
  EXPECT_EQ(read(notes()), "[\"old\"]");
  EXPECT_EQ(read(backup()), "[\"older\"]");
  EXPECT_EQ(notes_load(app), text("[\"old\"]"));

  // The next save replaces the leftover and leaves no temporary file behind.
  fs::remove(temp());
  put(temp(), "[\"half");
  ASSERT_EQ(notes_save(app, "[\"new\"]"), CommandResult(nullptr));
  EXPECT_EQ(read(notes()), "[\"new\"]");
  EXPECT_EQ(read(backup()), "[\"old\"]");
  EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(TradeNotes, load_gives_an_empty_list_for_a_missing_or_blank_file_and_the_text_otherwise) {
  EXPECT_EQ(notes_load(app), text("[]"));
  EXPECT_TRUE(fs::is_directory(dir));
  struct Case {
    const char* stored;
    const char* loaded;
  };
  const Case cases[] = {
      {"", "[]"},
      {" \n\t\r\n", "[]"},
      {" []\n", " []\n"},
      {"[{\"note\":\"\xE2\x82\xAC\"}]", "[{\"note\":\"\xE2\x82\xAC\"}]"},
  };
  for (const auto& c : cases) {
    put(notes(), c.stored);
    EXPECT_EQ(notes_load(app), text(c.loaded)) << c.stored;
  }
}

// A file the page could not read would keep every later save from replacing it: it is moved
// aside, the answer says where and why, and the next save starts a new file.
TEST_F(TradeNotes, load_sets_an_unreadable_file_aside_and_says_where_it_went) {
  struct Case {
    const char* what;
    std::function<void()> store;
    const char* reason;  // a part of the error text
  };
  const Case cases[] = {
      {"not UTF-8", [&] { put(notes(), "[\"\xFF\"]"); }, "UTF-8"},
      {"not JSON", [&] { put(notes(), "[{\"id\":\"a\"},"); }, "is not valid JSON: unexpected end of input"},
      {"a folder", [&] { fs::create_directories(notes()); }, "cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    c.store();
    const bool was_folder = fs::is_directory(notes());
    const std::string before = was_folder ? "" : read(notes());
    auto answer = notes_load(app);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->is_object()) << boost::json::serialize(*answer);
    const auto& o = answer->get_object();
    fs::path moved(std::string(o.at("setAside").as_string()));
    EXPECT_NE(std::string(o.at("error").as_string()).find(c.reason), std::string::npos) << o.at("error");
    EXPECT_EQ(moved.parent_path(), dir);
    EXPECT_TRUE(moved.filename().string().starts_with("trade-notes.refused-")) << moved;
    EXPECT_EQ(moved.extension(), ".json");
    EXPECT_FALSE(fs::exists(notes()));
    if (!was_folder) EXPECT_EQ(read(moved), before);

    // Saving goes on in a new file; the refused one stays for the user.
    ASSERT_EQ(notes_save(app, "[1]"), CommandResult(nullptr));
    EXPECT_EQ(notes_load(app), text("[1]"));
    EXPECT_TRUE(fs::exists(moved));
  }
}

TEST_F(TradeNotes, a_second_refused_file_in_the_same_second_gets_a_name_of_its_own) {
  std::vector<fs::path> moved;
  for (int i = 0; i < 2; ++i) {
    put(notes(), "[" + std::to_string(i));
    auto answer = notes_load(app);
    ASSERT_TRUE(answer && answer->is_object());
    moved.emplace_back(std::string(answer->at("setAside").as_string()));
  }
  // Two moves can straddle a second; either way neither file replaced the other.
  EXPECT_NE(moved[0], moved[1]);
  EXPECT_EQ(read(moved[0]), "[0");
  EXPECT_EQ(read(moved[1]), "[1");
}

// A page's JSON writer emits \ud800 for a string cut inside a surrogate pair; the strict reader
// refuses it, and as every save writes the whole list, one such note would block every save.
TEST_F(TradeNotes, lone_surrogates_are_saved_and_loaded_as_the_replacement_character) {
  ASSERT_EQ(notes_save(app, R"([{"text":"cut \ud83d"},{"text":"\ude00 ok \ud83d\ude00"}])"), CommandResult(nullptr));
  EXPECT_EQ(read(notes()), R"([{"text":"cut \ufffd"},{"text":"\ufffd ok \ud83d\ude00"}])");
  EXPECT_TRUE(check_json_text(read(notes())));
  ASSERT_EQ(notes_save(app, R"([{"text":"next"}])"), CommandResult(nullptr));

  // A list stored before (or edited by hand) loads too, mended, rather than being set aside.
  put(notes(), R"([{"text":"\uDBFF!"}])");
  EXPECT_EQ(notes_load(app), text(R"([{"text":"\ufffd!"}])"));
  EXPECT_TRUE(fs::exists(notes()));
}

TEST(MendLoneSurrogates, rewrites_only_unpaired_surrogate_escapes) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {R"("plain \u00e9 text")", std::nullopt},
      {R"("\ud83d\ude00")", std::nullopt},                          // a pair
      {R"("\uD83D\uDE00")", std::nullopt},                          // a pair in capitals
      {R"("\\ud800")", std::nullopt},                               // an escaped backslash, then letters
      {R"("\ud800")", R"("\ufffd")"},                               // high alone
      {R"("\udc00")", R"("\ufffd")"},                               // low alone
      {R"("\ud800\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},    // high, then a pair
      {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},                 // low before high: no pair
      {R"("\ud800\u0041")", R"("\ufffd\u0041")"},                 // high before a plain escape
      {R"("\\\ud800")", R"("\\\ufffd")"},                       // an escaped backslash, then an escape
      {R"("\ud80")", std::nullopt},                                  // broken: left to the reader
  };
  for (auto [in, want] : cases) {
    auto got = mend_lone_surrogates(in);
    EXPECT_EQ(got, want ? std::optional<std::string>(*want) : std::nullopt) << in;
  }
}

TEST_F(TradeNotes, folder_names_the_data_folder_that_holds_the_files) {
  EXPECT_EQ(notes_folder(app), text(dir.string()));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(trade_notes_path(app), notes());
}

TEST_F(TradeNotes, every_command_fails_with_a_text_when_the_folder_cannot_be_made) {
  fs::create_directories(root);
  std::ofstream(dir) << "a file where the folder should be";
  EXPECT_FALSE(notes_load(app));
  EXPECT_FALSE(notes_folder(app));
  auto r = notes_save(app, "[]");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(dir.string()), std::string::npos) << r.error();
}

}  // namespace
}  // namespace vorlan
