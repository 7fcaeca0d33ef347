/*
 * Tests the command layer from single argument readers up to the real command table. The reader
 * tests pin the exact value or error text for each kind of argument. The dispatch tests use a
 * small table of their own, whose bodies echo what they read, so name lookup, error order and
 * thrown exceptions can be checked without real command work. The final tests hold the real table
 * against two lists that say which commands run synchronously and which run as tasks.
 */
#include "commands/commands.h"

#include "fakes/recording_sink.h"
#include "managed_states.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

namespace vorlan {
namespace {

namespace json = boost::json;
namespace asio = boost::asio;

// Every reader's success as JSON, so one table covers all kinds.
using Reader = std::function<std::expected<json::value, std::string>(const CommandArgs&)>;

// Errors pass through unchanged. A Direction becomes its word, an optional becomes its value or
// null, and other types are converted directly. The optional is recognised by its has_value
// member, so that branch must come before the general one.
template <class T>
std::expected<json::value, std::string> to_json(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(r.error());
  if constexpr (std::is_same_v<T, Direction>) return json::value(*r == Direction::above ? "above" : "below");
  else if constexpr (requires { r->has_value(); }) return *r ? json::value_from(**r) : json::value(nullptr);
  else return json::value_from(*r);
}

// Each reader looks for the same key "k", so the table below can name a kind and share one error
// prefix.
const std::map<std::string_view, Reader> kReaders = {
    {"text", [](const CommandArgs& in) { return to_json(arg_text(in, "k")); }},
    {"number", [](const CommandArgs& in) { return to_json(arg_number(in, "k")); }},
    {"bool", [](const CommandArgs& in) { return to_json(arg_bool(in, "k")); }},
    {"opt text", [](const CommandArgs& in) { return to_json(arg_opt_text(in, "k")); }},
    {"opt number", [](const CommandArgs& in) { return to_json(arg_opt_number(in, "k")); }},
    {"opt count", [](const CommandArgs& in) { return to_json(arg_opt_count(in, "k")); }},
    {"direction", [](const CommandArgs& in) { return to_json(arg_direction(in, "k")); }},
    {"object", [](const CommandArgs& in) { return to_json(arg_object(in, "k")); }},
};

// Numbers and counts differ on purpose. A number takes any JSON number and yields a double, so
// 18446744073709551615 is rounded to 1.8446744073709552E19, while a count keeps it exactly. A
// count refuses 5.0 although it is whole, and reports -5 as an invalid value but 2.5 as an invalid
// type. An optional treats a missing key and null alike, but a wrong type is still an error.
TEST(CommandArgs, read_each_kind_or_answer_the_exact_error) {
  struct Case {
    std::string_view kind;
    const char* args;
    const char* want;  // JSON of the value read, or the detail after "invalid args `k` for command `probe`: "
    // Rows that expect an error have to say false; without it their text would be parsed as JSON.
    bool ok = true;
  };
  const Case cases[] = {
      {"text", R"({"k":"abc"})", R"("abc")"},
      {"text", R"({"other":"abc"})", "command probe missing required key k", false},
      {"text", R"({"k":5})", "invalid type: integer `5`, expected a string", false},
      {"text", R"({"k":null})", "invalid type: null, expected a string", false},
      {"number", R"({"k":5})", "5.0"},
      {"number", R"({"k":-2.5})", "-2.5"},
      {"number", R"({"k":18446744073709551615})", "1.8446744073709552E19"},
      {"number", R"({"k":"5"})", R"(invalid type: string "5", expected a number)", false},
      {"bool", R"({"k":false})", "false"},
      {"bool", R"({"k":"true"})", R"(invalid type: string "true", expected a boolean)", false},
      {"bool", R"({"k":1})", "invalid type: integer `1`, expected a boolean", false},
      {"opt text", R"({})", "null"},
      {"opt text", R"({"k":null})", "null"},
      {"opt text", R"({"k":"spot"})", R"("spot")"},
      {"opt text", R"({"k":[]})", "invalid type: sequence, expected a string", false},
      {"opt number", R"({})", "null"},
      {"opt number", R"({"k":null})", "null"},
      {"opt number", R"({"k":2})", "2.0"},
      {"opt number", R"({"k":true})", "invalid type: boolean `true`, expected a number", false},
      {"opt count", R"({"k":null})", "null"},
      {"opt count", R"({"k":0})", "0"},
      {"opt count", R"({"k":18446744073709551615})", "18446744073709551615"},
      {"opt count", R"({"k":-5})", "invalid value: integer `-5`, expected a non-negative integer", false},
      {"opt count", R"({"k":2.5})", "invalid type: floating point `2.5`, expected a non-negative integer", false},
      {"opt count", R"({"k":5.0})", "invalid type: floating point `5.0`, expected a non-negative integer", false},
      {"opt count", R"({"k":"5"})", R"(invalid type: string "5", expected a non-negative integer)", false},
      {"direction", R"({"k":"above"})", R"("above")"},
      {"direction", R"({"k":"below"})", R"("below")"},
      {"direction", R"({"k":{"above":null}})", R"("above")"},
      {"direction", R"({"k":{"below":null}})", R"("below")"},
      {"direction", R"({"k":"Above"})", "unknown variant `Above`, expected `above` or `below`", false},
      {"direction", R"({"k":{"sideways":null}})", "unknown variant `sideways`, expected `above` or `below`", false},
      {"direction", R"({"k":{"above":1}})", "invalid type: integer `1`, expected unit variant", false},
      {"direction", R"({"k":{"above":null,"below":null}})", "invalid type: map, expected `above` or `below`", false},
      {"direction", R"({"k":3})", "invalid type: integer `3`, expected `above` or `below`", false},
      {"direction", R"({})", "command probe missing required key k", false},
      {"object", R"({"k":{"a":1}})", R"({"a":1})"},
      {"object", R"({"k":[1]})", "invalid type: sequence, expected a map", false},
  };
  for (const auto& c : cases) {
    json::object args = json::parse(c.args).as_object();
    auto got = kReaders.at(c.kind)(CommandArgs{"probe", args});
    std::string label = std::string(c.kind) + " " + c.args;
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << label << ": " << got.error();
      // Boost.JSON does not treat an integer as equal to a double, which is why the number rows
      // expect "5.0" for an input of 5. Signed and unsigned integers do compare by value, so the
      // counts can be written plainly.
      EXPECT_EQ(*got, json::parse(c.want)) << label;
    } else {
      ASSERT_FALSE(got.has_value()) << label;
      EXPECT_EQ(got.error(), std::string("invalid args `k` for command `probe`: ") + c.want) << label;
    }
  }
}

// Both keys differ from targetPrice only in case. Neither is used as a substitute, and the answer
// is the same as for an absent key.
TEST(CommandArgs, keys_match_exactly_and_case_counts) {
  json::object args = json::parse(R"({"TargetPrice":1,"targetprice":2})").as_object();
  auto got = arg_number({"add_alert", args}, "targetPrice");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "invalid args `targetPrice` for command `add_alert`: command add_alert missing required key targetPrice");
}

