// Reconnect soak: the back end (aggregator, every venue's connection task, the order-flow trade feeds, the candle,
// whale, liquidation and EVM mempool streams, on shortened timings) against fake venues that drop, close, send
// garbage and go down on a schedule; beside them the built-in bot, started, killed and stopped again and again.
// Resident memory is sampled all along; exchange-status is checked against the fakes' own
// record of when each was down; at the end every venue must be back.
//
//   vorlan_soak [--seconds N] [--min-reconnects N] [--samples FILE]
//
// The fakes run in a child process of this binary (--fakes), so that their bookkeeping stays
// out of the memory figures. Ends with "soak: ok" or "soak: FAILED" and the reasons.
#include "fake_venues.h"

#include "app/app.h"
#include "app/feed.h"
#include "bots/bot_env.h"
#include "bots/bot_lab.h"
#include "bots/bot_output.h"
#include "bots/bundled.h"
#include "bots/state.h"
#include "commands/commands.h"
#include "core/endpoints.h"
#include "core/runtime.h"
#include "exchanges/binance.h"
#include "exchanges/binance_us.h"
#include "exchanges/bitget.h"
#include "exchanges/bitstamp.h"
#include "exchanges/coinbase.h"
#include "exchanges/crypto_com.h"
#include "exchanges/gate.h"
#include "exchanges/gemini.h"
#include "exchanges/hyperliquid.h"
#include "exchanges/kraken.h"
#include "exchanges/kucoin.h"
#include "exchanges/lbank.h"
#include "exchanges/okx.h"
#include "exchanges/weex.h"
#include "managed_states.h"
#include "market/aggregator.h"
#include "market/klines.h"
#include "orderflow/binance_futures_feed.h"
#include "orderflow/bybit_feed.h"
#include "orderflow/coinbase_feed.h"
#include "orderflow/hyperliquid_feed.h"
#include "orderflow/okx_feed.h"
#include "watchers/liquidations.h"
#include "watchers/mempool_watcher.h"
#include "watchers/whale_watcher.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// g++ says so with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VORLAN_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLAN_SOAK_ASAN 1
#endif
#endif

#if defined(VORLAN_SOAK_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
// A small quarantine: freed memory parked by the sanitizer would otherwise look like growth.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
#endif

extern char** environ;

namespace vorlan::soak {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Once the fakes behave, every venue must be connected and every stream delivering within this.
constexpr auto kCalmLimit = 60s;
// Memory is judged after this share of the run.
constexpr double kWarmUpShare = 0.25;
constexpr double kMemoryTolerance = 0.10;

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

struct Window {
  int64_t from_ns, to_ns;
};

// The names whose status a fake's down windows are judged against.
std::vector<std::string> shown_names(const std::string& fake);

// What the page would know of one venue: its status changes, the recent ones with their times.
struct VenueStatus {
  std::deque<std::pair<int64_t, bool>> recent;  // (when, connected), the last kKeepStatus
  size_t connects = 0, drops = 0;
  std::map<std::string, size_t> reasons;
};

// A stream without a status of its own, as its events show it.
struct EventStream {
  size_t sessions = 0;       // events of a stream number other than the last one's
  size_t last_session = 0;
  int64_t last_ns = 0;       // the last event
};

constexpr auto kKeepStatus = 10s;
constexpr size_t kMaxReasons = 64;

// Keeps exchange-status as the page sees it, in bounded memory so the sink does not grow the
// figures it helps to judge; counts every other event.
class SoakSink : public EventSink {
 public:
  void emit(std::string_view name, std::string text) override {
    if (name == "bot-status" || name == "bot-log") {
      on_bot_event(name, text);
      return;
    }
    if (name != "exchange-status") {
      const std::optional<size_t> session = stream_session(name, text);
      std::lock_guard lk(mu_);
      ++others_[std::string(name)];
      if (session) {
        auto& st = streams_[std::string(name)];
        st.last_ns = now_ns();
        // Each of the fake's streams numbers its frames: a new number is a new session.
        if (*session != st.last_session) ++st.sessions;
        st.last_session = *session;
      }
      return;
    }
    auto v = json::parse(text);
    const auto& o = v.as_object();
    std::string reason;
    if (auto* r = o.if_contains("reason"); r && r->is_string()) reason = std::string(r->as_string());
    record(o.at("exchange").as_string(), o.at("connected").as_bool(), std::move(reason));
  }

  // A status change as the page would see it (the order-flow venues report through here too).
  void record(std::string_view exchange, bool connected, std::string reason) {
    std::lock_guard lk(mu_);
    // Taken under the lock: once a moment has passed, every status from before it is in.
    const int64_t at = now_ns();
    changed_.notify_all();
    auto& st = venues_[std::string(exchange)];
    st.recent.emplace_back(at, connected);
    while (st.recent.front().first < at - std::chrono::nanoseconds(kKeepStatus).count()) st.recent.pop_front();
    if (connected) {
      ++st.connects;
      return;
    }
    ++st.drops;
    if (st.reasons.size() >= kMaxReasons && !st.reasons.contains(reason)) reason = "(other reasons)";
    ++st.reasons[reason];
  }
  bool wants(std::string_view name) const override { return name != "price-tick"; }

