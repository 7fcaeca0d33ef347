#pragma once
// What the venue and price-service tests share: feed messages as one line of text (so a
// table states them plainly), recorded frames, named table cases, a feed task run against
// the loopback fakes, and the harness of the keyed price pollers.
#include "app/app.h"
#include "core/runtime.h"
#include "app/feed.h"
#include "fakes/fake_ws_server.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlan::exchanges {

// ---- messages as text ----

// Shortest text that reads back as the same double.
std::string num(double d);
// "ticker <exchange> <symbol> p=<price> b=<bid> a=<ask> c=<change %> v=<volume>" ("-" for an absent
// field), "book <exchange> <market> <symbol> bids=<price>x<size>,... asks=...",
// "trade <exchange> <symbol> <size> buy|sell", "connected <exchange>", "disconnected <exchange>: <error>".
std::string describe(const FeedMessage& m);
std::vector<std::string> describe_all(const std::vector<FeedMessage>& ms);
std::vector<std::string> describe_all(const std::optional<FeedMessage>& m);
// A frame reader's output with an answer to the venue: its messages, then "reply <text>".
template <class Frame>
std::vector<std::string> describe_frame(const Frame& frame) {
  auto out = describe_all(frame.messages);
  if (frame.reply) out.push_back("reply " + *frame.reply);
  return out;
}
// The price services' tickers carry the price alone: "ticker <exchange> <symbol> <price>", with
// " +extras" when a quote field is set anyway; other kinds as describe() gives them.
std::string describe_price(const FeedMessage& m);

// std::format is missing from g++ 12: "{}" takes the next argument, "{N}" argument N, "{{"/"}}" a brace.
std::string fmt_arg(std::string_view s);
std::string fmt_arg(double d);
inline std::string fmt_arg(const char* s) { return fmt_arg(std::string_view(s)); }
inline std::string fmt_arg(const std::string& s) { return s; }
std::string fmt_arg(std::integral auto i) { return std::to_string(i); }
std::string fmt_texts(std::string_view pattern, const std::vector<std::string>& args);
template <class... A>
std::string fmt(std::string_view pattern, const A&... args) {
  return fmt_texts(pattern, {fmt_arg(args)...});
}

// A recorded frame: tests/fixtures/<venue>/<name>, whole.
std::string fixture(std::string_view venue, std::string_view name);

// ---- table cases ----

// One frame and everything it must give, in order.
struct FrameCase {
  std::string name;
  std::string frame;
  std::vector<std::string> expected;
};
// Frames applied in order to one connection's state, and everything they give together.
struct FramesCase {
  std::string name;
  std::vector<std::string> frames;
  std::vector<std::string> expected;
};
// Cases print their name, in the test list as in failures.
void PrintTo(const FrameCase& c, std::ostream* os);
void PrintTo(const FramesCase& c, std::ostream* os);
// The name generator of INSTANTIATE_TEST_SUITE_P: the case's own name.
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

// ---- a feed task against the WebSocket fake ----

// Back-offs of milliseconds, so a test sees reconnections at once.
SupervisorTiming quick_reconnect();

// Runs `task` on a strand of `rt` until `done()` holds (polled every millisecond, 10 s at most),
// then cancels it and waits for its end.
void run_task_until(core::Runtime& rt, core::Task task, const std::function<bool()>& done);

// Runs a feed task on a run time of its own until `enough` holds for what reached the channel
// (checked after each message; 10 s at most), then stops it and gives the messages as text.
std::vector<std::string> run_feed(std::function<core::Task(FeedSender)> make_task,
                                  std::function<bool(const std::vector<std::string>&)> enough);
// The same, as messages, until `count` came.
std::vector<FeedMessage> run_feed_messages(std::function<core::Task(FeedSender)> make_task, size_t count);
// One venue's connections, one after another under the reconnect supervisor with quick_reconnect().
std::vector<std::string> run_supervised(ExchangeId exchange, FeedConnection connection,
                                        std::function<bool(const std::vector<std::string>&)> enough);

// The payloads of the pongs the client sent on `c`, in order.
std::vector<std::string> pongs_of(const testing::FakeWsConnection& c);

