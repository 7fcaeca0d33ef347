#include "exchanges/eia_oil.h"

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
#include <optional>
#include <thread>
#include <unistd.h>

namespace vorlan::exchanges::eia_oil {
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
                              ("vorlan-eia-oil-test-" + std::to_string(::getpid()));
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

TEST(EiaOilAnswer, takes_the_first_rows_value_as_number_or_numeric_text) {
  struct Case {
    const char* name;
    const char* body;
    std::optional<double> price;  // none: the poll fails with `error`
    std::string error;
  } cases[] = {
      {"value as text", R"({"response":{"data":[{"period":"2024-05-01","value":"78.45"}]}})", 78.45},
      {"value as integer", R"({"response":{"data":[{"value":78},{"value":1}]}})", 78.0},
      {"value as fraction", R"({"response":{"total":"9","data":[{"value":80.125}]}})", 80.125},
      {"an error text wins", R"({"error":"API_KEY_INVALID","response":{"data":[{"value":1}]}})", std::nullopt,
       "API error: API_KEY_INVALID"},
      {"an error that is no text is passed over", R"({"error":{"code":1},"response":{"data":[{"value":"2"}]}})", 2.0},
      {"empty data", R"({"response":{"data":[]}})", std::nullopt, "no value in response"},
      {"value null", R"({"response":{"data":[{"value":null}]}})", std::nullopt, "no value in response"},
      {"value with a blank", R"({"response":{"data":[{"value":" 78"}]}})", std::nullopt, "no value in response"},
      {"data no array", R"({"response":{"data":{"value":1}}})", std::nullopt, "no value in response"},
      {"row no object", R"({"response":{"data":[78]}})", std::nullopt, "no value in response"},
      {"no response", R"({"data":[{"value":1}]})", std::nullopt, "no value in response"},
      {"no object", R"([1])", std::nullopt, "no value in response"},
  };
  for (const auto& c : cases) {
    auto got = parse_spot_answer(json::parse(c.body));
    if (c.price) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.price) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

constexpr std::string_view kQueryTail =
    "&frequency=daily&data[0]=value&facets[series][]=RWTC&sort[0][column]=period&sort[0][direction]=desc"
    "&offset=0&length=1";

TEST(EiaOilPoller, sends_oil_then_connected_writes_the_cache_and_waits_an_hour) {
  struct Case {
    const char* value;
    const char* ticker;
    const char* stored_price;  // a price that is no finite number is stored as null
  } cases[] = {
      {R"("78.45")", "ticker eia OIL 78.45", "78.45"},
      {"78", "ticker eia OIL 78", "78.0"},
      {R"("inf")", "ticker eia OIL inf", "null"},
  };
  for (const auto& c : cases) {
    FakeHttpServer srv;
    srv.route("GET", "/v2/petroleum/pri/spt/data/", [&](const FakeRequest&) {
      return FakeResponse::json(R"({"response":{"total":"1","data":[{"period":"2024-05-01","value":)" +
                                std::string(c.value) + "}]}}");
    });
    PollerRun run;
    const int64_t before = core::unix_millis_now();
    run.start(run_eia_oil(run.app, run.channel.first, std::string(kKey), run.options(srv.url(""))));
    ASSERT_TRUE(run.wait_sleeps(1)) << c.value;
    const int64_t after = core::unix_millis_now();

    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target,
              "/v2/petroleum/pri/spt/data/?api_key=" + std::string(kEncodedKey) + std::string(kQueryTail));
    EXPECT_EQ(reqs[0].header("User-Agent"), "vorlan-terminal");
    EXPECT_EQ(run.messages(), (std::vector<std::string>{c.ticker, "connected eia"}));
    EXPECT_EQ(run.recorded_sleeps(), std::vector<nanoseconds>{3600s});

    auto text = core::read_file(run.dir / "eia_oil_cache.json");
    ASSERT_TRUE(text);
    const int64_t cached_at = json::parse(*text).at("cachedAt").as_int64();
    EXPECT_GE(cached_at, before);
    EXPECT_LE(cached_at, after);
    EXPECT_EQ(*text, R"({"cachedAt":)" + std::to_string(cached_at) + R"(,"price":)" + c.stored_price + "}");
  }
}

TEST(EiaOilPoller, replays_a_fresh_cached_price_before_the_first_request_only) {
  const int64_t now = core::unix_millis_now();
  struct Case {
    const char* name;
    std::string cache;
    bool replayed;
  } cases[] = {
      {"a day old", R"({"cachedAt":)" + std::to_string(now - 86'400'000) + R"(,"price":81})", true},
      {"dated in the future", R"({"cachedAt":)" + std::to_string(now + 3'600'000) + R"(,"price":81})", true},
      {"just past 120 h", R"({"cachedAt":)" + std::to_string(now - 432'060'000) + R"(,"price":81})", false},
      {"price as text", R"({"cachedAt":)" + std::to_string(now) + R"(,"price":"81"})", false},
      {"price null", R"({"cachedAt":)" + std::to_string(now) + R"(,"price":null})", false},
      {"cachedAt with a fraction", R"({"cachedAt":)" + std::to_string(now) + R"(.0,"price":81})", false},
  };
  for (const auto& c : cases) {
    FakeHttpServer srv;
    srv.route("GET", "/v2/petroleum/pri/spt/data/", [](const FakeRequest&) {
      return FakeResponse::json(R"({"response":{"data":[{"value":79.5}]}})");
    });
    PollerRun run;
    ASSERT_TRUE(core::write_file_atomic(eia_oil_cache_path(run.app), c.cache));
    run.start(run_eia_oil(run.app, run.channel.first, std::string(kKey), run.options(srv.url(""))));
    ASSERT_TRUE(run.wait_sleeps(1)) << c.name;
    std::vector<std::string> expected = {"ticker eia OIL 79.5", "connected eia"};
    if (c.replayed) expected.insert(expected.begin(), "ticker eia OIL 81");
    EXPECT_EQ(run.messages(), expected) << c.name;
  }
}

TEST(EiaOilPoller, failed_polls_report_redacted_errors_retry_after_300s_and_keep_the_cache) {
  FakeHttpServer srv;
  std::atomic<int> calls = 0;
  srv.route("GET", "/v2/petroleum/pri/spt/data/", [&](const FakeRequest&) {
    switch (calls++) {
      case 0: return FakeResponse{.close_without_answer = true};
      case 1: return FakeResponse::json(R"({"error":"No api_key s3cr%2Bt%2Fk%26y%3D1 found","code":403})", 403);
      case 2: return FakeResponse::json(R"({"response":{"data":[]}})");
      default: return FakeResponse::json("{", 503);
    }
  });
  PollerRun run;
  const std::string old_cache = R"({"cachedAt":1,"price":70.0})";
  ASSERT_TRUE(core::write_file_atomic(eia_oil_cache_path(run.app), old_cache));
  run.quick_sleeps = 3;
  run.start(run_eia_oil(run.app, run.channel.first, std::string(kKey), run.options(srv.url(""))));
  ASSERT_TRUE(run.wait_sleeps(4));

  EXPECT_EQ(run.recorded_sleeps(), (std::vector<nanoseconds>{300s, 300s, 300s, 300s}));
  auto msgs = run.messages();
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_TRUE(msgs[0].starts_with("disconnected eia: error sending request for url (")) << msgs[0];
  EXPECT_NE(msgs[0].find("[REDACTED]"), std::string::npos) << msgs[0];
  EXPECT_EQ(msgs[1], "disconnected eia: API error: No api_key [REDACTED] found");
  EXPECT_EQ(msgs[2], "disconnected eia: no value in response");
  EXPECT_TRUE(msgs[3].starts_with("disconnected eia: error decoding response body: ")) << msgs[3];
  // The old record stays until a poll succeeds.
  EXPECT_EQ(*core::read_file(eia_oil_cache_path(run.app)), old_cache);

  auto lines = run.logged();
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], "eia_oil: fetch failed: " + msgs[i].substr(std::string("disconnected eia: ").size()) +
                            ", retrying in 300s");
  msgs.insert(msgs.end(), lines.begin(), lines.end());
  for (const auto& text : msgs) {
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    EXPECT_EQ(text.find(kEncodedKey), std::string::npos) << text;
  }
}