  // A fake has gone down and ended its streams at `from_ns`: it is told "seen" once every name it
  // is shown by reads as down, kDownFor into its window at the earliest (a stream in flight at its
  // start may still be reported connected, and then ended).
  void quiet(const std::string& fake, int64_t from_ns) {
    std::lock_guard lk(mu_);
    quiet_[fake] = {from_ns + std::chrono::nanoseconds(kDownFor).count(), false};
    changed_.notify_all();
  }
  // Whether the fake's last window was seen shown down; forgets the window.
  bool take_seen(const std::string& fake) {
    std::lock_guard lk(mu_);
    auto n = quiet_.extract(fake);
    return n && n.mapped().seen;
  }
  // Writes "seen <fake>" to `fd` for each quiet fake as it comes due, until stop_telling().
  void tell_seen(int fd) {
    std::unique_lock lk(mu_);
    while (!stop_telling_) {
      const int64_t now = now_ns();
      std::optional<int64_t> next;
      std::string lines;
      for (auto& [fake, q] : quiet_) {
        if (q.seen) continue;
        if (now < q.due_ns) {
          next = std::min(next.value_or(q.due_ns), q.due_ns);
          continue;
        }
        if (std::ranges::all_of(shown_names(fake), [&](const std::string& name) { return !shown_connected(name); })) {
          q.seen = true;
          lines += "seen " + fake + "\n";
        }
      }
      if (!lines.empty()) {
        lk.unlock();
        for (size_t at = 0; at < lines.size();) {
          const ssize_t n = ::write(fd, lines.data() + at, lines.size() - at);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
        lk.lock();
        continue;
      }
      // Woken by a status, a quiet fake or the stop; else when the next window comes due.
      if (next)
        changed_.wait_until(lk, Clock::time_point(std::chrono::nanoseconds(*next)));
      else
        changed_.wait(lk);
    }
  }
  void stop_telling() {
    std::lock_guard lk(mu_);
    stop_telling_ = true;
    changed_.notify_all();
  }

  // Until every name reads as connected or `deadline` passes; whether they all do.
  bool wait_all_connected(const std::vector<std::string>& names, Clock::time_point deadline) {
    std::unique_lock lk(mu_);
    return changed_.wait_until(lk, deadline, [&] { return std::ranges::all_of(names, [&](const auto& n) { return shown_connected(n); }); });
  }

  std::map<std::string, VenueStatus> status() const {
    std::lock_guard lk(mu_);
    return venues_;
  }
  std::map<std::string, size_t> others() const {
    std::lock_guard lk(mu_);
    return others_;
  }
  // The streams without a status, by their event's name.
  std::map<std::string, EventStream> streams() const {
    std::lock_guard lk(mu_);
    return streams_;
  }

  // The built-in bot's statuses since the last call, in order; its output lines so far.
  std::vector<std::string> take_bot_statuses() {
    std::lock_guard lk(mu_);
    return std::exchange(bot_statuses_, {});
  }
  size_t bot_heartbeats() const {
    std::lock_guard lk(mu_);
    return bot_heartbeats_;
  }

 private:
  // The fake's stream number that the event carries (see the fakes' frames), or none.
  static std::optional<size_t> stream_session(std::string_view name, const std::string& text) {
    if (name != "candle" && name != "whale-tx" && name != "liquidation") return std::nullopt;
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    if (ec || !v.is_object()) return std::nullopt;
    const auto& o = v.get_object();
    if (name == "candle") {
      const auto* c = o.if_contains("candle");
      const auto* t = c && c->is_object() ? c->get_object().if_contains("time") : nullptr;
      if (t && t->is_int64()) return static_cast<size_t>(t->get_int64());
    } else if (name == "whale-tx") {
      const auto* h = o.if_contains("hash");
      if (h && h->is_string() && h->get_string().starts_with("soak-"))
        return std::stoul(std::string(h->get_string().subview(5)));
    } else if (const auto* size = o.if_contains("size"); size && size->is_number()) {
      return static_cast<size_t>(size->to_number<double>());
    }
    return std::nullopt;
  }

  void on_bot_event(std::string_view name, const std::string& text) {
    auto v = json::parse(text);
    const auto& o = v.as_object();
    if (o.at("botId").as_string() != bots::kBuiltinBotId) return;
    std::lock_guard lk(mu_);
    ++others_[std::string(name)];
    if (name == "bot-status") {
      if (bot_statuses_.size() < 64) bot_statuses_.emplace_back(o.at("status").as_string());
    } else if (o.at("line").as_string().starts_with("heartbeat:")) {
      ++bot_heartbeats_;
    }
  }

  bool shown_connected(const std::string& name) const {
    auto it = venues_.find(name);
    return it != venues_.end() && !it->second.recent.empty() && it->second.recent.back().second;
  }

  struct Quiet {
    int64_t due_ns;
    bool seen;
  };

  mutable std::mutex mu_;
  std::condition_variable changed_;  // a status, a quiet fake, the stop
  std::map<std::string, Quiet> quiet_;
  bool stop_telling_ = false;
  std::map<std::string, VenueStatus> venues_;
  std::map<std::string, size_t> others_;
  std::map<std::string, EventStream> streams_;
  std::vector<std::string> bot_statuses_;
  size_t bot_heartbeats_ = 0;
};

// ---- the fakes' process ----

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;  // its stdout
  int in_fd = -1;       // its stdin
};

std::optional<Child> spawn_fakes(double chaos_seconds) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  posix_spawn_file_actions_addclose(&fa, to_child[1]);
  posix_spawn_file_actions_addclose(&fa, from_child[0]);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string secs = std::to_string(chaos_seconds);
  char* argv[] = {self.data(), const_cast<char*>("--fakes"), secs.data(), nullptr};
  Child c;
  int rc = posix_spawn(&c.pid, self.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(to_child[0]);
  close(from_child[1]);
  if (rc != 0) return std::nullopt;
  c.out = fdopen(from_child[0], "r");
  c.in_fd = to_child[1];
  return c;
}

std::optional<std::string> read_line(FILE* f) {
  std::string line;
  for (int ch; (ch = std::fgetc(f)) != EOF;) {
    if (ch == '\n') return line;
    line.push_back(static_cast<char>(ch));
  }
  if (line.empty()) return std::nullopt;
  return line;
}

struct FakesReport {
  std::mutex mu;
  std::condition_variable cv;
  struct Down {
    std::string exchange;
    Window window;
    bool seen;  // shown down before the fake came back up
  };
  std::vector<Down> down;  // not judged yet
  std::map<std::string, size_t> upgrades;
  bool calm = false;
  int64_t calm_ns = 0;  // when the line arrived: the streams are judged from then on
  bool ended = false;
};

void read_reports(FILE* f, FakesReport& r, SoakSink& sink) {
  while (auto line = read_line(f)) {
    std::istringstream in(*line);
    std::string kind, exchange;
    in >> kind >> exchange;
    if (kind == "quiet") {
      int64_t from_ns = 0;
      in >> from_ns;
      sink.quiet(exchange, from_ns);
      continue;
    }
    std::lock_guard lk(r.mu);
    if (kind == "down") {
      Window w{};
      in >> w.from_ns >> w.to_ns;
      r.down.push_back({exchange, w, sink.take_seen(exchange)});
    } else if (kind == "upgrades") {
      in >> r.upgrades[exchange];
    } else if (kind == "calm") {
      r.calm = true;
      r.calm_ns = now_ns();
    }
    r.cv.notify_all();
  }
  std::lock_guard lk(r.mu);
  r.ended = true;
  r.cv.notify_all();
}

// ---- the back end ----

SupervisorTiming quick_backoff() {
  SupervisorTiming t;
  t.initial_backoff = 2ms;
  t.max_backoff = 20ms;
  t.reset_after = 5ms;
  return t;
}

constexpr std::chrono::milliseconds kConnectTimeout{150};
constexpr std::chrono::milliseconds kPing{40};

using Session = std::function<asio::awaitable<std::expected<void, std::string>>(FeedSender&, std::string)>;

core::Task supervised(ExchangeId exchange, std::string url, Session session, FeedSender feed) {
  FeedConnection connection = [url = std::move(url), session = std::move(session)](FeedSender& f) {
    return session(f, url);
  };
  co_await run_feed_supervisor(0ns, exchange, std::move(connection), std::move(feed), quick_backoff());
}

// Every venue's task, as the setup hook starts it, on shortened timings and aimed at the fakes.
std::vector<std::pair<std::string, core::Task>> venue_tasks(const std::map<std::string, std::string>& url,
                                                            const std::string& token_url, const FeedSender& feed) {
  using namespace exchanges;
  std::vector<std::pair<std::string, core::Task>> out;
  auto add = [&](std::string name, core::Task t) { out.emplace_back(std::move(name), std::move(t)); };

  BinanceTiming binance{.connect_timeout = kConnectTimeout, .supervisor = quick_backoff()};
  add("binance", run_binance_venue(kBinance, 0ns, feed, url.at("binance"), binance));
  add("binance_us", run_binance_venue(kBinanceUs, 0ns, feed, url.at("binance_us"), binance));
  add("coinbase", run_coinbase_feed(0ns, feed, url.at("coinbase"),
                                    CoinbaseTiming{.connect_timeout = kConnectTimeout, .supervisor = quick_backoff()}));
  add("bitstamp", run_bitstamp_feed(0ns, feed, url.at("bitstamp"),
                                    BitstampTiming{.connect_timeout = kConnectTimeout, .supervisor = quick_backoff()}));
  // Gemini's ten sessions share one strand, so on a loaded machine their handshakes wait for each
  // other: with the others' limit they all time out, again and again, and never connect.
  add("gemini", run_gemini_feeds(0ns, feed, url.at("gemini"),
                                 GeminiTiming{.connect_timeout = kConnectTimeout * 8, .supervisor = quick_backoff()}));
  add("kraken", supervised(kraken::kExchange, url.at("kraken"), [](FeedSender& f, std::string u) {
        return kraken::kraken_session(f, std::move(u), kraken::Timing{.connect_timeout = kConnectTimeout});
      }, feed));
  add("okx", supervised(okx::kExchange, url.at("okx"), [](FeedSender& f, std::string u) {
        return okx::okx_session(f, std::move(u), okx::Timing{.connect_timeout = kConnectTimeout, .keep_alive = kPing});
      }, feed));
  add("gate", supervised(kGateExchange, url.at("gate"), [](FeedSender& f, std::string u) {
        return gate_session(f, std::move(u), GateTiming{.connect_timeout = kConnectTimeout, .ping_interval = kPing});
      }, feed));
  add("bitget", supervised(kBitgetExchange, url.at("bitget"), [](FeedSender& f, std::string u) {
        return bitget_session(f, std::move(u), BitgetTiming{.connect_timeout = kConnectTimeout, .ping_interval = kPing});
      }, feed));
  add("hyperliquid", supervised(kHyperliquidExchange, url.at("hyperliquid"), [](FeedSender& f, std::string u) {
        return hyperliquid_session(f, std::move(u),
                                   HyperliquidTiming{.connect_timeout = kConnectTimeout, .ping_interval = kPing});
      }, feed));
  add("weex", supervised(kWeexExchange, url.at("weex"), [](FeedSender& f, std::string u) {
        return weex_session(f, std::move(u), WeexTiming{.connect_timeout = kConnectTimeout});
      }, feed));
  add("kucoin", supervised(kucoin::kExchange, token_url, [](FeedSender& f, std::string rest) {
        kucoin::SessionOptions opts{.rest_url = std::move(rest),
                                    .timing = {.token_timeout = 1000ms, .connect_timeout = kConnectTimeout}};
        return kucoin::kucoin_session(f, std::move(opts));
      }, feed));
  add("crypto_com", crypto_com_session(feed, url.at("crypto_com"),
                                       CryptoComTiming{.connect_timeout = kConnectTimeout, .reconnect = quick_backoff()}));
  add("lbank", lbank_session(feed, url.at("lbank"),
                             LbankTiming{.connect_timeout = kConnectTimeout, .reconnect = quick_backoff()}));
  return out;
}

// ---- order flow ----

// The trade feeds' venues by id, as the soak names them; OKX spot shares the OKX perp fake.
constexpr std::string_view kOrderFlowNames[orderflow::kVenueCount] = {
    "orderflow_okx",        "orderflow_okx_spot", "orderflow_bybit", "orderflow_binance_futures",
    "orderflow_hyperliquid", "orderflow_coinbase"};

std::vector<std::string> shown_names(const std::string& fake) {
  if (fake == kOrderFlowNames[orderflow::kOkxPerp]) return {fake, std::string(kOrderFlowNames[orderflow::kOkxSpot])};
  return {fake};
}

// Stands in for the order-flow engine: a venue is connected by its connected status or, when
// not connected, by a trade, as the engine marks it; disconnected by its status.
core::Task drain_orderflow(orderflow::OrderFlowReceiver rx, std::shared_ptr<SoakSink> sink) {
  std::array<bool, orderflow::kVenueCount> up{};
  while (auto m = co_await rx.receive()) {
    if (const auto* st = std::get_if<orderflow::OrderFlowMsg::VenueStatus>(&m->body)) {
      up[st->venue] = st->connected;
      sink->record(kOrderFlowNames[st->venue], st->connected, st->error);
      continue;
    }
    for (const auto& t : std::get<orderflow::OrderFlowMsg::TradeBatch>(m->body).trades) {
      if (up[t.venue]) continue;
      up[t.venue] = true;
      sink->record(kOrderFlowNames[t.venue], true, {});
    }
  }
}

asio::awaitable<std::expected<double, std::string>> no_contract_value(std::string) {
  co_return std::unexpected(std::string("no REST in the soak"));
}

// The five trade-feed tasks, as run_orderflow starts them, on shortened timings and aimed at the fakes.
std::vector<core::Task> orderflow_tasks(const std::map<std::string, std::string>& url,
                                        const orderflow::OrderFlowSender& tx) {
  using namespace orderflow;
  TradeFeedTiming timing;
  timing.connect_timeout = kConnectTimeout;
  timing.silence_limit = 1s;
  timing.initial_backoff = 2ms;
  timing.max_backoff = 20ms;
  timing.reset_after = 5ms;
  timing.keep_alive = kPing;
  auto at = [&](std::string_view name) { return url.at(std::string(name)); };
  auto base = [&](std::string_view name) {
    std::string u = at(name);
    return u.substr(0, u.rfind('/'));
  };
  std::vector<core::Task> out;
  OkxTradeFeedOptions okx{.url = at("orderflow_okx"), .timing = timing};
  // No REST fake: the default contract sizes, at once.
  okx.contract_value = no_contract_value;
  out.push_back(run_okx_trade_feed(tx, std::move(okx)));
  out.push_back(run_bybit_trade_feed(tx, {.url = at("orderflow_bybit"), .timing = timing}));
  out.push_back(run_binance_futures_trade_feed(tx, {.url = base("orderflow_binance_futures"), .timing = timing}));
  out.push_back(run_hyperliquid_trade_feed(tx, {.url = at("orderflow_hyperliquid"), .timing = timing}));
  out.push_back(run_coinbase_match_feed(tx, {.url = at("orderflow_coinbase"), .timing = timing}));
  return out;
}

// The live candle stream reports no status: it is judged by its fake's upgrades and by candles
// arriving once the fakes are calm.
constexpr std::string_view kCandleStream = "okx_candles";

core::Task candle_stream_task(App& app, std::string url) {
  market::KlineOptions opts{.ws_url = std::move(url), .backfill = false};
  opts.timing.connect_timeout = kConnectTimeout;
  opts.timing.keep_alive = kPing;
  opts.timing.first_reconnect = 2ms;
  opts.timing.max_reconnect = 20ms;
  opts.timing.healthy_session = 5ms;
  co_await market::run_kline_stream(app, 0ns, std::move(opts));
}

// The whale stream reports no status either: judged by its fake's upgrades and by whales
// arriving once the fakes are calm. The EVM watchers' statuses are judged like a venue's.
constexpr std::string_view kWhaleStream = "whale";

core::Task whale_task(App& app, std::string url) {
  watchers::WhaleOptions opts{.url = std::move(url)};
  opts.timing.connect_timeout = kConnectTimeout;
  opts.timing.initial_backoff = 2ms;
  opts.timing.max_backoff = 20ms;
  opts.timing.reset_after = 5ms;
  co_await watchers::run_whale_watcher(app, 0ns, std::move(opts));
}

// One per chain, as the app starts them: ETH and BNB Chain.
core::Task evm_mempool_task(App& app, std::string chain, std::string url) {
  watchers::EvmOptions opts;
  opts.timing.connect_timeout = kConnectTimeout;
  opts.timing.initial_backoff = 2ms;
  opts.timing.max_backoff = 20ms;
  co_await watchers::run_evm_mempool_watcher(app, chain, std::move(url), std::move(opts));
}

// The liquidation stream reports no status either. Its silence limit is short here, so the calm
// fake, which says nothing after its frame, keeps it reconnecting and delivering.
constexpr std::string_view kLiquidationStream = "okx_liquidations";

core::Task liquidation_stream_task(App& app, std::string url) {
  watchers::LiquidationStreamOptions opts{.url = std::move(url),
                                          .connect_timeout = kConnectTimeout,
                                          .silence_limit = std::chrono::milliseconds(1000),
                                          .keep_alive = kPing,
                                          .reconnect = quick_backoff(),
                                          .log = [](std::string_view, std::string_view) {},
                                          .notify = [](std::string_view, std::string) {}};
  co_await watchers::run_liquidation_stream(app, 0ns, std::move(opts));
}

// The streams without a status of their own: their sessions are counted from their events,
// which carry the number of the fake's stream they came from.
const std::map<std::string_view, std::string> kEventStreams = {
    {kCandleStream, "candle"}, {kWhaleStream, "whale-tx"}, {kLiquidationStream, "liquidation"}};

// Tasks started under cancellation signals, and a count of those that have ended.
class TaskSet {
 public:
  explicit TaskSet(core::Runtime& rt) : rt_(rt) {}
  void start(core::Task task) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto strand = rt_.make_strand();
    signals_.emplace_back(strand, signal);
    asio::co_spawn(strand, std::move(task), asio::bind_cancellation_slot(signal->slot(), [this](std::exception_ptr) {
                     std::lock_guard lk(mu_);
                     ++ended_;
                     cv_.notify_all();
                   }));
  }
  void cancel_all() {
    for (auto& [strand, signal] : signals_)
      asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  }
  bool wait_all(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return ended_ == signals_.size(); });
  }

 private:
  core::Runtime& rt_;
  std::vector<std::pair<asio::any_io_executor, std::shared_ptr<asio::cancellation_signal>>> signals_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t ended_ = 0;
};

