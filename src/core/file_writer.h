#pragma once
// One lane for the disk work that ends in fsync, on the blocking pool: a slow disk then stalls
// nobody but the writes queued behind it, never the run time's worker or the window.
#include "core/async.h"
#include "core/files.h"

#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace vorlan::core {

using WriteResult = std::expected<void, std::string>;
using WriteDone = std::move_only_function<void(const WriteResult&)>;

// Runs its writes and jobs one at a time, in the order they were handed.
class FileWriter {
 public:
  explicit FileWriter(asio::thread_pool& pool);
  // Lands what is still queued.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Queues the whole new contents of `path` (written as write_file_atomic writes them) and
  // returns at once. Contents still waiting for the same path are replaced, so a burst of saves
  // costs one write and the last contents handed are what land. `done`, when given, is called
  // with the result on the writer's thread; such contents are never replaced by later ones, so
  // each caller that asks learns what became of its own.
  void write(std::filesystem::path path, std::string contents, AtomicWriteOptions opts = {}, WriteDone done = {});

  // Runs `job` in the lane after everything handed before it (a save that writes and then
  // applies what it wrote). What it throws is logged.
  void post(std::move_only_function<void()> job);

  // Runs `fn` in the lane and resumes the caller on its own executor with its result.
  template <class F>
    requires std::is_void_v<std::invoke_result_t<F&>> || std::is_default_constructible_v<std::invoke_result_t<F&>>
  asio::awaitable<std::invoke_result_t<F&>> run(F&& fn) {
    using R = std::invoke_result_t<F&>;
    using Fn = std::decay_t<F>;
    return asio::async_initiate<const asio::use_awaitable_t<>, typename BlockingSignature<R>::type>(
        [this](auto handler, Fn f) {
          post([handler = std::move(handler), f = std::move(f)]() mutable { detail::complete_with<R>(handler, f); });
        },
        asio::use_awaitable, Fn(std::forward<F>(fn)));
  }

  // Blocks until everything handed before the call has landed (or failed). Never call it from
  // a write's `done` or a job: the lane would wait on itself.
  void flush();

  // Lands what is queued; from then on the lane runs on the thread that hands it work, for the
  // pool is about to stop. For the end of the process.
  void close();

 private:
  struct Entry {
    uint64_t seq = 0;
    std::optional<std::filesystem::path> path;  // none for a job
    std::string contents;
    AtomicWriteOptions opts;
    WriteDone done;
    std::move_only_function<void()> job;
  };
  void push_locked(Entry e, std::unique_lock<std::mutex>& lk);
  void drain(std::unique_lock<std::mutex>& lk);
  void wait_landed_locked(std::unique_lock<std::mutex>& lk);

  asio::thread_pool& pool_;
  std::mutex mu_;
  std::condition_variable landed_cv_;
  std::deque<Entry> queue_;
  uint64_t handed_ = 0;  // seq of the last entry queued
  uint64_t landed_ = 0;  // seq of the last entry run
  bool draining_ = false;
  bool closed_ = false;
};

}  // namespace vorlan::core
