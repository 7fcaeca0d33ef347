/*
 * Spaces out task starts by slot: slot 0 gets no delay and slot 3 gets 360 ms.
 */
#include "app/start_args.h"

#include "core/async.h"

#include <cstdint>
#include <utility>

namespace vorlan {

std::chrono::nanoseconds start_delay(size_t k) { return kStartStagger * static_cast<int64_t>(k); }

core::Task start_after_delay(std::chrono::nanoseconds delay, core::Task loop) {
  co_await core::sleep_for(delay);
  co_await std::move(loop);
}

}  // namespace vorlan
