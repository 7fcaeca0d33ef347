/*
 * Checks the store that keeps events for a page that is not listening yet. add takes an event and
 * a flag telling whether to queue it, and release hands out the latest status of each venue
 * followed by the queued events in arrival order. Releasing empties the queue but keeps the
 * statuses. The remaining cases check the limits on both parts and which events give way when the
 * queue is full.
 */
#include "shell/page_event_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlan::shell {
namespace {

// The venue is pasted into the JSON without escaping, so use only names without quotes or
// backslashes.
PageEvent status(const std::string& venue, bool connected) {
  return {"exchange-status", R"({"exchange":")" + venue + R"(","connected":)" + (connected ? "true" : "false") + "}"};
}

std::vector<std::string> texts(const std::vector<PageEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name + " " + e.json);
  return out;
}

TEST(PageEventHold, gives_the_latest_status_of_each_venue_then_the_queue) {
  PageEventHold hold;
  hold.add(status("kucoin", true), true);
  hold.add({"signal", R"({"id":"a"})"}, true);
  hold.add(status("coinbase", true), true);
  hold.add(status("kucoin", false), true);
  // Unreadable as a status: held like any other event.
  hold.add({"exchange-status", "{}"}, true);
  hold.add({"signal", R"({"id":"b"})"}, true);

  // kucoin reported twice: the later value replaces the earlier one but keeps its first place,
  // ahead of coinbase.
  EXPECT_EQ(texts(hold.release()), (std::vector<std::string>{
                                       "exchange-status " + status("kucoin", false).json,
                                       "exchange-status " + status("coinbase", true).json,
                                       R"(signal {"id":"a"})",
                                       "exchange-status {}",
                                       R"(signal {"id":"b"})",
                                   }));

  // While the page listens nothing is queued, but statuses stay known for the next page.
  hold.add({"signal", R"({"id":"c"})"}, false);
  hold.add(status("okx", true), false);
  EXPECT_EQ(texts(hold.release()), (std::vector<std::string>{
                                       "exchange-status " + status("kucoin", false).json,
                                       "exchange-status " + status("coinbase", true).json,
                                       "exchange-status " + status("okx", true).json,
                                   }));
}

TEST(PageEventHold, keeps_a_bounded_queue_and_venue_table) {
  PageEventHold hold;
  for (size_t i = 0; i < PageEventHold::kMaxQueued + 10; ++i) hold.add({"cvd", std::to_string(i)}, true);
  for (size_t i = 0; i < PageEventHold::kMaxVenues + 10; ++i) hold.add(status("v" + std::to_string(i), true), true);
  auto held = hold.release();
  // The ten venues too many must not spill into the queue, where they would push out "cvd" events.
  ASSERT_EQ(held.size(), PageEventHold::kMaxVenues + PageEventHold::kMaxQueued);
  EXPECT_EQ(held.back().json, std::to_string(PageEventHold::kMaxQueued + 9));
  // Events 0 to 9 were dropped, so the oldest one left is "10", right after the statuses.
  EXPECT_EQ(held[PageEventHold::kMaxVenues].json, "10");
}

TEST(PageEventHold, a_flood_of_one_event_keeps_the_rare_ones_and_the_floods_latest) {
  PageEventHold hold;
  hold.add({"etf-flows", "etf"}, true);
  hold.add({"cvd", "old"}, true);
  hold.add({"btc-flow", "btc"}, true);
  // Three times the limit forces evictions, and these must fall on the flooding name, not on the
  // oldest entries.
  for (size_t i = 0; i < PageEventHold::kMaxQueued * 3; ++i) hold.add({"orderbook-aggregate", std::to_string(i)}, true);
  hold.add({"mempool-stats", "mempool"}, true);
  auto held = texts(hold.release());
  ASSERT_EQ(held.size(), PageEventHold::kMaxQueued);
  // In arrival order: the rare ones first, then the latest books, the last one after them.
  EXPECT_EQ(std::vector<std::string>(held.begin(), held.begin() + 3),
            (std::vector<std::string>{"etf-flows etf", "cvd old", "btc-flow btc"}));
  // Four rare events leave kMaxQueued - 4 places for the books. Their numbers end at 3 *
  // kMaxQueued - 1, so the first one kept is 2 * kMaxQueued + 4.
  EXPECT_EQ(held[3], "orderbook-aggregate " + std::to_string(PageEventHold::kMaxQueued * 2 + 4));
  EXPECT_EQ(held[held.size() - 2], "orderbook-aggregate " + std::to_string(PageEventHold::kMaxQueued * 3 - 1));
  EXPECT_EQ(held.back(), "mempool-stats mempool");
}

}  // namespace
}  // namespace vorlan::shell
