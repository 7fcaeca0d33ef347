// The shell against the real WebKitGTK: the scheme, the bridge in both directions, the isolation
// of other origins' frames, navigation, downloads and permissions. Needs an X display (the smoke
// script runs it under Xvfb); every network peer is a server of its own on 127.0.0.1.
#include "market/aggregator.h"
#include "shell/page_bridge.h"
#include "shell/page_close.h"
#include "shell/shell.h"
#include "shell/web_view.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorlan::shell {
std::span<const EmbeddedFile> fixture_assets();
}

namespace {

using namespace vorlan;
using namespace vorlan::shell;
namespace json = boost::json;
namespace fs = std::filesystem;

// Upper bounds for a slow (sanitizer) build on a loaded machine; a passing run never waits them out.
constexpr auto kLimit = std::chrono::seconds(30);
constexpr auto kSetUpLimit = std::chrono::seconds(60);
constexpr auto kTestLimit = std::chrono::seconds(120);

// For the waits the main loop cannot bound (inside Xlib or WebKit): past its deadline the
// process stops with a line naming what it waited for, rather than hanging the run.
class Watchdog {
 public:
  static Watchdog& instance() {
    static Watchdog* dog = new Watchdog;  // never destroyed: its thread outlives the tests
    return *dog;
  }

  void arm(std::string what, std::chrono::seconds limit) {
    std::lock_guard lk(mu_);
    what_ = std::move(what);
    limit_ = limit;
    deadline_ = std::chrono::steady_clock::now() + limit;
    armed_ = true;
    cv_.notify_all();
  }
  void disarm() {
    std::lock_guard lk(mu_);
    armed_ = false;
    cv_.notify_all();
  }

 private:
  Watchdog() {
    std::thread([this] {
      std::unique_lock lk(mu_);
      while (true) {
        if (!armed_) {
          cv_.wait(lk);
        } else if (cv_.wait_until(lk, deadline_) == std::cv_status::timeout && armed_ &&
                   std::chrono::steady_clock::now() >= deadline_) {
          std::fflush(stdout);
          std::fprintf(stderr, "[  HUNG    ] %s: not done after %lld s; stopping the run\n", what_.c_str(),
                       static_cast<long long>(limit_.count()));
          std::fflush(stderr);
          std::_Exit(1);
        }
      }
    }).detach();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false;
  std::string what_;
  std::chrono::seconds limit_{};
  std::chrono::steady_clock::time_point deadline_;
};

// Runs the main loop until `done` or the deadline; false at the deadline.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = kLimit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The same, a missed deadline being a failure that names what was awaited.
bool run_until(std::string_view what, const std::function<bool()>& done, std::chrono::seconds limit = kLimit) {
  if (wait_for(done, limit)) return true;
  ADD_FAILURE() << "waited " << limit.count() << " s for " << what;
  return false;
}

struct Call {
  std::string cmd;
  json::value args;
};

// Plays the back end: records each call and answers by the command's name.
struct FakeBackEnd {
  std::vector<Call> calls;
  std::vector<Reply> held;
  std::vector<std::string> opened;

  void invoke(std::string cmd, json::value args, Reply reply) {
    calls.push_back({cmd, args});
    if (cmd == "echo") {
      reply(json::value(args));
      reply(json::value("a second answer must never arrive"));
    } else if (cmd == "fail") {
      reply(std::unexpected(std::string("boom")));
    } else if (cmd == "hold") {
      held.push_back(std::move(reply));
    } else {
      reply(json::object());
    }
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.cmd);
    return out;
  }
};

// A plain HTTP server on 127.0.0.1 serving the fixture files: a real origin other than ours.
struct OtherOrigin {
  SoupServer* server = nullptr;
  unsigned port = 0;
  std::vector<std::string> requested;

  OtherOrigin() {
    server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, serve, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1: " << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(server);
    port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~OtherOrigin() { g_object_unref(server); }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  }

  static void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
    static_cast<OtherOrigin*>(self)->requested.emplace_back(path);
    const EmbeddedFile* file = find_asset(fixture_assets(), path);
    if (!file) {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, std::string(file->mime).c_str(), SOUP_MEMORY_STATIC, file->bytes.data(),
                                     file->bytes.size());
  }
};

