// KuCoin: the token answer, the frame table, and connections against the HTTP and WebSocket fakes.
#include "exchanges/kucoin.h"

#include "core/runtime.h"
#include "exchanges/venue_harness.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_ws_server.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vorlan::exchanges::kucoin {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Result = std::expected<void, std::string>;

// One line for a frame's one message, or "nothing".
std::string one_line(const std::optional<FeedMessage>& m) { return m ? describe(*m) : "nothing"; }

// ---- the token answer ----

TEST(KucoinToken, real_answer_reads_and_gives_url_and_period) {
  // The recorded answer takes the way a connection needs: parse it, pick a server, then get the
  // ping period and the URL from that server.
  auto r = parse_bullet_response(fixture("kucoin", "bullet_public.json"));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->data.instance_servers.size(), 1u);
  const auto& server = r->data.instance_servers[0];
  EXPECT_EQ(server.endpoint, "wss://ws-api-spot.kucoin.com/");
  EXPECT_EQ(keep_alive_period(server), 18s);
  // The query is appended straight to the endpoint, which already ends in a slash, and the third
  // argument becomes connectId.
  EXPECT_EQ(kucoin_ws_url(server, r->data.token, "c0ffee00-0000-4000-8000-000000000001"),
            "wss://ws-api-spot.kucoin.com/?token=" + r->data.token + "&connectId=c0ffee00-0000-4000-8000-000000000001");
  // The URL check above builds its expected text from the parsed token, so a wrong token would
  // pass there; this line checks the token itself.
  EXPECT_THAT(r->data.token, StartsWith("2neAiuYvAU61ZDXANAGAsiL4"));
}

// The interval is in milliseconds. Values up to 10000 give ten seconds, and 10001 is kept as it
// is, without rounding. Huge values are cut to 2^40 ms, about 35 years, so that an unsigned
// interval cannot turn negative in the signed duration.
TEST(KucoinToken, keep_alive_never_below_ten_seconds) {
  EXPECT_EQ(keep_alive_period({"e", 5000}), 10s);
  EXPECT_EQ(keep_alive_period({"e", 10000}), 10s);
  EXPECT_EQ(keep_alive_period({"e", 10001}), 10001ms);
  EXPECT_EQ(keep_alive_period({"e", UINT64_MAX}), std::chrono::milliseconds(int64_t{1} << 40));
}