// ---- the built-in bot ----

// The built-in bot, started again and again the one way the app starts it, stopped through the
// page's stop command, killed from outside as a crash. After every step its processes are counted
// from outside and its statuses read as the page would.
constexpr auto kBotWatch = 50ms;
// A step's limit: a Python start on a loaded machine.
constexpr auto kBotStepLimit = 30s;
// Between cycles: each costs a Python start, a fair share of a core on a small machine, and with
// the sanitizers each cycle's two reader threads leave some resident memory behind (measured: none
// in the release build over 362 cycles).
constexpr auto kBotPause = 2s;
constexpr size_t kMaxBotFaults = 8;

const std::string kBotId(bots::kBuiltinBotId);

// pip finds nothing to fetch and asks no index.
bots::SetupOptions bot_setup_options() {
  return {.env_overrides = {{"PIP_NO_INDEX", "1"},
                            {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
                            {"PIP_NO_INPUT", "1"},
                            {"PIP_CONFIG_FILE", "/dev/null"}}};
}

// The bots' real set-up of the built-in bot's venv, once, before the fakes' clock starts: its
// commands run niced below the soak, and beside the soak's own work on two loaded cores they took
// the whole run (measured: 120 s). Every start reuses the venv.
std::expected<void, std::string> set_up_bot_venv(const fs::path& folder) {
  if (auto copied = bots::copy_dir_recursive(bots::dev_resource_dir() / bots::kBuiltinBotResource, folder); !copied)
    return copied;
  return bots::prepare_bot_environment(folder, bots::detect_project_type(folder), bot_setup_options());
}

// Our children running in the bot's folder, and our children that ended unreaped.
struct BotProcesses {
  std::vector<pid_t> live;
  size_t zombies = 0;
};

BotProcesses bot_processes(const fs::path& folder) {
  BotProcesses out;
  const pid_t self = getpid();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(line.substr(name_end + 1));
    char state = 0;
    pid_t ppid = 0;
    if (!(rest >> state >> ppid) || ppid != self) continue;
    if (state == 'Z') {
      ++out.zombies;
      continue;
    }
    std::error_code link_ec;
    if (fs::read_symlink(it->path() / "cwd", link_ec) == folder) out.live.push_back(std::stoi(name));
  }
  return out;
}

