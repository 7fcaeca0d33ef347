/*
 * Exercises the coroutine helpers on a real runtime: a time limit around an operation, work handed
 * to a blocking thread, and a periodic timer. The tests start a coroutine from the plain test
 * thread and block on its future. Checks on time use bounds, not exact values, because the threads
 * are scheduled freely.
 */
#include "core/async.h"
#include "core/runtime.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vorlan::core {
namespace {

using namespace std::chrono_literals;

// Gives the operation a strand of its own and rethrows whatever it throws. Call it from outside
// the runtime's threads, since it blocks the caller.
template <class T>
T run_on(Runtime& rt, asio::awaitable<T> op) {
  return asio::co_spawn(rt.make_strand(), std::move(op), asio::use_future).get();
}

asio::awaitable<std::expected<int, std::string>> answer_after(std::chrono::milliseconds d, int v) {
  co_await sleep_for(d);
  co_return v;
}

TEST(WithTimeout, passes_the_result_through_or_gives_the_timeout_text) {
  Runtime rt(2);
  auto fast = run_on(rt, with_timeout<int>(2s, answer_after(1ms, 7)));
  EXPECT_EQ(fast, 7);
  auto start = Clock::now();
  // The 5 s bound below lies between the 20 ms limit and the 10 s operation, so even a slow
  // machine tells giving up from waiting.
  auto slow = run_on(rt, with_timeout<int>(20ms, answer_after(10s, 7), "connection timed out"));
  EXPECT_EQ(slow, std::unexpected(std::string("connection timed out")));
  // The losing operation was cancelled, not waited for.
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(RunBlocking, runs_off_the_strand_and_resumes_the_caller) {
  Runtime rt(2, 1);
  auto strand = asio::make_strand(rt.context());
  // The coroutine uses the captures of a temporary closure. That closure lives until the end of
  // the full expression, so get() has to stay in the same statement.
  auto result = asio::co_spawn(strand, [&]() -> asio::awaitable<std::pair<bool, bool>> {
    auto caller = std::this_thread::get_id();
    bool off = co_await run_blocking(rt.blocking_pool(), [caller] { return std::this_thread::get_id() != caller; });
    co_return std::pair{off, strand.running_in_this_thread()};
  }(), asio::use_future).get();
  EXPECT_TRUE(result.first);
  EXPECT_TRUE(result.second);
}

// Captured owning values are what g++ 12 freed twice under the sanitizers.
TEST(RunBlocking, keeps_captures_alive_passes_errors_and_runs_void_work) {
  Runtime rt(2, 1);
  auto out = run_on(rt, [&]() -> asio::awaitable<std::string> {
    std::filesystem::path folder = "/tmp/vorlan-a-path-long-enough-to-live-on-the-heap/orderflow";
    // Sixty-four characters do not fit the inline buffer of the common string libraries, so each
    // closure that captures the word owns heap memory.
    std::string word(64, 'x');
    auto join = [folder, word] { return folder.string() + word; };
    auto joined = co_await run_blocking(rt.blocking_pool(), std::move(join));
    int ran = 0;
    auto count = [&ran, word] { ran = static_cast<int>(word.size()); };
    co_await run_blocking(rt.blocking_pool(), std::move(count));
    std::string error;
    try {
      // The exception is thrown on the blocking thread and must surface at the co_await, where the
      // caller can catch it.
      auto fail = [word]() -> int { throw std::runtime_error("disk gone " + word.substr(0, 1)); };
      co_await run_blocking(rt.blocking_pool(), std::move(fail));
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    co_return joined.substr(joined.size() - 3) + "|" + std::to_string(ran) + "|" + error;
  }());
  EXPECT_EQ(out, "xxx|64|disk gone x");
}

// With a 30 ms period the 100 ms stall misses the ticks due at 30, 60 and 90 ms. The last two gaps
// are summed because the first may be short: ticks that keep to the old schedule come near 120 and
// 150 ms, giving about 20 + 30.
TEST(IntervalTimer, late_tick_fires_at_once_and_missed_ticks_do_not_burst) {
  Runtime rt(2);
  auto gaps = run_on(rt, []() -> asio::awaitable<std::vector<Clock::duration>> {
    Interval iv(co_await asio::this_coro::executor, 30ms);
    co_await iv.tick();  // immediate
    std::this_thread::sleep_for(100ms);  // a stall worth three periods
    std::vector<Clock::duration> out;
    for (int i = 0; i < 3; ++i) {
      auto t = Clock::now();
      co_await iv.tick();
      out.push_back(Clock::now() - t);
    }
    co_return out;
  }());
  EXPECT_LT(gaps[0], 15ms);                 // the late tick did not wait
  EXPECT_GT(gaps[1] + gaps[2], 30ms);  // and the skipped ones did not all fire at once
}

}  // namespace
}  // namespace vorlan::core
