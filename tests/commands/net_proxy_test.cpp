/*
 * Checks the HTTP proxy command from its URL rules up to whole fetches over TLS. The pure
 * functions are tested with tables: proxy_target decides which URLs may be fetched,
 * proxy_redirect_target decides whether a redirect is followed, and read_connect_to and
 * proxy_test_options read the settings that lead connections to loopback. The HttpFetch tests then
 * send real requests through http_fetch_with, with each host name mapped to a local fake server,
 * and look at both the result and what the server received. A probe in SetUp must succeed before
 * such a test runs, and requests() leaves that probe out of the counts.
 */
#include "commands/net_proxy.h"

#include "core/runtime.h"
#include "fakes/fake_http_server.h"
#include "fakes/test_ca.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorlan {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// Turns a literal into a std::string, so the std::unexpected built from it owns its text instead
// of holding a pointer.
std::string err(std::string s) { return s; }

// The returned URL is the one to fetch, so these rows pin its exact text as well as the yes or no.
// A check on one reading of the URL and a fetch of another would let a host through that was not
// checked.
TEST(ProxyTarget, checks_the_normalised_host_of_the_one_parse_it_hands_on) {
  struct Case {
    const char* url;
    std::expected<std::string, std::string> want;
  };
  const Case cases[] = {
      {"https://api.coingecko.com/api/v3/ping", "https://api.coingecko.com/api/v3/ping"},
      {"HTTPS://API.CoinGecko.COM/x", "https://api.coingecko.com/x"},
      {"https://user:pw@www.okx.com:8443/api/v5?a=1&b=2", "https://user:pw@www.okx.com:8443/api/v5?a=1&b=2"},
      {"https://api.llama.fi/x#part", "https://api.llama.fi/x"},
      // Percent-encoded letters of the host decode to the host that is fetched.
      {"https://api%2Ecoingecko.com/x", "https://api.coingecko.com/x"},
      {"https://evil.api.coingecko.com/", std::unexpected(err("host not allowed: evil.api.coingecko.com"))},
      {"https://api.coingecko.com./", std::unexpected(err("host not allowed: api.coingecko.com."))},
      {"http://api.coingecko.com/", std::unexpected(err("host not allowed: api.coingecko.com"))},
      {"wss://api.hyperliquid.xyz/ws", std::unexpected(err("host not allowed: api.hyperliquid.xyz"))},
      {"https:///x", std::unexpected(err("host not allowed: ?"))},
      {"https:x", std::unexpected(err("host not allowed: ?"))},
      {"https://api.github.com/", std::unexpected(err("host not allowed: api.github.com"))},
      // Tricks that make other parsers see an allowed host.
      {"https://api.coingecko.com%2F@evil.example/", std::unexpected(err("host not allowed: evil.example"))},
      {"https://evil.example#@api.coingecko.com/", std::unexpected(err("host not allowed: evil.example"))},
      {"https://evil.example?@api.coingecko.com/", std::unexpected(err("host not allowed: evil.example"))},
      {"https://api.coingecko.com%00.evil.example/",
       std::unexpected(err("host not allowed: api.coingecko.com%00.evil.example"))},
      // A port that is no number: normalised, the rest would name another host or port.
      {"https://www.okx.com:x%40evil.example/", std::unexpected(err("bad url: invalid port"))},
      {"https://www.okx.com:443ww.okx%400.1.chttp", std::unexpected(err("bad url: invalid port"))},
      {"https://www.okx.com:44x/../3/p", std::unexpected(err("bad url: invalid port"))},
      {"https://www.okx.com:443x", std::unexpected(err("bad url: invalid port"))},
      {"https://www.okx.com:/x", "https://www.okx.com:/x"},
      // The page's escapes reach the service as written: only scheme and host are normalised.
      {"https://api.llama.fi/x?q=a%26b%3Dc", "https://api.llama.fi/x?q=a%26b%3Dc"},
      {"https://API.llama.fi/a%2Fb/c%2Bd?s=%2B1%2f2&t=%7e", "https://api.llama.fi/a%2Fb/c%2Bd?s=%2B1%2f2&t=%7e"},
      {"https://api.llama.fi/%7Euser/./x", "https://api.llama.fi/%7Euser/./x"},
      // A path that normalised reads as a host.
      {"https:/%2Fwww.okx.com/x", std::unexpected(err("host not allowed: ?"))},
      {"https:/%2Fpw@www.okx.com:8x/", std::unexpected(err("host not allowed: ?"))},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy_target(c.url), c.want) << c.url;

  // These do not parse as absolute URLs at all: no scheme, a backslash or a space. Only the prefix
  // is compared, which leaves the parser's own wording free to change.
  for (const char* bad : {"/api/v3/ping", "api.coingecko.com/x", "https://evil.example\\@api.coingecko.com/",
                          "https://api.coingecko.com/a b", ""}) {
    auto r = proxy_target(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("bad url: ")) << bad << " -> " << r.error();
  }
}

