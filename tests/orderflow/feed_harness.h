#pragma once
// What the order-flow feed tests share: trade-channel messages as one line of text, and a
// feed task run against the loopback fakes until enough came.
#include "core/runtime.h"
#include "orderflow/state.h"
#include "orderflow/trade_feed.h"

#include <functional>
#include <string>
#include <vector>

namespace vorlan::orderflow {

// "s<symbol> v<venue> <price>x<size> t=<ts> buy|sell"
std::string describe(const OrderFlowTrade& t);
std::vector<std::string> describe_all(const std::vector<OrderFlowTrade>& trades);
// "batch <trade>; <trade>...", "up v<venue>" (an empty error), "up v<venue>: <error>" (connected with
// a text, never sent), "down v<venue>: <error>".
std::string describe(const OrderFlowMsg& m);

// Milliseconds instead of seconds, so a test sees each reconnection at once.
TradeFeedTiming quick_feed_timing();

// Runs a feed on a run time of its own until `enough` holds for what reached the channel
// (checked after each message; 10 s at most), then stops it and gives the messages as text.
std::vector<std::string> run_orderflow_feed(std::function<core::Task(OrderFlowSender)> make_task,
                                            std::function<bool(const std::vector<std::string>&)> enough);

}  // namespace vorlan::orderflow
