/*
 * Checks a writer that queues whole-file writes and other jobs and runs them in order on a thread
 * pool. The tests hand in work from their own thread, then call flush() or wait for a callback or
 * future before they look at the disk. Holding the queue with a blocked job makes later writes
 * pile up, which shows how several writes to one path settle and what stopping the runtime does
 * with waiting ones.
 */
#include "core/file_writer.h"

#include "core/runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vorlan::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder is emptied at the start as well as at the end, so leftovers of an earlier process
// with the same id cannot be taken for results. Declare it before the pool and the writer, so that
// it is removed after they are gone.
struct WriterDir {
  fs::path path = fs::temp_directory_path() / ("vorlan-writer-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
  WriterDir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~WriterDir() { fs::remove_all(path); }
};

// Holds the lane until released, so that what is handed meanwhile waits in the queue.
struct LaneGate {
  std::promise<void> open;
  // A shared future can be copied into the job, which then does not refer to the gate itself.
  std::shared_future<void> opened = open.get_future().share();
  void hold(FileWriter& w) {
    // The limit of 10 s lets a test that never reaches release() end with a delay instead of
    // hanging.
    w.post([f = opened] { f.wait_for(10s); });
  }
  // Call it once per gate: setting a promise a second time throws.
  void release() { open.set_value(); }
};

// A missing file gives a marker text, so a comparison fails with a readable message and no
// exception.
std::string landed_text(const fs::path& p) { return read_file(p).value_or("<missing>"); }

// The last contents must win, and a write whose caller waits must be on disk by itself when its
// result arrives. With a, b (waited), c, d the callback has to see "b" although c and d were
// already queued, and the file must end as "d". Whether contents that nobody waits for ever
// reached the disk is left open.
TEST(FileWriter, quick_writes_to_one_path_end_with_the_last_contents) {
  struct Write {
    std::string contents;
    bool waits = false;  // its caller asks for the result
  };
  struct Case {
    const char* name;
    bool lane_busy;
    std::vector<Write> writes;
  };
  std::vector<Write> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back({"v" + std::to_string(i)});
  const Case cases[] = {
      {"one", false, {{"only"}}},
      {"a burst while the lane is idle", false, hundred},
      {"a burst while the lane is busy", true, hundred},
      {"shorter after longer", true, {{std::string(5000, 'x')}, {"short"}}},
      {"a waited write in the middle keeps its own contents", true, {{"a"}, {"b", true}, {"c"}, {"d"}}},
      {"the waited write is the last", true, {{"a"}, {"b"}, {"c", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriterDir dir;
    const auto file = dir.path / "alerts.json";
    // Locals are destroyed in reverse order, so the writer goes before the pool it runs on.
    asio::thread_pool pool(2);
    FileWriter w(pool);
    LaneGate gate;
    if (c.lane_busy) gate.hold(w);
    std::map<std::string, std::string> seen_by_waiter;  // contents → the file when its result came
    std::map<std::string, bool> ok;
    for (const auto& wr : c.writes) {
      if (!wr.waits) {
        w.write(file, wr.contents);
        continue;
      }
      // The file is read inside the callback, before the lane moves on to the next write; read any
      // later, it could already hold newer contents.
      w.write(file, wr.contents, {}, [&, mine = wr.contents](const WriteResult& r) {
        ok[mine] = r.has_value();
        seen_by_waiter[mine] = landed_text(file);
      });
    }
    if (c.lane_busy) {
      // Only checked with the lane held, since an idle lane may have written the file by now.
      EXPECT_FALSE(fs::exists(file));  // nothing was written on the calling thread
      gate.release();
    }
    // The maps have no lock, so reading them below relies on flush() returning after the queued
    // writes and their callbacks are done.
    w.flush();
    EXPECT_EQ(landed_text(file), c.writes.back().contents);
    for (const auto& wr : c.writes) {
      if (!wr.waits) continue;
      EXPECT_TRUE(ok[wr.contents]) << wr.contents;
      EXPECT_EQ(seen_by_waiter[wr.contents], wr.contents);
    }
    EXPECT_FALSE(fs::exists(dir.path / "alerts.json.tmp"));
  }
}

// Three rounds over five paths queue fifteen writes behind the gate, and each path must end with
// round 2. Only f0 asks for mode 0600, which the last check spells out as owner read and write.
TEST(FileWriter, writes_to_several_paths_all_land_with_their_options) {
  WriterDir dir;
  asio::thread_pool pool(2);
  FileWriter w(pool);
  LaneGate gate;
  gate.hold(w);
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 5; ++i)
      w.write(dir.path / ("f" + std::to_string(i)), "round " + std::to_string(round) + " of " + std::to_string(i),
              {.mode = i == 0 ? 0600u : 0644u});
  gate.release();
  w.flush();
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(landed_text(dir.path / ("f" + std::to_string(i))), "round 2 of " + std::to_string(i)) << i;
  EXPECT_EQ(fs::status(dir.path / "f0").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Both paths fail at the temporary file, which is made beside the target, so the error names
// x.json.tmp.
TEST(FileWriter, a_failed_write_reaches_the_caller_that_waits_on_it) {
  WriterDir dir;
  std::ofstream(dir.path / "plain") << "a file, not a folder";
  struct Case {
    const char* name;
    fs::path path;
  } cases[] = {
      {"missing folder", dir.path / "no-such-dir" / "x.json"},
      {"a file where the folder should be", dir.path / "plain" / "x.json"},
  };
  asio::thread_pool pool(1);
  FileWriter w(pool);
  for (const auto& c : cases) {
    std::promise<WriteResult> result;
    // The callback runs on a pool thread and hands its result over through the promise, whose
    // future also gives the test a bounded wait.
    w.write(c.path, "lost", {}, [&](const WriteResult& r) { result.set_value(r); });
    auto got = result.get_future();
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready) << c.name;
    auto r = got.get();
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find("x.json.tmp"), std::string::npos) << c.name << ": " << r.error();
  }
  // A job's answer comes back to the task that awaits it, after the writes handed before it.
  Runtime rt(1, 1);
  const auto file = dir.path / "settings.json";
  rt.file_writer().write(file, "first");
  auto read_back = [&] { return landed_text(file); };
  // If the job could overtake the write, it would read "<missing>" instead of "first".
  auto got = asio::co_spawn(rt.make_strand(), rt.file_writer().run(read_back), asio::use_future);
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.get(), "first");
}

// No flush() is called here: once stop() has returned, the three waiting writes must be on disk.
TEST(FileWriter, stopping_the_run_time_lands_what_waits_behind_busy_blocking_work) {
  WriterDir dir;
  std::vector<fs::path> files;
  for (int i = 0; i < 3; ++i) files.push_back(dir.path / ("f" + std::to_string(i)));
  {
    Runtime rt(1, 1);
    // The one blocking thread is busy, so the writes wait in the pool's queue.
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    asio::post(rt.blocking_pool(), [opened] { opened.wait_for(10s); });
    for (const auto& f : files) rt.file_writer().write(f, f.filename().string());
    // The stop gets a thread of its own because it may have to wait for the busy job, and that job
    // ends only when this thread opens the gate further down.
    std::thread stopper([&] { rt.stop(); });
    // The busy work ends only once the stop is under way.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!rt.context().stopped() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(rt.context().stopped()) << "the stop never began";
    open.set_value();
    stopper.join();
    for (const auto& f : files) EXPECT_EQ(landed_text(f), f.filename().string()) << f;

    // Once stopped, a write lands before it returns.
    rt.file_writer().write(dir.path / "late", "late");
    EXPECT_EQ(landed_text(dir.path / "late"), "late");
  }
}

}  // namespace
}  // namespace vorlan::core