// The last argument counts the URLs already visited, the first one included. At 4 one more
// redirect is followed, at 5 none is. Each std::nullopt means that the redirect is not followed,
// whether for the count, the host, the scheme or a location that does not parse.
TEST(ProxyRedirectTarget, resolves_relative_locations_and_stops_after_four_visited_urls) {
  const std::string from = "https://www.okx.com/a/b?x=1";
  // A relative location replaces the last path segment and the old query: "c" against /a/b?x=1
  // gives /a/c.
  EXPECT_EQ(proxy_redirect_target(from, "c", 1), "https://www.okx.com/a/c");
  EXPECT_EQ(proxy_redirect_target(from, "/d", 1), "https://www.okx.com/d");
  // A location that starts with two slashes keeps only the scheme, so it can change the host and
  // has to pass the host check again.
  EXPECT_EQ(proxy_redirect_target(from, "//api.bitget.com/e", 1), "https://api.bitget.com/e");
  EXPECT_EQ(proxy_redirect_target(from, "https://API.GATEIO.WS/f", 4), "https://api.gateio.ws/f");
  EXPECT_EQ(proxy_redirect_target(from, "https://api.gateio.ws/f", 5), std::nullopt);
  EXPECT_EQ(proxy_redirect_target(from, "https://api.github.com/f", 1), std::nullopt);
  EXPECT_EQ(proxy_redirect_target(from, "http://www.okx.com/a", 1), std::nullopt);
  EXPECT_EQ(proxy_redirect_target(from, "not a url", 1), std::nullopt);
}

TEST(ProxyHttpClient, is_built_once_with_the_proxy_settings) {
  auto a = proxy_http_client();
  auto b = proxy_http_client();
  ASSERT_TRUE(a) << a.error();
  // Both calls must give the same client, not two clients with equal settings.
  EXPECT_EQ(*a, *b);
  const auto& o = (*a)->options();
  EXPECT_EQ(o.user_agent, "vorlan-terminal/0.2");
  EXPECT_EQ(o.timeout, 25s);
  // The client must hand redirects back unfollowed. If it followed them itself, a hop could reach
  // a host that proxy_redirect_target had not checked.
  EXPECT_EQ(o.redirects, net::Redirects::none);
  // 24 MiB: 24 * 1024 * 1024 = 25165824.
  EXPECT_EQ(o.max_body_bytes, size_t{25165824});
}

// The real host names stay in the URLs (TLS name, Host header); curl's connect-to sends
// every one of them, and a host that is not on the list, to the loopback fake.
class HttpFetch : public ::testing::Test {
 protected:
  // Mapped to the fake although fetches must refuse it, so a refusal that failed would show up as
  // a request in the fake's log.
  static constexpr std::string_view kOffList = "api.github.com";

  FakeHttpServer srv{{.tls = true}};
  core::Runtime rt{2};

