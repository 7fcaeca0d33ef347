// Big trades: the venues' row readers, the merge, and the five-venue fetch against loopback fakes.
#include "watchers/whale_trades.h"

#include "core/json_write.h"
#include "core/runtime.h"
#include "fakes/fake_http_server.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <charconv>

namespace vorlan::watchers {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// Without a precision, to_chars writes the shortest text that reads back as the same double: 60000
// stays "60000" and 0.002 stays "0.002", but 100000 would become "1e+05". It adds no terminating
// zero, so the length comes from r.ptr.
std::string num(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// "id price usd side ts" per trade, joined by ", ".
std::string trades_text(const std::vector<BigTrade>& ts) {
  // An empty list gives an empty text. In the tables below, "" therefore means a good answer with
  // no trades, as distinct from a text that begins with "error: ".
  std::string out;
  for (const auto& t : ts) {
    if (!out.empty()) out += ", ";
    out += t.id + " " + num(t.price) + " " + num(t.usd) + " " + std::to_string(t.side) + " " + std::to_string(t.ts);
  }
  return out;
}

// Turns either outcome into one text, so that a table row can expect trades or a failure in the
// same column.
std::string okx_text(std::string_view venue, const char* answer, double contract, double min) {
  auto r = parse_okx_trades(venue, json::parse(answer), contract, min);
  return r ? trades_text(*r) : "error: " + r.error();
}

// The dollar value is price times size times contract: 60000 * 3 * 0.01 = 1800 for the perp, and
// 180000 for spot with a contract of 1. A minimum of 1800 keeps that trade and 1800.5 drops it.
// The envelope's code must be the text "0"; the number 0 is an error, named by msg if that is a
// text and by "error" if not. Missing or misshapen data under a good code is no trades, not a
// failure.
TEST(BigTradeParsers, okx_envelope_and_rows) {
  const char* row = R"({"code":"0","data":[{"side":"buy","tradeId":"42","px":"60000","sz":"3","ts":"1700000000000"}]})";
  struct Case {
    std::string_view venue;
    const char* answer;
    double contract, min;
    std::string want;
  } cases[] = {
      {kOkxPerp, row, 0.01, 1000, "OKX perp:42 60000 1800 1 1700000000000"},
      {kOkxPerp, row, 0.01, 1800, "OKX perp:42 60000 1800 1 1700000000000"},
      {kOkxPerp, row, 0.01, 1800.5, ""},
      {kOkxSpot, row, 1, 1000, "OKX spot:42 60000 180000 1 1700000000000"},
      {kOkxPerp, R"({"code":"0","data":[{"side":"buy","tradeId":"1","px":"60000","sz":"100","ts":5}]})", 0.01, 1,
       "OKX perp:1 60000 60000 1 5"},
      {kOkxSpot, R"({"code":"0","data":[]})", 1, 1, ""},
      {kOkxSpot, R"({"code":"0"})", 1, 1, ""},
      {kOkxSpot, R"({"code":"0","data":{"side":"buy"}})", 1, 1, ""},
      {kOkxPerp, R"({"code":"50011","msg":"Too Many Requests"})", 1, 1, "error: OKX perp: Too Many Requests"},
      {kOkxSpot, R"({"code":"50011","msg":""})", 1, 1, "error: OKX spot: "},
      {kOkxSpot, R"([])", 1, 1, "error: OKX spot: error"},
      {kOkxSpot, R"({"code":0})", 1, 1, "error: OKX spot: error"},
      {kOkxSpot, R"({"code":0,"msg":"odd"})", 1, 1, "error: OKX spot: odd"},
      // Numbers as numbers or texts alike; anything unreadable, non-positive or non-finite drops the row.
      {kOkxSpot, R"({"code":"0","data":[
          {"side":"sell","tradeId":"a","px":60000,"sz":1,"ts":"7"},
          {"side":"buy","tradeId":"b","px":"0","sz":"1","ts":"7"},
          {"side":"buy","tradeId":"c","px":"-1","sz":"1","ts":"7"},
          {"side":"buy","tradeId":"d","px":"NaN","sz":"1","ts":"7"},
          {"side":"buy","tradeId":"e","px":"inf","sz":"1","ts":"7"},
          {"side":"BUY","tradeId":"f","px":"1","sz":"1","ts":"7"},
          {"side":"buy","tradeId":7,"px":"1","sz":"1","ts":"7"},
          {"side":"buy","tradeId":"g","px":"1","sz":"1","ts":"7.0"},
          {"side":"buy","tradeId":"h","px":" 1","sz":"1","ts":"7"},
          {"side":"buy","tradeId":"","px":"2","sz":"-1","ts":"7"},
          5, "x", [1],
          {"side":"buy","tradeId":"","px":"2","sz":"1e-3","ts":"-8"}]})",
       1, 0, "OKX spot:a 60000 60000 -1 7, OKX spot: 2 0.002 1 -8"},
  };
  // The long last case uses a minimum of 0, so its zero-priced row is dropped for its price and
  // not for its value. Its last row is kept with an empty id and a time of -8: 2 * 0.001 = 0.002.
  // One bad row does not cost the others.
  for (const auto& c : cases) EXPECT_EQ(okx_text(c.venue, c.answer, c.contract, c.min), c.want) << c.answer;
}