class ShellWebKit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A home of its own: profile, downloads and settings stay out of the user's.
    char pattern[] = "/tmp/vorlan-shell-test-XXXXXX";
    root_ = mkdtemp(pattern);
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      fs::path dir = root_ / var;
      fs::create_directories(dir);
      setenv(var, dir.c_str(), 1);
    }
    setenv("NO_AT_BRIDGE", "1", 1);
    const char* display = std::getenv("DISPLAY");
    Watchdog::instance().arm(std::string("the X display ") + (display ? display : "(none)") +
                                 " to answer and the page's view to be made",
                             kSetUpLimit);
    display_ = gtk_init_check(nullptr, nullptr);
    if (!display_) return Watchdog::instance().disarm();

    auto context = build_app_context(fixture_assets(), {});
    ASSERT_TRUE(context) << context.error();
    context_ = new AppContext(*context);
    backend_ = new FakeBackEnd;
    bridge_ = new std::shared_ptr<PageBridge>(std::make_shared<PageBridge>());
    (*bridge_)->set_invoke_handler(
        [](std::string cmd, json::value args, Reply reply) { backend_->invoke(cmd, std::move(args), reply); });
    (*bridge_)->set_url_opener([](std::string_view url) {
      backend_->opened.emplace_back(url);
      return true;
    });
    other_ = new OtherOrigin;

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    view_ = create_page_view(*context_, **bridge_, {.data_dir = root_ / "webview", .cache_dir = root_ / "cache"});
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                       if (e == WEBKIT_LOAD_FINISHED) ++loads_finished_;
                     }),
                     nullptr);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer) -> gboolean {
                       failed_loads_.emplace_back(uri ? uri : "");
                       return FALSE;
                     }),
                     nullptr);
    g_signal_connect(webkit_web_view_get_context(view_), "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer) {
                       g_signal_connect(d, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer) {
                                          ++downloads_finished_;
                                        }),
                                        nullptr);
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    Watchdog::instance().disarm();
  }

  void SetUp() override {
    if (!display_) GTEST_SKIP() << "needs an X display (scripts/smoke-test.sh runs this under Xvfb)";
    // Every wait below has a deadline of its own; this one catches a call that never returns.
    Watchdog::instance().arm(std::string("the test ") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                             kTestLimit);
    *backend_ = {};
    load(kPageEntry);
  }

  void TearDown() override { Watchdog::instance().disarm(); }

  // What is left (the report, WebKit's teardown at exit) may not hang the run either.
  static void TearDownTestSuite() { Watchdog::instance().arm("the suite to end and the process to exit", kSetUpLimit); }

  static void load(std::string_view uri) {
    // A mark on the page being left: on a loaded machine a late signal of the previous load must
    // not pass for this one.
    if (loads_finished_ > 0) js("window.__leftPage = true;", false);
    int before = loads_finished_;
    webkit_web_view_load_uri(view_, std::string(uri).c_str());
    ASSERT_TRUE(run_until("the page to load: " + std::string(uri), [&] { return loads_finished_ > before; }));
    ASSERT_TRUE(run_until("the page to be ready: " + std::string(uri), [] {
      return js("return window.__leftPage !== true && document.readyState === 'complete';", false) == true;
    }));
  }

  // Runs `body` as an async function in the page's main world; its resolved value as JSON.
  static json::value js(const std::string& body, bool must_succeed = true) {
    struct Out {
      bool done = false;
      std::string json = "null";
      std::string error;
    };
    // Shared with the callback: after a missed deadline it may still come, and must not write to a gone frame.
    auto out = std::make_shared<Out>();
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Out>> held(static_cast<std::shared_ptr<Out>*>(data));
          Out* o = held->get();
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &error);
          if (error) {
            o->error = error->message;
            g_error_free(error);
          } else if (v) {
            if (!jsc_value_is_undefined(v)) {
              char* text = jsc_value_to_json(v, 0);
              if (text) o->json = text;
              g_free(text);
            }
            g_object_unref(v);
          }
          o->done = true;
        },
        new std::shared_ptr<Out>(out));
    if (!must_succeed) return wait_for([&] { return out->done; }) && out->error.empty() ? json::parse(out->json)
                                                                                           : json::value();
    if (!run_until("the page to run: " + body, [&] { return out->done; })) return {};
    EXPECT_EQ(out->error, "") << body;
    return json::parse(out->json);
  }

  static std::string uri() {
    const char* u = webkit_web_view_get_uri(view_);
    return u ? u : "";
  }

  static inline fs::path root_;
  static inline bool display_ = false;
  static inline AppContext* context_ = nullptr;
  static inline FakeBackEnd* backend_ = nullptr;
  static inline std::shared_ptr<PageBridge>* bridge_ = nullptr;
  static inline OtherOrigin* other_ = nullptr;
  static inline GtkWidget* window_ = nullptr;
  static inline WebKitWebView* view_ = nullptr;
  static inline int loads_finished_ = 0;
  static inline int downloads_finished_ = 0;
  static inline std::vector<std::string> failed_loads_;
};

