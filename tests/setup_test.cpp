/*
 * Checks application setup: which background tasks start, in what order and after what delay, and
 * what state they find. The StartOrder cases look at the plan and table directly, while the
 * SetupHook cases run setup_app with two replaced seams, one that records each start and drops its
 * task, and one that answers environment lookups from a map. Files and map entries must be in
 * place before setup_app is called, because it loads the stored records and picks the feeds' keys
 * during that call.
 */
#include "setup.h"

#include "core/files.h"
#include "fakes/recording_sink.h"
#include "managed_states.h"
#include "settings/alerts.h"
#include "settings/settings.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vorlan {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// The position in the list is the contract: slot k starts after 120 * k ms, so inserting a name
// shifts the delay of every later one. For example net_ping at index 36 gets 4320 ms and the last,
// at index 38, gets 4560 ms.
TEST(StartOrder, runs_the_39_tasks_in_order_120_ms_apart) {
  const std::string_view names[] = {
      "kucoin",        "coinbase",      "okx",          "okx spot book",      "okx perp book",      "kraken",
      "bitstamp",      "gemini",        "binance_us",   "binance",            "weex",               "lbank",
      "crypto_com",    "gate",          "bitget",       "hyperliquid",        "twelvedata",         "metals",
      "eia_oil",       "klines",        "news",         "open_interest",      "orderflow",          "hyperliquid_meta",
      "eth_flows",     "btc_flows",     "whale_watcher", "btc mempool",       "eth mempool",        "bnb mempool",
      "fear_greed",    "etf_flows",     "halving",      "liquidation stream", "liquidation poller", "market_macro",
      "net_ping",      "legislation",   "builtin bot",
  };
  auto plan = start_plan();
  // Fatal on a mismatch, because the loop below indexes names by the plan's size.
  ASSERT_EQ(plan.size(), std::size(names));
  for (size_t k = 0; k < plan.size(); ++k) {
    EXPECT_EQ(plan[k].index, k);
    EXPECT_EQ(plan[k].name, names[k]) << k;
    EXPECT_EQ(plan[k].delay, std::chrono::milliseconds(120 * k)) << names[k];
  }
  EXPECT_EQ(plan.front().delay, 0ms);
  EXPECT_EQ(plan[36].delay, 4320ms);
  EXPECT_EQ(plan.back().delay, 4560ms);
}

TEST(StartOrder, keyed_slots_name_their_settings_field_and_environment_variable) {
  struct Want {
    std::string_view slot, field, env;
  };
  const Want want[] = {
      {"twelvedata", "twelveDataApiKey", "TWELVE_DATA_API_KEY"}, {"metals", "metalsApiKey", "METALS_API_KEY"},
      {"eia_oil", "eiaApiKey", "EIA_API_KEY"},                   {"eth_flows", "etherscanApiKey", "ETHERSCAN_API_KEY"},
      {"eth mempool", "ethRpcWsUrl", "ETH_RPC_WS_URL"},          {"bnb mempool", "bscRpcWsUrl", "BSC_RPC_WS_URL"},
      {"legislation", "congressApiKey", "CONGRESS_API_KEY"},
  };
  size_t keyed = 0;
  for (const auto& row : start_table()) {
    if (!row.key) continue;
    // Stops before reading past want if the table gains a keyed row. The count after the loop
    // catches the opposite, a row that lost its key.
    ASSERT_LT(keyed, std::size(want));
    // A row and its settings field are joined through row.key, and this lookup is what turns it
    // into the JSON name and the environment variable.
    const SettingsTextField* field = settings_field_of(row.key);
    ASSERT_NE(field, nullptr) << row.name;
    EXPECT_EQ(row.name, want[keyed].slot);
    EXPECT_EQ(field->key, want[keyed].field);
    EXPECT_EQ(std::string_view(field->env_var), want[keyed].env);
    ++keyed;
  }
  EXPECT_EQ(keyed, std::size(want));
}

