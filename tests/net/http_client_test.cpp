/*
 * Runs the HTTP client against a fake server in the same process and checks both what the caller
 * gets back and what the server saw. Each test sets up routes, makes its own client and usually
 * blocks on a future while the request runs on the runtime's threads. Any status the server sends
 * counts as a response; transport faults come back as error text that begins with the URL, and
 * cancelling the task throws instead. The server's request log and connection ids show what
 * results can't: redirects followed, connections reused and transfers cut short.
 */
#include "net/http_client.h"

#include "core/async.h"
#include "core/runtime.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_ca.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <variant>
#include <vector>

namespace vorlan::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vorlan::testing::FakeHttpServer;
using vorlan::testing::FakeRequest;
using vorlan::testing::FakeResponse;
using Result = std::expected<HttpResponse, std::string>;

// g++ 12 destroys a braced aggregate temporary twice when it is an argument inside a
// co_await expression (`co_await c.send({.url = u})`): inside coroutines the request is
// always a named variable.

std::string error_prefix(const std::string& url) { return "error sending request for url (" + url + "): "; }

FakeResponse text(std::string body) {
  return FakeResponse{.headers = {{"Content-Type", "text/plain"}}, .body = std::move(body)};
}

// The runtime and server are fixture members, so they outlive the clients, which are locals of the
// test bodies.
class HttpClientTest : public ::testing::Test {
 protected:
  core::Runtime rt{2, 1};
  FakeHttpServer srv;

  // Each call makes a separate client. If creation fails, value() throws and the test fails there.
  static HttpClient client(HttpClientOptions opts = {}) { return HttpClient::create(std::move(opts)).value(); }

  template <class T>
  T run(asio::awaitable<T> op) {
    // Blocks the test thread until the operation ends and rethrows what it threw. It must not be
    // called from one of the runtime's own threads, which might be the one needed to finish the
    // work. Because it blocks, arguments passed by reference to the helpers below stay alive
    // throughout.
    return asio::co_spawn(asio::make_strand(rt.context()), std::move(op), asio::use_future).get();
  }
  Result send(HttpClient& c, HttpRequest req) { return run(c.send(std::move(req))); }
  Result get(HttpClient& c, std::string_view target) { return send(c, {.url = srv.url(target)}); }
};

TEST_F(HttpClientTest, get_returns_status_headers_and_body) {
  srv.route("GET", "/api/x", [](const FakeRequest&) {
    return FakeResponse{.status = 201,
                        .headers = {{"Content-Type", "application/json"}, {"X-Trace", "abc"}},
                        .body = R"({"ok":true})"};
  });
  auto c = client();

  // The route is registered without the query and still matches, while the logged target keeps the
  // query unchanged.
  auto r = get(c, "/api/x?symbol=BTC&limit=5");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 201);
  // Header lookup ignores case: the server sent Content-Type and X-Trace.
  EXPECT_EQ(r->header("content-type"), "application/json");
  EXPECT_EQ(r->header("X-TRACE"), "abc");
  EXPECT_EQ(r->header("X-Missing"), std::nullopt);
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_FALSE(r->body_truncated);

  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/api/x?symbol=BTC&limit=5");
  EXPECT_THAT(std::string(seen[0].header("Accept-Encoding").value_or("")), HasSubstr("gzip"));

  // A status the server chose is a response, not an error.
  auto missing = get(c, "/nowhere");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404);
}

TEST_F(HttpClientTest, sends_method_and_body_with_request_headers_after_client_defaults) {
  struct Case {
    std::string method;
    std::string body;
  };
  const Case cases[] = {{"POST", R"({"a":1})"}, {"POST", ""}, {"PUT", "x=1"}, {"DELETE", ""}, {"PATCH", "p"}};
  // The default Accept is there to be overridden by the request's own accept, spelt differently.
  // One header must go out with the request's value, not two.
  auto c = client({.default_headers = {{"X-Default", "d"}, {"Accept", "text/plain"}}});

  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.method + " '" + cs.body + "'");
    srv.route(cs.method, "/m", [](const FakeRequest&) { return text("done"); });
    auto r = send(c, {.method = cs.method,
                      .url = srv.url("/m"),
                      .body = cs.body,
                      .headers = {{"Content-Type", "application/json"}, {"accept", "application/json"}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "done");

    const FakeRequest seen = srv.requests().back();
    EXPECT_EQ(seen.method, cs.method);
    EXPECT_EQ(seen.body, cs.body);
    EXPECT_EQ(seen.header("X-Default"), "d");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    // This compares raw names, which is case-sensitive, so both spellings have to be counted to
    // catch a duplicate.
    auto is_accept = [](const Header& h) { return h.name == "Accept" || h.name == "accept"; };
    EXPECT_EQ(std::ranges::count_if(seen.headers, is_accept), 1);
    // Gives the position of a header in the order received. A missing name gives the length of the
    // list, so a lost X-Default fails the comparison below.
    auto at = [&](std::string_view name) {
      return std::ranges::find_if(seen.headers, [&](const Header& h) { return h.name == name; }) - seen.headers.begin();
    };
    EXPECT_LT(at("X-Default"), at("Content-Type"));
  }
}

