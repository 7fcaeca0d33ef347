/*
 * Finds a command by its exact name and runs it, turning its result, an unknown name or a thrown
 * std::exception into one CommandResult. Both dispatch functions hand over to one coroutine, which
 * looks the name up, runs a quick command in place and awaits a task. A caller can also pair
 * find_command with run_sync_command to run a quick command without a coroutine. The built table
 * doesn't change after its first use, so pointers into it stay good.
 */
#include "commands/commands.h"

#include "bots/bot_commands.h"
#include "commands/command_bindings.h"
#include "core/json_write.h"
#include "orderflow/bindings.h"
#include "watchers/whale_trades.h"

#include <exception>
#include <vector>

namespace vorlan {

namespace json = boost::json;

namespace {

// The page's thirty commands in the order of the command table. A command gets its
// body here when it is built; until then its name answers as an unknown command.
// Nine run as tasks (they wait on the network, a child's set-up or the disk): save_settings,
// test_telegram_destination, fetch_depth, fetch_candles, run_local_bot, orderflow_taker_history,
// fetch_big_trades, http_fetch, search_crypto_repos.
constexpr Command kCommands[] = {
    {"add_alert", bindings::add_alert},
    {"list_alerts", bindings::list_alerts},
    {"remove_alert", bindings::remove_alert},
    {"get_settings", bindings::get_settings},
    {"save_settings", nullptr, bindings::save_settings},
    {"test_telegram_destination", nullptr, bindings::test_telegram_destination},
    {"send_strategy_alert", bindings::send_strategy_alert},
    {"fetch_depth", nullptr, bindings::fetch_depth},
    {"fetch_candles", nullptr, bindings::fetch_candles},
    {"get_candle_history", bindings::get_candle_history},
    {"list_local_bot_defs", bindings::list_local_bot_defs},
    {"run_local_bot", nullptr, bindings::run_local_bot},
    {"stop_local_bot", bindings::stop_local_bot},
    {"get_local_bot_readme", bindings::get_local_bot_readme},
    {"list_pine_scripts", bindings::list_pine_scripts},
    {"get_pine_script", bindings::get_pine_script},
    {"orderflow_history", bindings::orderflow_history},
    {"orderflow_status", bindings::orderflow_status},
    {"orderflow_taker_history", nullptr, bindings::orderflow_taker_history},
    {"fetch_big_trades", nullptr, bindings::fetch_big_trades},
    {"list_news_keywords", bindings::list_news_keywords},
    {"add_news_keyword", bindings::add_news_keyword},
    {"remove_news_keyword", bindings::remove_news_keyword},
    {"set_news_keyword_enabled", bindings::set_news_keyword_enabled},
    {"http_fetch", nullptr, bindings::http_fetch},
    {"search_crypto_repos", nullptr, bindings::search_crypto_repos},
    {"notes_folder", bindings::notes_folder},
    {"notes_load", bindings::notes_load},
    {"notes_save", bindings::notes_save},
    {"log_client_error", bindings::log_client_error},
};
// Counts rows, not bodies: a row added or dropped stops the build until the number is changed too,
// but a row without a function still counts.
static_assert(std::size(kCommands) == 30);

bool is_built(const Command& c) { return c.sync != nullptr || c.task != nullptr; }

// The result points into the table behind the span, so that table must outlive it. A row without a
// body is passed over and reads as unknown.
const Command* find_in(std::span<const Command> table, std::string_view name) {
  for (const auto& c : table)
    if (c.name == name && is_built(c)) return &c;
  return nullptr;
}

// The empty object is static because a reference is returned; a local one would be gone by the
// time the caller read it.
const json::object& object_or_empty(const json::value& v) {
  static const json::object kEmpty;
  return v.is_object() ? v.get_object() : kEmpty;
}

}  // namespace

// Filled on the first call, which the language makes safe across threads, and kept for the rest of
// the program.
std::span<const Command> command_table() {
  static const std::vector<Command> built = [] {
    std::vector<Command> out;
    for (const auto& c : kCommands)
      if (is_built(c)) out.push_back(c);
    return out;
  }();
  return built;
}

const Command* find_command(std::string_view name) { return find_in(command_table(), name); }

std::string command_not_found(std::string_view name) {
  std::string out = "Command ";
  out.append(name).append(" not found");
  return out;
}

CommandResult run_sync_command(const Command& cmd, App& app, const json::value& args) {
  // A command that exists only as a task is refused here as well: http_fetch gives "Command
  // http_fetch not found".
  if (!cmd.sync) return std::unexpected(command_not_found(cmd.name));
  try {
    return cmd.sync(app, object_or_empty(args));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

namespace {

// The coroutine owns its copy of the name: a view could dangle once the caller moves on.
boost::asio::awaitable<CommandResult> run_call(std::span<const Command> table, App& app, std::string name,
                                               json::value args) {
  const Command* cmd = find_in(table, name);
  if (!cmd) co_return std::unexpected(command_not_found(name));
  // The task wins if a row has both functions, since runs_as_task looks only at that pointer.
  if (!cmd->runs_as_task()) co_return run_sync_command(*cmd, app, args);
  // args belongs to this coroutine, so its object can be moved out instead of copied; null, an
  // array or a number becomes an object without keys.
  json::object obj = args.is_object() ? std::move(args.get_object()) : json::object();
  try {
    // Awaited inside the try, so that an exception thrown after the task has waited is still
    // caught here.
    co_return co_await cmd->task(app, std::move(obj));
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

boost::asio::awaitable<CommandResult> dispatch_in(std::span<const Command> table, App& app, std::string_view name,
                                                  json::value args) {
  // A plain function, not a coroutine: the name is copied during the call itself, while the body
  // of run_call starts only once the result is awaited. The table and app are not copied and must
  // last until the call ends.
  return run_call(table, app, std::string(name), std::move(args));
}

boost::asio::awaitable<CommandResult> dispatch(App& app, std::string_view name, json::value args) {
  return run_call(command_table(), app, std::string(name), std::move(args));
}

}  // namespace vorlan
