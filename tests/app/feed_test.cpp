/*
 * Tests the price-level parsers, the Bitstamp pair lookup and the reconnect supervisor without a
 * network or real waiting. Supervisor cases fill a ScriptedRun with connection results, call run,
 * then compare the recorded sleeps and disconnect texts. run drives everything on one io_context
 * in the calling thread, so the recordings need no lock. When the script is used up the connection
 * throws Done, which is what gets the endless reconnect loop to return.
 */
#include "app/feed.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <deque>

namespace vorlan {
namespace {

namespace json = boost::json;
namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(PriceLevels, reads_numbers_and_numeric_texts_and_skips_malformed_pairs) {
  struct Case {
    const char* input;
    std::vector<PriceLevel> want;
  };
  // A pair needs two readable members: "x", the lone 102 and "bad" drop out, while the extra 9 is
  // ignored. Numeric text must match in full, so " 5" and "5 " are rejected though "+7", "1e3" and
  // "inf" pass.
  const Case cases[] = {
      {R"([["100.5","2"],[101,"x"],[102],"bad",[103.0,1,9]])", {{100.5, 2}, {103, 1}}},
      {R"({"price":1})", {}},
      {"null", {}},
      {"[]", {}},
      {R"([["1e3","-2"],["inf","NaN"]])", {{1000, -2}, {INFINITY, NAN}}},
      {R"([[" 5","1"],["5 ","1"],["0x10","1"],["",1],[true,1],[null,1]])", {}},
      {R"([["+7","0"],[-1,0]])", {{7, 0}, {-1, 0}}},
      {R"([[18446744073709551615, 1]])", {{18446744073709551615.0, 1}}},
  };
  for (const auto& c : cases) {
    auto got = parse_price_levels(json::parse(c.input));
    ASSERT_EQ(got.size(), c.want.size()) << c.input;
    for (size_t i = 0; i < got.size(); ++i) {
      // NaN is unequal to itself, so comparing the whole level would fail even for a right answer.
      if (std::isnan(c.want[i].size)) {
        EXPECT_TRUE(std::isnan(got[i].size)) << c.input;
        EXPECT_EQ(got[i].price, c.want[i].price) << c.input;
      } else {
        EXPECT_EQ(got[i], c.want[i]) << c.input;
      }
    }
  }
}

TEST(PriceLevels, bitstamp_reads_the_first_fifty_entries_counting_skipped_ones) {
  json::array levels;
  // Prices run from 100 to 159, which makes the fiftieth 149.
  for (int i = 0; i < 60; ++i) levels.push_back(json::array{std::to_string(100 + i), "1"});
  EXPECT_EQ(parse_bitstamp_levels(levels).size(), 50u);
  EXPECT_EQ(parse_bitstamp_levels(levels).back().price, 149);
  // The bad entry still uses up one of the fifty places, leaving 49, whereas the parser without a
  // limit keeps the other 59.
  levels[2] = "bad";
  EXPECT_EQ(parse_bitstamp_levels(levels).size(), 49u);
  EXPECT_EQ(parse_price_levels(levels).size(), 59u);
}

TEST(BitstampPairs, maps_pairs_ignoring_ascii_case) {
  EXPECT_EQ(bitstamp_pair_symbol("BTCUSD"), "BTC");
  EXPECT_EQ(bitstamp_pair_symbol("btcusd"), "BTC");
  EXPECT_EQ(bitstamp_pair_symbol("zecUSD"), "ZEC");
  EXPECT_EQ(bitstamp_pair_symbol("bnbusd"), std::nullopt);
  // The whole text has to match; beginning with a known pair is not enough.
  EXPECT_EQ(bitstamp_pair_symbol("btcusdt"), std::nullopt);
  EXPECT_EQ(bitstamp_pair_symbol(""), std::nullopt);
}

// The supervisor under a fake clock: each scripted connection "lasts" its duration
// and ends with its result; pauses are recorded instead of slept.
struct ScriptedRun {
  struct Step {
    std::chrono::nanoseconds lasts;
    std::expected<void, std::string> result;
  };
  std::deque<Step> steps;
  std::vector<std::chrono::nanoseconds> sleeps;
  std::vector<std::string> disconnects;
  // Moves only by a sleep or by a connection's duration, so measured times are exact.
  std::chrono::steady_clock::time_point clock{};
  size_t connections = 0;
  std::vector<std::pair<size_t, size_t>> sleeps_before_connection;  // (connection index, sleeps so far)

  struct Done {};