  // Were connect-to ignored, the tests would dial the real hosts. Prove it works on
  // 127.0.0.1 first: port 1 there answers nothing, the fake answers through the mapping.
  void SetUp() override {
    auto probe = net::HttpClient::create({.timeout = 5s,
                                          .ca_file = testing::test_ca().ca_file.string(),
                                          .connect_to = {"127.0.0.1:1:127.0.0.1:" + port()}});
    ASSERT_TRUE(probe) << probe.error();
    net::HttpRequest req;
    req.url = "https://127.0.0.1:1/connect-to-probe";
    // The future's get() blocks the test thread while the runtime's threads run the coroutine, so
    // the client and the request outlive it.
    auto answer = boost::asio::co_spawn(rt.make_strand(), probe->send(req), boost::asio::use_future).get();
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no fetch starts
    // without a working mapping. The answer's status does not matter here, only that one came.
    ASSERT_TRUE(answer) << "the HTTP client ignores connect_to; not running against real host names: "
                        << answer.error();
  }

  // What the fetches sent, without the probe.
  std::vector<FakeRequest> requests() const {
    // Relies on SetUp having sent exactly one request before the body runs; with an empty list the
    // erase would be undefined. The server's own log keeps the probe.
    auto all = srv.requests();
    all.erase(all.begin());
    return all;
  }

  // Goes through proxy_client_options, so the fetches run with the settings that function makes
  // and only the time-out, the CA and the mapping are chosen here.
  net::HttpClient client(std::chrono::milliseconds timeout = 10s) {
    ProxyClientOptions o{.timeout = timeout, .ca_file = testing::test_ca().ca_file.string()};
    // The mapping covers port 443 only. A test that really connects must use an https URL without
    // another port, or the connection would not be led to the fake.
    for (auto host : kProxyAllowedHosts) o.connect_to.push_back(std::string(host) + ":443:127.0.0.1:" + port());
    o.connect_to.push_back(std::string(kOffList) + ":443:127.0.0.1:" + port());
    auto c = net::HttpClient::create(proxy_client_options(o));
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }

  // Runs one whole fetch and blocks until its result is there, which also keeps the local client
  // alive for as long as the coroutine needs it. The time-out goes both to the client and to
  // http_fetch_with.
  CommandResult fetch(HttpFetchArgs args, std::chrono::milliseconds timeout = 10s) {
    auto c = client(timeout);
    return boost::asio::co_spawn(rt.make_strand(), http_fetch_with(c, std::move(args), timeout),
                                 boost::asio::use_future)
        .get();
  }

  std::string port() const { return std::to_string(srv.port()); }
};

// The result of a good fetch is the body as one JSON string, not as parsed JSON: text("{}") is a
// string of two characters, not an empty object.
CommandResult text(std::string s) { return boost::json::value(boost::json::string(s)); }

TEST_F(HttpFetch, fetches_an_allowed_host_with_json_accept_and_the_proxy_user_agent) {
  srv.route("GET", "/api/v3/ping", [](const FakeRequest&) { return FakeResponse::json(R"({"gecko_says":"ok"})"); });
  EXPECT_EQ(fetch({.url = "https://API.coingecko.com/api/v3/ping?x=1#top"}), text(R"({"gecko_says":"ok"})"));
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The query is sent on, but the fragment "#top" stays behind.
  EXPECT_EQ(reqs[0].target, "/api/v3/ping?x=1");
  EXPECT_EQ(reqs[0].header("host"), "api.coingecko.com");
  EXPECT_EQ(reqs[0].header("accept"), "application/json");
  EXPECT_EQ(reqs[0].header("user-agent"), "vorlan-terminal/0.2");
}

