#pragma once
// Small helpers every task uses: sleeps, deadlines, periodic timers, blocking work.
#include "core/time.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/deferred.hpp>

#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace vorlan::core {

namespace asio = boost::asio;

// A timer sleep of the run time; honours cancellation of the calling task.
// Zero or negative durations return at once without arming a timer.
asio::awaitable<void> sleep_for(std::chrono::nanoseconds d);

// Races an operation against a deadline. The operation is cancelled when the
// deadline wins and the result is the given error text.
template <class T>
asio::awaitable<std::expected<T, std::string>> with_timeout(std::chrono::nanoseconds limit,
                                                            asio::awaitable<std::expected<T, std::string>> op,
                                                            std::string timeout_error = "timed out") {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(limit);
  auto r = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  if (r.index() == 0) co_return std::move(std::get<0>(r));
  co_return std::unexpected(std::move(timeout_error));
}

// A periodic timer that does not drift: the k-th tick is due at start + k × period,
// whatever the work between ticks took. A tick that is already late fires at once;
// ticks missed entirely are skipped, not bunched.
class Interval {
 public:
  Interval(asio::any_io_executor ex, std::chrono::nanoseconds period, bool first_tick_immediate = true);
  asio::awaitable<void> tick();

 private:
  asio::steady_timer timer_;
  std::chrono::nanoseconds period_;
  Clock::time_point next_;
};

// Runs a blocking function on the blocking pool and resumes the caller on its own executor.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(asio::thread_pool& pool, F fn) {
  using R = std::invoke_result_t<F>;
  auto caller = co_await asio::this_coro::executor;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(pool, [f = std::move(fn)]() mutable -> asio::awaitable<void> {
      f();
      co_return;
    }, asio::use_awaitable);
    co_await asio::post(caller, asio::use_awaitable);
  } else {
    R r = co_await asio::co_spawn(pool, [f = std::move(fn)]() mutable -> asio::awaitable<R> {
      co_return f();
    }, asio::use_awaitable);
    co_await asio::post(caller, asio::use_awaitable);
    co_return r;
  }
}

}  // namespace vorlan::core
