/*
 * Renders channel messages as one line of text each and collects those lines from a feed task
 * running on a private runtime. run_orderflow_feed moves the channel's sender into the task, takes
 * messages off the receiver, passes them through describe and lets the caller's predicate judge
 * the growing list. Tests therefore compare whole conversations, trades and status changes alike,
 * as plain strings in arrival order.
 */
#include "orderflow/feed_harness.h"

#include "exchanges/venue_harness.h"

namespace vorlan::orderflow {

using namespace std::chrono_literals;

std::string describe(const OrderFlowTrade& t) {
  return "s" + std::to_string(t.symbol) + " v" + std::to_string(t.venue) + " " + exchanges::num(t.price) + "x" +
         exchanges::num(t.size) + " t=" + std::to_string(t.ts) + (t.is_buy ? " buy" : " sell");
}

std::vector<std::string> describe_all(const std::vector<OrderFlowTrade>& trades) {
  std::vector<std::string> out;
  for (const auto& t : trades) out.push_back(describe(t));
  return out;
}

std::string describe(const OrderFlowMsg& m) {
  if (const auto* batch = std::get_if<OrderFlowMsg::TradeBatch>(&m.body)) {
    std::string out = "batch ";
    for (size_t i = 0; i < batch->trades.size(); ++i) out += (i ? "; " : "") + describe(batch->trades[i]);
    return out;
  }
  const auto& st = std::get<OrderFlowMsg::VenueStatus>(m.body);
  std::string out = (st.connected ? "up v" : "down v") + std::to_string(st.venue);
  if (!st.connected || !st.error.empty()) out += ": " + st.error;
  return out;
}

TradeFeedTiming quick_feed_timing() {
  TradeFeedTiming t;
  // No test here is about a connect deadline but those that set their own: a fake held back
  // by a busy machine may answer its upgrade well after half a second.
  t.connect_timeout = 5s;
  t.initial_backoff = 1ms;
  t.max_backoff = 8ms;
  t.reset_after = 10s;
  return t;
}

std::vector<std::string> run_orderflow_feed(std::function<core::Task(OrderFlowSender)> make_task,
                                            std::function<bool(const std::vector<std::string>&)> enough) {
  core::Runtime rt(2);
  auto [tx, rx] = OrderFlowChannel::make(rt.make_strand());
  std::vector<std::string> got;
  // Each call takes at most one message and asks `enough` again right after it, so the list ends
  // at the message that satisfied the predicate. The check before try_receive keeps a run that is
  // already satisfied from taking another.
  exchanges::run_task_until(rt, make_task(std::move(tx)), [&] {
    if (enough(got)) return true;
    if (auto m = rx.try_receive()) got.push_back(describe(*m));
    return enough(got);
  });
  return got;
}

}  // namespace vorlan::orderflow
