#include "exchanges/twelvedata.h"

#include "core/async.h"
#include "core/runtime.h"
#include "fakes/fake_http_server.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <future>
#include <thread>

namespace vorlan::exchanges::twelvedata {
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

  void start(std::string key, Options opts) {
    running = true;
    asio::co_spawn(strand, run_twelvedata(channel.first, std::move(key), std::move(opts)),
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
  }
};

TEST(TwelveDataAnswer, reads_prices_in_table_order_and_reports_the_errors_of_the_poll) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> tickers;  // empty: the poll fails with `error`
    std::string error;
  } cases[] = {
      {"prices as texts", R"({"MSFT":{"price":"410.1"},"AAPL":{"price":"189.84"}})",
       {"ticker twelvedata AAPL 189.84", "ticker twelvedata MSFT 410.1"}},
      {"prices as numbers", R"({"AAPL":{"price":189.84},"SPY":{"price":512}})",
       {"ticker twelvedata AAPL 189.84", "ticker twelvedata SPY 512"}},
      {"all five", R"({"SPY":{"price":"5"},"TSLA":{"price":"4"},"NVDA":{"price":"3"},"MSFT":{"price":"2"},
                      "AAPL":{"price":"1e0"}})",
       {"ticker twelvedata AAPL 1", "ticker twelvedata MSFT 2", "ticker twelvedata NVDA 3",
        "ticker twelvedata TSLA 4", "ticker twelvedata SPY 5"}},
      {"unusable symbols are skipped", R"({"AAPL":{"price":"n/a"},"MSFT":"410","NVDA":{},"TSLA":{"price":" 5"},
                                          "SPY":{"price":"512.5"}})",
       {"ticker twelvedata SPY 512.5"}},
      {"a message that is no string is passed over", R"({"message":7,"AAPL":{"price":"1.5"}})",
       {"ticker twelvedata AAPL 1.5"}},
      {"a message wins over prices", R"({"message":"run out of credits","AAPL":{"price":"1.5"}})", {},
       "API error: run out of credits"},
      {"lookup is exact in letter case", R"({"aapl":{"price":"189.84"}})", {}, "no symbols found in response"},
      {"no usable price", R"({"AAPL":{"price":"abc"}})", {}, "no symbols found in response"},
      {"single-symbol shape", R"({"price":"189.84"})", {}, "no symbols found in response"},
      {"no object", R"([{"AAPL":{"price":"1"}}])", {}, "no symbols found in response"},
  };
  for (const auto& c : cases) {
    auto got = parse_price_answer(json::parse(c.body));
    if (c.tickers.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    std::vector<std::string> described;
    for (const auto& m : *got) described.push_back(describe(m));
    EXPECT_EQ(described, c.tickers) << c.name;
  }
}

TEST(TwelveDataPoller, asks_for_all_five_symbols_sends_tickers_then_connected_and_waits_600s) {
  FakeHttpServer srv;
  srv.route("GET", "/price", [](const FakeRequest&) {
    return FakeResponse::json(R"({"AAPL":{"price":"189.84"},"MSFT":{"price":"410.1"}})");
  });
  PollerRun run;
  run.start(std::string(kKey), run.options(srv.url("")));
  ASSERT_TRUE(run.wait_sleeps(1));

  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/price?symbol=AAPL,MSFT,NVDA,TSLA,SPY&apikey=" + std::string(kEncodedKey));
  EXPECT_EQ(reqs[0].header("User-Agent"), "vorlan-terminal");
  EXPECT_EQ(run.messages(), (std::vector<std::string>{"ticker twelvedata AAPL 189.84", "ticker twelvedata MSFT 410.1",
                                                      "connected twelvedata"}));
  EXPECT_EQ(run.recorded_sleeps(), std::vector<nanoseconds>{600s});
  EXPECT_TRUE(run.logged().empty());
}