TEST(EiaOilPoller, blank_key_prints_the_skip_line_once_and_asks_nothing) {
  FakeHttpServer srv;
  PollerRun run;
  run.start(run_eia_oil(run.app, run.channel.first, "\t", run.options(srv.url(""))));
  ASSERT_TRUE(run.ended_within(10s));
  run.running = false;
  EXPECT_EQ(run.logged(), std::vector<std::string>{"eia_oil: no API key configured, skipping oil feed"});
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_TRUE(run.messages().empty());
}

TEST(EiaOilPoller, stops_promptly_in_the_middle_of_a_transfer_and_of_a_pause) {
  {
    FakeHttpServer srv;
    srv.route("GET", "/v2/petroleum/pri/spt/data/", [](const FakeRequest&) { return FakeResponse{.stall = true}; });
    PollerRun run;
    run.start(run_eia_oil(run.app, run.channel.first, std::string(kKey), run.options(srv.url(""))));
    ASSERT_TRUE(srv.wait_for_requests(1, 10s));
    EXPECT_TRUE(run.stop());
    EXPECT_TRUE(run.logged().empty());
  }
  {
    FakeHttpServer srv;
    srv.route("GET", "/v2/petroleum/pri/spt/data/",
              [](const FakeRequest&) { return FakeResponse::json(R"({"response":{"data":[{"value":1}]}})"); });
    PollerRun run;
    // The real hour-long pause.
    run.start(run_eia_oil(run.app, run.channel.first, std::string(kKey), run.options(srv.url(""), false)));
    std::vector<std::string> seen;
    ASSERT_TRUE(run.wait_message("connected eia", seen));
    EXPECT_TRUE(run.stop());
    EXPECT_EQ(srv.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace vorlan::exchanges::eia_oil
