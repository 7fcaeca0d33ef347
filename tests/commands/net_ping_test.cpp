/*
 * Runs the network ping task against a local fake HTTPS server and checks the "network-ping"
 * events that reach a recording sink. A test sets the server's route, builds a PingRun, calls
 * start once and then blocks until enough events are in, while the task works on the runtime's
 * threads. When the PingRun goes out of scope it cancels the task and waits for its end before the
 * runtime stops.
 */
#include "commands/net_ping.h"

#include "core/runtime.h"
#include "fakes/fake_http_server.h"
#include "fakes/recording_sink.h"
#include "fakes/test_ca.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <future>

namespace vorlan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct PingRun {
  core::Runtime rt{2};
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  App app{rt, sink, {.data_dir = std::filesystem::temp_directory_path() / "vorlan-ping-test"}};
  asio::cancellation_signal stop;
  asio::any_io_executor strand = rt.make_strand();
  std::promise<void> finished;

  // Must be called exactly once. Without it the destructor would wait for finished without end,
  // and a second completion would throw from set_value because the promise is already set.
  void start(NetPingOptions opts) {
    asio::co_spawn(strand, run_network_ping(app, 0s, std::move(opts)),
                   asio::bind_cancellation_slot(stop.slot(), [this](std::exception_ptr) { finished.set_value(); }));
  }
  // The task is stopped and gone before the run time and the signal go.
  ~PingRun() {
    // A cancellation signal is not thread-safe, so it is emitted on the strand the task runs on.
    // The wait comes before rt.stop() because the runtime must still run the completion that sets
    // finished.
    asio::post(strand, [this] { stop.emit(asio::cancellation_type::terminal); });
    finished.get_future().wait();
    rt.stop();
  }
};

// A probe's time-out: short where a test waits for it to pass, long where the answer must come (a
// TLS handshake in a sanitizer build on a loaded machine can take longer than the short one).
NetPingOptions opts_for(std::string url, std::chrono::milliseconds timeout = 300ms) {
  return {.url = std::move(url), .pause = 10ms, .timeout = timeout, .ca_file = testing::test_ca().ca_file.string()};
}

TEST(NetworkPing, reports_latency_for_a_2xx_answer_over_tls_and_sends_our_user_agent) {
  testing::FakeHttpServer srv({.tls = true});
  srv.route("GET", "/cdn-cgi/trace", [](const testing::FakeRequest&) {
    return testing::FakeResponse{.status = 200, .body = "fl=1\n", .delay = 40ms};
  });
  PingRun run;
  run.start(opts_for(srv.url("/cdn-cgi/trace"), 30s));
  ASSERT_TRUE(run.sink->wait_for("network-ping", 2, 60s)) << "two pings answered";
  auto p = run.sink->events("network-ping").front().payload().as_object();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p.at("ok"), true);
  // Either integer kind will do, but not null or a double; to_number below converts both.
  ASSERT_TRUE(p.at("latencyMs").is_uint64() || p.at("latencyMs").is_int64());
  // The server holds its answer back for 40 ms, so a smaller value could not cover the whole round
  // trip.
  EXPECT_GE(p.at("latencyMs").to_number<int64_t>(), 40);
  // Pins milliseconds since 1970: the same moment in seconds would be about a thousand times too
  // small to pass.
  EXPECT_GT(p.at("updatedAt").to_number<int64_t>(), 1'600'000'000'000);
  EXPECT_EQ(srv.requests().front().header("User-Agent"), "vorlan-terminal");
  // The key order the page reads.
  EXPECT_TRUE(run.sink->events("network-ping").front().json.starts_with(R"({"latencyMs":)"));
}

TEST(NetworkPing, failed_probes_report_not_ok_with_null_latency_and_keep_going) {
  struct Case {
    const char* name;
    testing::FakeResponse answer;
  };
  const Case cases[] = {
      {"503", {.status = 503}},
      {"stalled past the time-out", {.stall = true}},
      {"closed without answer", {.close_without_answer = true}},
  };
  for (const auto& c : cases) {
    testing::FakeHttpServer srv({.tls = true});
    srv.route("GET", "/cdn-cgi/trace", [&](const testing::FakeRequest&) { return c.answer; });
    // Declared after the server, so it is destroyed first and the task has ended before the server
    // and the captured case go.
    PingRun run;
    run.start(opts_for(srv.url("/cdn-cgi/trace")));
    // Waiting for two events shows that the task probes again after a failure.
    ASSERT_TRUE(run.sink->wait_for("network-ping", 2)) << c.name;
    for (const auto& e : run.sink->events("network-ping")) {
      auto p = e.payload().as_object();
      EXPECT_EQ(p.at("ok"), false) << c.name;
      EXPECT_TRUE(p.at("latencyMs").is_null()) << c.name;
    }
  }
}

TEST(NetworkPing, untrusted_certificate_is_a_failed_probe) {
  testing::FakeHttpServer srv({.tls = true});
  srv.route("GET", "/cdn-cgi/trace", [](const testing::FakeRequest&) { return testing::FakeResponse{}; });
  PingRun run;
  // Long enough that only the certificate can fail it.
  auto opts = opts_for(srv.url("/cdn-cgi/trace"), 30s);
  // The server's certificate stays the same; the client now trusts a different CA, so the
  // handshake fails.
  opts.ca_file = testing::other_ca().ca_file.string();
  run.start(opts);
  ASSERT_TRUE(run.sink->wait_for("network-ping", 1, 60s));
  EXPECT_EQ(run.sink->events("network-ping").front().payload().at("ok"), false);
}

}  // namespace
}  // namespace vorlan