// Each venue spells its sides its own way and the match is exact: "Buy" and "Sell" for Bybit,
// "buy" and "sell" for Coinbase, "B" and "A" for Hyperliquid. Coinbase names the resting order's
// side, so its "buy" becomes -1 and its "sell" 1. Its times need a zone offset and are cut to
// milliseconds: 03:04:05.678901Z and 05:04:05.678+02:00 are both 1704164645678. Ids there and on
// Hyperliquid must be whole numbers or such texts, so "00123" becomes 123 and 12.5 drops the row.
TEST(BigTradeParsers, bybit_coinbase_and_hyperliquid_rows) {
  using Parser = std::vector<BigTrade> (*)(const json::array&, double);
  struct Case {
    Parser parse;
    const char* rows;
    std::string want;
  } cases[] = {
      {parse_bybit_trades,
       R"([{"side":"Sell","execId":"e1","price":"100","size":"2","time":"1700000000001"},
           {"side":"Buy","execId":"e2","price":100,"size":1,"time":1700000000002},
           {"side":"buy","execId":"e3","price":"100","size":"2","time":"1"},
           {"side":"SELL","execId":"e4","price":"100","size":"2","time":"1"},
           {"side":"Buy","execId":5,"price":"100","size":"2","time":"1"},
           {"side":"Buy","execId":"e6","price":"100","size":"2"}])",
       "Bybit:e1 100 200 -1 1700000000001, Bybit:e2 100 100 1 1700000000002"},
      {parse_coinbase_trades,
       R"([{"side":"buy","trade_id":"00123","price":"10","size":"1","time":"2024-01-02T03:04:05.678901Z"},
           {"side":"sell","trade_id":7,"price":"10","size":"1","time":"2024-01-02T05:04:05.678+02:00"},
           {"side":"sell","trade_id":12.5,"price":"10","size":"1","time":"2024-01-02T03:04:05Z"},
           {"side":"sell","trade_id":8,"price":"10","size":"1","time":"2024-01-02T03:04:05"},
           {"side":"Sell","trade_id":9,"price":"10","size":"1","time":"2024-01-02T03:04:05Z"},
           {"side":"sell","trade_id":10,"price":"10","size":"1","time":1704164645}])",
       "Coinbase:123 10 10 -1 1704164645678, Coinbase:7 10 10 1 1704164645678"},
      {parse_hyperliquid_trades,
       R"([{"side":"B","tid":99,"px":"5","sz":"3","time":1700000000000},
           {"side":"A","tid":"0100","px":"5","sz":"3","time":"1700000000001"},
           {"side":"b","tid":1,"px":"5","sz":"3","time":1},
           {"side":"Buy","tid":1,"px":"5","sz":"3","time":1},
           {"side":"BA","tid":1,"px":"5","sz":"3","time":1},
           {"side":"B","tid":1,"px":"5","sz":"3","time":1.0},
           {"side":"B","tid":-4,"px":"5","sz":"3","time":2}])",
       "Hyperliquid:99 5 15 1 1700000000000, Hyperliquid:100 5 15 -1 1700000000001, Hyperliquid:-4 5 15 1 2"},
  };
  // The minimum of 10 is also the exact value of the Coinbase rows, so a strict comparison would
  // lose them.
  for (const auto& c : cases) EXPECT_EQ(trades_text(c.parse(json::parse(c.rows).as_array(), 10)), c.want) << c.rows;
  // The minimum is inclusive.
  EXPECT_EQ(parse_hyperliquid_trades(json::parse(R"([{"side":"B","tid":1,"px":"5","sz":"3","time":1}])").as_array(), 15)
                .size(),
            1u);
}

// The venue is the same for every trade built here, whichever result it is put in, so the merge's
// venue list cannot be taken from the trades.
BigTrade trade(std::string id, int64_t ts) { return {.id = std::move(id), .venue = kOkxSpot, .price = 1, .usd = 1, .side = 1, .ts = ts}; }