TEST_F(HttpClientTest, sends_user_agent_only_when_configured) {
  struct Case {
    std::string user_agent;
    std::optional<std::string_view> seen;
  };
  // An empty setting means no User-Agent header at all, not one with an empty value.
  const Case cases[] = {{"", std::nullopt}, {"vorlan-test/1.0", "vorlan-test/1.0"}};
  srv.route("GET", "/ua", [](const FakeRequest&) { return text("ok"); });

  for (const auto& cs : cases) {
    SCOPED_TRACE("user agent '" + cs.user_agent + "'");
    auto c = client({.user_agent = cs.user_agent});
    auto r = get(c, "/ua");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(srv.requests().back().header("User-Agent"), cs.seen);
  }
}

TEST_F(HttpClientTest, transport_failures_are_errors_naming_the_url) {
  struct Case {
    std::string name;
    FakeResponse response;
    std::chrono::milliseconds timeout;
    std::string detail;
  };
  // The time-out covers the whole exchange, not just the wait for headers: in the third row 3 of
  // 100 promised bytes have arrived, and the result is still an error, not a partial body. The
  // last row has a long time-out so that the closed connection is what ends it.
  const Case cases[] = {
      {"stalled", {.stall = true}, 200ms, "operation timed out"},
      {"slow", {.delay = 30s}, 200ms, "operation timed out"},
      {"body never finishes", {.body = "abc", .declared_length = 100, .stall_after_body = true}, 200ms,
       "operation timed out"},
      {"closed without answer", {.close_without_answer = true}, 20s, "Empty reply from server"},
  };

  int n = 0;
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // A new path for each row, so that no row can be answered by the route of an earlier one.
    std::string path = "/fault/" + std::to_string(n++);
    srv.route("GET", path, [resp = cs.response](const FakeRequest&) { return resp; });
    auto c = client({.timeout = cs.timeout});
    auto url = srv.url(path + "?apiKey=k");
    auto r = send(c, {.url = url});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error_prefix(url) + cs.detail);
  }
}

TEST_F(HttpClientTest, refused_connection_is_an_error_naming_the_url) {
  // The URL is taken while the server is still listening; after refuse() the same URL leads to a
  // refused connection.
  auto url = srv.url("/x");
  srv.refuse();
  auto c = client();
  auto r = send(c, {.url = url});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith(error_prefix(url)));
  EXPECT_THAT(r.error(), HasSubstr("connect"));
}

TEST_F(HttpClientTest, redirect_policy_none_returns_the_3xx_and_follow_reaches_the_target) {
  srv.route("GET", "/old", [](const FakeRequest&) { return FakeResponse::redirect("/new"); });
  srv.route("GET", "/new", [](const FakeRequest&) { return text("new place"); });
  struct Case {
    Redirects policy;
    int status;
    std::optional<std::string_view> location;
    std::string body;
    size_t requests;
  };
  // With none, the redirect itself is the result: one request, and Location can be read. With
  // follow there are two requests, and Location is absent because the final response has none.
  const Case cases[] = {{Redirects::none, 302, "/new", "", 1}, {Redirects::follow, 200, std::nullopt, "new place", 2}};

  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.policy == Redirects::none ? "none" : "follow");
    auto c = client({.redirects = cs.policy});
    // The server's log grows over both rows, so the count is taken as a difference.
    size_t before = srv.requests().size();
    auto r = get(c, "/old");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, cs.status);
    EXPECT_EQ(r->header("Location"), cs.location);  // headers are the final response's
    EXPECT_EQ(r->body, cs.body);
    EXPECT_EQ(srv.requests().size() - before, cs.requests);
  }
}

