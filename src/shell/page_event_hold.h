#pragma once
// What the bridge keeps for a page whose feeds do not listen yet (the page is loading, or was
// reloaded): the latest exchange-status of each venue, kept for the page's whole life so a new
// page sees every venue's state at once, and a short queue of the latest other events, which
// keeps the latest of each event name before older ones of a name that came again.
#include "shell/shell_util.h"

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace vorlan::shell {

class PageEventHold {
 public:
  static constexpr size_t kMaxQueued = 64;
  static constexpr size_t kMaxVenues = 64;

  // Every event passes here. An exchange-status is remembered as its venue's latest; anything
  // else is queued only while `holding`.
  void add(const PageEvent& event, bool holding);
  // What a page that now listens gets: each venue's latest status, then the queue (emptied).
  std::vector<PageEvent> release();

 private:
  std::vector<std::pair<std::string, PageEvent>> statuses_;  // by venue, in first-seen order
  std::deque<PageEvent> queued_;
};

}  // namespace vorlan::shell