// ---- dispatch over a table of test commands ----

CommandResult probe_alert(App& app, const json::object& args) {
  CommandArgs in{"probe_alert", args};
  // C++ leaves open in which order these arguments are evaluated, so the readers must not depend
  // on one another. The error that is returned follows their position instead: state first, then
  // symbol, targetPrice and direction.
  auto a = take_all(command_state<AlertsState>(app, "state", in.command), arg_text(in, "symbol"),
                    arg_number(in, "targetPrice"), arg_direction(in, "direction"));
  if (!a) return std::unexpected(a.error());
  // The state is taken only so that its absence can be reported; the body has no use for it.
  auto& [state, symbol, target, direction] = *a;
  (void)state;
  return json::value{{"symbol", symbol}, {"targetPrice", target}, {"above", direction == Direction::above}};
}

CommandResult throws(App&, const json::object&) { throw std::runtime_error("body blew up"); }

// The arguments are taken by value so that the coroutine's own frame keeps them alive. With a
// reference, the caller's object could be gone by the time the body runs.
asio::awaitable<CommandResult> probe_depth(App&, json::object args) {
  CommandArgs in{"probe_depth", args};
  auto a = take_all(arg_text(in, "symbol"), arg_opt_number(in, "rangePct"));
  if (!a) co_return std::unexpected(a.error());
  auto& [symbol, range] = *a;
  // An empty optional is written out as null so the test can tell it from a number.
  co_return json::value{{"symbol", symbol}, {"rangePct", range ? json::value(*range) : json::value(nullptr)}};
}