  void run(std::chrono::nanoseconds start_delay, bool receiver_alive = true) {
    asio::io_context io;
    auto [tx, rx] = FeedChannel::make(io.get_executor());
    std::optional<FeedReceiver> receiver(std::move(rx));
    // Destroying the receiver leaves the supervisor sending into a channel that nobody reads.
    if (!receiver_alive) receiver.reset();
    SupervisorTiming timing;
    timing.sleep = [this](std::chrono::nanoseconds d) -> asio::awaitable<void> {
      sleeps.push_back(d);
      clock += d;
      co_return;
    };
    timing.now = [this] { return clock; };
    auto connection = [this](FeedSender&) -> asio::awaitable<std::expected<void, std::string>> {
      if (steps.empty()) throw Done{};
      sleeps_before_connection.emplace_back(connections++, sleeps.size());
      auto step = steps.front();
      steps.pop_front();
      // The time passes before the result is returned, so the supervisor sees it as the
      // connection's length.
      clock += step.lasts;
      co_return step.result;
    };
    // Nothing runs until io.run(), which returns once the coroutine has thrown and the future
    // holds the exception.
    auto fut = asio::co_spawn(io, run_feed_supervisor(start_delay, "gate", connection, tx, timing), asio::use_future);
    tx = FeedSender{};
    io.run();
    EXPECT_THROW(fut.get(), Done);
    if (receiver)
      while (auto m = receiver->try_receive()) {
        auto* d = std::get_if<FeedMessage::Disconnected>(&m->body);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->exchange, "gate");
        disconnects.push_back(d->error);
      }
  }
};

std::expected<void, std::string> fail(std::string e) { return std::unexpected(std::move(e)); }

TEST(FeedSupervisor, backs_off_doubling_to_thirty_seconds_and_reports_each_failure) {
  ScriptedRun r;
  for (int i = 0; i < 8; ++i) r.steps.push_back({0s, fail("stream closed " + std::to_string(i))});
  r.run(0s);
  // After 16 s doubling would give 32 s, which the cap cuts to 30 s.
  std::vector<std::chrono::nanoseconds> want = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  EXPECT_EQ(r.sleeps, want);
  ASSERT_EQ(r.disconnects.size(), 8u);
  EXPECT_EQ(r.disconnects[0], "stream closed 0");
  EXPECT_EQ(r.disconnects[7], "stream closed 7");
  // A zero start delay arms no timer: the first connection comes before any sleep.
  EXPECT_EQ(r.sleeps_before_connection.front(), std::make_pair(size_t{0}, size_t{0}));
}

TEST(FeedSupervisor, sleeps_a_nonzero_start_delay_once_before_the_first_connection) {
  ScriptedRun r;
  r.steps = {{0s, fail("a")}, {0s, fail("b")}};
  r.run(1560ms);
  // The start delay stays apart from the back-off, which still begins at 1 s.
  std::vector<std::chrono::nanoseconds> want = {1560ms, 1s, 2s};
  EXPECT_EQ(r.sleeps, want);
  EXPECT_EQ(r.sleeps_before_connection.front(), std::make_pair(size_t{0}, size_t{1}));
}

TEST(FeedSupervisor, long_connection_resets_the_backoff_before_the_pause) {
  ScriptedRun r;
  for (int i = 0; i < 6; ++i) r.steps.push_back({1s, fail("x")});  // back-off reaches 30 s
  r.steps.push_back({10min, fail("after long run")});
  r.steps.push_back({0s, fail("y")});
  r.steps.push_back({60s, fail("exactly sixty")});
  r.steps.push_back({59900ms, fail("just short")});
  r.run(0s);
  // The 10 min run resets the pause to 1 s, and the instant failure after it gives 2 s. Exactly 60
  // s resets too, but 59.9 s does not, so 1 s doubles to 2 s.
  std::vector<std::chrono::nanoseconds> want = {1s, 2s, 4s, 8s, 16s, 30s, 1s, 2s, 1s, 2s};
  EXPECT_EQ(r.sleeps, want);
}

TEST(FeedSupervisor, clean_end_sends_nothing_but_still_backs_off) {
  ScriptedRun r;
  // An empty initialiser is a successful result, so only the middle step reports a disconnect.
  r.steps = {{5s, {}}, {0s, fail("")}, {5s, {}}};
  r.run(0s);
  std::vector<std::chrono::nanoseconds> want = {1s, 2s, 4s};
  EXPECT_EQ(r.sleeps, want);
  // The empty error text travels unchanged.
  EXPECT_EQ(r.disconnects, std::vector<std::string>{""});
}

TEST(FeedSupervisor, keeps_reconnecting_when_the_aggregator_is_gone) {
  ScriptedRun r;
  for (int i = 0; i < 4; ++i) r.steps.push_back({0s, fail("x")});
  r.run(0s, /*receiver_alive=*/false);
  EXPECT_EQ(r.connections, 4u);
  EXPECT_EQ(r.sleeps.size(), 4u);
}

TEST(FeedSupervisor, clock_going_backwards_never_resets) {
  ScriptedRun r;
  // The third connection lasts minus five minutes. It has to count as short, so its pause is 4 s
  // and not a reset to 1 s.
  r.steps = {{0s, fail("a")}, {0s, fail("b")}, {-5min, fail("c")}, {0s, fail("d")}};
  r.run(0s);
  std::vector<std::chrono::nanoseconds> want = {1s, 2s, 4s, 8s};
  EXPECT_EQ(r.sleeps, want);
}

}  // namespace
}  // namespace vorlan