TEST_F(HttpFetch, sends_post_only_for_the_word_post_and_a_body_only_with_post) {
  struct Case {
    std::optional<std::string> method;
    std::optional<std::string> body;
    const char* sent_method;
    const char* sent_body;
  };
  // Letter case does not matter, but the whole word does: "Post" sends a POST, "posts" a GET.
  // Whatever is not POST loses its body, and a POST without a body is sent with an empty one.
  const Case cases[] = {
      {"POST", R"({"type":"meta"})", "POST", R"({"type":"meta"})"},
      {"post", R"({"type":"meta"})", "POST", R"({"type":"meta"})"},
      {"Post", std::nullopt, "POST", ""},
      {"posts", R"({"a":1})", "GET", ""},
      {"PUT", R"({"a":1})", "GET", ""},
      {"", R"({"a":1})", "GET", ""},
      {std::nullopt, R"({"a":1})", "GET", ""},
  };
  // Both methods have a route, so a wrong method still gets an answer and fails on the sent_method
  // check, where the cause is plain.
  for (const char* m : {"GET", "POST"})
    srv.route(m, "/info", [](const FakeRequest&) { return FakeResponse::json("{}"); });
  for (const auto& c : cases) {
    std::string label = c.method.value_or("(none)");
    EXPECT_EQ(fetch({.url = "https://api.hyperliquid.xyz/info", .method = c.method, .body = c.body}), text("{}"))
        << label;
    // The element is copied, because requests() returns a temporary vector that is gone after this
    // line; a reference into it would dangle.
    auto req = requests().back();
    EXPECT_EQ(req.method, c.sent_method) << label;
    EXPECT_EQ(req.body, c.sent_body) << label;
    EXPECT_EQ(req.header("accept"), "application/json") << label;
    if (req.method == "POST") EXPECT_EQ(req.header("content-type"), "application/json") << label;
    else EXPECT_EQ(req.header("content-type"), std::nullopt) << label;
  }
}

TEST_F(HttpFetch, refuses_off_list_hosts_and_plain_http_without_a_request) {
  // With this route in place a fetch that got through to the fake would succeed, and so fail the
  // comparisons below.
  srv.route("GET", "/x", [](const FakeRequest&) { return FakeResponse::json("{}"); });
  EXPECT_EQ(fetch({.url = "https://api.github.com/x"}), std::unexpected(err("host not allowed: api.github.com")));
  EXPECT_EQ(fetch({.url = "http://api.coingecko.com/x"}), std::unexpected(err("host not allowed: api.coingecko.com")));
  EXPECT_EQ(fetch({.url = "https://api.coingecko.com.evil/x"}),
            std::unexpected(err("host not allowed: api.coingecko.com.evil")));
  EXPECT_TRUE(requests().empty());
}

// A 204 is inside 2xx and gives an empty text, not an error. A redirect without a Location has
// nowhere to go, so its own status is reported like that of any other failed answer.
TEST_F(HttpFetch, answers_a_status_outside_2xx_as_http_code) {
  srv.route("GET", "/missing", [](const FakeRequest&) { return FakeResponse::json(R"({"error":"no"})", 404); });
  srv.route("GET", "/empty", [](const FakeRequest&) { return FakeResponse{.status = 204}; });
  srv.route("GET", "/moved", [](const FakeRequest&) { return FakeResponse{.status = 302}; });  // no Location
  srv.route("GET", "/busy", [](const FakeRequest&) { return FakeResponse::json("{}", 503); });
  EXPECT_EQ(fetch({.url = "https://api.bitget.com/missing"}), std::unexpected(err("HTTP 404")));
  EXPECT_EQ(fetch({.url = "https://api.bitget.com/empty"}), text(""));
  EXPECT_EQ(fetch({.url = "https://api.bitget.com/moved"}), std::unexpected(err("HTTP 302")));
  EXPECT_EQ(fetch({.url = "https://api.bitget.com/busy"}), std::unexpected(err("HTTP 503")));
}

