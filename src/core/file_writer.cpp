/*
 * Keeps one ordered queue of file writes and jobs, drained by one thread at a time. write and post
 * add entries through push_locked, which starts drain only when none is running; the mutex guards
 * the shared state and is released while an entry runs. flush and close wait for the landed
 * sequence number to reach the last one handed out.
 */
#include "core/file_writer.h"

#include "core/log.h"

#include <boost/asio/post.hpp>

#include <exception>

namespace vorlan::core {

namespace {
void report(const char* what) {
  try {
    // Rethrows the exception in flight to read its message, so this may only be called from inside
    // a catch block.
    throw;
  } catch (const std::exception& e) {
    log_line("files", std::string(what) + e.what());
  } catch (...) {
    log_line("files", std::string(what) + "unknown error");
  }
}
}  // namespace

FileWriter::FileWriter(asio::thread_pool& pool) : pool_(pool) {}

FileWriter::~FileWriter() { close(); }

void FileWriter::write(std::filesystem::path path, std::string contents, AtomicWriteOptions opts, WriteDone done) {
  std::unique_lock lk(mu_);
  // The newest waiting entry for the path takes the new contents, unless its caller waits on it
  // or a job comes after it (a job may touch the same file).
  for (auto it = queue_.rbegin(); it != queue_.rend() && it->path; ++it) {
    if (*it->path != path) continue;
    if (it->done) break;
    // The entry keeps its place and number: with a as 1 and b as 2 both waiting, a second write to
    // a lands as 1 and handed_ stays 2.
    it->contents = std::move(contents);
    it->opts = std::move(opts);
    it->done = std::move(done);
    return;
  }
  push_locked({.path = std::move(path), .contents = std::move(contents), .opts = std::move(opts),
               .done = std::move(done)},
              lk);
}

void FileWriter::post(std::move_only_function<void()> job) {
  std::unique_lock lk(mu_);
  push_locked({.job = std::move(job)}, lk);
}

void FileWriter::push_locked(Entry e, std::unique_lock<std::mutex>& lk) {
  e.seq = ++handed_;
  queue_.push_back(std::move(e));
  if (draining_) return;
  draining_ = true;
  // After close the handing thread drains the queue itself, before its write or post returns.
  if (closed_) return drain(lk);
  asio::post(pool_, [this] {
    std::unique_lock lock(mu_);
    drain(lock);
  });
}

void FileWriter::drain(std::unique_lock<std::mutex>& lk) {
  while (!queue_.empty()) {
    uint64_t seq = 0;
    {
      Entry e = std::move(queue_.front());
      queue_.pop_front();
      seq = e.seq;
      // Callers can queue more during the disk work; draining_ is still true, so this same loop
      // picks their entries up.
      lk.unlock();
      try {
        if (e.job) {
          e.job();
        } else {
          auto result = write_file_atomic(*e.path, e.contents, e.opts);
          if (e.done) e.done(result);
        }
      } catch (...) {
        report(e.job ? "a queued job failed: " : "after a write: ");
      }
    }  // the entry's captures go before the lock is taken again
    lk.lock();
    // Advances after a failure too, or a waiter would block forever.
    landed_ = seq;
    landed_cv_.notify_all();
  }
  draining_ = false;
}

void FileWriter::wait_landed_locked(std::unique_lock<std::mutex>& lk) {
  const uint64_t target = handed_;
  landed_cv_.wait(lk, [&] { return landed_ >= target; });
}

void FileWriter::flush() {
  std::unique_lock lk(mu_);
  wait_landed_locked(lk);
}

void FileWriter::close() {
  std::unique_lock lk(mu_);
  closed_ = true;
  wait_landed_locked(lk);
}

}  // namespace vorlan::core
