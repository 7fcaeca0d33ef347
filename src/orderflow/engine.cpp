/*
 * Runs the single loop that changes the order-flow book. Messages are applied in bursts under the
 * state's lock; on a fixed time grid, tick ages print groups and bars under the same lock and
 * collects what changed in a TickOutput. Publishing happens after the lock is released, and file
 * writing moves on to the blocking pool. The dirty flags tie the halves together: changes set
 * them, and the next tick reports and clears them.
 */
#include "orderflow/engine.h"

#include "app/read_gate.h"
#include "core/json_write.h"
#include "core/saturating.h"
#include "orderflow/trades.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <random>

namespace vorlan::orderflow {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Saturating arithmetic keeps an extreme bar time from overflowing. A bar with t = 60 reaches the
// 64,000 ms mark at 124,000.
bool reached(int64_t now_ms, int64_t t_seconds, int64_t after_ms) {
  return now_ms >= core::saturating_add(core::saturating_mul(t_seconds, 1000), after_ms);
}

}  // namespace

// The order matters: print groups are judged before bars close, and bars close before the
// snapshots are taken, so one tick's output already holds its own changes.
TickOutput tick(OrderFlowBook& book, int64_t now_ms) {
  TickOutput out;
  for (size_t symbol = 0; symbol < kSymbolCount; ++symbol) {
    SymbolBook& sb = book.books[symbol];
    const double step = ORDERFLOW_TICKS[symbol];
    for (uint8_t venue = 0; venue < kVenueCount; ++venue) {
      PrintGroup& group = sb.print_groups[venue];
      if (group.empty() || core::saturating_sub(now_ms, group.ts) < kPrintGroupExpiryMs) continue;
      const PrintGroup taken = group;
      // The slot is emptied before judging, so a group is judged once and the next trade starts a
      // fresh one. A group with ts 1,000 is taken from 1,301 on.
      group = PrintGroup{};
      judge_print_group(sb, taken, venue, symbol);
      sb.dirty = true;
    }
    std::optional<FpBar> closed;
    // Closing comes before rotating to free the previous slot. A bar with t = 60 rotates at
    // 120,000 ms and closes at 124,000.
    if (sb.previous && reached(now_ms, sb.previous->t, kCloseAfterMs)) {
      closed = finish_bar(sb, std::move(*sb.previous), step);
      sb.previous.reset();
      sb.dirty = true;
    }
    if (sb.current && reached(now_ms, sb.current->t, kRotateAfterMs)) {
      // A previous bar still here has not reached its closing time, so closed is empty and nothing
      // is overwritten. It is finished early because the current bar needs its slot.
      if (sb.previous) closed = finish_bar(sb, std::move(*sb.previous), step);
      sb.previous = std::move(sb.current);
      // Moving from an optional leaves it engaged, so it must be reset to read as absent.
      sb.current.reset();
      sb.dirty = true;
    }
    if (sb.dirty) {
      sb.dirty = false;
      std::vector<FpBar> bars;
      if (closed) bars.push_back(std::move(*closed));
      if (sb.previous) bars.push_back(snapshot_bar(*sb.previous, step));
      if (sb.current) bars.push_back(snapshot_bar(*sb.current, step));
      if (!bars.empty()) out.live.emplace_back(symbol, std::move(bars));
    }
  }
  if (book.venues_dirty) {
    book.venues_dirty = false;
    out.venues.emplace(book.venues.begin(), book.venues.end());
  }
  // Writes are collected for every symbol, dirty or not, so a waiting bar does not depend on a
  // live update.
  for (size_t symbol = 0; symbol < kSymbolCount; ++symbol) {
    auto& pending = book.books[symbol].pending_writes;
    if (pending.empty()) continue;
    out.writes.emplace_back(symbol, std::move(pending));
    pending.clear();
  }
  return out;
}

