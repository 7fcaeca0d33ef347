#pragma once
// The order-flow commands the command table binds: `orderflow_history` and `orderflow_status`.
#include "commands.h"
#include "orderflow/state.h"

namespace vorlan::orderflow {

// {"symbols":[...],"ticks":[1.0,0.1,0.01],"venues":[...]}; only the venue copy is taken under the lock.
boost::json::value orderflow_status(OrderFlowState& state);

}  // namespace vorlan::orderflow

namespace vorlan::bindings {

CommandResult orderflow_history(App&, const boost::json::object&);
CommandResult orderflow_status(App&, const boost::json::object&);

}  // namespace vorlan::bindings
