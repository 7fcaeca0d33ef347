// Distinctive keys, node addresses and bot tokens are set, every failure path that prints or
// reports an error is driven against loopback peers that fail, and none of the secrets may
// show in anything that came out: standard error, exchange-status reasons, command errors,
// the client error log.
#include "commands/command_bindings.h"
#include "commands/commands_shell.h"
#include "core/files.h"
#include "core/percent.h"
#include "core/runtime.h"
#include "exchanges/eia_oil.h"
#include "exchanges/metals.h"
#include "exchanges/twelvedata.h"
#include "exchanges/venue_harness.h"
#include "fakes/fake_http_server.h"
#include "fakes/recording_sink.h"
#include "market/aggregator.h"
#include "settings/api_feeds.h"
#include "settings/notify.h"
#include "settings/settings.h"
#include "run_on.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorlan {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::FakeHandler;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// Each secret carries a marker of plain letters that survives every encoding (percent, path
// segment, JSON), so finding a marker anywhere is a leak in whatever form; the other
// characters make the encoded forms differ from the raw ones.
struct Secret {
  std::string marker;
  std::string value;
};
const Secret kTwelveDataKey{"TWDMARKERq7", "td+/TWDMARKERq7&=x"};
const Secret kMetalsKey{"MTLMARKERk2", "mt?MTLMARKERk2#1 z"};
const Secret kEiaKey{"EIAMARKERw9", "ei%EIAMARKERw9/+"};
const Secret kEthNode{"ETHNODEMARKERp4", "wss://127.0.0.1:9/ws/v3/ETHNODEMARKERp4?t=a+b"};
const Secret kBscNode{"BSCNODEMARKERr5", "wss://user:BSCNODEMARKERr5@127.0.0.1:9/bsc"};
// No ':' in the tokens, so the escaped path segment is their percent-encoded form.
const Secret kDeskToken{"TGDESKMARKERa1", "424242AA/TGDESKMARKERa1+=-_"};
const Secret kPhoneToken{"TGPHONEMARKERb2", "515151BB?TGPHONEMARKERb2 #%"};
const Secret* const kSecrets[] = {&kTwelveDataKey, &kMetalsKey, &kEiaKey,   &kEthNode,
                                  &kBscNode,       &kDeskToken, &kPhoneToken};

Settings secret_settings() {
  Settings s;
  s.telegram_destinations = {{"1", "Desk", kDeskToken.value, "-1001", true},
                             {"2", "Phone", kPhoneToken.value, "42", true}};
  s.twelve_data_api_key = kTwelveDataKey.value;
  s.metals_api_key = kMetalsKey.value;
  s.eia_api_key = kEiaKey.value;
  s.eth_rpc_ws_url = kEthNode.value;
  s.bsc_rpc_ws_url = kBscNode.value;
  return s;
}

// Every secret found in `text`, by marker, raw or percent-encoded value.
std::vector<std::string> leaks_in(std::string_view text) {
  std::vector<std::string> found;
  for (const Secret* s : kSecrets)
    if (text.find(s->marker) != std::string_view::npos || text.find(s->value) != std::string_view::npos ||
        text.find(core::percent_encode(s->value)) != std::string_view::npos)
      found.push_back(s->marker);
  return found;
}

// While it lives, fd 2 goes to a temporary file; text() reads what came so far.
class StderrCapture {
 public:
  StderrCapture() : path_(fs::temp_directory_path() / ("vorlan_stderr_" + std::to_string(::getpid()))) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    FILE* f = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(f), STDERR_FILENO);
    std::fclose(f);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    fs::remove(path_);
  }
  std::string text() const {
    std::fflush(stderr);
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t count(std::string_view needle) const {
    auto all = text();
    size_t n = 0;
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }
  bool wait_count(std::string_view needle, size_t n) const {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (count(needle) >= n) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

 private:
  fs::path path_;
  int saved_ = -1;
};

// A TCP peer on 127.0.0.1 that answers anything with bytes that are no HTTP: the request it
// got back, behind a binary prefix, then a close.
class GarbageServer {
 public:
  GarbageServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~GarbageServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string reply = "\x01\x02\xFFgarbage ";
      char buf[4096];
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 1000) > 0)
        if (ssize_t n = ::recv(c, buf, sizeof buf, 0); n > 0) reply.append(buf, static_cast<size_t>(n));
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port that refuses: bound once, then closed.
std::string refused_url() {
  FakeHttpServer gone;
  gone.refuse();
  return gone.url("");
}

