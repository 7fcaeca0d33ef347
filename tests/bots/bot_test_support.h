#pragma once
// What the Bot Lab tests share: a temporary folder, small files and scripts in it, an App
// with its own data and resource folders, and a check that a child left no zombie.
#include "app/app.h"
#include "bots/bot_output.h"
#include "bots/process.h"
#include "bots/state.h"
#include "fakes/recording_sink.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vorlan::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> n{0};
    path_ = fs::temp_directory_path() / ("vorlan-bots-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline void write_script(const fs::path& p, std::string_view body) {
  write_file(p, "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A zombie still answers kill(pid, 0); a reaped child does not.
inline bool reaped(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// The system's Python interpreter itself (not a launcher shim): stands in for a venv's.
inline fs::path system_python() {
  static const fs::path found = [] {
    const char* path = std::getenv("PATH");
    auto p = bots::find_program("python3", path ? path : "");
    if (!p) return fs::path();
    auto child = bots::spawn_process(
        {.program = *p, .args = {"-c", "import sys; sys.stderr.write(sys.executable)"}, .env = bots::current_environment()});
    if (!child) return fs::path();
    auto run = bots::run_to_end(*child);
    return run && run->status.success() ? fs::path(run->stderr_bytes) : fs::path();
  }();
  return found;
}

struct BotApp {
  TempDir dir;
  core::Runtime rt{2};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  App app{rt, sink, {.data_dir = dir / "data", .resource_dir = dir / "resources"}};
  AppState& state = app.manage<AppState>();

  // Every child of the state is killed and reaped, and every reader has ended before the App goes.
  ~BotApp() {
    {
      std::lock_guard lk(state.processes_mu);
      state.processes.clear();
    }
    EXPECT_TRUE(bots::wait_for_output_readers(std::chrono::seconds(10)));
    rt.stop();
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return boost::asio::co_spawn(rt.make_strand(), std::move(op), boost::asio::use_future).get();
  }

  std::vector<std::string> statuses(std::string_view id) const {
    std::vector<std::string> out;
    for (const auto& e : sink->events("bot-status")) {
      auto p = e.payload().as_object();
      if (p.at("botId").as_string() == id) out.emplace_back(p.at("status").as_string());
    }
    return out;
  }
  std::vector<std::string> log_lines(std::string_view id) const {
    std::vector<std::string> out;
    for (const auto& e : sink->events("bot-log")) {
      auto p = e.payload().as_object();
      if (p.at("botId").as_string() == id) out.emplace_back(p.at("line").as_string());
    }
    return out;
  }
};

}  // namespace vorlan::testing