// /hop/N answers a redirect to the next allowed host's /hop/N+1 until N reaches `last`.
void route_chain(FakeHttpServer& srv, int last, int last_status = 302) {
  // The handlers run after this loop has ended, so they capture their numbers by value. The host
  // for the next hop is looked up only when a hop is requested, so the routes past the end of a
  // chain do not touch the list.
  for (int n = 0; n <= 6; ++n) {
    srv.route("GET", "/hop/" + std::to_string(n), [n, last, last_status](const FakeRequest&) {
      if (n == last) return FakeResponse::json(R"({"hops":)" + std::to_string(n) + "}");
      auto next = std::string(kProxyAllowedHosts[n + 1]);
      // Only the redirect that leads to the last hop carries last_status. With last = 5 and 308,
      // hops 0 to 3 answer 302 and hop 4 answers 308.
      return FakeResponse::redirect("https://" + next + "/hop/" + std::to_string(n + 1),
                                    n + 1 == last ? last_status : 302);
    });
  }
}

TEST_F(HttpFetch, follows_a_chain_of_four_redirects_between_allowed_hosts) {
  route_chain(srv, 4);
  // The start host must be the first entry of kProxyAllowedHosts, since the loop below expects
  // request i to go to entry i.
  EXPECT_EQ(fetch({.url = "https://api.coingecko.com/hop/0"}), text(R"({"hops":4})"));
  auto reqs = requests();
  // Hops 0 to 4 make five requests, joined by four redirects. After hop 3 four URLs have been
  // visited, which is the last count at which a redirect is followed.
  ASSERT_EQ(reqs.size(), 5u);
  for (size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].header("host"), kProxyAllowedHosts[i]);
}

TEST_F(HttpFetch, a_fifth_redirect_comes_back_as_its_status) {
  // The fifth redirect (hop 4 to hop 5) is the one not followed; 308 tells it apart.
  route_chain(srv, 5, 308);
  EXPECT_EQ(fetch({.url = "https://api.coingecko.com/hop/0"}), std::unexpected(err("HTTP 308")));
  // The limit takes effect before the sixth request: hop 5 has a route but is not asked for.
  EXPECT_EQ(requests().size(), 5u);
}

TEST_F(HttpFetch, stops_at_a_redirect_that_leaves_the_list) {
  srv.route("GET", "/off", [](const FakeRequest&) { return FakeResponse::redirect("https://api.github.com/x", 301); });
  srv.route("GET", "/plain", [](const FakeRequest&) { return FakeResponse::redirect("http://api.llama.fi/x", 307); });
  // The target of both redirects would answer with success, so a followed redirect could not pass
  // as the expected error.
  srv.route("GET", "/x", [](const FakeRequest&) { return FakeResponse::json("{}"); });
  EXPECT_EQ(fetch({.url = "https://api.llama.fi/off"}), std::unexpected(err("HTTP 301")));
  // The host is on the list here, and the plain http scheme alone stops the redirect.
  EXPECT_EQ(fetch({.url = "https://api.llama.fi/plain"}), std::unexpected(err("HTTP 307")));
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/off");
  EXPECT_EQ(reqs[1].target, "/plain");
}

TEST_F(HttpFetch, a_post_redirected_by_303_goes_on_as_get_and_by_307_as_post) {
  srv.route("POST", "/see-other", [](const FakeRequest&) { return FakeResponse::redirect("/result", 303); });
  srv.route("POST", "/temporary", [](const FakeRequest&) { return FakeResponse::redirect("/result", 307); });
  // The answer is the method the second request arrived with, in quotes, so the result of the
  // fetch shows what the redirect made of it.
  for (const char* m : {"GET", "POST"})
    srv.route(m, "/result", [](const FakeRequest& r) { return FakeResponse::json(R"(")" + r.method + R"(")"); });

  // A 303 turns the POST into a GET, and the body and its content type must go with it. The
  // Location is relative, so the host stays the same.
  EXPECT_EQ(fetch({.url = "https://www.deribit.com/see-other", .method = "POST", .body = "{}"}), text(R"("GET")"));
  auto get = requests().back();
  EXPECT_EQ(get.body, "");
  EXPECT_EQ(get.header("content-type"), std::nullopt);

  // A 307 keeps method and body, so the same bytes have to be sent a second time and still be at
  // hand after the first request.
  EXPECT_EQ(fetch({.url = "https://www.deribit.com/temporary", .method = "POST", .body = R"({"a":1})"}),
            text(R"("POST")"));
  auto post = requests().back();
  EXPECT_EQ(post.body, R"({"a":1})");
  EXPECT_EQ(post.header("host"), "www.deribit.com");
}