TEST_F(ShellWebKit, serves_the_embedded_files_as_a_secure_origin_with_exact_types) {
  json::value page = js(R"JS(
    const head = async (path) => { const r = await fetch(path); return [r.status, r.headers.get('content-type')]; };
    return {
      origin: location.origin, secure: isSecureContext, uuid: typeof crypto.randomUUID(),
      module: window.moduleLoaded === true, title: document.title, charset: document.characterSet,
      root: await head('/'), script: await head('/module.js'), missing: await head('/assets/none.js'),
      query: await head('/module.js?v=1#top'),
    };)JS");
  EXPECT_EQ(page.at("origin"), "vorlan://localhost");
  EXPECT_EQ(page.at("secure"), true);
  EXPECT_EQ(page.at("uuid"), "string");
  EXPECT_EQ(page.at("module"), true);
  EXPECT_EQ(page.at("title"), "bridge fixture · ✓");
  EXPECT_EQ(page.at("charset"), "UTF-8");
  EXPECT_EQ(page.at("root"), json::parse(R"([200, "text/html; charset=utf-8"])"));
  EXPECT_EQ(page.at("script"), json::parse(R"([200, "text/javascript; charset=utf-8"])"));
  EXPECT_EQ(page.at("query"), json::parse(R"([200, "text/javascript; charset=utf-8"])"));
  EXPECT_EQ(page.at("missing").at(0), 404);
}

TEST_F(ShellWebKit, answers_each_command_exactly_once_and_ignores_malformed_messages) {
  EXPECT_EQ(js("return [window.__VORLAN_SHELL__, record.shellReady];"), json::parse("[true, 1]"));
  js(R"JS(
    invoke(1, 'echo', { a: 1, text: 'é \u2028 </script>' });
    invoke(2, 'fail', {});
    send('not json'); send('{"id": 0, "cmd": "echo"}'); send('{"id": 3}'); send('{"id": 1.5, "cmd": "echo"}');
    invoke(4, 'no_args');)JS");
  ASSERT_TRUE(run_until("the page to settle its three valid commands",
                        [] { return js("return record.settled.length;") == 3; }));
  // A moment for a second answer or a malformed message to show up, if one would.
  js("return new Promise((r) => setTimeout(r, 100));");
  EXPECT_EQ(js("return record.settled;"),
            json::parse(R"([[1, true, {"a": 1, "text": "é \u2028 </script>"}], [2, false, "boom"], [4, true, {}]])"));
  EXPECT_EQ(backend_->names(), (std::vector<std::string>{"echo", "fail", "no_args"}));
  EXPECT_EQ(backend_->calls[2].args, json::object());
  EXPECT_GE((*bridge_)->stats().refused, 4u);
}

TEST_F(ShellWebKit, drops_an_answer_meant_for_the_page_before_a_reload) {
  js("invoke(1, 'hold', {});");
  ASSERT_TRUE(run_until("the back end to hold the first page's call", [] { return backend_->held.size() == 1; }));
  load(kPageEntry);
  js("invoke(1, 'hold', {});");
  ASSERT_TRUE(run_until("the back end to hold the reloaded page's call", [] { return backend_->held.size() == 2; }));
  backend_->held[0](json::value("for the old page"));
  backend_->held[1](json::value("for this page"));
  ASSERT_TRUE(run_until("the reloaded page to get its answer",
                        [] { return js("return record.settled.length;") == 1; }));
  js("return new Promise((r) => setTimeout(r, 100));");
  EXPECT_EQ(js("return record.settled;"), json::parse(R"([[1, true, "for this page"]])"));
}

