/*
 * Checks that saving settings restarts exactly the feeds whose resolved key differs from the one
 * they run on. Real network pollers are replaced by coroutines that note their start and end in a
 * shared PollerLog and then wait for an hour, so within a test an end means the task was aborted.
 * The fixture's start() must run before save(), because it creates the ApiFeedsState that the save
 * goes through. The last test uses a real HTTP client against a loopback server to show that
 * aborting a poller also closes its connection.
 */
#include "settings/api_feeds.h"

#include "core/async.h"
#include "fakes/fake_http_server.h"
#include "net/http_client.h"
#include "settings/settings.h"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>

namespace vorlan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeResponse;

// What the injected pollers did: each start with its key, and each end.
struct PollerLog {
  // Guards started and ended, which the runtime's threads write while the test thread reads them.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> started;
  int ended = 0;

  void start(std::string key) {
    std::lock_guard lk(mu);
    started.push_back(std::move(key));
    cv.notify_all();
  }
  void end() {
    std::lock_guard lk(mu);
    ++ended;
    cv.notify_all();
  }
  // The counts are totals since the log was made, and more than asked also satisfies the wait.
  // False means five seconds passed; exact counts have to be checked separately.
  bool wait(int starts, int ends) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s, [&] { return static_cast<int>(started.size()) >= starts && ended >= ends; });
  }
  std::vector<std::string> starts() {
    std::lock_guard lk(mu);
    return started;
  }
  int ends() {
    std::lock_guard lk(mu);
    return ended;
  }
};

// Logs the end from a destructor, so it is noted whether the coroutine returns or is torn down
// while suspended.
struct EndGuard {
  std::shared_ptr<PollerLog> log;
  ~EndGuard() { log->end(); }
};

// A poller that waits for ever: its start delay, or an HTTP transfer that never gets an answer.
core::Task idle_poller(std::shared_ptr<PollerLog> log, std::string key, std::chrono::hours delay) {
  log->start(key);
  EndGuard guard{log};
  co_await core::sleep_for(delay);
}

core::Task stalled_http_poller(std::shared_ptr<PollerLog> log, std::string key, std::string url) {
  log->start(key);
  EndGuard guard{log};
  // The timeout is far longer than the test, so the stalled request cannot end by itself and be
  // mistaken for an aborted one.
  auto client = net::HttpClient::create({.timeout = std::chrono::hours(1)});
  if (!client) co_return;
  net::HttpRequest req{.url = std::move(url)};
  (void)co_await client->send(std::move(req));
}

// Builds the poller that a restart calls. The app and the sender are ignored; the key it logs is
// the one the restart passed in.
KeyedPoller recording(std::shared_ptr<PollerLog> log) {
  return [log](App&, FeedSender, std::string key) { return idle_poller(log, std::move(key), std::chrono::hours(1)); };
}

class ApiFeedsTest : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / ("vorlan-apifeeds-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  core::Runtime rt{2};
  App app{rt, nullptr, {.data_dir = root / "data", .resource_dir = root / "res"}};
  SettingsState state{root / "config" / "secrets.key"};
  std::map<std::string, std::string, std::less<>> environment;
  std::shared_ptr<PollerLog> twelvedata = std::make_shared<PollerLog>();
  std::shared_ptr<PollerLog> metals = std::make_shared<PollerLog>();
  std::shared_ptr<PollerLog> eia = std::make_shared<PollerLog>();
  std::unique_ptr<ApiFeedsState> feeds;

  void TearDown() override {
    // Stops the runtime while the feeds, the app and the logs still exist, since pollers are
    // normally still suspended at this point.
    rt.stop();
    fs::remove_all(root);
  }
  // Runs the save on the runtime and blocks the test thread until it has finished, so restarts can
  // be checked right after it.
  CommandResult save(Settings next) {
    return boost::asio::co_spawn(rt.make_strand(), save_settings(app, state, *feeds, std::move(next)),
                                 boost::asio::use_future)
        .get();
  }

  // The setup hook's part: each service started (with a long start delay) on its resolved key.
  void start(const Settings& stored) {
    state.replace(stored);
    // Captures the fixture, not a copy of the map, so a later lookup sees the map as it is then.
    EnvLookup env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = environment.find(name);
      if (it == environment.end()) return std::nullopt;
      return it->second;
    };
    auto begin = [&](std::shared_ptr<PollerLog> log, const std::string& field, const char* var) {
      // A blank stored key falls back to the variable, and to an empty key when that is missing
      // too.
      auto key = resolve_api_key(field, var, env);
      // The first run is spawned here by hand and its handle is passed on, which is what lets a
      // later restart abort it. Runs after that come from recording(log).
      auto handle = spawn_abortable(rt, "test", idle_poller(log, key, std::chrono::hours(1)));
      return ApiFeedStart{recording(log), key, handle};
    };
    feeds = std::make_unique<ApiFeedsState>(
        app, FeedSender{}, begin(twelvedata, stored.twelve_data_api_key, "TWELVE_DATA_API_KEY"),
        begin(metals, stored.metals_api_key, "METALS_API_KEY"), begin(eia, stored.eia_api_key, "EIA_API_KEY"), env);
    // Every first start is logged before a test goes on, so the counts begin at one start and no
    // end for each service. A failed assertion leaves only this helper, not the calling test.
    ASSERT_TRUE(twelvedata->wait(1, 0) && metals->wait(1, 0) && eia->wait(1, 0));
  }
};

