#pragma once
// The order-flow engine: applies the trade channel's messages to OrderFlowState in bounded
// bursts and, on a 250 ms tick, expires print groups, rotates and closes bars by the wall
// clock, publishes `orderflow-live` and `orderflow-venues`, and hands closed bars to the
// day-file writer.
#include "app/app.h"
#include "core/time.h"
#include "orderflow/day_files.h"
#include "orderflow/state.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlan::orderflow {

// A print group no later trade has closed is judged this long after its trade time.
inline constexpr int64_t kPrintGroupExpiryMs = 301;
// The current bar moves to previous at t + 60 s; previous closes at t + 64 s.
inline constexpr int64_t kRotateAfterMs = 60'000;
inline constexpr int64_t kCloseAfterMs = 64'000;
// Messages applied under one lock hold: the one received and at most this many waiting ones.
inline constexpr size_t kBurstExtra = 512;

struct EngineTiming {
  std::chrono::milliseconds period{250};
  // The wall clock as Unix ms, read once per tick.
  std::function<int64_t()> wall_clock = core::unix_millis_now;
};

// What one tick hands out once the lock is released.
struct TickOutput {
  SymbolBars live;  // per changed symbol: [closed by this tick?, previous?, current?]
  std::optional<std::vector<OrderFlowVenue>> venues;  // when the list changed
  SymbolBars writes;                                  // pending_writes taken whole
};

// One tick at wall-clock `now_ms`; the caller holds the lock.
TickOutput tick(OrderFlowBook& book, int64_t now_ms);

// Locks, applies `first` and then the messages already waiting, at most kBurstExtra of them;
// gives how many were applied.
// `now_ms` is the local wall clock that the venues' clocks are measured by (see apply_orderflow_msg).
size_t apply_burst(OrderFlowState& state, OrderFlowMsg first, OrderFlowReceiver& rx,
                   int64_t now_ms = core::unix_millis_now());

// The next tick after one that ran at `now` and was due at `due`: the first grid point after
// `now`, so missed ticks are skipped rather than bunched.
core::Clock::time_point next_tick_due(core::Clock::time_point due, core::Clock::time_point now,
                                      std::chrono::nanoseconds period);

// The `orderflow-live` payload: {"bars":[...],"symbol":"BTC"}, every object's keys sorted.
std::string orderflow_live_json(size_t symbol, const std::vector<FpBar>& bars);

// Emits a tick's events and starts the day-file writer on the blocking pool (without a
// folder, closed bars are dropped here).
void publish_tick(App& app, TickOutput out, const std::optional<std::filesystem::path>& folder);

// Runs until the channel is closed and empty; no final tick.
boost::asio::awaitable<void> run_orderflow_engine(App& app, OrderFlowState& state, OrderFlowReceiver rx,
                                                  std::optional<std::filesystem::path> folder,
                                                  EngineTiming timing = {});

}  // namespace vorlan::orderflow