// Answers that fail in turn, each echoing what the client sent (its target holds the key).
FakeHandler failing_in_turn() {
  auto turn = std::make_shared<std::atomic<int>>(0);
  return [turn](const FakeRequest& r) {
    const std::string echo = r.target + " " + r.body;
    switch ((*turn)++ % 4) {
      case 0: return FakeResponse::json(json::serialize(json::object{{"message", "bad key in " + echo}}), 500);
      case 1: return FakeResponse{.status = 500, .body = "<html>500 " + echo + "</html>"};
      case 2: return FakeResponse::json("{\"garbage\": " + echo, 200);
      default: return FakeResponse{.close_without_answer = true};
    }
  };
}

class SecretOutput : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("vorlan_secret_output_" + std::to_string(::getpid()));
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  core::Runtime rt{2};
  App app{rt, sink, {.data_dir = dir / "data", .resource_dir = dir}};
  SettingsState& settings = app.manage<SettingsState>(dir / "config" / "secrets.key");
  std::vector<std::string> reported;  // command errors and exchange-status reasons

  void SetUp() override {
    fs::remove_all(dir);
    settings.replace(secret_settings());
  }
  void TearDown() override {
    rt.stop();
    fs::remove_all(dir);
  }

  size_t disconnects_of(std::string_view exchange) const {
    size_t n = 0;
    for (const auto& e : sink->events("exchange-status")) {
      auto p = e.payload().as_object();
      const auto* connected = p.if_contains("connected");
      n += p.at("exchange").as_string() == exchange && connected && *connected == false;
    }
    return n;
  }

  // One keyed service against each failing peer in turn, its feed going through the aggregator.
  template <class Options, class Run>
  void drive_poller(std::string_view exchange, std::string_view route, const Secret& key, Run run) {
    FakeHttpServer failing;
    failing.route("GET", std::string(route), failing_in_turn());
    GarbageServer garbage;
    struct Peer {
      std::string url;
      size_t failures;
    };
    const Peer peers[] = {{failing.url(""), 8}, {garbage.url(), 2}, {refused_url(), 2}};
    for (const auto& peer : peers) {
      auto [tx, rx] = FeedChannel::make(rt.context().get_executor());
      std::promise<void> aggregator_done;
      asio::co_spawn(rt.make_strand(), run_aggregator(app, std::move(rx)),
                     [&](std::exception_ptr) { aggregator_done.set_value(); });
      Options opts{.base_url = peer.url};
      opts.timing.retry_after = 1ms;
      opts.timing.request_timeout = 2000ms;
      const size_t before = disconnects_of(exchange);
      exchanges::run_task_until(rt, run(std::move(tx), key.value, std::move(opts)),
                                [&] { return disconnects_of(exchange) >= before + peer.failures; });
      aggregator_done.get_future().wait();  // the poller's sender went with it
      EXPECT_GE(disconnects_of(exchange), before + peer.failures) << exchange << " against " << peer.url;
    }
  }
};

