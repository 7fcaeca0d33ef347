#include "core/async.h"

namespace vorlan::core {

asio::awaitable<void> sleep_for(std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(asio::use_awaitable);
}

Interval::Interval(asio::any_io_executor ex, std::chrono::nanoseconds period, bool first_tick_immediate)
    : timer_(std::move(ex)), period_(period), next_(Clock::now() + (first_tick_immediate ? std::chrono::nanoseconds{0} : period)) {}

asio::awaitable<void> Interval::tick() {
  auto now = Clock::now();
  if (next_ > now) {
    timer_.expires_at(next_);
    co_await timer_.async_wait(asio::use_awaitable);
  }
  next_ += period_;
  // After a late tick the next one is the first on the grid still ahead: missed
  // ticks are skipped instead of firing as a burst.
  auto after = Clock::now();
  if (next_ <= after) next_ += ((after - next_) / period_ + 1) * period_;
}

}  // namespace vorlan::core