// Unknown keys are ignored, but the known ones are read strictly: a missing member, a repeated
// key, a wrong type or text after the JSON makes the whole answer unusable. The interval must be a
// whole number that is not negative, so 18000.0 and "18000" both fail. An empty server list still
// reads well here, and it is the session that turns it into an error.
TEST(KucoinToken, answer_table) {
  struct Case {
    std::string_view body;
    std::optional<size_t> servers;  // none: unusable
  } cases[] = {
      {R"({"code":"200000","data":{"token":"t","instanceServers":[{"endpoint":"wss://a/","pingInterval":18000,"x":[1]}],"y":{}}})", 1},
      {R"( {"data":{"instanceServers":[],"token":"t"}} )", 0},
      {R"({"data":{"token":"t","instanceServers":[{"endpoint":"wss://a/","pingInterval":1},{"endpoint":"wss://b/","pingInterval":2}]}})", 2},
      {R"({"data":["t",[["wss://a/",20000]]]})", 1},  // records as arrays of their members
      {R"([{"token":"t","instanceServers":[]}])", 0},
      {R"({"data":{"token":"t","instanceServers":[{"endpoint":"wss://a/","pingInterval":18000.0}]}})", std::nullopt},
      {R"({"data":{"token":"t","instanceServers":[{"endpoint":"wss://a/","pingInterval":"18000"}]}})", std::nullopt},
      {R"({"data":{"token":"t","instanceServers":[{"endpoint":"wss://a/","pingInterval":-1}]}})", std::nullopt},
      {R"({"data":{"token":"t","instanceServers":[{"pingInterval":1}]}})", std::nullopt},
      {R"({"data":{"token":7,"instanceServers":[]}})", std::nullopt},
      {R"({"data":{"token":"t","instanceServers":{}}})", std::nullopt},
      {R"({"data":{"token":"t","token":"u","instanceServers":[]}})", std::nullopt},
      {R"({"data":["t",[],"extra"]})", std::nullopt},
      {R"({"data":["t"]})", std::nullopt},
      {R"({"code":"400100","msg":"too many requests"})", std::nullopt},
      {R"({"data":{"token":"t","instanceServers":[]}} x)", std::nullopt},
      {"<html>bad gateway</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_bullet_response(c.body);
    // Zero servers and no count are different cases: 0 means a readable answer with an empty list,
    // no count means a failed parse. Every failure gives the same text, whatever its cause. The
    // ASSERT comes first because reading the value of a failed result, or the error of a good one,
    // is undefined.
    if (c.servers) {
      ASSERT_TRUE(r) << c.body << ": " << r.error();
      EXPECT_EQ(r->data.instance_servers.size(), *c.servers) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), "error decoding response body") << c.body;
    }
  }
}

// ---- frames ----

TEST(KucoinFrames, frame_table) {
  // The topic's text before the colon picks the kind of message and the rest names the pair. A
  // ticker needs a price, and a match needs a size and a side given as text, but no price. In a
  // book, unreadable rows are dropped and the others stay in the venue's order, so bids 1 and 2
  // are not sorted. The frame is an owned string because the first row reads its text from a
  // fixture.
  struct Case {
    std::string_view name;
    std::string frame;
    std::string expected;
  } cases[] = {
      {"ticker_fixture", fixture("kucoin", "ticker_btc_usdt.json"), "ticker kucoin BTC p=67218.7 b=67218.6 a=67218.7 c=- v=-"},
      {"ticker_numbers_lower_case_pair", R"({"type":"message","topic":"/market/ticker:xmr-usdt","data":{"price":150.5,"bestBid":150}})",
       "ticker kucoin XMR p=150.5 b=150 a=- c=- v=-"},
      {"ticker_without_price", R"({"type":"message","topic":"/market/ticker:BTC-USDT","data":{"bestBid":"1"}})", "nothing"},
      {"ticker_outside_table", R"({"type":"message","topic":"/market/ticker:LTC-USDT","data":{"price":"1"}})", "nothing"},
      {"book", R"({"type":"message","topic":"/spotMarket/level2Depth50:ETH-USDT","data":{"asks":[["3000.1","1.5"],["3000.2",2]],"bids":[["3000","4"],["bad","1"]],"timestamp":1}})",
       "book kucoin spot ETH bids=3000x4 asks=3000.1x1.5,3000.2x2"},
      {"book_in_venue_order", R"({"type":"message","topic":"/spotMarket/level2Depth50:SOL-USDT","data":{"bids":[["1","1"],["2","1"]]}})",
       "book kucoin spot SOL bids=1x1,2x1 asks="},
      {"book_with_nothing_readable", R"({"type":"message","topic":"/spotMarket/level2Depth50:SOL-USDT","data":{"bids":[["x","1"],[1]],"asks":[]}})",
       "nothing"},
      {"book_data_not_an_object", R"({"type":"message","topic":"/spotMarket/level2Depth50:SOL-USDT","data":[["1","1"]]})", "nothing"},
      {"match_sell", R"({"type":"message","topic":"/market/match:DOGE-USDT","data":{"side":"sell","size":"1200","price":"0.1"}})",
       "trade kucoin DOGE 1200 sell"},
      {"match_buy", R"({"type":"message","topic":"/market/match:PEPE-USDT","data":{"side":"buy","size":5}})", "trade kucoin PEPE 5 buy"},
      {"match_without_size", R"({"type":"message","topic":"/market/match:DOGE-USDT","data":{"side":"buy"}})", "nothing"},
      {"match_side_not_text", R"({"type":"message","topic":"/market/match:DOGE-USDT","data":{"side":1,"size":"1"}})", "nothing"},
      {"ack", R"({"id":"a","type":"ack"})", "nothing"},
      {"welcome", R"({"id":"a","type":"welcome"})", "nothing"},
      {"pong", R"({"id":"a","type":"pong","timestamp":1})", "nothing"},
      {"other_topic", R"({"type":"message","topic":"/market/snapshot:BTC-USDT","data":{"price":"1"}})", "nothing"},
      {"topic_not_text", R"({"type":"message","topic":5,"data":{"price":"1"}})", "nothing"},
      {"without_data", R"({"type":"message","topic":"/market/ticker:BTC-USDT"})", "nothing"},
      {"not_json", "{oops", "nothing"},
  };
  // parse_frame takes no books here: each frame is judged alone and gives at most one message, so
  // the rows may stand in any order.
  for (const auto& c : cases) EXPECT_EQ(one_line(parse_frame(c.frame)), c.expected) << c.name;
}

// The sixty bids run from 100 down to 41, all readable, and only the first fifty are taken.
TEST(KucoinFrames, book_sides_stop_at_fifty_rows_counting_skipped_ones) {
  json::array bids;
  for (int i = 0; i < 60; ++i) bids.push_back(json::array{std::to_string(100 - i), "1"});
  EXPECT_EQ(parse_kucoin_levels(bids).size(), 50u);
  // The spoiled row still uses up one of the fifty places. The reader does not go on to the 51st
  // row to make up for it, so 49 levels remain.
  bids[2] = "bad";
  EXPECT_EQ(parse_kucoin_levels(bids).size(), 49u);
}

// The ids are random, so each one is first found in the text and then put into the expected text,
// which is compared whole. The pattern accepts only version 4 UUIDs in lower case: a 4 opens the
// third group and 8, 9, a or b the fourth.
TEST(KucoinFrames, subscriptions_and_ping_are_compact_with_fresh_ids) {
  auto subs = subscription_texts();
  ASSERT_EQ(subs.size(), 3u);
  const std::string pairs =
      "BTC-USDT,ETH-USDT,SOL-USDT,ADA-USDT,DOGE-USDT,XMR-USDT,PEPE-USDT,BNB-USDT,XRP-USDT,TRX-USDT,HYPE-USDT,ZEC-USDT";
  const std::string topics[] = {"/market/ticker:", "/spotMarket/level2Depth50:", "/market/match:"};
  const std::regex uuid(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  std::set<std::string> ids;
  for (size_t i = 0; i < 3; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(subs[i], m, uuid)) << subs[i];
    ids.insert(m.str());
    EXPECT_EQ(subs[i], R"({"id":")" + m.str() + R"(","privateChannel":false,"response":true,"topic":")" + topics[i] +
                           pairs + R"(","type":"subscribe"})");
  }
  // A set drops duplicates, so three entries mean that no two subscriptions share an id.
  EXPECT_EQ(ids.size(), 3u);
  // The text needs a name of its own, as the match keeps iterators into the string it searched.
  auto ping = ping_text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ping, m, uuid));
  EXPECT_EQ(ping, R"({"id":")" + m.str() + R"(","type":"ping"})");
}

// ---- connections against the fakes ----

Timing quick_timing() { return {.token_timeout = 300ms, .connect_timeout = 2s, .least_keep_alive = 30ms}; }

// One kucoin_session to its end.
std::string run_session(const std::string& rest_url) {
  // The session runs as a coroutine on a strand while the test thread waits in get(). That wait is
  // what allows the lambda to capture tx and opts by reference: they cannot go out of scope before
  // the coroutine has ended. An exception thrown in the session would come out of get().
  core::Runtime rt(2);
  auto strand = rt.make_strand();
  auto [tx, rx] = FeedChannel::make(strand);
  SessionOptions opts{.rest_url = rest_url, .timing = quick_timing()};
  auto r = asio::co_spawn(
               strand, [&]() -> asio::awaitable<Result> { co_return co_await kucoin_session(tx, opts); },
               asio::use_future)
               .get();
  // Success gets a word of its own, so callers can compare every outcome as plain text.
  return r ? "success" : r.error();
}

TEST(KucoinSession, failed_token_requests_end_the_connection_with_their_text) {
  testing::FakeHttpServer http;
  std::string answer;
  // One route serves all cases, since it reads the answer anew at each request. A leading "500 "
  // is a mark for the handler: its four characters are cut off, and the rest is sent as the body
  // with status 500.
  http.route("POST", "/api/v1/bullet-public", [&](const testing::FakeRequest&) {
    if (answer == "stall") return testing::FakeResponse{.stall = true};
    if (answer.starts_with("500 ")) return testing::FakeResponse::json(answer.substr(4), 500);
    return testing::FakeResponse::json(answer);
  });
  struct Case {
    std::string answer;
    std::string expected;
  } cases[] = {
      {R"({"code":"200000","data":{"token":"t","instanceServers":[]}})", "no instance servers returned"},
      {R"({"code":"400100","msg":"busy"})", "error decoding response body"},
      {R"(500 {"code":"500000","msg":"internal"})", "error decoding response body"},
      {R"(500 {"data":{"token":"t","instanceServers":[]}})", "no instance servers returned"},  // status not examined
      {"not json", "error decoding response body"},
  };
  // run_session returns only when its session has ended, so each session meets the answer of its
  // own row.
  for (const auto& c : cases) {
    answer = c.answer;
    EXPECT_EQ(run_session(http.url("")), c.expected) << c.answer;
  }
  // quick_timing gives the token request 300ms, so an answer that stalls ends as a request error
  // and not as a decoding error.
  answer = "stall";
  EXPECT_THAT(run_session(http.url("")), StartsWith("error sending request"));

  // Every request, the stalled one included, must be a POST with an empty body and no User-Agent
  // header.
  for (const auto& req : http.requests()) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/v1/bullet-public");
    EXPECT_EQ(req.body, "");
    EXPECT_FALSE(req.header("User-Agent")) << "a plain client";
  }
}

