/*
 * Checks the file helpers on a real folder: writing through a temporary file and a rename, reading
 * with a size limit, and moving a refused file out of the way. Failures come back as error texts,
 * and the tests look for the file's name in them.
 */
#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlan::core {
namespace {

namespace fs = std::filesystem;

// The process id and the test name keep runs side by side out of each other's folder.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("vorlan-files-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

TEST(AtomicWrite, replaces_whole_file_with_mode_and_leaves_no_temp_file) {
  TempDir dir;
  auto file = dir.path / "settings.json";
  ASSERT_TRUE(write_file_atomic(file, "old"));
  // The second write also narrows the mode, so the mode must follow the latest write and not the
  // file being replaced.
  ASSERT_TRUE(write_file_atomic(file, "new contents", {.mode = 0600}));
  EXPECT_EQ(read_file(file).value(), "new contents");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode carries beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir.path / "settings.json.tmp"));
  // Unflushed, the rename still replaces the file whole.
  ASSERT_TRUE(write_file_atomic(file, "probe", {.durable = false}));
  EXPECT_EQ(read_file(file).value(), "probe");
  EXPECT_FALSE(fs::exists(dir.path / "settings.json.tmp"));
}

TEST(AtomicWrite, failure_keeps_the_old_file_and_reports) {
  TempDir dir;
  auto file = dir.path / "notes.json";
  ASSERT_TRUE(write_file_atomic(file, "kept"));
  // A folder in the temp file's place makes the write fail before the rename.
  fs::create_directory(dir.path / "notes.json.tmp");
  auto r = write_file_atomic(file, "lost");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("notes.json.tmp"), std::string::npos);
  EXPECT_EQ(read_file(file).value(), "kept");
}

// The limit is inclusive: 100 bytes pass with a limit of 100 and fail with 99. A missing file is
// an error, not an empty text.
TEST(ReadFile, refuses_files_over_the_limit_and_reports_missing_ones) {
  TempDir dir;
  auto file = dir.path / "big";
  ASSERT_TRUE(write_file_atomic(file, std::string(100, 'x')));
  EXPECT_TRUE(read_file(file, 100));
  EXPECT_FALSE(read_file(file, 99));
  EXPECT_FALSE(read_file(dir.path / "missing"));
}

// The same time is passed on all three rounds to force a clash of names. The first move gets the
// plain dated name, and the next ones count on from -2. Reading each moved file back shows that
// its own text went with it.
TEST(SetAside, moves_the_file_beside_itself_under_a_dated_name_that_replaces_nothing) {
  TempDir dir;
  auto file = dir.path / "trade-notes.json";
  // 2026-12-17 10:15:00 UTC
  const auto at = std::chrono::system_clock::from_time_t(1797502500);
  std::vector<std::string> names;
  for (const char* text : {"first", "second", "third"}) {
    ASSERT_TRUE(write_file_atomic(file, text));
    auto moved = set_aside(file, at);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_file(*moved).value(), text);
    EXPECT_EQ(moved->parent_path(), dir.path);
    names.push_back(moved->filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"trade-notes.refused-20261217-101500.json",
                                             "trade-notes.refused-20261217-101500-2.json",
                                             "trade-notes.refused-20261217-101500-3.json"}));

  // With nothing to move, the call reports an error that names the file.
  auto missing = set_aside(dir.path / "gone.json", at);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("gone.json"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace vorlan::core