// A row holds the name, then the synchronous body, then the task body. The last row has neither
// and has to answer as if it did not exist. The exception test picks "throws" by its index 2, so a
// row inserted before it would change what that test runs.
constexpr Command kTestTable[] = {
    {"probe_alert", probe_alert},
    {"probe_depth", nullptr, probe_depth},
    {"throws", throws},
    {"not_built"},
};

// Runs commands against the test table. States start out unregistered, so each test decides
// whether they are managed.
class Dispatch : public ::testing::Test {
 protected:
  Dispatch() : rt_(1, 1), app_(rt_, std::make_shared<testing::RecordingSink>(), {}) {}

  // Each call drives its own context to completion, so the result is ready when run returns. An
  // exception that escaped dispatch would be rethrown by get and fail the test.
  CommandResult call(std::string name, std::string_view args) {
    asio::io_context ctx;
    auto fut = asio::co_spawn(ctx, dispatch_in(kTestTable, app_, std::move(name), json::parse(args)),
                              asio::use_future);
    ctx.run();
    return fut.get();
  }

  // Members are built in declaration order and app_ is constructed from rt_, so the runtime has to
  // stay first.
  core::Runtime rt_;
  App app_;
};

TEST_F(Dispatch, answers_names_that_are_not_commands_as_not_found) {
  // With the states managed and valid arguments sent, the name is the only thing left that can
  // fail. "add_alert" is a real command but is not in this table, which shows that dispatch_in
  // looks nowhere else.
  register_managed_states(app_);
  for (const char* name : {"Probe_Alert", "probe_alert ", " probe_alert", "", "not_built", "add_alert"}) {
    auto got = call(name, R"({"symbol":"BTC","targetPrice":1,"direction":"above"})");
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error(), "Command " + std::string(name) + " not found");
  }
  // The caller's buffer may be gone before the call runs.
  auto pending = [&] {
    // This local string is destroyed when the lambda returns, before the coroutine has been run.
    // At 45 characters it is too long for the usual small-string buffer and sits on the heap, so a
    // kept view would point to freed memory. The full name in the answer shows that a copy was
    // taken.
    std::string name = "gone_" + std::string(40, 'x');
    return dispatch_in(kTestTable, app_, name, json::value());
  }();
  asio::io_context ctx;
  auto fut = asio::co_spawn(ctx, std::move(pending), asio::use_future);
  ctx.run();
  EXPECT_EQ(fut.get().error(), "Command gone_" + std::string(40, 'x') + " not found");
}

// The order is state, then the arguments as declared. In the last case both targetPrice and
// direction are wrong, and only targetPrice is reported. Arguments that are an array or null count
// as having no keys, so they fail on the first required one and not on their type.
TEST_F(Dispatch, answers_the_first_failure_in_declared_order) {
  const char* kMissingSymbol =
      "invalid args `symbol` for command `probe_alert`: command probe_alert missing required key symbol";
  struct Case {
    bool states;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {false, R"({"symbol":"BTC","targetPrice":1,"direction":"above"})",
       "state not managed for field `state` on command `probe_alert`. You must call `.manage()` before using this "
       "command"},
      {true, R"({})", kMissingSymbol},
      {true, R"(["BTC",1,"above"])", kMissingSymbol},
      {true, R"(null)", kMissingSymbol},
      {true, R"({"symbol":"BTC","direction":"above"})",
       "invalid args `targetPrice` for command `probe_alert`: command probe_alert missing required key targetPrice"},
      {true, R"({"symbol":"BTC","targetPrice":"1","direction":"x"})",
       R"(invalid args `targetPrice` for command `probe_alert`: invalid type: string "1", expected a number)"},
  };
  for (const auto& c : cases) {
    // All cases share one app and a registered state stays registered, so the case without states
    // has to remain first in the table.
    if (c.states) register_managed_states(app_);
    auto got = call("probe_alert", c.args);
    ASSERT_FALSE(got) << c.args;
    EXPECT_EQ(got.error(), c.want) << c.args;
  }
}

