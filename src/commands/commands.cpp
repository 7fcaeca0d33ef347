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
// Eight run as tasks (they wait on the network or a child's set-up): test_telegram_destination,
// fetch_depth, fetch_candles, run_local_bot, orderflow_taker_history, fetch_big_trades,
// http_fetch, search_crypto_repos.
constexpr Command kCommands[] = {
    {"add_alert", bindings::add_alert},
    {"list_alerts", bindings::list_alerts},
    {"remove_alert", bindings::remove_alert},
    {"get_settings", bindings::get_settings},
    {"save_settings", bindings::save_settings},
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
static_assert(std::size(kCommands) == 30);

bool is_built(const Command& c) { return c.sync != nullptr || c.task != nullptr; }

const Command* find_in(std::span<const Command> table, std::string_view name) {
  for (const auto& c : table)
    if (c.name == name && is_built(c)) return &c;
  return nullptr;
}

const json::object& object_or_empty(const json::value& v) {
  static const json::object kEmpty;
  return v.is_object() ? v.get_object() : kEmpty;
}

// How the JSON reader names a value it did not expect.
std::string describe(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case json::kind::int64:
      return "integer `" + std::to_string(v.get_int64()) + "`";
    case json::kind::uint64:
      return "integer `" + std::to_string(v.get_uint64()) + "`";
    case json::kind::double_: {
      std::string out = "floating point `";
      core::json_append_double(out, v.get_double());
      return out + "`";
    }
    case json::kind::string: {
      std::string out = "string ";
      core::json_append_string(out, v.get_string());
      return out;
    }
    case json::kind::array:
      return "sequence";
    case json::kind::object:
      return "map";
  }
  return "value";
}

std::string invalid_args(const CommandArgs& in, std::string_view key, std::string_view detail) {
  return invalid_args_error(in, key, detail);
}

std::string missing_key(const CommandArgs& in, std::string_view key) {
  std::string detail = "command ";
  detail.append(in.command).append(" missing required key ").append(key);
  return invalid_args(in, key, detail);
}

std::string wrong_type(const CommandArgs& in, std::string_view key, const json::value& got, std::string_view expected) {
  return invalid_args(in, key, "invalid type: " + describe(got) + ", expected " + std::string(expected));
}

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectNumber = "a number";
constexpr std::string_view kExpectBool = "a boolean";
constexpr std::string_view kExpectCount = "a non-negative integer";
constexpr std::string_view kExpectMap = "a map";
constexpr std::string_view kExpectDirection = "`above` or `below`";

// The member, or none when absent or null (for optional kinds).
const json::value* present(const CommandArgs& in, std::string_view key) {
  const json::value* v = in.args.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

std::optional<double> as_number(const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64:
      return static_cast<double>(v.get_int64());
    case json::kind::uint64:
      return static_cast<double>(v.get_uint64());
    case json::kind::double_:
      return v.get_double();
    default:
      return std::nullopt;
  }
}

std::optional<Direction> direction_named(std::string_view s) {
  if (s == "above") return Direction::above;
  if (s == "below") return Direction::below;
  return std::nullopt;
}

std::expected<Direction, std::string> direction_variant(const CommandArgs& in, std::string_view key,
                                                        std::string_view name) {
  if (auto d = direction_named(name)) return *d;
  std::string detail = "unknown variant `";
  detail.append(name).append("`, expected ").append(kExpectDirection);
  return std::unexpected(invalid_args(in, key, detail));
}

}  // namespace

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

std::string invalid_args_error(const CommandArgs& in, std::string_view key, std::string_view detail) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(in.command).append("`: ").append(detail);
  return out;
}

std::string command_not_found(std::string_view name) {
  std::string out = "Command ";
  out.append(name).append(" not found");
  return out;
}

