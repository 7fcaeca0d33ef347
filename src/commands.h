#pragma once
// The page's named commands: one table, argument readers with the system's exact
// error texts, and dispatch by name.
#include "app.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vorlan {

using CommandResult = std::expected<boost::json::value, std::string>;

// Commands that answer at once run on the shell's event-loop thread, one at a time;
// those that wait on the network or a child process run as detached tasks.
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

}  // namespace vorlan
