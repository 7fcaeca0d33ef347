/*
 * Turns feed messages into lines of text and runs feed tasks under a test's control.
 * run_supervised() builds on run_feed(), which lets run_task_until() drive the task on a strand
 * while the calling thread polls the channel and finally cancels. PollerRun does the same for a
 * price poller in separate steps: start() spawns the task, the waits watch its pauses, messages or
 * end, and stop() cancels it. The pauses and log lines come from the task's side and are read by
 * the test, so both are guarded by `mu`. The expect_ functions at the end are checks written on
 * top of these pieces.
 */
#include "exchanges/venue_harness.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/files.h"
#include "fakes/fake_http_server.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <type_traits>
#include <variant>

namespace vorlan::exchanges {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

// The dash keeps an absent figure apart from a zero, which prints as "0".
std::string opt(const std::optional<double>& d) { return d ? num(*d) : "-"; }

// Levels are printed in the order the message holds them, without sorting, so a wrong book order
// shows up in the comparison. Prices 100 and 99.5 with sizes 1 and 4 give "100x1,99.5x4"; an empty
// side gives no text.
std::string levels(const std::vector<PriceLevel>& side) {
  std::string out;
  for (const auto& l : side) out += (out.empty() ? "" : ",") + num(l.price) + "x" + num(l.size);
  return out;
}

}  // namespace

// to_chars without a precision ignores the locale and picks the shorter of plain and scientific
// notation: 64000 stays "64000", but 100000 becomes "1e+05". Expected texts must be written that
// way. 64 bytes hold any double in this form, so the error code is not looked at.
std::string num(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string describe(const FeedMessage& m) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // Read before the branches, so every alternative of `body` must have an `exchange`.
        std::string ex(v.exchange);
        // The branches need `if constexpr` because they name members that the other alternatives
        // lack. A new alternative needs a branch of its own, as there is no fallback after the
        // last one.
        if constexpr (std::is_same_v<T, FeedMessage::Ticker>)
          return "ticker " + ex + " " + v.symbol + " p=" + num(v.price) + " b=" + opt(v.bid) + " a=" + opt(v.ask) +
                 " c=" + opt(v.change_pct_24h) + " v=" + opt(v.volume_24h);
        if constexpr (std::is_same_v<T, FeedMessage::Book>)
          return "book " + ex + " " + std::string(v.market) + " " + v.symbol + " bids=" + levels(v.bids) +
                 " asks=" + levels(v.asks);
        if constexpr (std::is_same_v<T, FeedMessage::Trade>)
          return "trade " + ex + " " + v.symbol + " " + num(v.size) + (v.is_buy ? " buy" : " sell");
        if constexpr (std::is_same_v<T, FeedMessage::Connected>) return "connected " + ex;
        if constexpr (std::is_same_v<T, FeedMessage::Disconnected>) return "disconnected " + ex + ": " + v.error;
      },
      m.body);
}

std::vector<std::string> describe_all(const std::vector<FeedMessage>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(describe(m));
  return out;
}

// No message gives an empty list, so a dropped frame can be compared in the same way as one that
// produced something.
std::vector<std::string> describe_all(const std::optional<FeedMessage>& m) {
  if (!m) return {};
  return {describe(*m)};
}

std::string describe_price(const FeedMessage& m) {
  const auto* t = std::get_if<FeedMessage::Ticker>(&m.body);
  if (!t) return describe(m);
  bool extras = t->bid || t->ask || t->change_pct_24h || t->volume_24h;
  return "ticker " + std::string(t->exchange) + " " + t->symbol + " " + num(t->price) + (extras ? " +extras" : "");
}

std::string fmt_arg(std::string_view s) { return std::string(s); }
std::string fmt_arg(double d) { return num(d); }