// The window's close waits for the page's pending saves: until what the page's flush started
// has settled, or the deadline, and lets the window go exactly once.
TEST_F(ShellWebKit, closing_waits_for_the_page_to_flush_within_a_deadline) {
  int done = 0;
  auto count = [&done] { ++done; };

  // The flush sends its save; the window may close once the save is answered.
  js(R"JS(window.__vorlanFlush = () => new Promise((resolve) => {
    window.__endFlush = resolve;
    invoke(1, 'hold', {});
  });)JS");
  flush_page(view_, kSetUpLimit, count);
  ASSERT_TRUE(run_until("the page's flush to send its save", [] { return backend_->held.size() == 1; }));
  js("return new Promise((r) => setTimeout(r, 100));");
  EXPECT_EQ(done, 0);
  backend_->held[0](json::value(nullptr));
  js("window.__endFlush();");
  ASSERT_TRUE(run_until("the close to go on after the flush", [&] { return done == 1; }));

  // A flush that fails is as good as one that ends.
  js("window.__vorlanFlush = () => Promise.reject(new Error('disk full'));");
  flush_page(view_, kSetUpLimit, count);
  ASSERT_TRUE(run_until("the close to go on after a failed flush", [&] { return done == 2; }));

  // A hung page is left at the deadline; its late end changes nothing.
  js("window.__vorlanFlush = () => new Promise((resolve) => { window.__endFlush = resolve; });");
  const auto asked = std::chrono::steady_clock::now();
  flush_page(view_, std::chrono::milliseconds(300), count);
  ASSERT_TRUE(run_until("the close to go on at the deadline", [&] { return done == 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300));
  js("window.__endFlush(); return new Promise((r) => setTimeout(r, 100));");
  EXPECT_EQ(done, 3);

  // A page with nothing to flush lets the window go at once, not at the deadline.
  js("delete window.__vorlanFlush;");
  flush_page(view_, kSetUpLimit, count);
  ASSERT_TRUE(run_until("the close to go on for a page without a flush", [&] { return done == 4; }));
}

TEST_F(ShellWebKit, delivers_page_events_in_order_from_any_thread_and_drops_the_rest) {
  constexpr int kEvents = 300;
  std::thread producer([] {
    for (int i = 0; i < kEvents; ++i) {
      (*bridge_)->emit("price-tick", R"({"dropped": true})");
      (*bridge_)->emit("signal", "{\"seq\":" + std::to_string(i) + "}");
      (*bridge_)->emit("hyperliquid-meta", R"({"dropped": true})");
    }
    (*bridge_)->emit("network-ping", R"({"latencyMs": 12, "ok": true, "updatedAt": 1})");
  });
  producer.join();
  // Venue statuses an earlier test left are replayed to every new page: not counted here.
  const std::string events = "record.events.flat().filter(([name]) => name !== 'exchange-status')";
  ASSERT_TRUE(run_until("every signal and the ping to reach the page",
                        [&] { return js("return " + events + ".length;") == kEvents + 1; }));
  json::value seen = js("return " + events + ".map(([name, p]) => name === 'signal' ? p.seq : name);");
  json::array expected;
  for (int i = 0; i < kEvents; ++i) expected.push_back(i);
  expected.push_back("network-ping");
  EXPECT_EQ(seen, expected);
  // Queued events share evaluations.
  EXPECT_LT(js("return record.events.length;").to_number<int>(), kEvents);
}

TEST_F(ShellWebKit, stamps_each_event_with_its_emission_time_only_while_stamps_are_on) {
  const std::string events = "record.events.flat().filter(([name]) => name === 'signal')";
  (*bridge_)->set_event_stamps(true);
  const int64_t before = g_get_real_time();
  (*bridge_)->emit("signal", R"({"seq":1})");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  (*bridge_)->emit("signal", R"({"seq":2})");
  const int64_t after = g_get_real_time();
  (*bridge_)->set_event_stamps(false);
  (*bridge_)->emit("signal", R"({"seq":3})");
  ASSERT_TRUE(run_until("the three signals to reach the page",
                        [&] { return js("return " + events + ".length;") == 3; }));
  json::value seen = js("return " + events + ".map((e) => [e[1].seq, e.length, e[2] ?? null]);");
  const auto& rows = seen.as_array();
  ASSERT_EQ(rows.size(), 3u);
  int64_t previous = before;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i].at(1), 3) << rows[i];
    const int64_t stamp = rows[i].at(2).to_number<int64_t>();
    EXPECT_GE(stamp, previous) << rows[i];
    EXPECT_LE(stamp, after) << rows[i];
    previous = stamp;
  }
  EXPECT_GE(rows[1].at(2).to_number<int64_t>() - rows[0].at(2).to_number<int64_t>(), 5000) << seen;
  EXPECT_EQ(rows[2], json::parse("[3, 2, null]"));
}