struct BotReport {
  size_t starts = 0, killed = 0, stopped = 0, killed_then_stopped = 0, refused_runs = 0, heartbeats = 0;
  std::vector<std::string> faults;  // the first few
};

class BotCycles {
 public:
  BotCycles(App& app, core::Runtime& rt, std::shared_ptr<SoakSink> sink)
      : app_(app), rt_(rt), sink_(std::move(sink)), folder_(bots::bot_lab_dir(app) / kBotId) {}

  // Until `stop` is set; the bot is stopped at the end.
  BotReport run(const std::atomic<bool>& stop) {
    // Each way of ending it at least once, however short the run.
    for (size_t cycle = 0; (!stop || cycle < 3) && report_.faults.size() < kMaxBotFaults; ++cycle) {
      if (!start()) break;
      if (!refused_run()) break;
      switch (cycle % 3) {
        case 0:
          kill_from_outside();
          break;
        case 1:
          stop_by_command(false);
          break;
        default:
          stop_by_command(true);
          break;
      }
      std::this_thread::sleep_for(kBotPause);
    }
    if (held_pid()) stop_by_command(false);
    if (!bots::wait_for_output_readers(10s)) fault("its output readers still ran 10 s after its last stop");
    report_.heartbeats = sink_->bot_heartbeats();
    return std::move(report_);
  }