// While it lives, VORLAN_ENDPOINTS names a file holding `table` ({"key": "base url", ...}).
class ScopedEndpoints {
 public:
  explicit ScopedEndpoints(std::string_view table);
  ~ScopedEndpoints();
  ScopedEndpoints(const ScopedEndpoints&) = delete;
  ScopedEndpoints& operator=(const ScopedEndpoints&) = delete;

 private:
  std::filesystem::path dir_;
};

// ---- the keyed price pollers ----

// A key with characters that must be encoded, so both of its forms can leak.
inline constexpr std::string_view kTestKey = "s3cr+t/k&y=1";
inline constexpr std::string_view kTestKeyEncoded = "s3cr%2Bt%2Fk%26y%3D1";

// Runs one poller on a strand of its own, with a data folder of its own. Pauses are recorded,
// not waited: the first `quick_sleeps` return at once, the next one holds until the test stops
// the task.
struct PollerRun {
  explicit PollerRun(std::string_view name);
  ~PollerRun();
  PollerRun(const PollerRun&) = delete;
  PollerRun& operator=(const PollerRun&) = delete;

  core::Runtime rt{2};
  std::filesystem::path dir;
  App app;
  std::pair<FeedSender, FeedReceiver> channel;
  boost::asio::any_io_executor strand;
  boost::asio::cancellation_signal stop_signal;
  std::promise<void> ended;
  std::future<void> ended_future = ended.get_future();
  bool running = false;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::chrono::nanoseconds> sleeps;
  std::vector<std::string> lines;
  size_t quick_sleeps = 0;

  // A service's Options aimed at `base_url`, its lines recorded and, unless told, its pauses too.
  template <class Options>
  Options options(std::string base_url, bool record_sleeps = true) {
    Options o{.base_url = std::move(base_url)};
    if (record_sleeps) o.timing.sleep = [this](std::chrono::nanoseconds d) { return recorded_sleep(d); };
    o.log = [this](std::string_view source, std::string_view message) { record_line(source, message); };
    return o;
  }

  void start(core::Task task);
  bool wait_sleeps(size_t n);
  bool ended_within(std::chrono::milliseconds limit);
  // Stops the task the way save_settings does and says whether it ended.
  bool stop();
  // What came since the last call, as describe_price() gives it.
  std::vector<std::string> messages();
  // Waits until a message that starts with `prefix` has come; `seen` gathers what came.
  bool wait_message(std::string_view prefix, std::vector<std::string>& seen);
  std::vector<std::chrono::nanoseconds> recorded_sleeps();
  std::vector<std::string> logged();

 private:
  boost::asio::awaitable<void> recorded_sleep(std::chrono::nanoseconds d);
  void record_line(std::string_view source, std::string_view message);
};

// Starts a poller with the key on `run`, against `base_url`; `record_sleeps` as PollerRun::options.
using PollerStart = std::function<void(PollerRun& run, std::string key, std::string base_url, bool record_sleeps)>;

struct PollerSetup {
  std::string_view name;      // of the data folder
  std::string_view path;      // the service's one route
  PollerStart start;
};

// A blank key: the skip line once, no request, no message (a cache that `prepare` left is not
// replayed either), and the task ends by itself.
void expect_blank_key_is_skipped(const PollerSetup& poller, std::string key, std::string_view skip_line,
                                 const std::function<void(PollerRun&)>& prepare = {});
// A stop ends the task in the middle of a transfer that never answers (no line, no message), and in
// the middle of the real pause that follows `answer` (no second request) once a message starting
// with `pause_after` came.
void expect_prompt_stops(const PollerSetup& poller, std::string answer, std::string_view pause_after);
// Each failed poll's line "<source>: fetch failed: <error>, retrying in <retry>" repeats the error of
// its Disconnected among `messages`, in order; no line or message holds the key in either form.
void expect_failure_lines(const std::vector<std::string>& lines, const std::vector<std::string>& messages,
                          std::string_view source, std::string_view exchange, std::string_view retry);

}  // namespace vorlan::exchanges