TEST_F(ShellWebKit, holds_events_until_the_page_listens_and_gives_a_reloaded_page_every_venue_status) {
  load(std::string(kPageEntry) + "?hold");
  (*bridge_)->emit("exchange-status", R"({"exchange":"kucoin","connected":true})");
  (*bridge_)->emit("signal", R"({"seq":1})");
  (*bridge_)->emit("exchange-status", R"({"exchange":"kucoin","connected":false,"reason":"closed"})");
  (*bridge_)->emit("exchange-status", R"({"exchange":"coinbase","connected":true})");
  js("return new Promise((r) => setTimeout(r, 100));");
  EXPECT_EQ(js("return record.events.flat().length;"), json::value(0));

  js("document.dispatchEvent(new CustomEvent('vorlan:listening'));");
  ASSERT_TRUE(run_until("the held events to reach the page once it listens",
                        [] { return js("return record.events.flat().length;") == 3; }));
  EXPECT_EQ(js("return record.events.flat().map(([name, p]) => p.exchange ? p.exchange + ':' + p.connected : name);"),
            json::parse(R"(["kucoin:false", "coinbase:true", "signal"])"));

  load(kPageEntry);
  ASSERT_TRUE(run_until("the reloaded page to get every venue's status",
                        [] { return js("return record.events.flat().length;") == 2; }));
  EXPECT_EQ(js("return record.events.flat().map(([, p]) => p.exchange + ':' + p.connected);"),
            json::parse(R"(["kucoin:false", "coinbase:true"])"));
}

// A merged book as the aggregator writes it for one coin: twelve venue books of 35 levels a side.
std::string sample_aggregate() {
  struct Capture : EventSink {
    void emit(std::string_view name, std::string json) override {
      if (name == "orderbook-aggregate") last = std::move(json);
    }
    std::string last;
  };
  auto sink = std::make_shared<Capture>();
  core::Runtime rt(1, 1);
  App app(rt, sink, {.data_dir = "/nonexistent", .resource_dir = "."});
  Aggregator aggregator(app, core::Clock::now());
  const ExchangeId venues[] = {"binance", "okx", "kraken", "bitstamp", "gemini", "kucoin",
                               "gate",    "bitget", "crypto_com", "weex", "lbank", "hyperliquid"};
  auto now = core::Clock::now();
  for (size_t v = 0; v < std::size(venues); ++v) {
    FeedMessage::Book book{.symbol = "BTC", .exchange = venues[v], .market = v % 3 == 0 ? kPerp : kSpot};
    for (int i = 0; i < 35; ++i) {
      book.bids.push_back({64000.0 - v * 0.3 - i * 0.7, 0.01 + i * 0.137});
      book.asks.push_back({64001.0 + v * 0.3 + i * 0.7, 0.02 + i * 0.121});
    }
    aggregator.handle({std::move(book)}, now + std::chrono::milliseconds(v == std::size(venues) - 1 ? 300 : 0));
  }
  return sink->last;
}

// Between the aggregator and the bridge: keeps each text it passes on.
struct Tap final : EventSink {
  explicit Tap(std::shared_ptr<PageBridge> b) : bridge(std::move(b)) {}
  void emit(std::string_view name, std::string json) override {
    {
      std::lock_guard lk(mu);
      if (name == kBookEvent) books.push_back(json);
    }
    bridge->emit(name, std::move(json));
  }
  bool wants(std::string_view name) const override { return bridge->wants(name); }
  std::vector<std::string> taken() {
    std::lock_guard lk(mu);
    return books;
  }

  std::shared_ptr<PageBridge> bridge;
  std::mutex mu;
  std::vector<std::string> books;
};

FeedMessage venue_book(std::string symbol, ExchangeId exchange, double mid) {
  FeedMessage::Book book{.symbol = std::move(symbol), .exchange = exchange, .market = kSpot};
  for (int i = 0; i < 20; ++i) {
    book.bids.push_back({mid * (1 - 0.0001 * (i + 1)), 0.5 + i * 0.25});
    book.asks.push_back({mid * (1 + 0.0001 * (i + 1)), 0.75 + i * 0.2});
  }
  return {std::move(book)};
}