TEST(StartOrder, start_after_delay_runs_at_once_only_without_a_delay) {
  asio::io_context ctx;
  bool now_ran = false, later_ran = false;
  // The flag is set only when the body runs, not when the task is created, so it shows whether the
  // delay let the task through. It is a reference to a local of the test, which outlives the
  // polling.
  auto loop = [](bool& flag) -> core::Task {
    flag = true;
    co_return;
  };
  asio::co_spawn(ctx, start_after_delay(0ns, loop(now_ran)), asio::detached);
  asio::co_spawn(ctx, start_after_delay(1h, loop(later_ran)), asio::detached);
  // poll runs only what is ready and returns without waiting, so the one-hour timer stays pending
  // and the test takes no time.
  ctx.poll();
  EXPECT_TRUE(now_ran);
  EXPECT_FALSE(later_ran);
}

// One call of the start seam. api_feeds_registered is taken at the moment of the start, since
// afterwards the state is there for every record and the order could no longer be seen.
struct StartRecord {
  std::string source;
  std::chrono::nanoseconds delay;
  bool api_feeds_registered;
};

class SetupHook : public ::testing::Test {
 protected:
  SetupHook()
      : data_dir_(fs::temp_directory_path() / ("vorlan_setup_" + std::to_string(::getpid())) / "co.vorlan.terminal"),
        rt_(1, 1),
        app_(rt_, std::make_shared<testing::RecordingSink>(), {.data_dir = data_dir_, .resource_dir = "."}) {
    fs::remove_all(data_dir_.parent_path());
    // Registers the states that setup_app expects. ApiFeedsState is not yet there at this point:
    // setup_app adds it between two starts, which the slot test relies on.
    register_managed_states(app_);
  }
  ~SetupHook() override { fs::remove_all(data_dir_.parent_path()); }

  // Records each start and drops the task unrun: nothing reaches the network.
  SetupSeams recording() {
    // Both functions capture this, so the seams must not outlive the fixture.
    return {.start_task = [this](std::string_view source, std::chrono::nanoseconds delay,
                                 core::Task) -> std::optional<TaskHandle> {
              starts_.push_back({std::string(source), delay, app_.try_state<ApiFeedsState>() != nullptr});
              return std::nullopt;
            },
            .env = [this](std::string_view name) -> std::optional<std::string> {
              // The map is read at each lookup, so a test can fill env_ at any time before it
              // calls setup_app. A name that is not in it counts as unset.
              auto it = env_.find(std::string(name));
              if (it == env_.end()) return std::nullopt;
              return it->second;
            }};
  }

  // Declaration order matters: app_ is built from data_dir_ and rt_, so both must come before it.
  fs::path data_dir_;
  core::Runtime rt_;
  App app_;
  std::vector<StartRecord> starts_;
  std::map<std::string, std::string> env_;
};

TEST_F(SetupHook, starts_network_ping_in_its_slot_with_its_delay) {
  ASSERT_TRUE(setup_app(app_, recording()));

  auto plan = start_plan();
  auto ping = std::find_if(starts_.begin(), starts_.end(), [](const auto& s) { return s.source == "net_ping"; });
  ASSERT_NE(ping, starts_.end());
  EXPECT_EQ(ping->delay, 4320ms);
  EXPECT_EQ(std::count_if(starts_.begin(), starts_.end(), [](const auto& s) { return s.source == "net_ping"; }), 1);
  // The built-in bot's installation is the last task started.
  ASSERT_FALSE(starts_.empty());
  EXPECT_EQ(starts_.back().source, "builtin bot");
  EXPECT_EQ(starts_.back().delay, 4560ms);

  // Every venue feed and price service is built: the first 19 slots all start.
  for (size_t k = 0; k < 19; ++k) {
    auto started = std::find_if(starts_.begin(), starts_.end(), [&](const auto& s) { return s.source == plan[k].name; });
    EXPECT_NE(started, starts_.end()) << plan[k].name;
  }

  // Whatever is built starts in table order, each with its own slot's delay.
  size_t next_slot = 0;
  for (const auto& s : starts_) {
    // The search begins after the slot matched last, so a task started too early, too late or
    // twice finds no match. After net_ping at index 36, for instance, only 37 and 38 remain. Slots
    // that did not start are simply passed over.
    auto slot = std::find_if(plan.begin() + next_slot, plan.end(), [&](const auto& p) { return p.name == s.source; });
    ASSERT_NE(slot, plan.end()) << s.source << " started out of order";
    EXPECT_EQ(s.delay, slot->delay) << s.source;
    // ApiFeedsState appears right after the EIA oil slot, before live candles.
    EXPECT_EQ(s.api_feeds_registered, slot->index > 18) << s.source;
    next_slot = slot->index + 1;
  }
}