TEST_F(Dispatch, runs_sync_and_task_commands_ignoring_extra_keys) {
  register_managed_states(app_);
  // Three things are checked in one call: the unknown key "extra" is ignored, the integer 5
  // arrives as 5.0, and the map form of "below" is accepted, giving false for "above".
  auto alert = call("probe_alert", R"({"symbol":"BTC","targetPrice":5,"direction":{"below":null},"extra":[1]})");
  ASSERT_TRUE(alert) << alert.error();
  EXPECT_EQ(*alert, json::parse(R"({"symbol":"BTC","targetPrice":5.0,"above":false})"));

  auto without = call("probe_depth", R"({"symbol":"ETH"})");
  auto with_null = call("probe_depth", R"({"symbol":"ETH","rangePct":null})");
  auto with = call("probe_depth", R"({"symbol":"ETH","rangePct":2})");
  ASSERT_TRUE(without && with_null && with);
  EXPECT_EQ(*without, json::parse(R"({"symbol":"ETH","rangePct":null})"));
  // Leaving the key out and sending null must give the same answer.
  EXPECT_EQ(*with_null, *without);
  EXPECT_EQ(*with, json::parse(R"({"symbol":"ETH","rangePct":2.0})"));
}

// The exception must not escape to the caller, whichever way the body is started: through
// dispatch, or directly through run_sync_command. Both turn it into an error result with the
// exception's own text.
TEST_F(Dispatch, a_body_that_throws_answers_its_error_text) {
  auto got = call("throws", "{}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "body blew up");
  auto* cmd = &kTestTable[2];
  auto sync = run_sync_command(*cmd, app_, json::parse("{}"));
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error(), "body blew up");
}

// A new command has to be added to the table, to one of these two lists and to the total below.
// The list it goes in fixes whether it may run as a task.
TEST(CommandTable, holds_only_the_page_commands_each_running_as_it_must) {
  const std::set<std::string_view> sync = {
      "add_alert",          "list_alerts",       "remove_alert",         "get_settings",
      "send_strategy_alert", "get_candle_history", "list_local_bot_defs",
      "stop_local_bot",     "get_local_bot_readme", "list_pine_scripts", "get_pine_script",
      "orderflow_history",  "orderflow_status",  "list_news_keywords",   "add_news_keyword",
      "remove_news_keyword", "set_news_keyword_enabled", "notes_folder", "notes_load",
      "notes_save",         "log_client_error",
  };
  const std::set<std::string_view> task = {
      "save_settings",             "test_telegram_destination", "fetch_depth", "fetch_candles", "run_local_bot",
      "orderflow_taker_history",   "fetch_big_trades", "http_fetch", "search_crypto_repos",
  };
  // 21 synchronous names and 9 tasks make 30. A set drops duplicates silently, so a name typed
  // twice in one list shows up here as a short count.
  ASSERT_EQ(sync.size() + task.size(), 30u);
  std::set<std::string_view> seen;
  // The loop goes from the table to the lists: it proves that each entry is listed, is unique and
  // has the right kind of body.
  for (const auto& c : command_table()) {
    EXPECT_TRUE(seen.insert(c.name).second) << c.name << " twice";
    EXPECT_TRUE(sync.contains(c.name) || task.contains(c.name)) << c.name << " is not a command of the page";
    EXPECT_EQ(c.runs_as_task(), task.contains(c.name)) << c.name;
    // Comparing the two tests for inequality is an exclusive or: it fails when an entry has both
    // bodies and also when it has none.
    EXPECT_NE(c.sync != nullptr, c.task != nullptr) << c.name << " needs exactly one body";
    // The pointers are compared, so the lookup has to return the table's own entry and not a copy
    // or another row with the same name.
    EXPECT_EQ(find_command(c.name), &c);
  }
  EXPECT_EQ(find_command("Fetch_Depth"), nullptr);
  EXPECT_EQ(find_command("fetch_depth "), nullptr);
}

// Repeats the case check through dispatch with the real table. The app has no sink and no managed
// states, which is enough because the lookup fails before a body could use them.
TEST(CommandTable, dispatch_answers_a_name_in_another_case_as_not_found) {
  core::Runtime rt(1, 1);
  App app(rt, nullptr, {});
  asio::io_context ctx;
  auto fut = asio::co_spawn(ctx, dispatch(app, "Fetch_Depth", json::object{}), asio::use_future);
  ctx.run();
  auto got = fut.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Command Fetch_Depth not found");
}

}  // namespace
}  // namespace vorlan