TEST(TwelveDataPoller, failed_polls_report_redacted_errors_and_retry_after_30s) {
  FakeHttpServer srv;
  std::atomic<int> calls = 0;
  srv.route("GET", "/price", [&](const FakeRequest&) {
    switch (calls++) {
      case 0: return FakeResponse{.close_without_answer = true};
      // The service echoes the key it was given.
      case 1: return FakeResponse::json(R"({"code":401,"message":"apikey s3cr+t/k&y=1 is invalid","status":"error"})", 401);
      case 2: return FakeResponse::json("<html>busy</html>", 200);
      // Judged by the body, whatever the status.
      default: return FakeResponse::json(R"({"NVDA":{"price":"880"}})", 500);
    }
  });
  PollerRun run;
  run.quick_sleeps = 3;
  run.start(std::string(kKey), run.options(srv.url("")));
  ASSERT_TRUE(run.wait_sleeps(4));

  EXPECT_EQ(run.recorded_sleeps(), (std::vector<nanoseconds>{30s, 30s, 30s, 600s}));
  auto msgs = run.messages();
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_TRUE(msgs[0].starts_with("disconnected twelvedata: error sending request for url (")) << msgs[0];
  EXPECT_EQ(msgs[1], "disconnected twelvedata: API error: apikey [REDACTED] is invalid");
  EXPECT_TRUE(msgs[2].starts_with("disconnected twelvedata: error decoding response body: ")) << msgs[2];
  EXPECT_EQ(msgs[3], "ticker twelvedata NVDA 880");
  EXPECT_EQ(msgs[4], "connected twelvedata");

  auto lines = run.logged();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "twelvedata: fetch failed: API error: apikey [REDACTED] is invalid, retrying in 30s");
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "twelvedata: fetch failed: " + msgs[i].substr(std::string("disconnected twelvedata: ").size()) +
                            ", retrying in 30s");
  }
  // Both the client's error (it names the URL) and the service's echo are redacted.
  EXPECT_NE(lines[0].find("[REDACTED]"), std::string::npos) << lines[0];
  msgs.insert(msgs.end(), lines.begin(), lines.end());
  for (const auto& text : msgs) {
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    EXPECT_EQ(text.find(kEncodedKey), std::string::npos) << text;
  }
}

TEST(TwelveDataPoller, blank_key_prints_the_skip_line_once_and_asks_nothing) {
  for (std::string key : {"", " \t "}) {
    FakeHttpServer srv;
    PollerRun run;
    run.start(key, run.options(srv.url("")));
    ASSERT_TRUE(run.ended_within(10s));
    run.running = false;
    EXPECT_EQ(run.logged(), std::vector<std::string>{"twelvedata: no API key configured, skipping stocks feed"});
    EXPECT_TRUE(srv.requests().empty());
    EXPECT_TRUE(run.messages().empty());
  }
}

TEST(TwelveDataPoller, stops_promptly_in_the_middle_of_a_transfer_and_of_a_pause) {
  {
    FakeHttpServer srv;
    srv.route("GET", "/price", [](const FakeRequest&) { return FakeResponse{.stall = true}; });
    PollerRun run;
    run.start(std::string(kKey), run.options(srv.url("")));
    ASSERT_TRUE(srv.wait_for_requests(1, 10s));
    EXPECT_TRUE(run.stop());
    EXPECT_TRUE(run.logged().empty());
    EXPECT_TRUE(run.messages().empty());
  }
  {
    FakeHttpServer srv;
    srv.route("GET", "/price", [](const FakeRequest&) { return FakeResponse::json(R"({"SPY":{"price":"512"}})"); });
    PollerRun run;
    run.start(std::string(kKey), run.options(srv.url(""), /*record_sleeps=*/false));  // the real 600 s pause
    std::vector<std::string> seen;
    ASSERT_TRUE(run.wait_message("connected twelvedata", seen));
    EXPECT_TRUE(run.stop());
    EXPECT_EQ(srv.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace vorlan::exchanges::twelvedata