TEST_F(HttpClientTest, by_default_follows_a_moved_service_up_to_ten_hops) {
  srv.route("GET", "/moved", [](const FakeRequest&) { return FakeResponse::redirect("/here", 301); });
  srv.route("GET", "/here", [](const FakeRequest&) { return text("here"); });
  // hop0 to hop10 each redirect to the next, and hop11 has no route. A client that followed one
  // redirect too many would get a 404, which is a successful result, so the expected failure can
  // only come from the limit.
  for (int i = 0; i < 11; ++i)
    srv.route("GET", "/hop" + std::to_string(i),
              [i](const FakeRequest&) { return FakeResponse::redirect("/hop" + std::to_string(i + 1), 302); });
  auto c = client();
  auto r = get(c, "/moved");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "here");

  const size_t before = srv.requests().size();
  auto far = get(c, "/hop0");
  EXPECT_FALSE(far) << "eleven hops are one too many";
  // The first request and ten followed redirects; the eleventh redirect is not followed.
  EXPECT_EQ(srv.requests().size() - before, 11u);
}

TEST_F(HttpClientTest, follow_gives_up_after_max_redirects) {
  srv.route("GET", "/loop", [](const FakeRequest&) { return FakeResponse::redirect("/loop"); });
  auto c = client({.redirects = Redirects::follow, .max_redirects = 3});
  auto url = srv.url("/loop");
  auto r = send(c, {.url = url});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith(error_prefix(url)));
  // One original request plus the three redirects allowed.
  EXPECT_EQ(srv.requests().size(), 4u);
}

TEST_F(HttpClientTest, refuses_schemes_other_than_http_and_https) {
  srv.route("GET", "/to-file", [](const FakeRequest&) { return FakeResponse::redirect("file:///etc/hostname"); });
  auto c = client({.redirects = Redirects::follow});
  // The file scheme is tried directly and as the target of a redirect. In the second case the
  // error names the URL that was asked for, not the one it redirected to.
  for (const std::string& url : {std::string("file:///etc/hostname"), srv.url("/to-file")}) {
    SCOPED_TRACE(url);
    auto r = send(c, {.url = url});
    ASSERT_FALSE(r) << "status " << r->status << ", body '" << r->body << "'";
    EXPECT_THAT(r.error(), StartsWith(error_prefix(url)));
  }
}

TEST_F(HttpClientTest, body_cap_keeps_cap_plus_one_bytes_and_flags_truncation) {
  std::string full(2'000'000, '\0');
  // The pattern repeats every 43 bytes, which doesn't divide a power-of-two buffer size, so a lost
  // or repeated block shifts the text and shows up in the comparison.
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<char>('0' + i % 43);
  struct Case {
    size_t cap;
    size_t size;
    bool chunked;
    size_t kept;
    bool truncated;
  };
  // The bytes kept are the smaller of the body size and cap + 1, and the flag is set when the size
  // exceeds the cap. A body of 1001 bytes under a cap of 1000 is therefore complete and yet
  // flagged. The extra byte is what tells a body that just fits from one that is too long, even
  // when chunked encoding announces no length. A cap of 0 accepts an empty body.
  const Case cases[] = {
      {1000, 999, false, 999, false},         {1000, 1000, false, 1000, false},
      {1000, 1001, false, 1001, true},        {1000, 10'000, false, 1001, true},
      {1000, 1000, true, 1000, false},        {1000, 10'000, true, 1001, true},
      {0, 0, false, 0, false},                {0, 5, false, 1, true},
      {150'000, 1'500'000, false, 150'001, true},  // the cap is crossed after several reads
      {150'000, 1'500'000, true, 150'001, true},
  };

  int n = 0;
  for (const auto& cs : cases) {
    SCOPED_TRACE("cap " + std::to_string(cs.cap) + ", body " + std::to_string(cs.size) +
                 (cs.chunked ? ", chunked" : ""));
    std::string path = "/body/" + std::to_string(n++);
    srv.route("GET", path, [&full, cs](const FakeRequest&) {
      return FakeResponse{.body = full.substr(0, cs.size), .chunked = cs.chunked};
    });
    auto c = client({.max_body_bytes = cs.cap});
    auto r = get(c, path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body_truncated, cs.truncated);
    EXPECT_EQ(r->body.size(), cs.kept);
    // Compared inside EXPECT_TRUE so that a failure doesn't print up to 150,001 bytes twice.
    EXPECT_TRUE(r->body == full.substr(0, cs.kept));
  }
}

TEST_F(HttpClientTest, body_cap_stops_the_transfer_without_waiting_for_the_rest) {
  // The server promises a megabyte, sends 4000 bytes and then holds the connection.
  srv.route("GET", "/big", [](const FakeRequest&) {
    return FakeResponse{.body = std::string(4000, 'x'), .declared_length = 1'000'000, .stall_after_body = true};
  });
  // A client that waited for the promised megabyte would run into the 10 s limit and return an
  // error instead of a truncated body.
  auto c = client({.timeout = 10s, .max_body_bytes = 1000});
  auto r = get(c, "/big");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->body_truncated);
  EXPECT_EQ(r->body, std::string(1001, 'x'));
  ASSERT_EQ(srv.requests().size(), 1u);
  // The rest of the body is still owed on this connection, so it can't serve another request and
  // has to be closed.
  EXPECT_TRUE(srv.wait_closed(srv.requests()[0].connection_id, 5s));
}

TEST_F(HttpClientTest, head_only_returns_once_the_headers_are_in) {
  srv.route("GET", "/huge-slow", [](const FakeRequest&) {
    // The body would be 4 GiB. The shift is done in size_t because 1 << 32 doesn't fit in an int.
    return FakeResponse{.headers = {{"X-Kind", "huge"}}, .body_bytes = size_t{1} << 32, .body_delay = 60s};
  });
  srv.route("GET", "/empty", [](const FakeRequest&) {
    return FakeResponse{.status = 204, .headers = {{"X-Kind", "empty"}}};
  });
  struct Case {
    std::string path;
    int status;
    std::string_view kind;
  };
  const Case cases[] = {{"/huge-slow", 200, "huge"}, {"/empty", 204, "empty"}};
  // Waiting for the body of /huge-slow would end in this time-out.
  auto c = client({.timeout = 5s});

  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.path);
    // head_only is still a GET, which is why the GET routes answer it. The body comes back empty
    // and is not marked as truncated, although it was cut off on purpose.
    auto r = send(c, {.url = srv.url(cs.path), .head_only = true});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, cs.status);
    EXPECT_EQ(r->header("X-Kind"), cs.kind);
    EXPECT_EQ(r->body, "");
    EXPECT_FALSE(r->body_truncated);
  }
}