TEST_F(SetupHook, first_start_creates_the_data_folder_and_keys_fall_back_to_the_environment) {
  env_ = {{"TWELVE_DATA_API_KEY", "td-env"}, {"EIA_API_KEY", " "}};
  // Makes sure the folder found after setup was created by setup_app and not by the fixture.
  ASSERT_FALSE(fs::exists(data_dir_));

  ASSERT_TRUE(setup_app(app_, recording()));

  EXPECT_TRUE(fs::is_directory(data_dir_));
  EXPECT_EQ(app_.state<SettingsState>().snapshot(), Settings{});
  auto* feeds = app_.try_state<ApiFeedsState>();
  ASSERT_NE(feeds, nullptr);
  EXPECT_EQ(&feeds->app, &app_);
  EXPECT_EQ(feeds->twelvedata.running_key(), "td-env");
  EXPECT_EQ(feeds->metals.running_key(), "");
  EXPECT_EQ(feeds->eia_oil.running_key(), " ");  // the environment's value, untrimmed
}

TEST_F(SetupHook, loads_the_stored_files_before_starting_and_keeps_environment_keys_out_of_the_state) {
  Settings saved;
  saved.twelve_data_api_key = "  td-stored  ";
  saved.metals_api_key = " \t";
  fs::create_directories(data_dir_);
  // Written in plain form, without protection, so loading it needs no key file.
  ASSERT_TRUE(core::write_file_atomic(settings_path(app_), settings_pretty(saved)));
  PriceAlert alert{.id = "a1", .symbol = "BTC", .target_price = 100000, .direction = AlertDirection::above,
                   .created_at = 1700000000000};
  save_price_alerts(app_, {alert});
  save_news_keywords(app_, {{"k1", "etf", false}});
  // The two saves above go through the file writer, so the test waits for them here; otherwise
  // setup_app could read before the files exist.
  rt_.file_writer().flush();
  env_ = {{"TWELVE_DATA_API_KEY", "td-env"}, {"METALS_API_KEY", "metals-env"}};

  ASSERT_TRUE(setup_app(app_, recording()));

  // The metals key is still the stored " \t", although the feed runs with the environment's. A key
  // copied into the state would be written to the settings file at the next save.
  EXPECT_EQ(app_.state<SettingsState>().snapshot(), saved);
  {
    auto& alerts = app_.state<AlertsState>();
    // The alerts are guarded by their own mutex, and the block releases it before the test goes
    // on.
    std::lock_guard lk(alerts.mu);
    EXPECT_EQ(alerts.alerts, std::vector<PriceAlert>{alert});
  }
  EXPECT_EQ(app_.state<NewsKeywordsState>().snapshot(), (std::vector<NewsKeyword>{{"k1", "etf", false}}));
  auto& feeds = app_.state<ApiFeedsState>();
  EXPECT_EQ(feeds.twelvedata.running_key(), "  td-stored  ");  // stored with blanks, handed over as stored
  EXPECT_EQ(feeds.metals.running_key(), "metals-env");        // stored blank: the environment's
}

}  // namespace
}  // namespace vorlan