TEST(KucoinSession, refused_token_request_gives_the_client_text) {
  testing::FakeHttpServer http;
  // The URL is taken before the server starts to refuse, so the session has a real address to try.
  // A refused request and a timed-out one begin with the same text.
  auto url = http.url("");
  http.refuse();
  EXPECT_THAT(run_session(url), StartsWith("error sending request"));
}

TEST(KucoinSession, connects_to_the_first_server_subscribes_pings_and_asks_a_new_token_each_time) {
  testing::FakeWsServer ws;
  // The fake waits for three subscriptions, then sends an ack, which must give no message, and one
  // trade. It closes only after reading once more, so that the keep-alive is among the recorded
  // texts. The servers in the answer below ask for a ping every 5ms, and quick_timing lowers the
  // least period to 30ms; with ten seconds the read would run out first.
  ws.on_connection([](testing::FakeWsConnection& c) {
    for (int i = 0; i < 3; ++i)
      if (!c.read_text(2s)) return;
    c.send_text(R"({"type":"ack","id":"x"})");
    c.send_text(R"({"type":"message","topic":"/market/match:BTC-USDT","data":{"side":"buy","size":"0.25"}})");
    c.read_text(2s);  // a keep-alive
    c.close(1000, "", 500ms);
  });
  testing::FakeHttpServer http;
  int tokens = 0;
  std::string endpoint = ws.url("/endpoint");
  // The count goes into the token, tok1 and then tok2, so each connection's URL shows which answer
  // it was built from. Doubled braces in the format string stand for single ones in the JSON.
  http.route("POST", "/api/v1/bullet-public", [&](const testing::FakeRequest&) {
    ++tokens;
    // The second server is never used.
    return testing::FakeResponse::json(fmt(
        R"({{"code":"200000","data":{{"token":"tok{}","instanceServers":[{{"endpoint":"{}","pingInterval":5}},{{"endpoint":"ws://127.0.0.1:1/","pingInterval":5}}]}}}})",
        tokens, endpoint));
  });

  std::string rest = http.url("");
  // The options are built again on each call, because every connection starts with a token request
  // of its own.
  FeedConnection connection = [rest](FeedSender& feed) {
    SessionOptions opts{.rest_url = rest, .timing = quick_timing()};
    return kucoin_session(feed, std::move(opts));
  };
  // Stops at the second "connected", which is enough to show that a new connection follows a
  // closed one.
  auto got = run_supervised(kExchange, connection,
                            [](const auto& got) { return std::ranges::count(got, "connected kucoin") >= 2; });

  // At least four, since more messages may arrive before the run stops; only the first four have a
  // fixed order.
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], "connected kucoin");
  EXPECT_EQ(got[1], "trade kucoin BTC 0.25 buy");
  EXPECT_EQ(got[2], "disconnected kucoin: stream closed");
  EXPECT_EQ(got[3], "connected kucoin");

  auto first = ws.wait_connection(1, 1s);
  auto second = ws.wait_connection(2, 1s);
  ASSERT_TRUE(first && second);
  const std::regex target(R"(/endpoint\?token=tok(\d)&connectId=([0-9a-f-]{36}))");
  std::smatch m1, m2;
  // The targets are kept in variables because m1 and m2 hold iterators into them and are read
  // further down.
  auto t1 = first->target(), t2 = second->target();
  ASSERT_TRUE(std::regex_match(t1, m1, target)) << t1;
  ASSERT_TRUE(std::regex_match(t2, m2, target)) << t2;
  EXPECT_EQ(m1[1], "1");
  EXPECT_EQ(m2[1], "2");
  EXPECT_NE(m1[2], m2[2]) << "a fresh connection id each time";

  // More pings may follow, so only the first four texts are checked. They are matched in part
  // because each carries a random id. The comma after the first pair shows that the topic lists
  // further pairs.
  auto texts = first->texts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_THAT(texts[0], HasSubstr(R"("topic":"/market/ticker:BTC-USDT,)"));
  EXPECT_THAT(texts[1], HasSubstr(R"("topic":"/spotMarket/level2Depth50:BTC-USDT,)"));
  EXPECT_THAT(texts[2], HasSubstr(R"("topic":"/market/match:BTC-USDT,)"));
  EXPECT_THAT(texts[3], HasSubstr(R"("type":"ping")"));
}

}  // namespace
}  // namespace vorlan::exchanges::kucoin
