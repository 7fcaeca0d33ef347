#pragma once
// Small helpers every task uses: sleeps, deadlines, periodic timers, blocking work.
#include "core/time.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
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
#include <utility>
#include <variant>
#include <vector>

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

// Runs the operations at once and gives their results in their order, as a chain of `&&` does:
// the first to throw cancels the others, and its exception is rethrown. One group for any count,
// where the chain nests a group per operand (a compile minute for nine of them).
template <class T>
asio::awaitable<std::vector<T>> all_of(std::vector<asio::awaitable<T>> ops) {
  auto ex = co_await asio::this_coro::executor;
  using Spawned = decltype(asio::co_spawn(ex, std::declval<asio::awaitable<T>>(), asio::deferred));
  std::vector<Spawned> spawned;
  spawned.reserve(ops.size());
  for (auto& op : ops) spawned.push_back(asio::co_spawn(ex, std::move(op), asio::deferred));
  auto [order, errors, results] = co_await asio::experimental::make_parallel_group(std::move(spawned))
                                      .async_wait(asio::experimental::wait_for_one_error(), asio::deferred);
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
  co_return std::move(results);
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

template <class R>
struct BlockingSignature {
  using type = void(std::exception_ptr, R);
};
template <>
struct BlockingSignature<void> {
  using type = void(std::exception_ptr);
};

namespace detail {
// Calls `f` and hands its result, or what it threw, to `handler` on the handler's own executor.
template <class R, class Handler, class Fn>
void complete_with(Handler& handler, Fn& f) {
  std::exception_ptr error;
  auto ex = asio::get_associated_executor(handler);
  if constexpr (std::is_void_v<R>) {
    try {
      f();
    } catch (...) {
      error = std::current_exception();
    }
    asio::dispatch(ex, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
  } else {
    R result{};
    try {
      result = f();
    } catch (...) {
      error = std::current_exception();
    }
    asio::dispatch(ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
      std::move(handler)(error, std::move(result));
    });
  }
}
}  // namespace detail

// Runs a blocking function on the blocking pool and resumes the caller on its own executor.
// The function goes straight into a posted handler, with no coroutine lambda holding it: g++ 12
// frees a coroutine lambda's captures twice. For the same reason, name a lambda that captures
// owning values before passing it; g++ 12 also frees the captures of a lambda temporary written
// inside a co_await expression twice.
template <class F>
  requires std::is_void_v<std::invoke_result_t<F&>> || std::is_default_constructible_v<std::invoke_result_t<F&>>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(asio::thread_pool& pool, F&& fn) {
  using R = std::invoke_result_t<F&>;
  using Fn = std::decay_t<F>;
  return asio::async_initiate<const asio::use_awaitable_t<>, typename BlockingSignature<R>::type>(
      [&pool](auto handler, Fn f) {
        asio::post(pool, [handler = std::move(handler), f = std::move(f)]() mutable {
          detail::complete_with<R>(handler, f);
        });
      },
      asio::use_awaitable, Fn(std::forward<F>(fn)));
}

}  // namespace vorlan::core