// Copies the pattern and replaces placeholders in one pass. An explicit index does not move the
// running one: "{1}-{}" with "a" and "b" gives "b-a". Format specifications are not supported,
// since std::stoul throws on text such as ":.2f".
std::string fmt_texts(std::string_view pattern, const std::vector<std::string>& args) {
  // An index beyond the arguments gives empty text instead of an error.
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // Doubled braces are tested before placeholders; otherwise the first half of "{{" would be
    // taken for the start of an argument. A single "}" reaches the last branch and is copied.
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      out += c;
      ++i;
    } else if (c == '{') {
      size_t close = pattern.find('}', i);
      auto index = pattern.substr(i + 1, close - i - 1);
      out += arg(index.empty() ? next++ : std::stoul(std::string(index)));
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

std::string fixture(std::string_view venue, std::string_view name) {
  std::ifstream in(std::filesystem::path(VORLAN_FIXTURES_DIR) / venue / name);
  // EXPECT_TRUE, because the ASSERT_ macros cannot be used in a function that returns a value. A
  // missing file marks the test as failed and the caller goes on with an empty string.
  EXPECT_TRUE(in.is_open()) << "no fixture " << venue << "/" << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const FramesCase& c, std::ostream* os) { *os << c.name; }

SupervisorTiming quick_reconnect() {
  SupervisorTiming t;
  t.initial_backoff = 5ms;
  t.max_backoff = 40ms;
  return t;
}

// Running out of time is not reported here. The caller notices it by getting fewer messages than
// it expects.
void run_task_until(core::Runtime& rt, core::Task task, const std::function<bool()>& done) {
  auto strand = rt.make_strand();
  asio::cancellation_signal stop;
  std::promise<void> finished;
  // The exception is ignored: a task that ends by throwing counts as ended, just like one that
  // returns or is cancelled.
  asio::co_spawn(strand, std::move(task),
                 asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { finished.set_value(); }));
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !done() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  // A cancellation signal is not thread-safe, so it is emitted on the strand the task runs on and
  // not from the calling thread.
  asio::post(strand, [&] { stop.emit(asio::cancellation_type::terminal); });
  // The completion handler refers to locals of this function, so it must have run before they go.
  // This wait has no limit; the task has to react to terminal cancellation.
  finished.get_future().wait();
}

std::vector<std::string> run_feed(std::function<core::Task(FeedSender)> make_task,
                                  std::function<bool(const std::vector<std::string>&)> enough) {
  core::Runtime rt(2);
  auto [tx, rx] = FeedChannel::make(rt.make_strand());
  std::vector<std::string> got;
  // One message a poll, so that `enough` sees every count on the way.
  run_task_until(rt, make_task(std::move(tx)), [&] {
    // Asked before receiving, so that once `enough` holds nothing more is taken. With a condition
    // of six messages the result has six, even if a seventh is already waiting.
    if (enough(got)) return true;
    if (auto m = rx.try_receive()) got.push_back(describe(*m));
    return enough(got);
  });
  return got;
}

std::vector<FeedMessage> run_feed_messages(std::function<core::Task(FeedSender)> make_task, size_t count) {
  core::Runtime rt(2);
  auto [tx, rx] = FeedChannel::make(rt.make_strand());
  std::vector<FeedMessage> got;
  run_task_until(rt, make_task(std::move(tx)), [&] {
    // Takes what is waiting in one go but stops at `count`, so the result is never longer; it is
    // shorter if the time runs out.
    while (got.size() < count)
      if (auto m = rx.try_receive()) got.push_back(std::move(*m));
      else break;
    return got.size() >= count;
  });
  return got;
}

std::vector<std::string> run_supervised(ExchangeId exchange, FeedConnection connection,
                                        std::function<bool(const std::vector<std::string>&)> enough) {
  return run_feed(
      [&](FeedSender feed) {
        // Moving `connection` out of the capture works because run_feed() calls this function
        // once.
        return run_feed_supervisor(0s, exchange, std::move(connection), std::move(feed), quick_reconnect());
      },
      std::move(enough));
}

std::vector<std::string> pongs_of(const testing::FakeWsConnection& c) {
  std::vector<std::string> out;
  for (const auto& f : c.frames())
    if (f.kind == testing::FakeFrame::Kind::pong) out.push_back(f.data);
  return out;
}

