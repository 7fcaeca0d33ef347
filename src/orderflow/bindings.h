#pragma once
// The order-flow commands the command table binds: `orderflow_history`, `orderflow_status` and
// `orderflow_taker_history`.
#include "app/command_args.h"
#include "orderflow/state.h"

namespace vorlan::orderflow {

// {"symbols":[...],"ticks":[1.0,0.1,0.01],"venues":[...]}; only the venue copy is taken under the lock.
boost::json::value orderflow_status(OrderFlowState& state);

}  // namespace vorlan::orderflow

namespace vorlan::bindings {

CommandResult orderflow_history(App&, const boost::json::object&);
CommandResult orderflow_status(App&, const boost::json::object&);
boost::asio::awaitable<CommandResult> orderflow_taker_history(App&, boost::json::object args);

}  // namespace vorlan::bindings
