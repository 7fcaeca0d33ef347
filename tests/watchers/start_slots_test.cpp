// The derivatives watchers' places in the start order.
#include "setup.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorlan {
namespace {

using namespace std::chrono_literals;

// Each delay is the slot number times 120 ms: slot 21 gives 2520 ms and slot 34 gives 4080 ms.
// Moving a task to another slot therefore changes both its numbers here.
TEST(DerivativesWatcherSlots, each_task_starts_in_its_slot_with_its_delay) {
  struct Case {
    std::string_view name;
    size_t slot;
    std::chrono::nanoseconds delay;
  } cases[] = {
      {"open_interest", 21, 2520ms},
      {"hyperliquid_meta", 23, 2760ms},
      {"liquidation stream", 33, 3960ms},
      {"liquidation poller", 34, 4080ms},
  };
  const auto plan = start_plan();
  for (const auto& c : cases) {
    // Stops the test before an index past the plan's end is read below.
    ASSERT_LT(c.slot, plan.size());
    EXPECT_EQ(plan[c.slot].name, c.name);
    EXPECT_EQ(plan[c.slot].delay, c.delay) << c.name;
    EXPECT_NE(start_table()[c.slot].start, nullptr) << c.name;
  }
}

}  // namespace
}  // namespace vorlan