// Both cancellation paths: the fake must see the connection closed while the send is still
// pending, long before the client's own time-out would close it.
TEST_F(HttpClientTest, send_raced_against_a_timer_stops_the_transfer) {
  using namespace asio::experimental::awaitable_operators;
  srv.route("GET", "/stall", [](const FakeRequest&) { return FakeResponse{.stall = true}; });
  srv.route("GET", "/ok", [](const FakeRequest&) { return text("ok"); });
  auto c = client({.timeout = 20s});
  auto url = srv.url("/stall");

  // The timer starts once the request is at the fake, so a slow machine can't make it win
  // before there is a transfer to stop.
  auto timer = [&]() -> asio::awaitable<void> {
    while (srv.requests().empty()) co_await core::sleep_for(1ms);
    // Leaves a short time between the request's arrival and the timer's end, so the send is
    // waiting for an answer when it is cancelled.
    co_await core::sleep_for(50ms);
  };
  auto race = [&]() -> asio::awaitable<std::variant<Result, std::monostate>> {
    HttpRequest req{.url = url};  // named: see the note on braced temporaries at the top
    // The first of the two to finish wins and the other is cancelled. The result is complete only
    // when both have ended, so the send must react to the cancellation for the race to return.
    co_return co_await (c.send(std::move(req)) || timer());
  };
  // Spawned without waiting, so the test thread is free to watch the server while the race is on.
  auto pending = asio::co_spawn(asio::make_strand(rt.context()), race(), asio::use_future);
  // The && keeps requests()[0] from being read if no request arrived in time.
  EXPECT_TRUE(srv.wait_for_requests(1, 5s) && srv.wait_closed(srv.requests()[0].connection_id, 5s));
  // Index 1 is the timer's side of the variant; index 0 would mean that the send finished first.
  EXPECT_EQ(pending.get().index(), 1u);

  // The client carries on after a cancelled transfer.
  auto r = get(c, "/ok");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "ok");
}

