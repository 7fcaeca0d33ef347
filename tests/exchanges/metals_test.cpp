#include "exchanges/metals.h"

#include "cache_record.h"
#include "core/async.h"
#include "core/files.h"
#include "core/json_write.h"
#include "core/runtime.h"
#include "core/time.h"
#include "fakes/fake_http_server.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <thread>
#include <unistd.h>

namespace vorlan::exchanges::metals {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// A key with characters that must be encoded, so both of its forms can leak.
constexpr std::string_view kKey = "s3cr+t/k&y=1";
constexpr std::string_view kEncodedKey = "s3cr%2Bt%2Fk%26y%3D1";

std::string num(double d) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
}

// One line per message, so a whole run compares as a list.
std::string describe(const FeedMessage& m) {
  if (auto* t = std::get_if<FeedMessage::Ticker>(&m.body)) {
    bool extras = t->bid || t->ask || t->change_pct_24h || t->volume_24h;
    return "ticker " + std::string(t->exchange) + " " + t->symbol + " " + num(t->price) + (extras ? " +extras" : "");
  }
  if (auto* c = std::get_if<FeedMessage::Connected>(&m.body)) return "connected " + std::string(c->exchange);
  if (auto* d = std::get_if<FeedMessage::Disconnected>(&m.body))
    return "disconnected " + std::string(d->exchange) + ": " + d->error;
  return "other";
}

// Runs one poller on a strand of its own. Pauses are recorded, not waited: the first
// `quick_sleeps` return at once, the next one holds until the test stops the task.
struct PollerRun {
  core::Runtime rt{2};
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("vorlan-metals-test-" + std::to_string(::getpid()));
  App app{rt, nullptr, {.data_dir = dir}};
  std::pair<FeedSender, FeedReceiver> channel = FeedChannel::make(rt.context().get_executor());
  asio::any_io_executor strand = rt.make_strand();
  asio::cancellation_signal stop_signal;
  std::promise<void> ended;
  std::future<void> ended_future = ended.get_future();
  bool running = false;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<nanoseconds> sleeps;
  std::vector<std::string> lines;
  size_t quick_sleeps = 0;

  static asio::awaitable<void> recorded_sleep(PollerRun* run, nanoseconds d) {
    bool hold;
    {
      std::lock_guard lk(run->mu);
      run->sleeps.push_back(d);
      hold = run->sleeps.size() > run->quick_sleeps;
    }
    run->cv.notify_all();
    co_await core::sleep_for(hold ? nanoseconds(1h) : 0ns);
  }

  Options options(std::string base_url, bool record_sleeps = true) {
    Options o{.base_url = std::move(base_url)};
    if (record_sleeps) o.timing.sleep = [this](nanoseconds d) { return recorded_sleep(this, d); };
    o.log = [this](std::string_view source, std::string_view message) {
      std::lock_guard lk(mu);
      lines.push_back(std::string(source) + ": " + std::string(message));
    };
    return o;
  }

  PollerRun() { std::filesystem::remove_all(dir); }
  void start(core::Task task) {
    running = true;
    asio::co_spawn(strand, std::move(task),
                   asio::bind_cancellation_slot(stop_signal.slot(), [this](std::exception_ptr) { ended.set_value(); }));
  }
  bool wait_sleeps(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return sleeps.size() >= n; });
  }
  bool ended_within(std::chrono::milliseconds limit) { return ended_future.wait_for(limit) == std::future_status::ready; }
  // Stops the task the way save_settings does and says whether it ended.
  bool stop() {
    asio::post(strand, [this] { stop_signal.emit(asio::cancellation_type::terminal); });
    running = !ended_within(10s);
    return !running;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    while (auto m = channel.second.try_receive()) out.push_back(describe(*m));
    return out;
  }
  // Waits until a message that starts with `prefix` has come.
  bool wait_message(std::string_view prefix, std::vector<std::string>& seen) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      for (auto& m : messages()) seen.push_back(std::move(m));
      for (const auto& m : seen)
        if (m.starts_with(prefix)) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  std::vector<nanoseconds> recorded_sleeps() {
    std::lock_guard lk(mu);
    return sleeps;
  }
  std::vector<std::string> logged() {
    std::lock_guard lk(mu);
    return lines;
  }
  ~PollerRun() {
    if (running) stop();
    rt.stop();
    std::filesystem::remove_all(dir);
  }
};

std::string sorted(const json::value& v) { return core::json_write(v, {.keys = core::KeyOrder::sorted}); }