Settings keyed(std::string td, std::string metals, std::string eia) {
  Settings s;
  s.twelve_data_api_key = std::move(td);
  s.metals_api_key = std::move(metals);
  s.eia_api_key = std::move(eia);
  return s;
}

TEST_F(ApiFeedsTest, changed_key_restarts_only_its_service_once) {
  start(keyed("td-1", "m-1", "e-1"));
  auto next = keyed("td-2", "m-1", "e-1");
  ASSERT_TRUE(save(next));
  // The service already runs on td-2, so the comparison finds nothing to change.
  ASSERT_TRUE(save(next));  // the same change again: no second restart

  // Two starts and one end: the first task ended and its replacement is still waiting.
  ASSERT_TRUE(twelvedata->wait(2, 1));  // the old task, still in its start delay, is gone
  EXPECT_EQ(twelvedata->starts(), (std::vector<std::string>{"td-1", "td-2"}));
  EXPECT_EQ(feeds->twelvedata.running_key(), "td-2");
  EXPECT_EQ(metals->starts(), std::vector<std::string>{"m-1"});
  EXPECT_EQ(eia->starts(), std::vector<std::string>{"e-1"});
  EXPECT_EQ(metals->ends() + eia->ends(), 0);
  EXPECT_EQ(state.snapshot(), next);
}

TEST_F(ApiFeedsTest, unrelated_changes_restart_nothing) {
  // Set before start(), which resolves the blank metals key against this map.
  environment["METALS_API_KEY"] = "m-env";
  start(keyed("td-1", "", "e-1"));
  Settings next = keyed("td-1", "", "e-1");
  next.telegram_destinations.push_back({"1", "Desk", "t", "c", true});
  next.alert_categories.price_alerts = false;
  next.etherscan_api_key = "changed";
  next.congress_api_key = "changed";
  next.eth_rpc_ws_url = "wss://changed";
  // The metals service runs on its environment key; a save that leaves the stored key
  // blank goes through the same fallback and leaves it running.
  EXPECT_EQ(restart_changed_feeds(*feeds, next), 0);
  ASSERT_TRUE(save(next));
  EXPECT_EQ(feeds->metals.running_key(), "m-env");
  EXPECT_EQ(twelvedata->ends() + metals->ends() + eia->ends(), 0);
  EXPECT_EQ(metals->starts(), std::vector<std::string>{"m-env"});
}

TEST_F(ApiFeedsTest, keys_compare_byte_for_byte) {
  start(keyed("td", "m", "e"));
  struct Case {
    Settings saved;
    int restarts;
  };
  // The cases build on each other, each compared with the keys the one before left running. The
  // second restarts metals alone because "td " is already in use, and the fourth restarts nothing
  // because "  " resolves to the empty key set by the third.
  const Case cases[] = {
      {keyed("td ", "m", "e"), 1},    // a trailing blank is a different key
      {keyed("td ", "M", "e"), 1},    // letter case counts
      {keyed("td ", "M", ""), 1},     // cleared, nothing in the environment: restarted with the empty key
      {keyed("td ", "M", "  "), 0},   // blank resolves to the same empty key
  };
  for (const auto& c : cases) EXPECT_EQ(restart_changed_feeds(*feeds, c.saved), c.restarts);
  EXPECT_EQ(feeds->eia_oil.running_key(), "");
  ASSERT_TRUE(eia->wait(2, 1));
  EXPECT_EQ(eia->starts(), (std::vector<std::string>{"e", ""}));
}

TEST_F(ApiFeedsTest, restart_stops_an_http_transfer_in_flight) {
  FakeHttpServer srv;
  srv.route("GET", "/quote", [](const auto&) { return FakeResponse{.stall = true}; });
  auto log = std::make_shared<PollerLog>();
  // Spawned outside the fixture's start(), with a log of its own; the handle then goes into the
  // twelvedata slot of a separate state.
  auto handle = spawn_abortable(rt, "test", stalled_http_poller(log, "old", srv.url("/quote")));
  ApiFeedsState feeds_state(app, FeedSender{}, {recording(log), "old", handle}, {}, {});
  // Waits until the request has reached the server, so the restart meets a transfer in progress
  // and not one about to begin.
  ASSERT_TRUE(srv.wait_for_requests(1, 5s));

  restart_api_feed(feeds_state, feeds_state.twelvedata, "new");
  // The new run is an idle poller from recording(log), so the one end belongs to the stalled
  // transfer.
  ASSERT_TRUE(log->wait(2, 1));
  EXPECT_EQ(log->starts(), (std::vector<std::string>{"old", "new"}));
  EXPECT_TRUE(srv.wait_closed(1, 5s));  // the transfer itself was stopped, not left hanging
}

}  // namespace
}  // namespace vorlan