TEST_F(HttpClientTest, cancelling_the_task_throws_operation_aborted_from_send) {
  srv.route("GET", "/stall", [](const FakeRequest&) { return FakeResponse{.stall = true}; });
  auto c = client({.timeout = 20s});
  // The coroutine and the emit below share this strand. A cancellation signal is not thread-safe,
  // so emitting it straight from the test thread could race with the coroutine.
  auto strand = asio::make_strand(rt.context());
  asio::cancellation_signal signal;

  auto pending = asio::co_spawn(strand, c.send({.url = srv.url("/stall")}),
                                asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  // Cancelling before the request has arrived would leave no transfer to stop, and the test would
  // prove less.
  EXPECT_TRUE(srv.wait_for_requests(1, 5s));
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  EXPECT_TRUE(srv.wait_closed(1, 5s));

  // Cancellation of the whole task leaves send as an exception, not as an error string in the
  // result. A normal return of either kind is therefore a failure.
  try {
    auto r = pending.get();
    ADD_FAILURE() << "send completed: " << (r ? std::to_string(r->status) : r.error());
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
}

TEST_F(HttpClientTest, concurrent_sends_of_one_client_resume_on_their_callers_strands) {
  // The delay makes the eight requests overlap, and the echoed target shows whether each caller
  // got its own answer.
  srv.route("GET", "/slow", [](const FakeRequest& req) { return FakeResponse{.body = req.target, .delay = 50ms}; });
  auto c = client();
  struct Outcome {
    Result result;
    bool on_strand;
  };
  std::vector<std::future<Outcome>> outcomes;
  for (int i = 0; i < 8; ++i) {
    // A strand for each caller: with one shared strand, a send resuming on another caller's strand
    // would go unnoticed.
    auto strand = asio::make_strand(rt.context());
    auto url = srv.url("/slow?i=" + std::to_string(i));
    // The lambda itself is passed, not the awaitable from calling it, because its captures live in
    // the lambda object. co_spawn keeps that object for as long as the coroutine runs.
    outcomes.push_back(asio::co_spawn(
        strand,
        [&c, strand, url]() -> asio::awaitable<Outcome> {
          HttpRequest req{.url = url};
          auto r = co_await c.send(std::move(req));
          // Asked after the co_await, so it tells where the coroutine was resumed and not where it
          // started.
          co_return Outcome{std::move(r), strand.running_in_this_thread()};
        },
        asio::use_future));
  }
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    auto out = outcomes[i].get();
    ASSERT_TRUE(out.result) << out.result.error();
    EXPECT_EQ(out.result->body, "/slow?i=" + std::to_string(i));
    EXPECT_TRUE(out.on_strand);
  }
}

TEST_F(HttpClientTest, keeps_the_connection_for_the_next_request_of_the_same_client) {
  srv.route("GET", "/ok", [](const FakeRequest&) { return text("ok"); });
  auto first = client();
  auto second = client();
  // The requests run one after another, so the first connection is idle and can be reused when the
  // second request begins.
  ASSERT_TRUE(get(first, "/ok"));
  ASSERT_TRUE(get(first, "/ok"));
  ASSERT_TRUE(get(second, "/ok"));

  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].connection_id, seen[1].connection_id);
  EXPECT_NE(seen[2].connection_id, seen[0].connection_id);  // each client has its own connections
}

TEST_F(HttpClientTest, connect_to_keeps_the_host_name_but_reaches_the_fake) {
  srv.route("GET", "/v1/ticker", [](const FakeRequest&) { return text("tick"); });
  // The entry reads host, port, then the host and port to connect to instead. The name never has
  // to resolve, and the server still sees it in the Host header, without a port because 80 is the
  // default for http.
  auto c = client({.connect_to = {"venue.vorlan.test:80:127.0.0.1:" + std::to_string(srv.port())}});
  auto r = send(c, {.url = "http://venue.vorlan.test/v1/ticker"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "tick");
  EXPECT_EQ(srv.requests().back().header("Host"), "venue.vorlan.test");
}

TEST_F(HttpClientTest, tls_trusts_exactly_the_configured_bundle) {
  FakeHttpServer tls({.tls = true});
  tls.route("GET", "/secure", [](const FakeRequest&) { return text("secret"); });
  struct Case {
    std::string name;
    std::string ca_file;
    bool accepted;
  };
  // The server's certificate is accepted through the test CA alone. A different CA must not do,
  // and an empty ca_file falls back to the system store, which doesn't hold the test CA.
  const Case cases[] = {
      {"test ca", vorlan::testing::test_ca().ca_file.string(), true},
      {"other ca", vorlan::testing::other_ca().ca_file.string(), false},
      {"system store", "", false},
  };

  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto c = client({.ca_file = cs.ca_file});
    auto url = tls.url("/secure");
    auto r = send(c, {.url = url});
    if (cs.accepted) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->body, "secret");
    } else {
      ASSERT_FALSE(r) << "status " << r->status;
      EXPECT_THAT(r.error(), StartsWith(error_prefix(url)));
      EXPECT_THAT(r.error(), HasSubstr("certificate"));
    }
  }
  EXPECT_EQ(tls.requests().size(), 1u);  // refused handshakes never got to a request
}

}  // namespace
}  // namespace vorlan::net