TEST(MetalsAnswer, needs_status_success_and_at_least_one_metal_as_a_json_number) {
  struct Case {
    const char* name;
    const char* body;
    std::string payload;  // empty: the poll fails with `error`
    std::string error;
  } cases[] = {
      {"both", R"({"status":"success","metals":{"silver":27.1,"gold":2315.4,"platinum":990}})",
       R"({"gold":2315.4,"silver":27.1})"},
      {"integer gold only", R"({"status":"success","metals":{"gold":2300}})", R"({"gold":2300.0,"silver":null})"},
      {"texts are no numbers here", R"({"status":"success","metals":{"gold":"2300","silver":27}})",
       R"({"gold":null,"silver":27.0})"},
      {"neither", R"({"status":"success","metals":{"gold":"2300","silver":null}})", "",
       "response had neither gold nor silver"},
      {"no metals member", R"({"status":"success"})", "", "response had neither gold nor silver"},
      {"error_message first", R"({"status":"failure","error_message":"Invalid API key.","message":"m"})", "",
       "API error: Invalid API key."},
      {"then message", R"({"status":"failure","error_message":401,"message":"quota"})", "", "API error: quota"},
      {"status is case-sensitive", R"({"status":"Success","metals":{"gold":1}})", "", "API error: unknown error"},
      {"no status", R"({"metals":{"gold":1}})", "", "API error: unknown error"},
      {"no object", R"([{"status":"success"}])", "", "API error: unknown error"},
  };
  for (const auto& c : cases) {
    auto got = parse_latest_answer(json::parse(c.body));
    if (c.payload.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(sorted(*got), c.payload) << c.name;
    }
  }
}

TEST(MetalsTickers, send_gold_then_silver_for_each_member_that_is_a_json_number) {
  struct Case {
    const char* payload;
    std::vector<std::string> sent;
  } cases[] = {
      {R"({"silver":27.5,"gold":2315.4})", {"ticker metals GOLD 2315.4", "ticker metals SILVER 27.5"}},
      {R"({"gold":2315.4,"silver":null})", {"ticker metals GOLD 2315.4"}},
      {R"({"gold":"2315.4","silver":27})", {"ticker metals SILVER 27"}},
      {R"({"GOLD":1})", {}},
      {R"([2315.4])", {}},
      {R"(null)", {}},
  };
  for (const auto& c : cases) {
    core::Runtime rt{1};
    auto [tx, rx] = FeedChannel::make(rt.context().get_executor());
    send_metal_tickers(tx, json::parse(c.payload));
    std::vector<std::string> got;
    while (auto m = rx.try_receive()) got.push_back(describe(*m));
    EXPECT_EQ(got, c.sent) << c.payload;
  }
}

TEST(MetalsPoller, sends_tickers_then_connected_writes_the_cache_and_waits_8h) {
  FakeHttpServer srv;
  srv.route("GET", "/v1/latest", [](const FakeRequest&) {
    return FakeResponse::json(R"({"status":"success","currency":"USD","unit":"toz","metals":{"gold":2300}})");
  });
  PollerRun run;
  const int64_t before = core::unix_millis_now();
  run.start(run_metals(run.app, run.channel.first, std::string(kKey), run.options(srv.url(""))));
  ASSERT_TRUE(run.wait_sleeps(1));
  const int64_t after = core::unix_millis_now();

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/latest?api_key=" + std::string(kEncodedKey) + "&currency=USD&unit=toz");
  EXPECT_EQ(reqs[0].header("User-Agent"), "vorlan-terminal");
  EXPECT_EQ(run.messages(), (std::vector<std::string>{"ticker metals GOLD 2300", "connected metals"}));
  EXPECT_EQ(run.recorded_sleeps(), std::vector<nanoseconds>{8h});

  auto text = core::read_file(run.dir / "metals_cache.json");
  ASSERT_TRUE(text);
  auto doc = json::parse(*text);
  const int64_t cached_at = doc.at("cachedAt").as_int64();
  EXPECT_GE(cached_at, before);
  EXPECT_LE(cached_at, after);
  EXPECT_EQ(*text, R"({"cachedAt":)" + std::to_string(cached_at) + R"(,"payload":{"gold":2300.0,"silver":null}})");
}

TEST(MetalsPoller, replays_a_fresh_cache_before_the_first_request_and_ignores_a_stale_one) {
  struct Case {
    const char* name;
    std::chrono::milliseconds age;
    bool replayed;
  } cases[] = {
      {"an hour old", 1h, true},
      {"dated in the future", -1h, true},
      {"just past 48 h", 48h + 1min, false},
  };
  for (const auto& c : cases) {
    FakeHttpServer srv;
    srv.route("GET", "/v1/latest", [](const FakeRequest&) {
      return FakeResponse::json(R"({"status":"success","metals":{"gold":2400.5,"silver":30.25}})");
    });
    PollerRun run;
    ASSERT_TRUE(write_cache_record(metals_cache_path(run.app), core::unix_millis_now() - c.age.count(),
                                   json::object{{"gold", 2000.0}, {"silver", nullptr}}));
    run.start(run_metals(run.app, run.channel.first, std::string(kKey), run.options(srv.url(""))));
    ASSERT_TRUE(run.wait_sleeps(1)) << c.name;
    std::vector<std::string> expected = {"ticker metals GOLD 2400.5", "ticker metals SILVER 30.25", "connected metals"};
    if (c.replayed) expected.insert(expected.begin(), "ticker metals GOLD 2000");
    EXPECT_EQ(run.messages(), expected) << c.name;
  }
}

