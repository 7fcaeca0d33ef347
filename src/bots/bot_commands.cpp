/*
 * Binds the local bot and Pine script commands to their bodies in `bots`. Those that take
 * arguments read them first and return the reader's error text before the body runs; the two
 * listings ignore both parameters.
 */
#include "bots/bot_commands.h"

#include "bots/local_bots.h"
#include "bots/state.h"

namespace vorlan::bindings {

namespace json = boost::json;

CommandResult list_local_bot_defs(App&, const json::object&) { return bots::list_local_bot_defs(); }

// The arguments are taken by value because `in` refers to them and they must live in the
// coroutine's own frame.
boost::asio::awaitable<CommandResult> run_local_bot(App& app, json::object args) {
  CommandArgs in{"run_local_bot", args};
  // All three parts are evaluated, but only the first failure is reported: a missing state hides a
  // bad `id`.
  auto parts = take_all(command_state<AppState>(app, "state", in.command), arg_text(in, "id"), arg_text_map(in, "env"));
  if (!parts) co_return std::unexpected(std::move(parts.error()));
  // These names refer into `parts`, so the moves below hand over its strings without copying.
  auto& [state, id, env] = *parts;
  bots::RunOptions opts;  // named: a defaulted aggregate inside co_await trips g++ 12
  co_return co_await bots::run_local_bot(app, *state, std::move(id), std::move(env), std::move(opts));
}

CommandResult stop_local_bot(App& app, const json::object& args) {
  CommandArgs in{"stop_local_bot", args};
  auto parts = take_all(command_state<AppState>(app, "state", in.command), arg_text(in, "id"));
  if (!parts) return std::unexpected(std::move(parts.error()));
  auto& [state, id] = *parts;
  return bots::stop_local_bot(app, *state, id);
}

CommandResult get_local_bot_readme(App& app, const json::object& args) {
  CommandArgs in{"get_local_bot_readme", args};
  auto id = arg_text(in, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  return bots::get_local_bot_readme(app, *id);
}

CommandResult list_pine_scripts(App&, const json::object&) { return bots::list_pine_scripts(); }

CommandResult get_pine_script(App& app, const json::object& args) {
  CommandArgs in{"get_pine_script", args};
  auto filename = arg_text(in, "filename");
  if (!filename) return std::unexpected(std::move(filename.error()));
  return bots::get_pine_script(app, *filename);
}

}  // namespace vorlan::bindings
