/*
 * Reads the steady clock for spans and the system clock for dates, both cut to whole milliseconds;
 * seconds derive from the clamped value.
 */
#include "core/time.h"

namespace vorlan::core {

int64_t now_ms() {
  return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count();
}

int64_t unix_millis_now() {
  auto ms = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

int64_t unix_seconds_now() { return unix_millis_now() / 1000; }

}  // namespace vorlan::core
