#pragma once
// The process's asynchronous run time: one io_context on its worker thread, plus a pool for
// blocking work and the lane of file writes that runs on it.
#include "core/file_writer.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace vorlan::core {

namespace asio = boost::asio;
using Task = asio::awaitable<void>;

class Runtime {
 public:
  // One worker by default: the tasks only wait on sockets and timers (what blocks goes to the
  // blocking pool), and with several, each frame read woke another worker to run what it led to,
  // a third of the app's CPU under a busy market spent handing work between threads.
  explicit Runtime(unsigned workers = 1, unsigned blocking_threads = 2);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return ctx_; }
  asio::thread_pool& blocking_pool() { return blocking_; }
  // Where the data files' rewrites go, so that no task waits on the disk.
  FileWriter& file_writer() { return files_; }
  // A fresh strand: every task runs on its own, so its timers and sockets need no locks.
  asio::any_io_executor make_strand();

  // Stops the workers and joins them; pending tasks are abandoned, queued file writes land.
  void stop();

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  FileWriter files_{blocking_};
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// Starts a background task on its own strand. An exception that escapes the task
// is printed as one line "source: ..." and never takes the process down.
void spawn(Runtime& rt, std::string_view source, Task task);
void spawn(asio::any_io_executor ex, std::string_view source, Task task);

}  // namespace vorlan::core