// A result's place in the array says which venue it belongs to: OKX perp, OKX spot, Bybit,
// Coinbase, Hyperliquid. s1 and b1 share the time 5 and keep that order. Changing the order of the
// places would put wrong names in the reply's venue list.
TEST(BigTradeMerge, newest_first_ties_in_venue_order_and_all_failures_joined) {
  std::array<std::expected<std::vector<BigTrade>, std::string>, 5> results = {
      std::unexpected(std::string("OKX perp: timed out")),
      std::vector<BigTrade>{trade("s1", 5), trade("s2", 9)},
      std::vector<BigTrade>{trade("b1", 5), trade("b2", 7)},
      std::unexpected(std::string("HTTP 502")),
      std::vector<BigTrade>{},
  };
  auto reply = merge_big_trades(results);
  // One venue that answers is enough for a reply; the failures travel beside the trades.
  ASSERT_TRUE(reply);
  std::vector<std::string> ids;
  for (const auto& t : reply->trades) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s2", "b2", "s1", "b1"}));
  // The keys are written unsorted here, so their order is part of what is checked. Hyperliquid is
  // listed although it had no trades, because an empty answer is still a success. The rows from
  // the Bybit place say "OKX spot", since a row's venue is read from the trade itself.
  EXPECT_EQ(core::json_write(big_trades_json(*reply)),
            R"({"trades":[{"id":"s2","venue":"OKX spot","price":1.0,"usd":1.0,"side":1,"ts":9},)"
            R"({"id":"b2","venue":"OKX spot","price":1.0,"usd":1.0,"side":1,"ts":7},)"
            R"({"id":"s1","venue":"OKX spot","price":1.0,"usd":1.0,"side":1,"ts":5},)"
            R"({"id":"b1","venue":"OKX spot","price":1.0,"usd":1.0,"side":1,"ts":5}],)"
            R"("venues":["OKX spot","Bybit","Hyperliquid"],"errors":["OKX perp: timed out","HTTP 502"]})");

  // The array starts as five empty successes, so each place has to be overwritten to reach the
  // case where no venue answered.
  std::array<std::expected<std::vector<BigTrade>, std::string>, 5> failed;
  for (size_t i = 0; i < failed.size(); ++i) failed[i] = std::unexpected("e" + std::to_string(i));
  EXPECT_EQ(merge_big_trades(failed).error(), "e0; e1; e2; e3; e4");

  // A missing, zero, negative or non-finite minimum falls back to 100000. NaN needs its own case
  // because it compares false with everything, so a plain test for "not above zero" written as <=
  // 0 would let it through.
  for (auto [in, want] : std::initializer_list<std::pair<std::optional<double>, double>>{
           {std::nullopt, 100000}, {0.0, 100000}, {-5.0, 100000}, {std::numeric_limits<double>::infinity(), 100000},
           {std::numeric_limits<double>::quiet_NaN(), 100000}, {50000.0, 50000}})
    EXPECT_EQ(big_trade_minimum(in), want);
}

// ---- against the fakes ----

struct Venues {
  // One server for each host, so that a request can be traced to its venue. OKX serves both perp
  // and spot and therefore needs just one.
  FakeHttpServer okx, bybit, coinbase, hyperliquid;
  // The addresses are given by position, so their order has to follow the fields of
  // BigTradeEndpoints.
  BigTradeEndpoints endpoints() const { return {okx.url(""), bybit.url(""), coinbase.url(""), hyperliquid.url("")}; }
  size_t requests() const {
    return okx.requests().size() + bybit.requests().size() + coinbase.requests().size() +
           hyperliquid.requests().size();
  }
};

class BigTradesFetchTest : public ::testing::Test {
 protected:
  core::Runtime rt{4, 1};
  Venues venues;
  // The client's own time-out is longer than the venue deadlines used here, so a stalled venue is
  // ended by its deadline.
  net::HttpClient client = net::HttpClient::create({.timeout = 5s}).value();
  // The test framework builds a new fixture for each test, so a contract size looked up in one
  // test cannot spare another its lookup.
  exchanges::okx::OkxContractCache contracts;

  // The options point into the fixture, which outlives each fetch because run() waits for the
  // result.
  BigTradesOptions options(std::chrono::milliseconds deadline = 3000ms) {
    return {.client = &client, .endpoints = venues.endpoints(), .venue_deadline = deadline, .contract_cache = &contracts};
  }
  template <class T>
  T run(asio::awaitable<T> op) {
    // The coroutine runs on the runtime's threads while the test thread blocks in get(), which
    // also rethrows an exception that leaves the coroutine.
    return asio::co_spawn(rt.make_strand(), std::move(op), asio::use_future).get();
  }
};

