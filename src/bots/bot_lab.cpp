/*
 * Finds and copies the files of installed bots, and follows a running bot with a coroutine until
 * its exit is reported. The watcher polls the child held in AppState::processes under
 * processes_mu, so the entry has to be there by the first tick or the watcher ends silently. On an
 * exit it moves the id from processes to reporting, sends the status with the lock released, then
 * removes the mark and sees whether a stop came in between. A separate mutex, counter and
 * condition variable track live watchers for wait_for_bot_watchers.
 */
#include "bots/bot_lab.h"

#include "bots/process.h"
#include "bots/state.h"
#include "core/async.h"

#include <boost/asio/this_coro.hpp>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#ifndef VORLAN_DEV_RESOURCE_DIR
#define VORLAN_DEV_RESOURCE_DIR "."
#endif

namespace vorlan::bots {

namespace fs = std::filesystem;

namespace {

// An empty path and a failed lookup both count as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec) && !ec;
}

std::string io_error(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace

fs::path dev_resource_dir() { return VORLAN_DEV_RESOURCE_DIR; }

fs::path bot_lab_dir(App& app) {
  fs::path dir = app.data_dir() / "bot-lab";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::expected<fs::path, std::string> resolve_bundled_resource(App& app, std::string_view relative,
                                                              const fs::path& fallback) {
  const fs::path rel = fs::path(std::string(relative)).lexically_normal();
  const fs::path& packaged_root = app.paths().resource_dir;
  // An unset packaged root is skipped; otherwise a packaged copy wins over one in the fallback.
  if (!packaged_root.empty()) {
    fs::path packaged = packaged_root / rel;
    if (path_exists(packaged)) return packaged;
  }
  fs::path dev = fallback / rel;
  if (path_exists(dev)) return dev;
  return std::unexpected(
      "bundled resource not found \u2014 checked the packaged resource dir and (dev-mode fallback) " + dev.string());
}

std::expected<void, std::string> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(io_error(ec));
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(io_error(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec));
    const fs::path target = to / it->path().filename();
    // A link to a folder is copied as what it points at would be as a file: it fails.
    const auto kind = it->symlink_status(ec);
    if (ec) return std::unexpected(io_error(ec));
    if (fs::is_directory(kind)) {
      if (auto r = copy_dir_recursive(it->path(), target); !r) return r;
      continue;
    }
    // copy_file follows a link to a file, so the target receives the contents and not a link.
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(io_error(ec));
  }
  // A failed increment turns the iterator into the end one, so the loop stops and the error is
  // seen here.
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

namespace {

std::mutex watchers_mu;
std::condition_variable watchers_cv;
size_t live_watchers = 0;

// Counts a watcher from its creation to the end of its frame, whether it ran or not.
class WatcherCount {
 public:
  WatcherCount() {
    std::lock_guard lk(watchers_mu);
    ++live_watchers;
  }
  // The count travels with the object: the source's flag becomes false, so one watcher is
  // subtracted once however often it is moved.
  WatcherCount(WatcherCount&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
  WatcherCount(const WatcherCount&) = delete;
  WatcherCount& operator=(const WatcherCount&) = delete;
  WatcherCount& operator=(WatcherCount&&) = delete;
  ~WatcherCount() {
    if (!counted_) return;
    {
      std::lock_guard lk(watchers_mu);
      --live_watchers;
    }
    watchers_cv.notify_all();
  }

 private:
  bool counted_ = true;
};

// The unnamed last parameter lives in the coroutine frame and so ties the count to it. `app` is
// held by reference and must outlive the watcher.
core::Task watch(App& app, std::string id, std::chrono::nanoseconds period, WatcherCount) {
  auto* state = app.try_state<AppState>();
  if (!state) co_return;
  core::Interval timer(co_await boost::asio::this_coro::executor, period);
  for (;;) {
    co_await timer.tick();
    std::optional<BotStatus> outcome;
    {
      // Released before the next co_await: a suspended coroutine must not keep a mutex that others
      // need.
      std::lock_guard lk(state->processes_mu);
      // Looked up afresh on each tick, because the entry may have been erased while the timer ran.
      auto it = state->processes.find(id);
      if (it == state->processes.end()) co_return;
      auto exited = it->second.try_wait();
      // A child whose exit cannot be asked for is reported once, not polled for ever.
      if (!exited) outcome = BotStatus::error;
      else if (*exited) outcome = (*exited)->success() ? BotStatus::stopped : BotStatus::error;
      if (outcome) {
        state->processes.erase(it);
        // Done under the same lock as the erase, so whoever takes processes_mu during the report
        // finds the id in one map or the other.
        state->reporting.try_emplace(id, false);
      }
    }
    if (!outcome) continue;
    set_record_status(*state, id, *outcome);
    emit_bot_status(app, id, *outcome);
    bool stopped_meanwhile = false;
    {
      std::lock_guard lk(state->processes_mu);
      // A true mark makes "stopped" the last word: a bot that exited with 1 is reported as "error"
      // and then as "stopped".
      if (auto n = state->reporting.extract(id)) stopped_meanwhile = n.mapped();
    }
    if (stopped_meanwhile) {
      set_record_status(*state, id, BotStatus::stopped);
      emit_bot_status(app, id, BotStatus::stopped);
    }
    co_return;
  }
}

}  // namespace

core::Task watch_local_bot(App& app, std::string id, std::chrono::nanoseconds period) {
  return watch(app, std::move(id), period, WatcherCount{});
}

// Returns false when the limit passes with watchers still alive.
bool wait_for_bot_watchers(std::chrono::milliseconds limit) {
  std::unique_lock lk(watchers_mu);
  return watchers_cv.wait_for(lk, limit, [] { return live_watchers == 0; });
}

}  // namespace vorlan::bots