 private:
  // A command's answer, or none when it took longer than a step may.
  std::optional<CommandResult> run_command(std::string_view name, json::object args) {
    auto done = asio::co_spawn(rt_.make_strand(), dispatch(app_, name, std::move(args)), asio::use_future);
    if (done.wait_for(kBotStepLimit) != std::future_status::ready) return std::nullopt;
    return done.get();
  }

  void fault(std::string text) {
    if (report_.faults.size() < kMaxBotFaults) report_.faults.push_back("built-in bot: " + std::move(text));
  }

  // Its statuses until they are one of `allowed`, or as many as the longest. After a step that
  // ends the bot, also those its watcher sends until it has ended. After a start its watcher goes
  // on: a status sent later is taken by the next step's expectation.
  bool expect_statuses(const std::vector<std::vector<std::string>>& allowed, const std::string& step,
                       bool ends_watcher = true) {
    size_t longest = 0;
    for (const auto& a : allowed) longest = std::max(longest, a.size());
    auto is_allowed = [&](const std::vector<std::string>& got) { return std::ranges::find(allowed, got) != allowed.end(); };
    std::vector<std::string> got;
    for (auto until = Clock::now() + kBotStepLimit; !is_allowed(got) && got.size() < longest && Clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
      for (auto& st : sink_->take_bot_statuses()) got.push_back(std::move(st));
    }
    if (ends_watcher) {
      if (!bots::wait_for_bot_watchers(kBotStepLimit)) {
        fault(step + ": its watcher still ran " + std::to_string(kBotStepLimit.count()) + " s after");
        return false;
      }
      for (auto& st : sink_->take_bot_statuses()) got.push_back(std::move(st));
    }
    if (is_allowed(got)) return true;
    std::string text;
    for (const auto& st : got) text += (text.empty() ? "" : ", ") + st;
    fault(step + ": statuses [" + text + "]");
    return false;
  }