// The merged books' whole road as the page reads them: the page's word through the relay, the
// aggregator on the run time, the bridge, the page.
TEST_F(ShellWebKit, sends_a_coins_merged_books_only_while_the_page_reads_them_and_the_latest_at_once) {
  const std::string books = "record.events.flat().filter(([name]) => name === 'orderbook-aggregate')";
  auto tap = std::make_shared<Tap>(*bridge_);
  core::Runtime rt(1, 1);
  App app(rt, tap, {.data_dir = root_ / "reads", .resource_dir = "."});
  app.manage<PageReadsState>().page = *bridge_;
  std::optional<FeedSender> feed;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    auto [tx, rx] = FeedChannel::make(rt.make_strand());
    feed.emplace(std::move(tx));
    boost::asio::co_spawn(rt.make_strand(), run_aggregator(app, std::move(rx)),
                          [ended](std::exception_ptr) { *ended = true; });
  }
  // Books of both coins, again and again, until the page has `n` of ETH's: the aggregator takes
  // its messages in order, so every BTC book sent before that pass was handled by then.
  auto until_eth_books = [&](int n) {
    return run_until("ETH's merged book number " + std::to_string(n) + " at the page", [&] {
      feed->send(venue_book("BTC", "okx", 64000));
      feed->send(venue_book("ETH", "okx", 3000));
      return js("return " + books + ".filter(([, p]) => p.symbol === 'ETH').length;") == n;
    });
  };
  auto symbols_at_page = [&] { return js("return " + books + ".map(([, p]) => p.symbol);"); };

  js("reading({ 'orderbook-aggregate': ['ETH'], 'no-such-event': ['BTC'] });");
  ASSERT_TRUE(run_until("the bridge to hear that the page reads ETH's books",
                        [] { return (*bridge_)->reads(kBookEvent, "ETH"); }));
  EXPECT_FALSE((*bridge_)->reads(kBookEvent, "BTC"));
  ASSERT_TRUE(until_eth_books(1));
  EXPECT_EQ(symbols_at_page(), json::parse(R"(["ETH"])"));
  // Not sent, and not even merged and written.
  EXPECT_TRUE(tap->taken().size() == 1u) << tap->taken().size();

  // The page reads BTC too: its latest book comes from what the aggregator keeps, no venue book needed.
  js("reading({ 'orderbook-aggregate': ['BTC', 'ETH'] });");
  ASSERT_TRUE(run_until("BTC's book at the page once it reads it",
                        [&] { return symbols_at_page() == json::parse(R"(["ETH", "BTC"])"); }));
  const std::string btc = tap->taken().back();
  // Byte for byte what a page reading everything would be sent for the same venue book...
  {
    struct Capture : EventSink {
      void emit(std::string_view name, std::string json) override {
        if (name == kBookEvent) last = std::move(json);
      }
      std::string last;
    };
    auto capture = std::make_shared<Capture>();
    App everything(rt, capture, {.data_dir = root_ / "reads", .resource_dir = "."});
    Aggregator reference(everything, core::Clock::now());
    reference.handle(venue_book("BTC", "okx", 64000), core::Clock::now());
    EXPECT_EQ(btc, capture->last);
  }
  // ...and the page got exactly that text.
  EXPECT_EQ(js("return JSON.stringify(" + books + ".at(-1)[1]) === JSON.stringify(JSON.parse(" +
               json::serialize(json::string(btc)) + "));"),
            true);

  // Read no more: BTC's books stop again while ETH's go on.
  js("reading({ 'orderbook-aggregate': ['ETH'] });");
  ASSERT_TRUE(run_until("the bridge to hear that BTC is read no more",
                        [] { return !(*bridge_)->reads(kBookEvent, "BTC"); }));
  const size_t written = tap->taken().size();
  ASSERT_TRUE(until_eth_books(3));
  EXPECT_EQ(symbols_at_page(), json::parse(R"(["ETH", "BTC", "ETH", "ETH"])"));
  EXPECT_EQ(tap->taken().size(), written + 2);

  // A reloaded page reads nothing until it says so.
  load(kPageEntry);
  EXPECT_FALSE((*bridge_)->reads(kBookEvent, "ETH"));

  feed.reset();
  EXPECT_TRUE(run_until("the aggregator to end with its feed", [&] { return ended->load(); }));
  rt.stop();
}

