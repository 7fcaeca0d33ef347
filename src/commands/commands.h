#pragma once
// The page's named commands: one table, argument readers with the system's exact
// error texts, and dispatch by name.
#include "app/app.h"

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

// ---- argument readers ----
// Each gives the dispatch layer's error text: "invalid args `{key}` for command `{command}`: {detail}".

// A call's arguments with the command's name, which every error text carries.
struct CommandArgs {
  std::string_view command;
  const boost::json::object& args;
};

enum class Direction { above, below };

std::expected<std::string, std::string> arg_text(const CommandArgs& in, std::string_view key);
std::expected<double, std::string> arg_number(const CommandArgs& in, std::string_view key);
std::expected<bool, std::string> arg_bool(const CommandArgs& in, std::string_view key);
// Optional kinds: a missing key or null gives none.
std::expected<std::optional<std::string>, std::string> arg_opt_text(const CommandArgs& in, std::string_view key);
std::expected<std::optional<double>, std::string> arg_opt_number(const CommandArgs& in, std::string_view key);
// A non-negative integer; a negative one is an invalid value, a fraction a type error.
std::expected<std::optional<uint64_t>, std::string> arg_opt_count(const CommandArgs& in, std::string_view key);
// "above" or "below", also as an object whose only key is one of them with a null value.
std::expected<Direction, std::string> arg_direction(const CommandArgs& in, std::string_view key);
// An object the body reads further.
std::expected<boost::json::object, std::string> arg_object(const CommandArgs& in, std::string_view key);
// An object whose members are all texts, as (name, text) pairs in the object's order.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> arg_text_map(const CommandArgs& in,
                                                                                          std::string_view key);

// "invalid args `{key}` for command `{command}`: {detail}", for bodies that read an argument further.
std::string invalid_args_error(const CommandArgs& in, std::string_view key, std::string_view detail);

std::string state_not_managed_error(std::string_view param, std::string_view command);

// A managed state as a command's parameter (named `state`, or `feeds` for ApiFeedsState in save_settings).
template <class T>
std::expected<T*, std::string> command_state(App& app, std::string_view param, std::string_view command) {
  if (T* s = app.try_state<T>()) return s;
  return std::unexpected(state_not_managed_error(param, command));
}

// All parts read, or the error of the first that failed, in the order given: a command
// lists its states and arguments in their declared order and gets one answer.
template <class... T>
std::expected<std::tuple<T...>, std::string> take_all(std::expected<T, std::string>... parts) {
  std::string* first_error = nullptr;
  ((first_error == nullptr && !parts.has_value() ? (first_error = &parts.error(), 0) : 0), ...);
  if (first_error) return std::unexpected(std::move(*first_error));
  return std::tuple<T...>(std::move(*parts)...);
}

}  // namespace vorlan