// Shows that a slow or failing venue costs its own trades and nothing else. The symbol " Eth " is
// trimmed and put in upper case before the venues' names are built from it. The perp trade is
// worth 60000 * 100 * 0.01 = 60000 and passes the minimum of 50000; s2 is worth 60000 * 0.5 =
// 30000 and is dropped, although it is the newest.
TEST_F(BigTradesFetchTest, five_venues_at_once_one_timing_out_and_one_failing) {
  venues.okx.route("GET", "/api/v5/public/instruments", [](const FakeRequest&) {
    return FakeResponse::json(R"({"code":"0","data":[{"ctVal":"0.01","ctMult":"1"}]})");
  });
  venues.okx.route("GET", "/api/v5/market/trades", [](const FakeRequest& r) {
    // Perp and spot trades come from the same path, and just the instrument id in the query tells
    // them apart.
    if (r.target.find("SWAP") != std::string::npos)
      return FakeResponse::json(R"({"code":"0","data":[{"side":"buy","tradeId":"p1","px":"60000","sz":"100","ts":"30"}]})");
    return FakeResponse::json(R"({"code":"0","data":[{"side":"sell","tradeId":"s1","px":"60000","sz":"1","ts":"20"},
                                                     {"side":"sell","tradeId":"s2","px":"60000","sz":"0.5","ts":"40"}]})");
  });
  venues.bybit.route("GET", "/v5/market/recent-trade", [](const FakeRequest&) {
    return FakeResponse::json(R"({"retCode":0,"result":{"list":[{"side":"Buy","execId":"x","price":"60000","size":"1","time":"20"}]}})");
  });
  venues.coinbase.route("GET", "/products/ETH-USD/trades", [](const FakeRequest&) {
    FakeResponse r;
    // Holds the request open without an answer, so that the venue's deadline has to end it.
    r.stall = true;
    return r;
  });
  venues.hyperliquid.route("POST", "/info", [](const FakeRequest&) { return FakeResponse::json("bad gateway", 502); });

  const auto started = std::chrono::steady_clock::now();
  auto reply = run(fetch_big_trades(" Eth ", 50000.0, options(400ms)));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_LT(took, 3s);  // the stalled venue costs its deadline, not the client's time-out
  // s1 and the Bybit trade share the time 20, so venue order decides between them.
  EXPECT_EQ(trades_text(reply->trades),
            "OKX perp:p1 60000 60000 1 30, OKX spot:s1 60000 60000 -1 20, Bybit:x 60000 60000 1 20");
  EXPECT_EQ(reply->venues, (std::vector<std::string_view>{kOkxPerp, kOkxSpot, kBybit}));
  // Errors stand in venue order, not in the order in which they happened. The text for the bad
  // status does not name its venue.
  EXPECT_EQ(reply->errors, (std::vector<std::string>{"Coinbase: timed out", "HTTP 502"}));

  std::vector<std::string> okx_targets;
  for (const auto& r : venues.okx.requests()) okx_targets.push_back(r.target);
  // The venues are asked at the same time, so arrival order can vary between runs. Sorted, the
  // spot target comes before the perp one because "&" is lower than "-".
  std::ranges::sort(okx_targets);
  EXPECT_EQ(okx_targets, (std::vector<std::string>{"/api/v5/market/trades?instId=ETH-USDT&limit=500",
                                                   "/api/v5/market/trades?instId=ETH-USDT-SWAP&limit=500",
                                                   "/api/v5/public/instruments?instType=SWAP&instId=ETH-USDT-SWAP"}));
  EXPECT_EQ(venues.bybit.requests().at(0).target, "/v5/market/recent-trade?category=linear&symbol=ETHUSDT&limit=1000");
  const auto coinbase = venues.coinbase.requests().at(0);
  EXPECT_EQ(coinbase.target, "/products/ETH-USD/trades?limit=1000");
  EXPECT_EQ(venues.hyperliquid.requests().at(0).body, R"({"coin":"ETH","type":"recentTrades"})");
  // The abandoned request does not linger: its connection is closed.
  EXPECT_TRUE(venues.coinbase.wait_closed(coinbase.connection_id, 2s));
}

