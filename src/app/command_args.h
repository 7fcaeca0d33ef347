#pragma once
// What every command body uses: its result type and the argument readers with the system's
// exact error texts. The command table itself sits on top, in commands/.
#include "app/app.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vorlan {

using CommandResult = std::expected<boost::json::value, std::string>;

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

// A coin symbol as the page sends it: trimmed (Unicode white space), ASCII upper case, 1 to 20
// ASCII letters or digits; else "bad symbol {as received}".
std::expected<std::string, std::string> normalize_coin_symbol(std::string_view raw);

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
