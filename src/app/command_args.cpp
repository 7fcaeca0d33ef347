/*
 * Turns the JSON arguments of a command into typed C++ values, or into an error text for the
 * caller. Each arg_ reader looks its key up in the argument object, checks the JSON kind and
 * returns either the value or a message built by invalid_args_error, which names both key and
 * command. Required readers treat an absent key as an error, while the optional ones accept absent
 * or null as no value. Nothing here throws on a wrong kind or keeps state between calls, so
 * arguments can be read in any order.
 */
#include "app/command_args.h"

#include "core/json_read.h"
#include "core/utf8.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlan {

namespace json = boost::json;

namespace {

std::string invalid_args(const CommandArgs& in, std::string_view key, std::string_view detail) {
  return invalid_args_error(in, key, detail);
}

// The detail repeats command and key inside the common frame: key `id` of command `save` gives
// "invalid args `id` for command `save`: command save missing required key id".
std::string missing_key(const CommandArgs& in, std::string_view key) {
  std::string detail = "command ";
  detail.append(in.command).append(" missing required key ").append(key);
  return invalid_args(in, key, detail);
}

std::string wrong_type(const CommandArgs& in, std::string_view key, const json::value& got, std::string_view expected) {
  return invalid_args(in, key, "invalid type: " + core::describe_json(got) + ", expected " + std::string(expected));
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

// Takes all three JSON number kinds, so 5 and 5.0 read alike. Integers beyond 2^53 may be rounded:
// 9007199254740993 becomes 9007199254740992. A string holding digits is not a number here.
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

// Names match exactly, case included, so `Above` ends in the unknown variant message.
std::expected<Direction, std::string> direction_variant(const CommandArgs& in, std::string_view key,
                                                        std::string_view name) {
  if (auto d = direction_named(name)) return *d;
  std::string detail = "unknown variant `";
  detail.append(name).append("`, expected ").append(kExpectDirection);
  return std::unexpected(invalid_args(in, key, detail));
}

}  // namespace

std::string invalid_args_error(const CommandArgs& in, std::string_view key, std::string_view detail) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(in.command).append("`: ").append(detail);
  return out;
}

std::expected<std::string, std::string> arg_text(const CommandArgs& in, std::string_view key) {
  const json::value* v = in.args.if_contains(key);
  if (!v) return std::unexpected(missing_key(in, key));
  // A null counts as present here, so it is reported as a wrong type and not as a missing key.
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
  // `d` is returned whole, as the optional inside the expected; an empty optional would mean that
  // the argument was not given.
  if (auto d = as_number(*v)) return d;
  return std::unexpected(wrong_type(in, key, *v, kExpectNumber));
}

std::expected<std::optional<uint64_t>, std::string> arg_opt_count(const CommandArgs& in, std::string_view key) {
  const json::value* v = present(in, key);
  if (!v) return std::optional<uint64_t>();
  // Both integer kinds must be handled, as the parser stores an integer as signed when it fits and
  // as unsigned only above that range.
  if (v->is_uint64()) return std::optional<uint64_t>(v->get_uint64());
  if (v->is_int64()) {
    if (v->get_int64() >= 0) return std::optional<uint64_t>(static_cast<uint64_t>(v->get_int64()));
    // A negative integer has the right type but a bad value, hence "invalid value" here. A double
    // falls through to the type error below, even a whole one such as 3.0.
    std::string detail = "invalid value: " + core::describe_json(*v) + ", expected " + std::string(kExpectCount);
    return std::unexpected(invalid_args(in, key, detail));
  }
  return std::unexpected(wrong_type(in, key, *v, kExpectCount));
}

std::expected<Direction, std::string> arg_direction(const CommandArgs& in, std::string_view key) {
  const json::value* v = in.args.if_contains(key);
  if (!v) return std::unexpected(missing_key(in, key));
  if (v->is_string()) return direction_variant(in, key, v->get_string());
  // Besides a plain string, a one-member object with a null value names a direction: {"above":
  // null} reads as above. An empty object or one with two members gets the type error at the end.
  if (v->is_object() && v->get_object().size() == 1) {
    const auto& member = *v->get_object().begin();
    // The value is checked before the name, so {"sideways": 1} is reported for its 1 and not as an
    // unknown variant.
    if (!member.value().is_null()) return std::unexpected(wrong_type(in, key, member.value(), "unit variant"));
    return direction_variant(in, key, member.key());
  }
  return std::unexpected(wrong_type(in, key, *v, kExpectDirection));
}

std::expected<json::object, std::string> arg_object(const CommandArgs& in, std::string_view key) {
  const json::value* v = in.args.if_contains(key);
  if (!v) return std::unexpected(missing_key(in, key));
  if (!v->is_object()) return std::unexpected(wrong_type(in, key, *v, kExpectMap));
  // `v` points to const, so this copies the object and the caller may change the result freely.
  return v->get_object();
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> arg_text_map(const CommandArgs& in,
                                                                                          std::string_view key) {
  auto obj = arg_object(in, key);
  if (!obj) return std::unexpected(std::move(obj.error()));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& member : *obj) {
    // One value that is not a string, null included, rejects the whole map. The message names the
    // argument's key, not the member at fault. An empty object gives an empty list.
    if (!member.value().is_string()) return std::unexpected(wrong_type(in, key, member.value(), kExpectString));
    out.emplace_back(std::string(member.key()), std::string(member.value().get_string()));
  }
  return out;
}

// Only builds the text; noticing that the state is absent is up to the caller.
std::string state_not_managed_error(std::string_view param, std::string_view command) {
  std::string out = "state not managed for field `";
  out.append(param).append("` on command `").append(command).append(
      "`. You must call `.manage()` before using this command");
  return out;
}

std::expected<std::string, std::string> normalize_coin_symbol(std::string_view raw) {
  std::string s(utf8::trim_white_space(raw));
  // Only ASCII letters are raised, independent of the locale; bytes of other characters stay as
  // they are and fail the check below.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The length is measured after trimming, in bytes: " btc " becomes "BTC", 20 letters or digits
  // pass and 21 fail. Inner spaces, dashes and slashes are refused, as is input that trims to
  // nothing.
  const bool ok = !s.empty() && s.size() <= 20 && std::ranges::all_of(s, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
  });
  // The message quotes the input as it came, before trimming and upper-casing.
  if (!ok) return std::unexpected("bad symbol " + std::string(raw));
  return s;
}

}  // namespace vorlan