  std::optional<pid_t> held_pid() {
    auto& state = app_.state<AppState>();
    std::lock_guard lk(state.processes_mu);
    auto it = state.processes.find(kBotId);
    if (it == state.processes.end()) return std::nullopt;
    return it->second.pid();
  }

  // None of its processes left, none unreaped.
  bool none_left(const std::string& step) {
    const auto seen = bot_processes(folder_);
    if (seen.live.empty() && seen.zombies == 0 && !held_pid()) return true;
    fault(step + ": " + std::to_string(seen.live.size()) + " processes and " + std::to_string(seen.zombies) +
          " unreaped left");
    return false;
  }

  bots::BuiltinBotOptions options() {
    bots::BuiltinBotOptions o;
    o.setup = bot_setup_options();
    o.prepare = [](const fs::path& folder, const std::string&) -> std::expected<void, std::string> {
      if (fs::exists(bots::venv_python(folder))) return {};
      return std::unexpected(std::string("the venv set up at the start is gone"));
    };
    o.watch_period = kBotWatch;
    o.telegram = TelegramOptions{.api_base = "http://127.0.0.1:9"};
    return o;
  }

  bool start() {
    const size_t heartbeats = sink_->bot_heartbeats();
    auto done = asio::co_spawn(rt_.make_strand(), bots::install_builtin_bot(app_, options()), asio::use_future);
    if (done.wait_for(kBotStepLimit) != std::future_status::ready) {
      fault("its start did not end within " + std::to_string(kBotStepLimit.count()) + " s");
      // The task holds the app: it must end before the app does.
      done.wait();
      return false;
    }
    ++report_.starts;
    if (!expect_statuses({{"installing", "running"}}, "start", /*ends_watcher=*/false)) return false;
    const auto seen = bot_processes(folder_);
    const auto held = held_pid();
    if (seen.live.size() != 1 || !held || seen.live[0] != *held) {
      fault("start " + std::to_string(report_.starts) + ": " + std::to_string(seen.live.size()) +
            " processes running, " + (held ? "one" : "none") + " held");
      return false;
    }
    // It really runs: its heartbeat, after a price from the fake.
    for (auto until = Clock::now() + kBotStepLimit; sink_->bot_heartbeats() == heartbeats;) {
      if (Clock::now() > until) {
        fault("no heartbeat from start " + std::to_string(report_.starts));
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // The run command knows only the catalogue's bots: the built-in one is refused, and the one
  // running goes on.
  bool refused_run() {
    const auto before = held_pid();
    auto answer = run_command("run_local_bot", {{"id", kBotId}, {"env", json::object{}}});
    const std::string want = "unknown local bot '" + kBotId + "'";
    if (!answer || *answer || answer->error() != want) {
      fault("the run command did not refuse it");
      return false;
    }
    const auto seen = bot_processes(folder_);
    if (held_pid() != before || seen.live.size() != 1) {
      fault("a refused run changed its process");
      return false;
    }
    ++report_.refused_runs;
    return true;
  }

  void kill_from_outside() {
    const auto pid = held_pid();
    if (!pid) return fault("no process to kill");
    ::kill(*pid, SIGKILL);
    if (expect_statuses({{"error"}}, "killed") && none_left("killed")) ++report_.killed;
  }

  // Through the page's stop command; when `crashed`, right after a crash from outside, which its
  // watcher may or may not report before the stop: either way the bot ends stopped.
  void stop_by_command(bool crashed) {
    if (crashed) {
      if (const auto pid = held_pid()) ::kill(*pid, SIGKILL);
    }
    auto answer = run_command("stop_local_bot", {{"id", kBotId}});
    if (!answer || !*answer || !(*answer)->is_null()) return fault("the stop command did not answer null");
    const std::string step = crashed ? "killed then stopped" : "stopped";
    std::vector<std::vector<std::string>> allowed = {{"stopped"}};
    if (crashed) allowed.push_back({"error", "stopped"});
    if (!expect_statuses(allowed, step) || !none_left(step)) return;
    if (bots::record_status(app_.state<AppState>(), kBotId) != BotStatus::stopped)
      return fault(step + ": its record is not stopped");
    ++(crashed ? report_.killed_then_stopped : report_.stopped);
  }

  App& app_;
  core::Runtime& rt_;
  std::shared_ptr<SoakSink> sink_;
  fs::path folder_;
  BotReport report_;
};

// ---- measurements ----

size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t heap_in_use() {
#if defined(VORLAN_SOAK_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

struct Sample {
  double at_s;
  size_t rss, heap;
};

double mib(size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

struct Options {
  double seconds = 60;
  size_t min_reconnects = 0;
  std::string samples_file;
};

int run_soak(const Options& opt) {
  // A fakes' process that died is reported as such, not by a SIGPIPE on our next "seen" line.
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path data_dir = fs::temp_directory_path() / ("vorlan_soak_" + std::to_string(getpid()));
  fs::remove_all(data_dir);
  const auto setup_began = Clock::now();
  const auto venv = set_up_bot_venv(data_dir / "bot-lab" / kBotId);
  const double setup_seconds = std::chrono::duration<double>(Clock::now() - setup_began).count();
  BotReport bot;

  auto child = spawn_fakes(opt.seconds);
  if (!child) {
    std::puts("soak: FAILED (cannot start the fake venues)");
    return 1;
  }
  std::map<std::string, std::string> urls;
  std::string token_url, bot_price_url;
  for (;;) {
    auto line = read_line(child->out);
    if (!line) {
      std::puts("soak: FAILED (the fake venues ended before they were ready)");
      return 1;
    }
    std::istringstream in(*line);
    std::string kind;
    in >> kind;
    if (kind == "ready") break;
    if (kind == "url") {
      std::string exchange, url;
      in >> exchange >> url;
      urls[exchange] = url;
    } else if (kind == "token") {
      in >> token_url;
    } else if (kind == "bot_price") {
      in >> bot_price_url;
    }
  }
  auto sink = std::make_shared<SoakSink>();
  FakesReport fakes;
  std::thread reports([&] { read_reports(child->out, fakes, *sink); });
  std::thread tell_seen([&] { sink->tell_seen(child->in_fd); });

  std::vector<Sample> samples;
  samples.reserve(static_cast<size_t>(opt.seconds * 5) + 100);
  std::map<std::string, VenueStatus> status;
  std::map<std::string, size_t> others;
  std::map<std::string, EventStream> streams;
  std::map<std::string, size_t> windows;
  std::map<std::string, std::string> window_faults;  // the first per venue
  bool stopped_cleanly = false;
  std::vector<std::string> faults;
  // The built-in bot asks its price of the fakes' price service.
  const fs::path endpoints_file = fs::temp_directory_path() / ("vorlan_soak_endpoints_" + std::to_string(getpid()) + ".json");
  {
    std::ofstream out(endpoints_file);
    out << json::serialize(json::object{{"btc_alert_price", bot_price_url}});
  }
  setenv("VORLAN_ENDPOINTS", endpoints_file.c_str(), 1);
  core::reload_endpoints();
  {
    core::Runtime rt(4);
    App app(rt, sink, {.data_dir = data_dir, .resource_dir = "."});
    register_managed_states(app);
    TaskSet tasks(rt);
    {
      auto [feed_tx, feed_rx] = FeedChannel::make(rt.context().get_executor());
      tasks.start(run_aggregator(app, std::move(feed_rx)));
      for (auto& [name, task] : venue_tasks(urls, token_url, feed_tx)) tasks.start(std::move(task));
      tasks.start(candle_stream_task(app, urls.at(std::string(kCandleStream))));
      tasks.start(whale_task(app, urls.at(std::string(kWhaleStream))));
      for (const char* chain : {"ETH", "BNB"})
        tasks.start(evm_mempool_task(app, chain, urls.at(watchers::evm_status_exchange(chain))));
      auto [of_tx, of_rx] = orderflow::OrderFlowChannel::make(rt.make_strand());
      tasks.start(drain_orderflow(std::move(of_rx), sink));
      for (auto& task : orderflow_tasks(urls, of_tx)) tasks.start(std::move(task));
      tasks.start(liquidation_stream_task(app, urls.at(std::string(kLiquidationStream))));
    }

    const auto started = Clock::now();
    std::atomic<bool> bot_stop{false};
    std::thread bot_cycles([&] {
      if (venv) bot = BotCycles(app, rt, sink).run(bot_stop);
    });

    // A window is judged once it is over: whether its venue was seen shown down before its fake
    // came back up, which the fake waited for.
    auto judge_windows = [&] {
      std::lock_guard lk(fakes.mu);
      for (const auto& d : fakes.down) {
        ++windows[d.exchange];
        if (d.seen) continue;
        for (const auto& shown : shown_names(d.exchange))
          if (!window_faults.contains(shown))
            window_faults[shown] = "still shown connected " + std::to_string(kNoticeLimit.count() / 1000) +
                                   " s after its fake went down";
      }
      fakes.down.clear();
    };
    auto step = [&] {
      samples.push_back({std::chrono::duration<double>(Clock::now() - started).count(), resident_bytes(), heap_in_use()});
      judge_windows();
    };
    step();
    for (;;) {
      {
        std::unique_lock lk(fakes.mu);
        fakes.cv.wait_for(lk, 250ms, [&] { return fakes.calm || fakes.ended; });
        if (fakes.calm || fakes.ended) break;
      }
      std::this_thread::sleep_for(200ms);
      step();
    }
    bot_stop = true;
    const int64_t calm_from = [&] {
      std::lock_guard lk(fakes.mu);
      return fakes.calm_ns ? fakes.calm_ns : now_ns();
    }();
    // The fakes behave now: until every venue reads as connected and every stream without a
    // status has delivered since, sampling on.
    std::vector<std::string> all_shown;
    for (const auto& [exchange, url] : urls)
      if (!kEventStreams.contains(exchange))
        for (auto& shown : shown_names(exchange)) all_shown.push_back(std::move(shown));
    auto streams_delivered = [&] {
      const auto now = sink->streams();
      return std::ranges::all_of(kEventStreams, [&](const auto& kv) {
        auto it = now.find(kv.second);
        return it != now.end() && it->second.last_ns >= calm_from;
      });
    };
    for (const auto until = Clock::now() + kCalmLimit; Clock::now() < until;) {
      const bool connected = sink->wait_all_connected(all_shown, std::min(until, Clock::now() + 250ms));
      step();
      if (connected && streams_delivered()) break;
    }
    bot_cycles.join();
    judge_windows();
    status = sink->status();
    others = sink->others();
    streams = sink->streams();
    for (const auto& [fake, event] : kEventStreams)
      if (streams[event].last_ns < calm_from)
        faults.push_back(std::string(fake) + ": no " + event + " once the fakes were calm");

    tasks.cancel_all();
    stopped_cleanly = tasks.wait_all(10s);
    rt.stop();
  }
  sink->stop_telling();
  tell_seen.join();
  close(child->in_fd);
  reports.join();
  int child_status = 0;
  waitpid(child->pid, &child_status, 0);
  std::fclose(child->out);
  fs::remove_all(data_dir);
  fs::remove(endpoints_file);

  if (!stopped_cleanly) faults.push_back("the tasks did not end within 10 s of being cancelled");
  if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) faults.push_back("the fake venues did not end cleanly");

  std::printf("%-26s %9s %9s %8s %9s  %s\n", "venue", "connects", "drops", "windows", "upgrades", "most frequent reasons");
  for (const auto& [exchange, url] : urls) {
    if (auto ev = kEventStreams.find(exchange); ev != kEventStreams.end()) {
      const size_t upgrades = fakes.upgrades[exchange];
      const size_t sessions = streams[ev->second].sessions;
      std::printf("%-26s %9zu %9s %8zu %9zu  %s %zu\n", exchange.c_str(), sessions, "-", windows[exchange], upgrades,
                  ev->second.c_str(), others[ev->second]);
      if (upgrades < std::max<size_t>(opt.min_reconnects, 2))
        faults.push_back(exchange + ": " + std::to_string(upgrades) + " streams opened, too few reconnects");
      if (sessions < 2) faults.push_back(exchange + ": never reconnected (" + std::to_string(sessions) + " sessions)");
      if (sessions > upgrades)
        faults.push_back(exchange + ": more sessions (" + std::to_string(sessions) + ") than streams its fake opened (" +
                         std::to_string(upgrades) + ")");
      if (windows[exchange] == 0) faults.push_back(exchange + ": its fake never went down");
      continue;
    }
    for (const auto& shown : shown_names(exchange)) {
      const VenueStatus& st = status[shown];
      std::vector<std::pair<size_t, std::string>> top;
      for (auto& [r, n] : st.reasons) top.emplace_back(n, r);
      std::ranges::sort(top, std::greater<>());
      std::string top_text;
      for (size_t i = 0; i < top.size() && i < 3; ++i)
        top_text += (i ? "; " : "") + top[i].second + " x" + std::to_string(top[i].first);
      const size_t upgrades = fakes.upgrades[exchange];
      std::printf("%-26s %9zu %9zu %8zu %9zu  %s\n", shown.c_str(), st.connects, st.drops, windows[exchange], upgrades,
                  top_text.c_str());

      if (st.connects < opt.min_reconnects)
        faults.push_back(shown + ": " + std::to_string(st.connects) + " reconnects, fewer than " +
                         std::to_string(opt.min_reconnects));
      if (windows[exchange] == 0) faults.push_back(shown + ": its fake never went down");
      if (st.connects > upgrades)
        faults.push_back(shown + ": more connected statuses (" + std::to_string(st.connects) +
                         ") than streams its fake opened (" + std::to_string(upgrades) + ")");
      if (auto it = window_faults.find(shown); it != window_faults.end()) faults.push_back(shown + ": " + it->second);
      if (st.recent.empty() || !st.recent.back().second) faults.push_back(shown + ": not connected at the end");
    }
  }
  std::printf("built-in bot: venv set up in %.1f s before the run; %zu starts, %zu killed from outside, %zu "
              "stopped by command, %zu killed and stopped at once, %zu runs refused, %zu heartbeats\n",
              setup_seconds, bot.starts, bot.killed, bot.stopped, bot.killed_then_stopped, bot.refused_runs,
              bot.heartbeats);
  if (!venv) faults.push_back("built-in bot: its venv's set-up failed: " + venv.error());
  for (auto& f : bot.faults) faults.push_back(std::move(f));
  if (venv && (bot.killed == 0 || bot.stopped == 0 || bot.killed_then_stopped == 0))
    faults.push_back("built-in bot: not every way of ending it was gone through");
  size_t other_events = 0;
  for (auto& [name, n] : others) other_events += n;
  std::printf("other events: %zu (", other_events);
  for (auto it = others.begin(); it != others.end(); ++it)
    std::printf("%s%s %zu", it == others.begin() ? "" : ", ", it->first.c_str(), it->second);
  std::puts(")");

  // Memory: flat after warm-up. The highest reading of the last quarter past warm-up is judged
  // against the highest of the first, so one low reading on a busy machine is not taken for growth.
  const double warm_until = opt.seconds * kWarmUpShare;
  auto first_after = std::ranges::find_if(samples, [&](const Sample& s) { return s.at_s >= warm_until; });
  const auto judged = std::distance(first_after, samples.end());
  if (judged < 8) {
    faults.push_back("too few memory samples");
  } else {
    auto peak_of = [](auto from, auto to) {
      size_t peak = 0;
      for (auto it = from; it != to; ++it) peak = std::max(peak, it->rss);
      return peak;
    };
    const size_t early = peak_of(first_after, first_after + judged / 4);
    const size_t late = peak_of(samples.end() - judged / 4, samples.end());
    std::printf("resident memory: %.1f MiB at start, %.1f MiB at most early after warm-up (%.0f s), %.1f MiB at "
                "most late, %.1f MiB at the end; heap in use %.1f -> %.1f -> %.1f MiB\n",
                mib(samples.front().rss), mib(early), first_after->at_s, mib(late), mib(samples.back().rss),
                mib(samples.front().heap), mib(first_after->heap), mib(samples.back().heap));
    if (static_cast<double>(late) > static_cast<double>(early) * (1.0 + kMemoryTolerance))
      faults.push_back("resident memory grew by more than 10 % after warm-up");
  }
  if (!opt.samples_file.empty()) {
    std::ofstream out(opt.samples_file);
    out << "seconds,rss_bytes,heap_bytes\n";
    for (const auto& s : samples) out << s.at_s << ',' << s.rss << ',' << s.heap << '\n';
  }

  if (faults.empty()) {
    std::puts("soak: ok");
    return 0;
  }
  for (const auto& f : faults) std::printf("  %s\n", f.c_str());
  std::puts("soak: FAILED");
  return 1;
}

}  // namespace
}  // namespace vorlan::soak

int main(int argc, char** argv) {
  using namespace vorlan::soak;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--fakes") return run_fake_venues(std::stod(args[1]));
  Options opt;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--seconds") {
      opt.seconds = std::stod(args[i + 1]);
    } else if (args[i] == "--min-reconnects") {
      opt.min_reconnects = std::stoul(args[i + 1]);
    } else if (args[i] == "--samples") {
      opt.samples_file = args[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", args[i].c_str());
      return 2;
    }
  }
  if (args.size() % 2 != 0) {
    std::fprintf(stderr, "usage: vorlan_soak [--seconds N] [--min-reconnects N] [--samples FILE]\n");
    return 2;
  }
  return run_soak(opt);
}