// The limit is inclusive: exactly kProxyMaxBodyBytes passes, and one byte more makes the whole
// fetch an error instead of a shortened text.
TEST_F(HttpFetch, returns_a_body_of_exactly_24_mib_and_refuses_one_byte_more) {
  srv.route("GET", "/exact", [](const FakeRequest&) { return FakeResponse{.body_bytes = kProxyMaxBodyBytes}; });
  srv.route("GET", "/over", [](const FakeRequest&) { return FakeResponse{.body_bytes = kProxyMaxBodyBytes + 1}; });
  auto exact = fetch({.url = "https://mempool.space/exact"});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->as_string().size(), kProxyMaxBodyBytes);
  EXPECT_EQ(fetch({.url = "https://mempool.space/over"}), std::unexpected(err("response too large")));
}

TEST_F(HttpFetch, refuses_a_body_that_is_not_utf8_even_with_status_200) {
  // C3 opens a two-byte UTF-8 sequence and needs a second byte from 80 to BF. Here 28 follows, a
  // plain "(", so the body is not valid UTF-8. The bytes E2 82 AC in the other route are the euro
  // sign.
  srv.route("GET", "/bad", [](const FakeRequest&) { return FakeResponse::json("{\"p\":\"\xC3\x28\"}"); });
  srv.route("GET", "/good", [](const FakeRequest&) { return FakeResponse::json("{\"p\":\"\xE2\x82\xAC\"}"); });
  EXPECT_EQ(fetch({.url = "https://api.dexscreener.com/bad"}), std::unexpected(err("response was not text")));
  EXPECT_EQ(fetch({.url = "https://api.dexscreener.com/good"}), text("{\"p\":\"\xE2\x82\xAC\"}"));
}

TEST_F(HttpFetch, times_out_on_a_slow_answer_and_on_a_slow_chain_of_quick_hops) {
  srv.route("GET", "/slow", [](const FakeRequest&) { return FakeResponse{.delay = 5s}; });
  auto slow = fetch({.url = "https://api.alternative.me/slow"}, 200ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "error sending request for url (https://api.alternative.me/slow): operation timed out");

  // Each hop alone is well inside the limit; together they are not.
  for (int n = 0; n <= 4; ++n) {
    // The hops stay on one host and are too few to hit the redirect limit within the time allowed,
    // so only the clock can end this chain.
    srv.route("GET", "/step/" + std::to_string(n), [n](const FakeRequest&) {
      auto r = FakeResponse::redirect("/step/" + std::to_string(n + 1));
      r.delay = 120ms;
      return r;
    });
  }
  // The limit covers the whole chain, not each request: two hops take at least 240 ms, and the
  // third would end at 360 ms, past the 300 ms allowed. A limit that started again with each hop
  // would not run out at 120 ms.
  auto chain = fetch({.url = "https://api.alternative.me/step/0"}, 300ms);
  ASSERT_FALSE(chain);
  EXPECT_TRUE(chain.error().ends_with("operation timed out")) << chain.error();
}