// The file has to be complete and the variable set before the reload, which would otherwise miss
// the table. The process id keeps test processes running side by side apart, but two objects alive
// in one process would share the directory and the variable.
ScopedEndpoints::ScopedEndpoints(std::string_view table)
    : dir_(std::filesystem::temp_directory_path() / ("vorlan-endpoints-" + std::to_string(::getpid()))) {
  std::filesystem::create_directories(dir_);
  auto file = dir_ / "endpoints.json";
  EXPECT_TRUE(core::write_file_atomic(file, table));
  ::setenv("VORLAN_ENDPOINTS", file.c_str(), 1);
  core::reload_endpoints();
}

ScopedEndpoints::~ScopedEndpoints() {
  ::unsetenv("VORLAN_ENDPOINTS");
  // Comes after the variable is unset, so that the table of this object does not stay in force for
  // later tests. A value the variable had before is not brought back.
  core::reload_endpoints();
  std::filesystem::remove_all(dir_);
}

// ---- PollerRun ----

PollerRun::PollerRun(std::string_view name)
    : dir(std::filesystem::temp_directory_path() /
          ("vorlan-" + std::string(name) + "-test-" + std::to_string(::getpid()))),
      app(rt, nullptr, {.data_dir = dir}),
      channel(FeedChannel::make(rt.context().get_executor())),
      strand(rt.make_strand()) {
  // Clears what an earlier process with the same id may have left. A test puts its own files there
  // after construction.
  std::filesystem::remove_all(dir);
}

PollerRun::~PollerRun() {
  // The task writes to `sleeps`, `lines` and the channel, so it is ended before the runtime stops
  // and the members are destroyed.
  if (running) stop();
  rt.stop();
  std::filesystem::remove_all(dir);
}

asio::awaitable<void> PollerRun::recorded_sleep(nanoseconds d) {
  // Decided under the lock but used after it, because a mutex must not stay locked across a
  // co_await: the coroutine may resume on another thread.
  bool hold;
  {
    std::lock_guard lk(mu);
    sleeps.push_back(d);
    // The new pause is already counted. With `quick_sleeps` at 3, pauses 1 to 3 give false and the
    // fourth gives true; at 0 the first one holds.
    hold = sleeps.size() > quick_sleeps;
  }
  cv.notify_all();
  // An hour is far beyond the harness's ten-second waits, so a held pause ends by cancellation in
  // practice.
  co_await core::sleep_for(hold ? nanoseconds(1h) : 0ns);
}

void PollerRun::record_line(std::string_view source, std::string_view message) {
  std::lock_guard lk(mu);
  // There is no notification, as no wait here watches `lines`. Tests wait for a pause or for the
  // task's end before they read them.
  lines.push_back(std::string(source) + ": " + std::string(message));
}

// Good for one task per PollerRun, since the promise `ended` can be set once.
void PollerRun::start(core::Task task) {
  running = true;
  asio::co_spawn(strand, std::move(task),
                 asio::bind_cancellation_slot(stop_signal.slot(), [this](std::exception_ptr) { ended.set_value(); }));
}

bool PollerRun::wait_sleeps(size_t n) {
  std::unique_lock lk(mu);
  // The predicate looks at the recorded count, so pauses that came before this call are not
  // missed.
  return cv.wait_for(lk, 10s, [&] { return sleeps.size() >= n; });
}

bool PollerRun::ended_within(std::chrono::milliseconds limit) {
  // wait_for() leaves the future usable, so this can be asked repeatedly. It does not touch
  // `running`; a caller that sees the task end by itself clears that flag.
  return ended_future.wait_for(limit) == std::future_status::ready;
}

bool PollerRun::stop() {
  asio::post(strand, [this] { stop_signal.emit(asio::cancellation_type::terminal); });
  // If the task does not end in time, `running` stays true and the destructor tries once more.
  running = !ended_within(10s);
  return !running;
}

std::vector<std::string> PollerRun::messages() {
  std::vector<std::string> out;
  while (auto m = channel.second.try_receive()) out.push_back(describe_price(*m));
  return out;
}

