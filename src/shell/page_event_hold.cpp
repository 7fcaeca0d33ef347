#include "shell/page_event_hold.h"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <iterator>

namespace vorlan::shell {

namespace {

std::string venue_of(const std::string& json) {
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(json, ec);
  if (ec || !doc.is_object()) return {};
  const boost::json::value* exchange = doc.get_object().if_contains("exchange");
  return exchange && exchange->is_string() ? std::string(exchange->get_string()) : std::string();
}

}  // namespace

void PageEventHold::add(const PageEvent& event, bool holding) {
  if (event.name == "exchange-status") {
    if (std::string venue = venue_of(event.json); !venue.empty()) {
      auto it = std::find_if(statuses_.begin(), statuses_.end(), [&](const auto& s) { return s.first == venue; });
      if (it != statuses_.end()) it->second = event;
      else if (statuses_.size() < kMaxVenues) statuses_.emplace_back(std::move(venue), event);
      return;
    }
  }
  if (!holding) return;
  queued_.push_back(event);
  if (queued_.size() <= kMaxQueued) return;
  // Full: the oldest event of a name that has a later one queued goes first, so a flood of books
  // does not push out a once-an-hour event (an ETF flow, a wallet balance) before the page listens.
  for (auto it = queued_.begin(); it != queued_.end(); ++it) {
    if (std::any_of(std::next(it), queued_.end(), [&](const PageEvent& later) { return later.name == it->name; })) {
      queued_.erase(it);
      return;
    }
  }
  queued_.pop_front();
}

std::vector<PageEvent> PageEventHold::release() {
  std::vector<PageEvent> out;
  out.reserve(statuses_.size() + queued_.size());
  for (const auto& [venue, event] : statuses_) out.push_back(event);
  for (auto& event : queued_) out.push_back(std::move(event));
  queued_.clear();
  return out;
}

}  // namespace vorlan::shell