TEST_F(SecretOutput, no_failure_path_prints_or_reports_a_secret) {
  StderrCapture err;

  // Keyed price services: "fetch failed" lines on standard error, Disconnected reasons as exchange-status.
  drive_poller<exchanges::twelvedata::Options>(exchanges::twelvedata::kExchange, "/price", kTwelveDataKey,
                                               [](FeedSender f, std::string k, exchanges::twelvedata::Options o) {
                                                 return exchanges::twelvedata::run_twelvedata(f, k, o);
                                               });
  drive_poller<exchanges::metals::Options>(exchanges::metals::kExchange, "/v1/latest", kMetalsKey,
                                           [this](FeedSender f, std::string k, exchanges::metals::Options o) {
                                             return exchanges::metals::run_metals(app, f, k, o);
                                           });
  drive_poller<exchanges::eia_oil::Options>(exchanges::eia_oil::kExchange, "/v2/petroleum/pri/spt/data/", kEiaKey,
                                            [this](FeedSender f, std::string k, exchanges::eia_oil::Options o) {
                                              return exchanges::eia_oil::run_eia_oil(app, f, k, o);
                                            });
  for (const auto& e : sink->events("exchange-status")) reported.push_back(e.json);

  // Telegram: the test command's errors, and the send task's lines for a strategy alert.
  FakeHttpServer telegram;
  for (const Secret* t : {&kDeskToken, &kPhoneToken}) {
    auto echo = [t](const FakeRequest& r) {
      return FakeResponse::json(R"({"ok":false,"description":"bad token )" + t->value + " " +
                                    core::percent_encode(t->value) + " at " + r.target + "\"}",
                                500);
    };
    telegram.route("POST", "/bot" + core::percent_encode(t->value) + "/sendMessage", echo);
  }
  GarbageServer garbage;
  const std::string bases[] = {telegram.url(""), garbage.url(), refused_url()};
  FakeHttpServer stalled;
  stalled.route("POST", "/bot" + core::percent_encode(kDeskToken.value) + "/sendMessage",
                [](const FakeRequest&) { return FakeResponse{.stall = true}; });
  size_t lines = 0;
  for (const auto& base : bases) {
    TelegramOptions opts{.api_base = base, .timeout = 2000ms};
    for (const Secret* t : {&kDeskToken, &kPhoneToken}) {
      auto r = run_on(rt, test_telegram_destination(t->value, "42", opts));
      ASSERT_FALSE(r) << base;
      reported.push_back(r.error());
    }
    EXPECT_EQ(send_strategy_alert(app, "double top on BTC", opts), json::value(nullptr));
    if (base == bases[0]) {
      // An answer, even a refusal, is not looked at: the sends end quietly.
      ASSERT_TRUE(telegram.wait_for_requests(4, 10s));
      for (int id = 1; id <= telegram.connections(); ++id) ASSERT_TRUE(telegram.wait_closed(id, 10s)) << id;
      continue;
    }
    lines += 2;
    ASSERT_TRUE(err.wait_count("telegram: send to '", lines)) << err.text();
  }
  {
    TelegramOptions opts{.api_base = stalled.url(""), .timeout = 200ms};
    auto r = run_on(rt, test_telegram_destination(kDeskToken.value, "42", opts));
    ASSERT_FALSE(r);
    reported.push_back(r.error());
  }

  // Settings commands: a state that is not there, a data folder that cannot be written, a
  // secrets key that cannot be made, and arguments that do not read.
  {
    App bare{rt, nullptr, {.data_dir = dir / "bare", .resource_dir = dir}};
    auto r = bindings::get_settings(bare, {});
    ASSERT_FALSE(r);
    reported.push_back(r.error());
  }
  auto [tx, rx] = FeedChannel::make(rt.context().get_executor());
  ApiFeedsState& feeds = app.manage<ApiFeedsState>(app, tx, ApiFeedStart{}, ApiFeedStart{}, ApiFeedStart{},
                                                    [](std::string_view) { return std::optional<std::string>(); });
  for (const char* blocked : {"config", "data"}) {
    // A file where the folder should be: first the secrets key's, then the data folder.
    fs::remove_all(dir / blocked);
    std::ofstream(dir / blocked) << "not a folder";
    auto r = run_on(rt, save_settings(app, settings, feeds, secret_settings()));
    ASSERT_FALSE(r) << blocked;
    reported.push_back(r.error());
    fs::remove(dir / blocked);
    fs::create_directories(dir / blocked);
  }
  {
    const json::object good = settings_to_json(secret_settings());
    const std::pair<const char*, json::value> bad_fields[] = {
        {"twelveDataApiKey", nullptr},
        {"telegramDestinations",
         json::array{json::object{{"id", "1"}, {"label", "Desk"}, {"botToken", kDeskToken.value}}}},
        {"bscRpcWsUrl", 7},
    };
    for (const auto& [key, value] : bad_fields) {
      json::object bad = good;
      bad[key] = value;
      json::object args{{"settings", bad}};
      auto r = run_on(rt, bindings::save_settings(app, args));
      ASSERT_FALSE(r) << key;
      reported.push_back(r.error());
    }
  }
  // The record written at last holds its secrets in protected form only.
  ASSERT_EQ(run_on(rt, save_settings(app, settings, feeds, secret_settings())), json::value(nullptr));
  auto stored = core::read_file(settings_path(app));
  ASSERT_TRUE(stored);
  for (const Secret* s : {&kTwelveDataKey, &kMetalsKey, &kEiaKey, &kDeskToken, &kPhoneToken})
    EXPECT_EQ(stored->find(s->marker), std::string::npos) << s->marker << " stored in plain text";

  // The page logs what it was told, and may quote what it was given.
  std::vector<std::string> page_errors = reported;
  for (const Secret* s : kSecrets) {
    page_errors.push_back("TypeError: fetch failed for " + s->value);
    page_errors.push_back("request " + core::percent_encode(s->value) + " refused");
  }
  for (const auto& e : page_errors) EXPECT_EQ(log_client_error(app, e), json::value(nullptr));
  auto client_log = core::read_file(app.paths().data_dir / kClientErrorLog);
  ASSERT_TRUE(client_log);

  const std::string out = err.text();
  EXPECT_NE(out.find("twelvedata: fetch failed: "), std::string::npos) << out;
  EXPECT_NE(out.find("ui: TypeError: fetch failed for [REDACTED]"), std::string::npos) << out;
  EXPECT_EQ(leaks_in(out), std::vector<std::string>{}) << out;
  EXPECT_EQ(leaks_in(*client_log), std::vector<std::string>{}) << *client_log;
  for (const auto& r : reported) EXPECT_EQ(leaks_in(r), std::vector<std::string>{}) << r;
}

}  // namespace
}  // namespace vorlan