// The limit, 1 + 512 messages, bounds how long the lock is held; the whole burst shares one
// now_ms.
size_t apply_burst(OrderFlowState& state, OrderFlowMsg first, OrderFlowReceiver& rx, int64_t now_ms) {
  std::lock_guard lk(state.mu);
  apply_orderflow_msg(state.book, std::move(first), now_ms);
  size_t applied = 1;
  for (size_t extra = 0; extra < kBurstExtra; ++extra) {
    auto next = rx.try_receive();
    if (!next) break;
    apply_orderflow_msg(state.book, std::move(*next), now_ms);
    ++applied;
  }
  return applied;
}

core::Clock::time_point next_tick_due(core::Clock::time_point due, core::Clock::time_point now,
                                      std::chrono::nanoseconds period) {
  due += period;
  // With due 0, period 250 ms and now 600, due becomes 250, then gains (350 / 250 + 1) * 250 = 500
  // and lands on 750. A due equal to now also moves on, so the result is strictly later. The
  // period must be positive.
  if (due <= now) due += ((now - due) / period + 1) * period;
  return due;
}

std::string orderflow_live_json(size_t symbol, const std::vector<FpBar>& bars) {
  json::array list;
  list.reserve(bars.size());
  for (const auto& bar : bars) list.push_back(fpbar_json(bar));
  json::object payload;
  payload.emplace("symbol", ORDERFLOW_SYMBOLS[symbol]);
  payload.emplace("bars", std::move(list));
  return core::json_write(payload, {.keys = core::KeyOrder::sorted});
}

void publish_tick(App& app, TickOutput out, const std::optional<std::filesystem::path>& folder) {
  // Only the coin the order-flow view shows crosses to the page; the latest of the others waits for it.
  if (app.wants_event("orderflow-live"))
    for (const auto& [symbol, bars] : out.live)
      read_gate(app, "orderflow-live", 1).offer(ORDERFLOW_SYMBOLS[symbol], "", orderflow_live_json(symbol, bars));
  if (out.venues) app.emit_event("orderflow-venues", venue_list_json(*out.venues));
  if (out.writes.empty() || !folder) return;
  // Disk work would stall the event loop. The job owns the bars and a copy of the folder, since it
  // can outlive this call; mutable lets it move the bars out.
  asio::post(app.runtime().blocking_pool(), [writes = std::move(out.writes), dir = *folder]() mutable {
    write_orderflow_day_files(std::move(writes), dir);
  });
}

asio::awaitable<void> run_orderflow_engine(App& app, OrderFlowState& state, OrderFlowReceiver rx,
                                           std::optional<std::filesystem::path> folder, EngineTiming timing) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::minstd_rand coin(std::random_device{}());
  auto due = core::Clock::now();  // the first tick is due at once

  auto run_tick = [&] {
    const int64_t now_ms = timing.wall_clock();
    TickOutput out;
    {
      std::lock_guard lk(state.mu);
      out = tick(state.book, now_ms);
    }
    publish_tick(app, std::move(out), folder);
    // The clock is read again after publishing, so grid points that passed during a slow tick are
    // skipped.
    due = next_tick_due(due, core::Clock::now(), timing.period);
  };

  for (;;) {
    auto msg = rx.try_receive();
    const bool tick_due = core::Clock::now() >= due;
    if (msg) {
      // Both ready: either may go first, with equal odds.
      if (tick_due && ((coin() >> 8) & 1)) run_tick();
      apply_burst(state, std::move(*msg), rx, timing.wall_clock());
      continue;
    }
    // Reached only when no message was taken, so the loop does not stop while it is still
    // receiving.
    if (rx.closed()) co_return;
    if (tick_due) {
      run_tick();
      continue;
    }
    timer.expires_at(due);
    // Whichever wait ends first cancels the other; the loop then checks both the channel and the
    // clock again.
    co_await (rx.wait_ready() || timer.async_wait(asio::use_awaitable));
  }
}

}  // namespace vorlan::orderflow