bool PollerRun::wait_message(std::string_view prefix, std::vector<std::string>& seen) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    for (auto& m : messages()) seen.push_back(std::move(m));
    // Searches all of `seen`, including what earlier calls gathered, so a match that is already
    // there returns at once.
    for (const auto& m : seen)
      if (m.starts_with(prefix)) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

std::vector<nanoseconds> PollerRun::recorded_sleeps() {
  std::lock_guard lk(mu);
  return sleeps;
}

std::vector<std::string> PollerRun::logged() {
  std::lock_guard lk(mu);
  return lines;
}

// ---- what every keyed poller must do ----

void expect_blank_key_is_skipped(const PollerSetup& poller, std::string key, std::string_view skip_line,
                                 const std::function<void(PollerRun&)>& prepare) {
  SCOPED_TRACE("key \"" + key + "\"");
  testing::FakeHttpServer srv;
  PollerRun run(poller.name);
  // Runs before the start, so that the task would find anything left in the data folder.
  if (prepare) prepare(run);
  poller.start(run, key, srv.url(""), true);
  ASSERT_TRUE(run.ended_within(10s));
  // The task ended without a stop, so the destructor must not try to stop it.
  run.running = false;
  EXPECT_EQ(run.logged(), std::vector<std::string>{std::string(skip_line)});
  EXPECT_TRUE(srv.requests().empty());
  EXPECT_TRUE(run.messages().empty());
}

void expect_prompt_stops(const PollerSetup& poller, std::string answer, std::string_view pause_after) {
  {
    SCOPED_TRACE("in a transfer");
    testing::FakeHttpServer srv;
    srv.route("GET", std::string(poller.path), [](const testing::FakeRequest&) {
      return testing::FakeResponse{.stall = true};
    });
    PollerRun run(poller.name);
    poller.start(run, std::string(kTestKey), srv.url(""), true);
    // Without this wait the stop could arrive before the request was sent, and the transfer would
    // not be tested.
    ASSERT_TRUE(srv.wait_for_requests(1, 10s));
    EXPECT_TRUE(run.stop());
    EXPECT_TRUE(run.logged().empty());
    EXPECT_TRUE(run.messages().empty());
  }
  {
    SCOPED_TRACE("in a pause");
    testing::FakeHttpServer srv;
    srv.route("GET", std::string(poller.path), [&](const testing::FakeRequest&) {
      return testing::FakeResponse::json(answer);
    });
    PollerRun run(poller.name);
    poller.start(run, std::string(kTestKey), srv.url(""), /*record_sleeps=*/false);  // the real pause
    std::vector<std::string> seen;
    // The awaited message is the last sign of the poll before its pause, so the stop falls at the
    // pause and not in the request.
    ASSERT_TRUE(run.wait_message(pause_after, seen));
    EXPECT_TRUE(run.stop());
    EXPECT_EQ(srv.requests().size(), 1u);
  }
}

void expect_failure_lines(const std::vector<std::string>& lines, const std::vector<std::string>& messages,
                          std::string_view source, std::string_view exchange, std::string_view retry) {
  const std::string prefix = "disconnected " + std::string(exchange) + ": ";
  std::vector<std::string> errors;
  for (const auto& m : messages)
    if (m.starts_with(prefix)) errors.push_back(m.substr(prefix.size()));
  // The loop pairs lines and errors by index, so unequal counts must end the check here.
  ASSERT_EQ(lines.size(), errors.size());
  // With source and exchange "twelvedata" and retry "30s", the message "disconnected twelvedata:
  // API error: x" calls for the line "twelvedata: fetch failed: API error: x, retrying in 30s".
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], std::string(source) + ": fetch failed: " + errors[i] + ", retrying in " + std::string(retry));
  for (const auto& texts : {lines, messages})
    for (const auto& text : texts) {
      // The two forms are searched separately: an error that quotes the URL would carry the
      // encoded key, while a service that echoes it would give the plain one.
      EXPECT_EQ(text.find(kTestKey), std::string::npos) << text;
      EXPECT_EQ(text.find(kTestKeyEncoded), std::string::npos) << text;
    }
}

}  // namespace vorlan::exchanges