// The testing aids of the environment: a connect-to map that leads only to loopback, and a CA.
TEST(ReadConnectTo, maps_host_ports_to_loopback_and_refuses_the_whole_map_for_any_other_target) {
  using Entries = std::vector<std::string>;
  struct Case {
    const char* text;
    std::expected<Entries, std::string> want;
  };
  // Builds the refusal text, which names the key of the entry at issue but not its target.
  auto refusal = [](std::string key) {
    return std::unexpected("connect-to map: \"" + key + "\" must map host:port to 127.0.0.1:port or [::1]:port");
  };
  const auto refused = refusal("api.coingecko.com:443");
  // A good entry becomes key, colon and target in one string, the form that connect_to takes. The
  // target must be a string with a literal loopback address and a port from 1 to 65535, so 0 and
  // 65536 are refused, and so is the name "localhost", which would have to be resolved first. Keys
  // need a host in lower case and a port.
  const Case cases[] = {
      {R"({})", Entries{}},
      {R"({"api.coingecko.com:443": "127.0.0.1:8443", "www.okx.com:443": "[::1]:9443"})",
       Entries{"api.coingecko.com:443:127.0.0.1:8443", "www.okx.com:443:[::1]:9443"}},
      {R"({"api.coingecko.com:443": "10.0.0.1:443"})", refused},
      {R"({"api.coingecko.com:443": "127.0.0.2:443"})", refused},
      {R"({"api.coingecko.com:443": "localhost:443"})", refused},
      {R"({"api.coingecko.com:443": "127.0.0.1.evil.example:443"})", refused},
      {R"({"api.coingecko.com:443": "127.0.0.1:443:evil.example:443"})", refused},
      {R"({"api.coingecko.com:443": "[::1]"})", refused},
      {R"({"api.coingecko.com:443": "127.0.0.1:0"})", refused},
      {R"({"api.coingecko.com:443": "127.0.0.1:65536"})", refused},
      {R"({"api.coingecko.com:443": 8443})", refused},
      // One bad entry refuses the good ones beside it.
      {R"({"www.okx.com:443": "127.0.0.1:1", "api.coingecko.com:443": "8.8.8.8:443"})", refused},
      // The key's host is one name: no second entry smuggled in through curl's separators.
      {R"({"api.coingecko.com:443:evil.example:443": "127.0.0.1:1"})",
       refusal("api.coingecko.com:443:evil.example:443")},
      {R"({"API.coingecko.com:443": "127.0.0.1:1"})", refusal("API.coingecko.com:443")},
      {R"({"api.coingecko.com": "127.0.0.1:1"})", refusal("api.coingecko.com")},
      {R"(["api.coingecko.com:443:127.0.0.1:1"])", std::unexpected(err("connect-to map: not a JSON object"))},
  };
  for (const auto& c : cases) EXPECT_EQ(read_connect_to(c.text), c.want) << c.text;
  // This text is not complete JSON. Only the prefix is compared, because what follows describes
  // the parse error.
  auto bad = read_connect_to("{");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("connect-to map: ")) << bad.error();
}

class ProxyTestOptions : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests that run at the same time in separate
  // directories, so one TearDown cannot delete the files of another.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("vorlan-connect-to-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const char* name, const std::string& text) {
    auto path = dir / name;
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the path is handed out.
    std::ofstream(path) << text;
    return path.string();
  }
};

TEST_F(ProxyTestOptions, are_off_without_the_variables_and_an_error_for_a_file_that_is_not_there_or_refused) {
  // A null pointer is how std::getenv reports a variable that is not set. Having neither setting
  // is a success with empty options, not an error.
  auto none = proxy_test_options(nullptr, "");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->connect_to.empty());
  EXPECT_TRUE(none->ca_file.empty());

  const std::string missing = (dir / "missing.json").string();
  auto no_map = proxy_test_options(missing.c_str(), nullptr);
  ASSERT_FALSE(no_map);
  // The error starts with the variable's name, so the reader knows which of the two settings to
  // look at.
  EXPECT_TRUE(no_map.error().starts_with("VORLAN_CONNECT_TO: ")) << no_map.error();

  auto off_loopback = write("map.json", R"({"www.okx.com:443": "192.168.1.1:443"})");
  auto refused = proxy_test_options(off_loopback.c_str(), nullptr);
  ASSERT_FALSE(refused);
  // The text from read_connect_to is passed on unchanged behind the variable's name.
  EXPECT_EQ(refused.error(),
            "VORLAN_CONNECT_TO: connect-to map: \"www.okx.com:443\" must map host:port to 127.0.0.1:port or [::1]:port");

  // The CA path is checked when the options are read, so a wrong path is reported here and not
  // later as a failed handshake.
  EXPECT_EQ(proxy_test_options(nullptr, missing.c_str()),
            std::unexpected("VORLAN_TEST_CA: no such file: " + missing));
}

