#pragma once
// What every background task is started with: the app, its place in the start order and the feed.
#include "app/app.h"
#include "app/feed.h"
#include "core/runtime.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace vorlan {

inline constexpr std::chrono::milliseconds kStartStagger{120};

// What one start function receives, by value, so a start function may itself be a coroutine.
struct StartArgs {
  App& app;
  std::chrono::nanoseconds start_delay;
  FeedSender feed;  // a clone of the hook's sender; only the price tasks keep it
  std::string key;  // the resolved key or node URL; empty for tasks without one
};

// k × 120 ms for the k-th slot.
std::chrono::nanoseconds start_delay(size_t k);

// The body of tasks whose loop takes no start delay of its own: wait (unless zero), then run it.
core::Task start_after_delay(std::chrono::nanoseconds delay, core::Task loop);

}  // namespace vorlan