TEST(MetalsPoller, failed_polls_report_redacted_errors_retry_after_600s_and_keep_the_cache) {
  FakeHttpServer srv;
  std::atomic<int> calls = 0;
  srv.route("GET", "/v1/latest", [&](const FakeRequest&) {
    switch (calls++) {
      case 0: return FakeResponse{.close_without_answer = true};
      case 1:
        return FakeResponse::json(R"({"status":"failure","error_code":1101,"error_message":"bad key s3cr+t/k&y=1"})",
                                  401);
      case 2: return FakeResponse::json(R"({"status":"success","metals":{}})");
      default: return FakeResponse::json("not json");
    }
  });
  PollerRun run;
  const std::string old_cache = R"({"cachedAt":1,"payload":{"gold":1.0,"silver":null}})";
  ASSERT_TRUE(core::write_file_atomic(metals_cache_path(run.app), old_cache));
  run.quick_sleeps = 3;
  run.start(run_metals(run.app, run.channel.first, std::string(kKey), run.options(srv.url(""))));
  ASSERT_TRUE(run.wait_sleeps(4));

  EXPECT_EQ(run.recorded_sleeps(), (std::vector<nanoseconds>{600s, 600s, 600s, 600s}));
  auto msgs = run.messages();
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_TRUE(msgs[0].starts_with("disconnected metals: error sending request for url (")) << msgs[0];
  EXPECT_NE(msgs[0].find("[REDACTED]"), std::string::npos) << msgs[0];
  EXPECT_EQ(msgs[1], "disconnected metals: API error: bad key [REDACTED]");
  EXPECT_EQ(msgs[2], "disconnected metals: response had neither gold nor silver");
  EXPECT_TRUE(msgs[3].starts_with("disconnected metals: error decoding response body: ")) << msgs[3];

  auto lines = run.logged();
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], "metals: fetch failed: " + msgs[i].substr(std::string("disconnected metals: ").size()) +
                            ", retrying in 600s");
  msgs.insert(msgs.end(), lines.begin(), lines.end());
  for (const auto& text : msgs) {
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    EXPECT_EQ(text.find(kEncodedKey), std::string::npos) << text;
  }
  EXPECT_EQ(*core::read_file(metals_cache_path(run.app)), old_cache);
}

TEST(MetalsPoller, blank_key_prints_the_skip_line_once_and_asks_nothing) {
  FakeHttpServer srv;
  PollerRun run;
  ASSERT_TRUE(write_cache_record(metals_cache_path(run.app), core::unix_millis_now(), json::object{{"gold", 2.0}}));
  run.start(run_metals(run.app, run.channel.first, "  ", run.options(srv.url(""))));
  ASSERT_TRUE(run.ended_within(10s));
  run.running = false;
  EXPECT_EQ(run.logged(), std::vector<std::string>{"metals: no API key configured, skipping gold/silver feed"});
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_TRUE(run.messages().empty());
}

TEST(MetalsPoller, stops_promptly_in_the_middle_of_a_transfer_and_of_a_pause) {
  {
    FakeHttpServer srv;
    srv.route("GET", "/v1/latest", [](const FakeRequest&) { return FakeResponse{.stall = true}; });
    PollerRun run;
    run.start(run_metals(run.app, run.channel.first, std::string(kKey), run.options(srv.url(""))));
    ASSERT_TRUE(srv.wait_for_requests(1, 10s));
    EXPECT_TRUE(run.stop());
    EXPECT_TRUE(run.logged().empty());
  }
  {
    FakeHttpServer srv;
    srv.route("GET", "/v1/latest", [](const FakeRequest&) { return FakeResponse::json(R"({"status":"x"})"); });
    PollerRun run;
    // The real 600 s retry pause.
    run.start(run_metals(run.app, run.channel.first, std::string(kKey), run.options(srv.url(""), false)));
    std::vector<std::string> seen;
    ASSERT_TRUE(run.wait_message("disconnected metals", seen));
    EXPECT_TRUE(run.stop());
    EXPECT_EQ(srv.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace vorlan::exchanges::metals
