#pragma once
#include <chrono>
#include <cstdint>

namespace vorlan::core {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Monotonic milliseconds, for measuring spans only.
int64_t now_ms();
// The system clock as Unix milliseconds; 0 when the clock reads earlier than 1970.
int64_t unix_millis_now();
int64_t unix_seconds_now();

}  // namespace vorlan::core