CommandResult run_sync_command(const Command& cmd, App& app, const json::value& args) {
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
  if (!cmd->runs_as_task()) co_return run_sync_command(*cmd, app, args);
  json::object obj = args.is_object() ? std::move(args.get_object()) : json::object();
  try {
    co_return co_await cmd->task(app, std::move(obj));
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

boost::asio::awaitable<CommandResult> dispatch_in(std::span<const Command> table, App& app, std::string_view name,
                                                  json::value args) {
  return run_call(table, app, std::string(name), std::move(args));
}

boost::asio::awaitable<CommandResult> dispatch(App& app, std::string_view name, json::value args) {
  return run_call(command_table(), app, std::string(name), std::move(args));
}

std::expected<std::string, std::string> arg_text(const CommandArgs& in, std::string_view key) {
  const json::value* v = in.args.if_contains(key);
  if (!v) return std::unexpected(missing_key(in, key));
  if (!v->is_string()) return std::unexpected(wrong_type(in, key, *v, kExpectString));
  return std::string(v->get_string());
}

std::expected<double, std::string> arg_number(const CommandArgs& in, std::string_view key) {
  const json::value* v = in.args.if_contains(key);
  if (!v) return std::unexpected(missing_key(in, key));
  if (auto d = as_number(*v)) return *d;
  return std::unexpected(wrong_type(in, key, *v, kExpectNumber));
}

std::expected<bool, std::string> arg_bool(const CommandArgs& in, std::string_view key) {
  const json::value* v = in.args.if_contains(key);
  if (!v) return std::unexpected(missing_key(in, key));
  if (!v->is_bool()) return std::unexpected(wrong_type(in, key, *v, kExpectBool));
  return v->get_bool();
}

std::expected<std::optional<std::string>, std::string> arg_opt_text(const CommandArgs& in, std::string_view key) {
  const json::value* v = present(in, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(wrong_type(in, key, *v, kExpectString));
  return std::optional<std::string>(std::string(v->get_string()));
}

std::expected<std::optional<double>, std::string> arg_opt_number(const CommandArgs& in, std::string_view key) {
  const json::value* v = present(in, key);
  if (!v) return std::optional<double>();
  if (auto d = as_number(*v)) return d;
  return std::unexpected(wrong_type(in, key, *v, kExpectNumber));
}

std::expected<std::optional<uint64_t>, std::string> arg_opt_count(const CommandArgs& in, std::string_view key) {
  const json::value* v = present(in, key);
  if (!v) return std::optional<uint64_t>();
  if (v->is_uint64()) return std::optional<uint64_t>(v->get_uint64());
  if (v->is_int64()) {
    if (v->get_int64() >= 0) return std::optional<uint64_t>(static_cast<uint64_t>(v->get_int64()));
    std::string detail = "invalid value: " + describe(*v) + ", expected " + std::string(kExpectCount);
    return std::unexpected(invalid_args(in, key, detail));
  }
  return std::unexpected(wrong_type(in, key, *v, kExpectCount));
}

std::expected<Direction, std::string> arg_direction(const CommandArgs& in, std::string_view key) {
  const json::value* v = in.args.if_contains(key);
  if (!v) return std::unexpected(missing_key(in, key));
  if (v->is_string()) return direction_variant(in, key, v->get_string());
  if (v->is_object() && v->get_object().size() == 1) {
    const auto& member = *v->get_object().begin();
    if (!member.value().is_null()) return std::unexpected(wrong_type(in, key, member.value(), "unit variant"));
    return direction_variant(in, key, member.key());
  }
  return std::unexpected(wrong_type(in, key, *v, kExpectDirection));
}

std::expected<json::object, std::string> arg_object(const CommandArgs& in, std::string_view key) {
  const json::value* v = in.args.if_contains(key);
  if (!v) return std::unexpected(missing_key(in, key));
  if (!v->is_object()) return std::unexpected(wrong_type(in, key, *v, kExpectMap));
  return v->get_object();
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> arg_text_map(const CommandArgs& in,
                                                                                          std::string_view key) {
  auto obj = arg_object(in, key);
  if (!obj) return std::unexpected(std::move(obj.error()));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& member : *obj) {
    if (!member.value().is_string()) return std::unexpected(wrong_type(in, key, member.value(), kExpectString));
    out.emplace_back(std::string(member.key()), std::string(member.value().get_string()));
  }
  return out;
}

std::string state_not_managed_error(std::string_view param, std::string_view command) {
  std::string out = "state not managed for field `";
  out.append(param).append("` on command `").append(command).append(
      "`. You must call `.manage()` before using this command");
  return out;
}

}  // namespace vorlan
