/*
 * Tests how error messages from the page are cleaned and logged, along with the UTF-8 helpers. The
 * cleaning and UTF-8 tests are pure input and output tables. The log tests write real files under
 * a temporary folder and capture stderr, since each message goes to both. They follow the log from
 * its first entry through rotation to a path that cannot be written, where the caller must still
 * get a success.
 */
#include "commands/commands_shell.h"

#include "core/files.h"
#include "core/runtime.h"
#include "core/time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace vorlan {
namespace {

namespace fs = std::filesystem;

// Only the control characters themselves go. From an escape sequence such as ESC[31m just the ESC
// is dropped and "[31m" stays as text, and "\r\n" becomes "\n". A byte that is not valid UTF-8 is
// replaced by U+FFFD, not removed.
TEST(CleanClientMessage, drops_control_characters_but_line_feeds_then_keeps_4000_characters) {
  struct Case {
    std::string in;
    std::string want;
  };
  // With 100 tabs in front, all 4000 letters must survive. Cutting before cleaning would leave
  // only 3900 of them.
  const std::string letters4000(4000, 'a');
  const Case cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"line one\r\nline two\r\n", "line one\nline two\n"},
      {std::string("nul") + '\0' + "bell\a esc\x1b[31m del\x7f", "nulbell esc[31m del"},
      // C1 controls (U+0080..U+009F) go; U+00A0 and other letters stay.
      {"a\xC2\x80" "b\xC2\x9F" "c\xC2\xA0" "d\xE2\x82\xAC", "abc\xC2\xA0" "d\xE2\x82\xAC"},
      {std::string(5000, 'b'), std::string(4000, 'b')},
      {std::string(100, '\t') + letters4000, letters4000},
      // The cut counts characters, not bytes.
      {[] {
         std::string s;
         // Each euro sign takes three bytes, so 4001 of them are 12003 bytes and the expected 4000
         // are 12000. A cut at 4000 bytes would split a character.
         for (int i = 0; i < 4001; ++i) s += "\xE2\x82\xAC";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 4000; ++i) s += "\xE2\x82\xAC";
         return s;
       }()},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_client_message(c.in), c.want) << c.in.substr(0, 40);
}

TEST(Utf8, decodes_only_well_formed_scalar_values) {
  const char* good[] = {"", "abc", "\xC2\xA0", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
  // In order: a byte that never occurs in UTF-8, two overlong forms, a surrogate (U+D800), a value
  // above U+10FFFF, a cut-off sequence and a lone continuation byte. The last good string is
  // U+10FFFF itself, the upper limit.
  const char* bad[] = {"\xFF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"};
  for (const char* s : good) EXPECT_TRUE(utf8::valid(s)) << s;
  for (const char* s : bad) EXPECT_FALSE(utf8::valid(s)) << s;
  // Trimming knows Unicode spaces such as U+3000 and U+00A0, and leaves the two spaces inside the
  // text alone.
  EXPECT_EQ(utf8::trim_white_space("\xE3\x80\x80 \t x  y \xC2\xA0\n"), "x  y");
  EXPECT_EQ(utf8::trim_white_space(" \xE2\x80\xA8 "), "");
}

class ClientErrorLog : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("vorlan-uilog-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // The data folder is one level below root and is not created here, so a test can show that
  // logging creates it.
  fs::path dir = root / "data";
  core::Runtime rt{1};
  App app{rt, nullptr, {.data_dir = dir}};
  ~ClientErrorLog() override { fs::remove_all(root); }

  fs::path log() const { return dir / "client-errors.log"; }
  fs::path old_log() const { return dir / "client-errors.old.log"; }
  static std::string read(const fs::path& p) { return core::read_file(p).value(); }
};

TEST_F(ClientErrorLog, prints_the_cleaned_text_and_appends_a_timed_entry) {
  ::testing::internal::CaptureStderr();
  // The two clock readings bracket both calls, so the logged times can be checked without knowing
  // them exactly.
  auto before = core::unix_seconds_now();
  EXPECT_EQ(log_client_error(app, "TypeError: x\r\n  at y"), CommandResult(nullptr));
  EXPECT_EQ(log_client_error(app, ""), CommandResult(nullptr));
  auto after = core::unix_seconds_now();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ui: TypeError: x\n  at y\nui: \n");

  std::smatch m;
  std::string text = read(log());
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(\[(\d+)\] TypeError: x\n  at y\n\[(\d+)\] \n)"))) << text;
  for (int i : {1, 2}) {
    auto t = std::stoll(m[i]);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
  }
}

// The limit is exclusive and is tested before an entry is added. 524288 bytes is exactly 512 KiB,
// so "first" is still appended and pushes the file over; only the next call rotates it.
TEST_F(ClientErrorLog, rotates_a_log_larger_than_512_kib_before_the_next_entry) {
  fs::create_directories(dir);
  ::testing::internal::CaptureStderr();
  // Exactly 512 KiB stays in place.
  ASSERT_TRUE(core::write_file_atomic(log(), std::string(524288, 'x')));
  log_client_error(app, "first");
  EXPECT_FALSE(fs::exists(old_log()));
  EXPECT_GT(fs::file_size(log()), 524288u);

  // Now it is larger: it becomes the old generation, replacing an earlier one.
  ASSERT_TRUE(core::write_file_atomic(old_log(), "older"));
  auto big = fs::file_size(log());
  log_client_error(app, "second");
  ::testing::internal::GetCapturedStderr();
  // The old file has the full size measured before the call, so the log was moved whole and
  // "older" is gone. The new log holds only the second entry.
  EXPECT_EQ(fs::file_size(old_log()), big);
  EXPECT_TRUE(read(old_log()).ends_with("] first\n"));
  EXPECT_TRUE(std::regex_match(read(log()), std::regex(R"(\[\d+\] second\n)"))) << read(log());
}

TEST_F(ClientErrorLog, creates_the_data_folder_and_stays_quiet_when_it_cannot_write) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(log_client_error(app, "made"), CommandResult(nullptr));
  EXPECT_TRUE(fs::exists(log()));

  fs::remove_all(dir);
  // A directory at this path makes opening the log for writing fail. The message still reaches
  // stderr and the command still answers null, so a logging failure does not cause another error
  // on the page.
  fs::create_directories(log());  // a folder where the log file should be
  EXPECT_EQ(log_client_error(app, "lost"), CommandResult(nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ui: made\nui: lost\n");
}

}  // namespace
}  // namespace vorlan
