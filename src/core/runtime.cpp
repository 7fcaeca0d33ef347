/*
 * Runs coroutines on worker threads that share one io_context, and keeps a separate pool for
 * blocking work. The work guard holds the workers in run() while no task is pending, until stop()
 * releases it. Tasks start through spawn, whose completion handler logs what escapes them.
 */
#include "core/runtime.h"

#include "core/log.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <string>

namespace vorlan::core {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : ctx_(workers <= 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT),
      work_(asio::make_work_guard(ctx_)),
      blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
  // The initializers above already treated zero as one; the thread loop needs the same.
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { ctx_.run(); });
}

Runtime::~Runtime() { stop(); }

asio::any_io_executor Runtime::make_strand() { return asio::make_strand(ctx_); }

// A repeated call returns at once, so the destructor may follow an explicit stop. Call it from
// outside the workers: a thread cannot join itself.
void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  ctx_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  // The workers handed their last writes; they land while the pool still runs.
  files_.close();
  blocking_.stop();
  blocking_.join();
}

void spawn(asio::any_io_executor ex, std::string_view source, Task task) {
  // The name is copied because the source view may be gone by the time the task ends.
  asio::co_spawn(ex, std::move(task), [name = std::string(source)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const boost::system::system_error& err) {
      // Cancellation at shutdown is not a failure worth a line.
      if (err.code() == asio::error::operation_aborted) return;
      log_line(name, err.what());
    } catch (const std::exception& err) {
      log_line(name, err.what());
    } catch (...) {
      log_line(name, "unknown error");
    }
  });
}

void spawn(Runtime& rt, std::string_view source, Task task) { spawn(rt.make_strand(), source, std::move(task)); }

}  // namespace vorlan::core