TEST_F(ProxyTestOptions, reach_the_https_fake_under_the_real_host_name_with_its_name_checked) {
  FakeHttpServer srv{{.tls = true}};
  core::Runtime rt{2};
  srv.route("GET", "/api/v3/global", [](const FakeRequest&) { return FakeResponse::json(R"({"data":{}})"); });
  // Gives the unlisted name something to fetch: without the name check, the request further down
  // would get a normal answer.
  srv.route("GET", "/", [](const FakeRequest&) { return FakeResponse::json("{}"); });
  const std::string to = "127.0.0.1:" + std::to_string(srv.port());
  // "unlisted.example" is not among the names of the fake's certificate, 127.0.0.1 is.
  auto map = write("map.json", R"({"api.coingecko.com:443": ")" + to + R"(", "unlisted.example:443": ")" + to + R"("})");
  const std::string ca = testing::test_ca().ca_file.string();
  auto opts = proxy_test_options(map.c_str(), ca.c_str());
  ASSERT_TRUE(opts) << opts.error();
  // The mapping and the CA come only from the options just read, so this covers the way from the
  // two files to a working client.
  auto client = net::HttpClient::create(proxy_client_options(*opts));
  ASSERT_TRUE(client) << client.error();

  auto got = boost::asio::co_spawn(rt.make_strand(),
                                   http_fetch_with(*client, {.url = "https://api.coingecko.com/api/v3/global"}, 10s),
                                   boost::asio::use_future)
                 .get();
  EXPECT_EQ(got, text(R"({"data":{}})"));
  // This fixture sends no probe, so the fake's log holds the fetch alone.
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(srv.requests()[0].header("host"), "api.coingecko.com");

  // The TLS name check runs against the URL's host, not the loopback address it was sent to.
  net::HttpRequest req;
  req.url = "https://unlisted.example/";
  // Sent with the client directly, because http_fetch_with would refuse the host before any TLS
  // handshake took place.
  auto wrong_name = boost::asio::co_spawn(rt.make_strand(), (*client).send(req), boost::asio::use_future).get();
  ASSERT_FALSE(wrong_name);
  EXPECT_TRUE(wrong_name.error().ends_with("target host name 'unlisted.example'")) << wrong_name.error();
  // The count has not moved: the handshake failed before an HTTP request was sent.
  EXPECT_EQ(srv.requests().size(), 1u);

  // And a fake its CA does not vouch for is refused.
  const std::string other = testing::other_ca().ca_file.string();
  // Same map and same server, but another CA. Building the client still succeeds; the certificate
  // is judged only when it connects.
  auto untrusted = net::HttpClient::create(proxy_client_options(*proxy_test_options(map.c_str(), other.c_str())));
  ASSERT_TRUE(untrusted) << untrusted.error();
  auto refused = boost::asio::co_spawn(rt.make_strand(),
                                       http_fetch_with(*untrusted, {.url = "https://api.coingecko.com/api/v3/global"}, 10s),
                                       boost::asio::use_future)
                     .get();
  EXPECT_FALSE(refused);
  EXPECT_EQ(srv.requests().size(), 1u);
}

}  // namespace
}  // namespace vorlan
