// Shared JSON requests: the reply rules of get_json and post_json against the HTTP fake.
#include "net/json_requests.h"

#include "core/runtime.h"
#include "fakes/fake_http_server.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace vorlan::net {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

class JsonRequestsTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the server and the client are gone before the threads
  // that run the coroutines.
  core::Runtime rt{2, 1};
  FakeHttpServer srv;
  // The 300ms timeout lets the stalled reply fail quickly with "timed out"; value() throws if the
  // client cannot be built, which fails the test during setup.
  net::HttpClient client = net::HttpClient::create({.timeout = 300ms}).value();

  template <class T>
  T run(asio::awaitable<T> op) {
    // Blocks the test thread until the coroutine ends on a strand of rt, and get() rethrows
    // whatever it threw. It must not be called from one of rt's own threads, which could be the
    // one it waits for.
    return asio::co_spawn(rt.make_strand(), std::move(op), asio::use_future).get();
  }
};

TEST_F(JsonRequestsTest, replies_are_judged_by_status_and_body_for_both_methods) {
  FakeResponse next;
  // Both handlers capture next by reference, so assigning it before a request changes the reply
  // without registering the route again.
  srv.route("GET", "/x", [&](const FakeRequest&) { return next; });
  srv.route("POST", "/x", [&](const FakeRequest&) { return next; });
  struct Case {
    FakeResponse reply;
    std::string expected;  // compact JSON, or the error
  } cases[] = {
      {FakeResponse::json(R"({"code":"51001","msg":"x"})", 404), R"({"code":"51001","msg":"x"})"},
      {FakeResponse::json("[]", 404), "HTTP 404"},
      {FakeResponse::json("<html>", 200), "error decoding response body"},
      {FakeResponse::json("Service Unavailable", 503), "HTTP 503"},
      {FakeResponse::json("null", 200), "null"},
      {FakeResponse::json("[1,2]", 201), "[1,2]"},
      {FakeResponse::json("", 204), "error decoding response body"},
      {FakeResponse{.stall = true}, "timed out"},
  };
  // An object body wins over a failing status: the 404 with a code and msg comes back as a value,
  // while the 404 with "[]" gives "HTTP 404". With a 2xx status any JSON value passes, even null,
  // and text that does not parse is an error.
  for (auto& c : cases) {
    next = c.reply;
    auto g = run(get_json(client, srv.url("/x")));
    EXPECT_EQ(g ? json::serialize(*g) : g.error(), c.expected) << "GET " << c.reply.body;
    auto p = run(post_json(client, srv.url("/x"), json::value(nullptr)));
    EXPECT_EQ(p ? json::serialize(*p) : p.error(), c.expected) << "POST " << c.reply.body;
  }
}

TEST_F(JsonRequestsTest, get_asks_for_json_and_post_sends_compact_body_in_member_order) {
  srv.route("GET", "/g", [](const FakeRequest&) { return FakeResponse::json("{}"); });
  srv.route("POST", "/info", [](const FakeRequest&) { return FakeResponse::json("{}"); });
  ASSERT_TRUE(run(get_json(client, srv.url("/g"))));
  json::object body;
  body["coin"] = "BTC";
  body["nSigFigs"] = 3;
  body["type"] = "l2Book";
  ASSERT_TRUE(run(post_json(client, srv.url("/info"), body)));
  // Each run() waits for its reply, so the GET is recorded at index 0 and the POST at index 1.
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("accept"), "application/json");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].header("content-type"), "application/json");
  EXPECT_NE(reqs[1].header("accept"), "application/json");
  EXPECT_EQ(reqs[1].body, R"({"coin":"BTC","nSigFigs":3,"type":"l2Book"})");
}

TEST_F(JsonRequestsTest, a_refused_connection_gives_the_clients_text) {
  // The URL is taken while the server still listens, before refuse() makes it turn connections
  // away.
  const std::string url = srv.url("/x");
  srv.refuse();
  auto r = run(get_json(client, url));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error(), "timed out");
  EXPECT_FALSE(r.error().empty());
}

TEST(DepthHttpClient, is_built_once_with_the_shared_settings) {
  auto a = depth_http_client();
  auto b = depth_http_client();
  ASSERT_TRUE(a && b);
  // Compares the handles themselves, so a second client with equal settings would not pass.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ((*a)->options().user_agent, "vorlan-terminal/0.2");
  EXPECT_EQ((*a)->options().timeout, 10000ms);
}

}  // namespace
}  // namespace vorlan::net
