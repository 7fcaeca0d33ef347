/*
 * Runs the order flow engine as a whole: old bars are read from day files and merged into the
 * book, the feeds of a table start in its order, and the engine applies their trades until the
 * last sender is gone. Stub feeds that send one trade and return make that end come quickly. The
 * merge is also tested alone, as are the start slot and the two commands that answer from the
 * shared state. That state has a mutex, which the tests hold while they change it.
 */
#include "orderflow/task.h"

#include "commands/commands.h"
#include "core/json_write.h"
#include "fakes/recording_sink.h"
#include "managed_states.h"
#include "orderflow/bindings.h"
#include "orderflow/trades.h"
#include "setup.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <unistd.h>

namespace vorlan::orderflow {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr int64_t kNowS = 1'710'072'000;  // 2024-03-10 12:00:00 UTC, as the day-file fixtures
// One day back, 1,709,985,600; a bar exactly at this time still belongs to the loaded history.
constexpr int64_t kCutoffS = kNowS - 86'400;

// The count n doubles as a mark that tells two bars of the same minute apart.
FpBar bar_at(int64_t t, uint32_t n = 1) {
  FpBar b;
  b.t = t;
  b.n = n;
  return b;
}

std::vector<int64_t> times(const std::deque<FpBar>& bars) {
  std::vector<int64_t> out;
  for (const auto& b : bars) out.push_back(b.t);
  return out;
}

// Each loaded entry pairs a symbol index with its bars in any order. Index 7 has no book and must
// be passed over without harm.
TEST(MergeHistory, sorts_keeps_the_first_of_a_minute_and_only_bars_older_than_the_book) {
  OrderFlowBook book;
  merge_loaded_history(book, {{0, {bar_at(180, 1), bar_at(60), bar_at(180, 2), bar_at(120)}}, {7, {bar_at(60)}}});
  EXPECT_EQ(times(book.books[0].history), (std::vector<int64_t>{60, 120, 180}));
  EXPECT_EQ(book.books[0].history.back().n, 1u);  // the copy read first
  // These bars came from disk, so queueing them for writing would put them into the day files
  // twice.
  EXPECT_TRUE(book.books[0].pending_writes.empty());

  // The book now starts at 60, so 0 alone is older and goes in front. The second 60 and the newer
  // 240 are dropped, which keeps live bars from being overwritten or followed by loaded ones.
  merge_loaded_history(book, {{0, {bar_at(0), bar_at(60), bar_at(240)}}});
  EXPECT_EQ(times(book.books[0].history), (std::vector<int64_t>{0, 60, 120, 180}));

  OrderFlowBook full;
  std::vector<FpBar> many;
  // 1442 bars, newest first, for a ring of 1440. The two oldest, at 0 and 60, fall out, so the
  // front is at 120.
  for (int64_t i = 1441; i >= 0; --i) many.push_back(bar_at(i * 60));
  merge_loaded_history(full, {{1, std::move(many)}});
  ASSERT_EQ(full.books[1].history.size(), 1440u);
  EXPECT_EQ(full.books[1].history.front().t, 2 * 60);
  EXPECT_EQ(full.books[1].history.back().t, 1441 * 60);
}

// Feeds that note their start and hand the engine one trade, then let go of their sender.
std::mutex g_started_mu;
// Shared by the stub feeds because a plain function can't capture a list; the fixture clears it
// before each test.
std::vector<std::string> g_started;

// The venue is a template argument so that each instance is an ordinary function that fits into a
// constexpr feed table.
template <uint8_t Venue>
core::Task noting_feed(OrderFlowSender tx) {
  {
    std::lock_guard lk(g_started_mu);
    g_started.push_back(std::string(kVenues[Venue].name));
  }
  // One buy of symbol 0, stamped with the fixed clock in milliseconds. The sender is a parameter
  // of the coroutine and goes away with it, which is what lets the engine finish.
  tx.send(OrderFlowMsg::trades({{0, 100, 1, kNowS * 1000, Venue, true}}));
  co_return;
}

class OrderFlowTask : public ::testing::Test {
 protected:
  // The process id keeps test programs running side by side out of each other's folder. The folder
  // is removed before the test too, in case a crashed run with the same id left one behind.
  OrderFlowTask()
      : data_dir_(fs::temp_directory_path() / ("vorlan_oftask_" + std::to_string(::getpid()))),
        sink_(std::make_shared<testing::RecordingSink>()),
        rt_(2, 1),
        app_(rt_, sink_, {.data_dir = data_dir_, .resource_dir = "."}) {
    fs::remove_all(data_dir_);
    // Must come before the first app_.state call, which looks up the states registered here.
    register_managed_states(app_);
    g_started.clear();
  }
  ~OrderFlowTask() override { fs::remove_all(data_dir_); }