// Not a speed test: it proves that at the system's full event rate (eleven coins) the page gets
// every event and the queue does not grow, and prints the figures. On a loaded machine the page
// or this loop may stall for seconds, and events pile up meanwhile; what must not happen is a
// queue that grows while the page is answering.
TEST_F(ShellWebKit, keeps_up_with_the_full_event_rate_of_eleven_coins) {
  // Events an earlier test left on their way wait for this page and would be counted as its own.
  ASSERT_TRUE(run_until("the events emitted before this page to be handed over", [] {
    const auto stats = (*bridge_)->stats();
    return stats.queued == 0 && stats.lent == 0;
  }));
  js("window.load = { events: 0, batches: 0 };"
     "window.__vorlanEvents = (batch) => { load.batches++; load.events += batch.length; };");
  const std::string aggregate = sample_aggregate();
  ASSERT_GT(aggregate.size(), 10'000u);
  const std::string composite =
      R"({"symbol":"BTC","price":64000.5,"byExchange":{"binance":64000.1,"okx":64000.9,"kraken":63990.2},)"
      R"("sourceCount":3,"change24hPct":-1.25,"quote":"USDT"})";
  const std::string candle =
      R"({"symbol":"BTC","interval":"1m","candle":{"time":1714564800,"open":64000.1,"high":64010.5,"low":63990.2,)"
      R"("close":64005.7,"volume":12.5,"confirmed":false}})";
  const std::string cvd = R"({"symbol":"BTC","exchange":"okx","cvd":-12.5})";

  // Per coin and second: 5 merged books, 5 composites and 5 CVD events; candle pushes of 99 series
  // about once a second each. (Venue ticks never leave the back end: the page does not listen.)
  constexpr int kCoins = 11, kSeconds = 5, kStepsPerSecond = 5 * kCoins, kCandlesPerStep = 2;
  constexpr int kEventsPerSecond = kStepsPerSecond * (3 + kCandlesPerStep);
  const auto step = std::chrono::microseconds(1'000'000 / kStepsPerSecond);
  std::atomic<bool> produced{false};
  std::atomic<uint64_t> sent_events = 0;
  uint64_t sent_bytes = 0;
  const auto started = std::chrono::steady_clock::now();
  std::thread producer([&] {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kSeconds * kStepsPerSecond; ++i) {
      (*bridge_)->emit("orderbook-aggregate", aggregate);
      (*bridge_)->emit("price-composite", composite);
      (*bridge_)->emit("cvd", cvd);
      for (int t = 0; t < kCandlesPerStep; ++t) (*bridge_)->emit("candle", candle);
      sent_events += 3 + kCandlesPerStep;
      sent_bytes += aggregate.size() + composite.size() + cvd.size() + kCandlesPerStep * candle.size();
      // A producer starved for a while goes on at the rate instead of bursting to catch up, so at
      // no moment is more than the full rate emitted.
      next = std::max(next + step, std::chrono::steady_clock::now());
      std::this_thread::sleep_until(next);
    }
    produced = true;
  });
  // Each sample waits for the page to answer, behind the event batches ahead of it; the longest
  // wait between samples is the longest the page (or this loop) took nothing.
  uint64_t max_queued = 0;
  std::chrono::duration<double> longest_wait{0};
  auto last_sample = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> produced_at;
  auto delivered = [&] { return js("return load.events;").to_number<uint64_t>(); };
  bool all = run_until(
      "every event to reach the page",
      [&] {
        const auto now = std::chrono::steady_clock::now();
        longest_wait = std::max<std::chrono::duration<double>>(longest_wait, now - last_sample);
        last_sample = now;
        max_queued = std::max(max_queued, (*bridge_)->stats().queued);
        if (!produced) return false;
        if (!produced_at) produced_at = now;
        return delivered() == sent_events;
      },
      std::chrono::seconds(kSeconds + 60));
  producer.join();
  ASSERT_TRUE(all) << delivered() << " of " << sent_events << " events reached the page";
  const auto done = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(done - started).count();
  const double lag_ms = std::chrono::duration<double, std::milli>(done - *produced_at).count();
  const auto batches = js("return load.batches;").to_number<uint64_t>();
  // What arrives while the page takes nothing, plus a second's worth: a shell whose page keeps
  // answering but whose queue still grows (it hands over too little, too late) passes this in
  // a second or two of the run.
  const auto bound = static_cast<uint64_t>(kEventsPerSecond * (longest_wait.count() + 1.0));
  // Every batch text came back from the view once it was done with it: none is held for ever.
  EXPECT_TRUE(run_until("the view to give back every batch text", [] { return (*bridge_)->stats().lent == 0; }));
  std::printf("bridge load: orderbook-aggregate %zu bytes per coin; %.0f events/s, %.2f MB/s into the page over "
              "%.1f s; %llu evaluations; at most %llu events queued (bound %llu: the page took nothing for up to "
              "%.0f ms); the last event in %.0f ms after the last emit\n",
              aggregate.size(), sent_events / seconds, sent_bytes / seconds / 1e6, seconds,
              static_cast<unsigned long long>(batches), static_cast<unsigned long long>(max_queued),
              static_cast<unsigned long long>(bound), longest_wait.count() * 1e3, lag_ms);
  EXPECT_LE(max_queued, bound) << "the queue grew while the page was answering";
}

