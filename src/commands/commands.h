#pragma once
// The page's named commands: one table, argument readers with the system's exact
// error texts, and dispatch by name.
#include "app/app.h"
#include "app/command_args.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vorlan {

// Commands that answer at once run on the shell's event-loop thread, one at a time;
// those that wait on the network, a child process or the disk run as detached tasks.
using SyncCommandFn = CommandResult (*)(App&, const boost::json::object& args);
using TaskCommandFn = boost::asio::awaitable<CommandResult> (*)(App&, boost::json::object args);

struct Command {
  std::string_view name;
  SyncCommandFn sync = nullptr;
  TaskCommandFn task = nullptr;
  bool runs_as_task() const { return task != nullptr; }
};

std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// The answer to a name that is no command: "Command {name} not found", the name as called.
std::string command_not_found(std::string_view name);

// Runs one call by exact name (no trimming, case kept) against `table`. A payload that is
// not a JSON object reads as one without keys. A body's escaped exception becomes its error text.
// The name is copied before this returns, so the caller's buffer may go at once.
boost::asio::awaitable<CommandResult> dispatch_in(std::span<const Command> table, App& app, std::string_view name,
                                                  boost::json::value args);
// dispatch_in over command_table().
boost::asio::awaitable<CommandResult> dispatch(App& app, std::string_view name, boost::json::value args);
// A synchronous command's call, for the shell's event-loop thread.
CommandResult run_sync_command(const Command& cmd, App& app, const boost::json::value& args);

}  // namespace vorlan
