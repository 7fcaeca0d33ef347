// The three market commands through the real table: argument rules before the bodies, and the
// candle history answered from KlineHistory.
#include "commands/commands.h"
#include "core/json_write.h"
#include "core/runtime.h"
#include "managed_states.h"
#include "market/klines.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace vorlan {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// Runs commands by name through the dispatch table. The app gets no event sink, and rt stands
// before app because members are built in declaration order and app needs it.
struct Harness {
  core::Runtime rt{1, 1};
  App app{rt, nullptr, {}};
  // Spawns the command on a context of its own and runs that until the coroutine ends, so the
  // future is ready by the time get() is called. An exception from the command comes out of get();
  // malformed JSON in args throws from the parse, before the dispatch.
  CommandResult call(std::string_view name, std::string_view args) {
    asio::io_context ctx;
    auto fut = asio::co_spawn(ctx, dispatch(app, name, json::parse(args)), asio::use_future);
    ctx.run();
    return fut.get();
  }
};

// A null rangePct passes the argument rules and reaches the symbol check, while the string "10"
// stops earlier. The last row fails because this harness never manages a KlineHistory.
TEST(MarketCommands, page_input_errors_are_answered_before_any_request) {
  Harness h;
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"fetch_depth", "{}", "invalid args `symbol` for command `fetch_depth`: command fetch_depth missing required key symbol"},
      {"fetch_depth", R"({"symbol":"BTC","rangePct":"10"})",
       "invalid args `rangePct` for command `fetch_depth`: invalid type: string \"10\", expected a number"},
      {"fetch_depth", R"({"symbol":"BTC/USD","rangePct":null})", "bad symbol BTC/USD"},
      {"fetch_candles", R"({"symbol":"BTC"})",
       "invalid args `interval` for command `fetch_candles`: command fetch_candles missing required key interval"},
      {"fetch_candles", R"({"symbol":"BTC","interval":"1h","limit":-1})",
       "invalid args `limit` for command `fetch_candles`: invalid value: integer `-1`, expected a non-negative integer"},
      {"fetch_candles", R"({"symbol":"BTC","interval":"1h","limit":2.5})",
       "invalid args `limit` for command `fetch_candles`: invalid type: floating point `2.5`, expected a non-negative "
       "integer"},
      {"fetch_candles", R"({"symbol":"BTC","interval":"3h"})", "unsupported interval 3h"},
      {"fetch_candles", R"({"symbol":"","interval":"1h","market":"spot"})", "bad symbol "},
      {"get_candle_history", R"({"symbol":"BTC","interval":"1h"})",
       "state not managed for field `state` on command `get_candle_history`. You must call `.manage()` before using "
       "this command"},
  };
  for (const auto& c : cases) {
    auto got = h.call(c.name, c.args);
    ASSERT_FALSE(got) << c.name << " " << c.args;
    EXPECT_EQ(got.error(), c.error) << c.name << " " << c.args;
  }
}

TEST(MarketCommands, candle_history_is_the_exact_pairs_list) {
  Harness h;
  auto& history = h.app.manage<KlineHistory>();
  // The numbers are time, open, high, low and close, in that order.
  market::append_confirmed_candle(history, "BTC", "1h", {3600, 1, 2, 0.5, 1.5});
  auto got = h.call("get_candle_history", R"({"symbol":"BTC","interval":"1h"})");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(core::json_write(*got), R"([{"time":3600,"open":1.0,"high":2.0,"low":0.5,"close":1.5}])");
  // Symbols match by exact case. An unknown symbol or interval gives an empty list, not an error;
  // an interval of the wrong type, two lines down, is an error.
  EXPECT_EQ(h.call("get_candle_history", R"({"symbol":"btc","interval":"1h"})").value(), json::array{});
  EXPECT_EQ(h.call("get_candle_history", R"({"symbol":"BTC","interval":"2h"})").value(), json::array{});
  EXPECT_FALSE(h.call("get_candle_history", R"({"symbol":"BTC","interval":1})"));
}

}  // namespace
}  // namespace vorlan