// Bybit's retCode must be the number 0; the text "0" is an error even when its message is "ok". A
// 0 without a result is a success with no trades. Coinbase signals success by sending an array, so
// an object, text or number is a failure, named by its message if that is a text. Of the 100,000
// letters, 200 are quoted, followed by an ellipsis.
TEST_F(BigTradesFetchTest, venue_error_answers) {
  const std::string long_text(100'000, 'w');  // a message of any length is quoted by its beginning
  const std::string long_bybit = R"({"retCode":1,"retMsg":")" + long_text + R"("})";
  const std::string long_coinbase = R"({"message":")" + long_text + R"("})";
  struct Case {
    std::string bybit;
    std::string coinbase;
    std::string bybit_want, coinbase_want;
  } cases[] = {
      {R"({"retCode":10001,"retMsg":"params error"})", R"({"message":"NotFound"})", "error: Bybit: params error",
       "error: Coinbase: NotFound"},
      {R"({"retCode":"0","retMsg":"ok"})", R"("text")", "error: Bybit: ok", "error: Coinbase: unexpected response"},
      {R"({"retCode":0})", "42", "", "error: Coinbase: unexpected response"},
      {R"({"retCode":1})", R"({"message":5})", "error: Bybit: error", "error: Coinbase: unexpected response"},
      {long_bybit, long_coinbase, "error: Bybit: " + long_text.substr(0, 200) + "…",
       "error: Coinbase: " + long_text.substr(0, 200) + "…"},
  };
  for (const auto& c : cases) {
    // The handlers refer to the current case, which works because both fetches finish before the
    // loop goes on. Each round relies on its newly set routes taking the place of the earlier
    // ones.
    venues.bybit.route("GET", "/v5/market/recent-trade", [&](const FakeRequest&) { return FakeResponse::json(c.bybit); });
    venues.coinbase.route("GET", "/products/BTC-USD/trades", [&](const FakeRequest&) { return FakeResponse::json(c.coinbase); });
    auto text = [](const std::expected<std::vector<BigTrade>, std::string>& r) {
      return r ? trades_text(*r) : "error: " + r.error();
    };
    // The second argument is the venue's place in the merge order: 2 is Bybit and 3 is Coinbase.
    EXPECT_EQ(text(run(fetch_venue_trades("BTC", 2, 1, options()))), c.bybit_want) << c.bybit.substr(0, 80);
    EXPECT_EQ(text(run(fetch_venue_trades("BTC", 3, 1, options()))), c.coinbase_want) << c.coinbase.substr(0, 80);
  }
  venues.okx.route("GET", "/api/v5/public/instruments", [](const FakeRequest&) {
    return FakeResponse::json(R"({"code":"51001","msg":"no such instrument"})");
  });
  // Place 0 is OKX perp, whose trades cannot be valued without the contract size. A failed lookup
  // therefore ends the venue at once, and its error quotes code and message in another form than a
  // failed trades answer does.
  auto perp = run(fetch_venue_trades("BTC", 0, 1, options()));
  EXPECT_EQ(perp.error(), R"(OKX "51001": "no such instrument")");
  EXPECT_EQ(venues.okx.requests().size(), 1u);  // no trades request after a failed lookup
}

// Covers a character that is not allowed, a name of 21 letters, which is too long, an empty symbol
// and one that is empty after trimming. The error repeats the symbol as it was given, so the two
// spaces are still there.
TEST_F(BigTradesFetchTest, bad_symbols_are_refused_before_any_request) {
  for (std::string s : {"BTC-USDT", "ABCDEFGHIJKLMNOPQRSTU", "", "  "}) {
    auto r = run(fetch_big_trades(s, std::nullopt, options()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad symbol " + s);
  }
  // The check comes before the fetch splits into venues, so not even the OKX contract lookup is
  // sent.
  EXPECT_EQ(venues.requests(), 0u);
}

// A missing symbol and a minimum of the wrong type are reported as argument errors that name the
// key. A null minimum counts as not given: the third call gets past the arguments and fails on its
// symbol. Each call ends before a venue would be asked, so no fake routes are set up.
TEST_F(BigTradesFetchTest, command_arguments) {
  App app(rt, nullptr, {});
  auto call = [&](const char* args) {
    // run() waits for the coroutine within this one expression, so the parsed arguments stay alive
    // until it has finished.
    return run(bindings::fetch_big_trades(app, json::parse(args).as_object()));
  };
  EXPECT_EQ(call(R"({"minUsd":1})").error(),
            "invalid args `symbol` for command `fetch_big_trades`: command fetch_big_trades missing required key symbol");
  EXPECT_EQ(call(R"({"symbol":"BTC","minUsd":"1"})").error(),
            "invalid args `minUsd` for command `fetch_big_trades`: invalid type: string \"1\", expected a number");
  EXPECT_EQ(call(R"({"symbol":"BTC-USD","minUsd":null})").error(), "bad symbol BTC-USD");
}

}  // namespace
}  // namespace vorlan::watchers