  fs::path data_dir_;
  std::shared_ptr<testing::RecordingSink> sink_;
  // Declared before app_, which is built from it; members are destroyed in reverse, so the app
  // goes first.
  core::Runtime rt_;
  App app_;
};

TEST_F(OrderFlowTask, reloads_the_day_files_then_starts_the_feeds_in_order_and_runs_the_engine) {
  const fs::path folder = data_dir_ / "orderflow";
  fs::create_directories(folder);
  for (const char* name : {"BTC-2024-03-09.jsonl", "BTC-2024-03-10.jsonl", "ETH-2024-03-10.jsonl"})
    fs::copy_file(fs::path(VORLAN_FIXTURES_DIR) / "orderflow" / name, folder / name);

  // Hyperliquid has no start function and must be skipped without stopping the rows after it.
  static constexpr TradeFeedRow kFeeds[] = {
      {"okx", noting_feed<kOkxPerp>},          {"bybit", noting_feed<kBybit>},
      {"binance futures", noting_feed<kBinanceFutures>}, {"hyperliquid", nullptr},
      {"coinbase", noting_feed<kCoinbase>},
  };
  // The start delay is zero and the clock stands still at kNowS, so the one-day cutoff matches the
  // dates of the fixture files whenever the test runs.
  auto done = asio::co_spawn(rt_.make_strand(),
                             run_orderflow(app_, 0ms, kFeeds, {.period = 5ms, .wall_clock = [] { return kNowS * 1000; }}),
                             asio::use_future);
  // Every feed let go of its sender, so the engine ends once it took their trades.
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  // Rethrows an exception that left the coroutine, which the ready state alone would hide.
  done.get();
  {
    std::lock_guard lk(g_started_mu);
    EXPECT_EQ(g_started, (std::vector<std::string>{"OKX perp", "Bybit", "Binance futures", "Coinbase"}));
  }
  auto& state = app_.state<OrderFlowState>();
  std::lock_guard lk(state.mu);
  // The history begins exactly at the cutoff and joins bars from both BTC files.
  EXPECT_EQ(times(state.book.books[0].history), (std::vector<int64_t>{kCutoffS, kCutoffS + 60, kNowS - 120}));
  EXPECT_EQ(state.book.books[0].history[0].n, 1u);
  EXPECT_EQ(times(state.book.books[1].history), (std::vector<int64_t>{kNowS - 300, kNowS - 240}));
  EXPECT_TRUE(state.book.books[2].history.empty());
  // The stub's trade was counted for its venue, so the engine took it before it ended.
  EXPECT_EQ(state.book.venues[kCoinbase].trades, 1u);
}

TEST_F(OrderFlowTask, without_a_data_folder_nothing_loads_and_the_engine_still_runs) {
  // An empty data_dir means there is no folder to read from or write to.
  App bare(rt_, sink_, {.data_dir = {}, .resource_dir = "."});
  register_managed_states(bare);
  static constexpr TradeFeedRow kFeeds[] = {{"okx", noting_feed<kOkxPerp>}};
  // No clock is given here, since no day files have to match a date.
  auto done = asio::co_spawn(rt_.make_strand(), run_orderflow(bare, 0ms, kFeeds, {.period = 5ms}), asio::use_future);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(bare.state<OrderFlowState>().book.venues[kOkxPerp].trades, 1u);
}

TEST(OrderFlowStart, holds_its_slot_of_the_start_table) {
  auto plan = start_plan();
  auto slot = std::find_if(plan.begin(), plan.end(), [](const auto& s) { return s.name == "orderflow"; });
  ASSERT_NE(slot, plan.end());
  EXPECT_EQ(slot->delay, 2640ms);
  // The plan entry keeps an index into the start table, and that row must have a start function
  // behind it.
  EXPECT_NE(start_table()[slot->index].start, nullptr);
}

// ---- the two commands ----

CommandResult call(App& app, std::string_view name, const char* args) {
  const Command* cmd = find_command(name);
  EXPECT_NE(cmd, nullptr) << name;
  return run_sync_command(*cmd, app, json::parse(args));
}

TEST_F(OrderFlowTask, status_answers_symbols_ticks_and_the_venue_records) {
  {
    auto& state = app_.state<OrderFlowState>();
    std::lock_guard lk(state.mu);
    // Changes one venue in the state directly, without an engine. Bybit must then show the new
    // error while the OKX perp record still reads "connecting…".
    apply_orderflow_msg(state.book, OrderFlowMsg::status(kBybit, false, "stream closed"));
  }
  auto got = call(app_, "orderflow_status", "{}");
  ASSERT_TRUE(got);
  const std::string text = core::json_write(*got);
  EXPECT_TRUE(text.starts_with(
      R"({"symbols":["BTC","ETH","SOL"],"ticks":[1.0,0.1,0.01],"venues":[{"name":"OKX perp","perp":true,)"
      R"("connected":false,"error":"connecting…","trades":0,"lastTs":0},)"))
      << text;
  EXPECT_NE(text.find(R"({"name":"Bybit","perp":true,"connected":false,"error":"stream closed","trades":0,"lastTs":0})"),
            std::string::npos);
  EXPECT_TRUE(app_.state<OrderFlowState>().book.venues_dirty);  // still for the engine to publish
}

// Missing keys, negative or fractional minutes and a text for row fail while the arguments are
// read. An unknown symbol passes that stage and fails in the query, so its error lacks the
// "invalid args" prefix.
TEST_F(OrderFlowTask, history_reads_its_arguments_with_the_dispatch_errors) {
  struct Case {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({})", "invalid args `symbol` for command `orderflow_history`: command orderflow_history missing required key symbol"},
      {R"({"symbol":"BTC","minutes":-5})",
       "invalid args `minutes` for command `orderflow_history`: invalid value: integer `-5`, expected a non-negative integer"},
      {R"({"symbol":"BTC","minutes":2.5})",
       "invalid args `minutes` for command `orderflow_history`: invalid type: floating point `2.5`, expected a non-negative integer"},
      {R"({"symbol":"BTC","row":"5"})",
       "invalid args `row` for command `orderflow_history`: invalid type: string \"5\", expected a number"},
      {R"({"symbol":"DOGE"})", "order flow tracks BTC, ETH, SOL only"},
  };
  for (const auto& c : cases) {
    auto got = call(app_, "orderflow_history", c.args);
    ASSERT_FALSE(got) << c.args;
    EXPECT_EQ(got.error(), c.error);
  }

  {
    auto& state = app_.state<OrderFlowState>();
    std::lock_guard lk(state.mu);
    FpBar bar = bar_at(60);
    // With a row size of 2 both prices fall into row 100, which gives [100.0,1.0,2.0] below.
    bar.rows = {{100, 1, 0}, {101, 0, 2}};
    state.book.books[0].history.push_back(bar);
  }
  // A null for minutes counts as not given, and the lower-case symbol is accepted.
  auto got = call(app_, "orderflow_history", R"({"symbol":"btc","minutes":null,"row":2})");
  ASSERT_TRUE(got);
  EXPECT_EQ(core::json_write(*got),
            R"([{"t":60,"o":0.0,"h":0.0,"l":0.0,"c":0.0,"buy":0.0,"sell":0.0,"perpBuy":0.0,"perpSell":0.0,)"
            R"("spotBuy":0.0,"spotSell":0.0,"maxD":0.0,"minD":0.0,"n":1,"rows":[[100.0,1.0,2.0]],"big":[]}])");
}

}  // namespace
}  // namespace vorlan::orderflow