TEST_F(ShellWebKit, gives_frames_of_other_origins_no_way_to_the_bridge) {
  js("await addFrames('" + other_->url("/frame.html") + "');");
  ASSERT_TRUE(run_until("the four frames to report", [] { return js("return record.reports.length;") == 4; }));
  // The top frame's own call after the frames' attempts: had any got through, it came first.
  js("invoke(7, 'after_frames', {});");
  ASSERT_TRUE(run_until("the top frame's call after the frames'", [] { return !backend_->calls.empty(); }));
  EXPECT_EQ(backend_->names(), std::vector<std::string>{"after_frames"});
  EXPECT_TRUE(backend_->opened.empty());
  json::value reports = js("return record.reports.map((r) => [r.handler, r.parent]);");
  EXPECT_EQ(reports, json::parse(R"([[false, "blocked"], [false, "blocked"], [false, "blocked"], [false, "blocked"]])"));
  EXPECT_NE(std::find(other_->requested.begin(), other_->requested.end(), "/frame.html"), other_->requested.end());
  // The frame sandboxed as the live-stream player keeps its own origin and is refused the same.
  json::value origins = js("return record.reports.map((r) => r.origin).filter((o) => o.startsWith('http:'));");
  EXPECT_EQ(origins, json::parse("[\"" + other_->url("") + "\", \"" + other_->url("") + "\"]"));
}

TEST_F(ShellWebKit, keeps_the_window_on_the_page_and_sends_links_to_the_browser) {
  js(R"JS(
    document.getElementById('link').click();
    document.getElementById('blank').click();
    document.getElementById('file').click();
    openUrl('file:///etc/passwd'); openUrl('javascript:alert(1)'); openUrl('mailto:desk@example.invalid');)JS");
  ASSERT_TRUE(run_until("the three openable links to reach the browser", [] { return backend_->opened.size() == 3; }));
  std::sort(backend_->opened.begin(), backend_->opened.end());
  EXPECT_EQ(backend_->opened, (std::vector<std::string>{"https://example.invalid/from-link",
                                                        "https://example.invalid/new-window",
                                                        "mailto:desk@example.invalid"}));

  // A script sending the top frame elsewhere is stopped once the other page answers.
  size_t failures = failed_loads_.size();
  js("location.href = '" + other_->url("/frame.html?top") + "';");
  ASSERT_TRUE(run_until("the navigation away to be stopped", [&] { return failed_loads_.size() > failures; }));
  EXPECT_EQ(uri(), std::string(kPageEntry));
  EXPECT_EQ(js("return location.href;"), json::value(kPageEntry));
}

TEST_F(ShellWebKit, saves_downloads_in_the_download_folder_without_overwriting) {
  fs::path downloads = download_dir();
  fs::create_directories(downloads);
  { std::ofstream(downloads / "report.csv") << "older"; }
  int before = downloads_finished_;
  js("download('../../etc/report.csv', 'a,b\\n1,2\\n');");
  ASSERT_TRUE(run_until("the first download to finish", [&] { return downloads_finished_ == before + 1; }));
  js("download('report.csv', 'second');");
  ASSERT_TRUE(run_until("the second download to finish", [&] { return downloads_finished_ == before + 2; }));

  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(downloads, root_ / "HOME" / "Downloads");
  EXPECT_EQ(read(downloads / "report.csv"), "older");
  EXPECT_EQ(read(downloads / "report (1).csv"), "a,b\n1,2\n");
  EXPECT_EQ(read(downloads / "report (2).csv"), "second");
}

TEST_F(ShellWebKit, refuses_location_requests) {
  json::value code = js(R"JS(
    return await new Promise((resolve) =>
      navigator.geolocation.getCurrentPosition(() => resolve('granted'), (e) => resolve(e.code)));)JS");
  EXPECT_EQ(code, 1);  // PERMISSION_DENIED
}

}  // namespace
