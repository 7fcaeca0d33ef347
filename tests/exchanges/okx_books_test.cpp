// OKX REST books: answer readers, contract values and their cache, and both pollers against the HTTP fake.
#include "exchanges/okx_books.h"

#include "core/runtime.h"
#include "exchanges/venue_harness.h"
#include "fakes/fake_http_server.h"
#include "net/http_client.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlan::exchanges::okx {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// The first element of data decides alone and code is not consulted: a row without code still
// yields a book, and the 51001 row reports empty data, not the venue's message. Bids or asks of
// the wrong type count as an empty side, but a missing, empty or non-array data is an error.
TEST(OkxBookAnswer, reads_first_data_element_in_answer_order) {
  struct Case {
    std::string_view answer;
    // In the first row two bids and one ask give "2|1"; the second data element is ignored.
    std::string expected;  // "bids|asks" as counts, or the error
  } cases[] = {
      {R"({"code":"0","data":[{"bids":[["100","1","0","2"],["99",2]],"asks":[["101","0.5"]]},{"bids":[]}]})", "2|1"},
      {R"({"data":[{"bids":[["0.1","abc","0","1"],["0.1",2]]}]})", "1|0"},
      {R"({"data":[{"bids":{},"asks":"x"}]})", "0|0"},
      {R"({"data":[7]})", "0|0"},
      {R"({"code":"51001","msg":"bad","data":[]})", "empty book data"},
      {R"({"code":"0"})", "empty book data"},
      {R"({"data":{"bids":[]}})", "empty book data"},
      {R"([{"bids":[]}])", "empty book data"},
  };
  for (const auto& c : cases) {
    auto r = read_book_answer(json::parse(c.answer));
    std::string got = r ? fmt("{}|{}", r->bids.size(), r->asks.size()) : r.error();
    EXPECT_EQ(got, c.expected) << c.answer;
  }
  // The table above compares counts only; this answer also pins values and order, with a price
  // given as text in one row and as a number in the other.
  auto r = read_book_answer(json::parse(R"({"data":[{"bids":[["100","1"],["99",2]],"asks":[["101","0.5"]]}]})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bids, (std::vector<PriceLevel>{{100, 1}, {99, 2}}));
  EXPECT_EQ(r->asks, (std::vector<PriceLevel>{{101, 0.5}}));
}

// The result is ctVal times ctMult, so 0.1 with "10" gives 1. A multiplier that is zero, negative,
// infinite or empty counts as 1 and leaves 5 as 5. The code must be the text "0": the number 0 is
// refused as "OKX 0: null". A ctVal that can't be read as a finite number is "no ctVal", while a
// readable one that is zero or negative is "bad ctVal".
TEST(OkxContractValue, answer_table) {
  struct Case {
    std::string_view answer;
    // Venue errors show code and msg as JSON, which is why strings keep their quotes and absent
    // members read null.
    std::string expected;  // the value or the error
  } cases[] = {
      {R"({"code":"0","data":[{"instId":"BTC-USDT-SWAP","ctVal":"0.01","ctMult":"1"}]})", "0.01"},
      {R"({"code":"0","data":[{"ctVal":0.1,"ctMult":"10"}]})", "1"},
      {R"({"code":"0","data":[{"ctVal":"5","ctMult":"0"}]})", "5"},
      {R"({"code":"0","data":[{"ctVal":"5","ctMult":"-2"}]})", "5"},
      {R"({"code":"0","data":[{"ctVal":"5","ctMult":"inf"}]})", "5"},
      {R"({"code":"0","data":[{"ctVal":"5","ctMult":""}]})", "5"},
      {R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})", R"(OKX "51001": "Instrument ID does not exist")"},
      {R"({"code":0,"data":[{"ctVal":"1"}]})", "OKX 0: null"},
      {R"({"msg":"x"})", R"(OKX null: "x")"},
      {R"([1])", "OKX null: null"},
      {R"({"code":"0","data":[{"ctMult":"1"}]})", "no ctVal"},
      {R"({"code":"0","data":[{"ctVal":""}]})", "no ctVal"},
      {R"({"code":"0","data":[{"ctVal":"inf"}]})", "no ctVal"},
      {R"({"code":"0","data":[]})", "no ctVal"},
      {R"({"code":"0","data":"x"})", "no ctVal"},
      {R"({"code":"0","data":[{"ctVal":"0"}]})", "bad ctVal"},
      {R"({"code":"0","data":[{"ctVal":-1}]})", "bad ctVal"},
  };
  for (const auto& c : cases) {
    auto r = contract_value_from_answer(json::parse(c.answer));
    EXPECT_EQ(r ? fmt("{}", *r) : r.error(), c.expected) << c.answer;
  }
}

class OkxRestTest : public ::testing::Test {
 protected:
  core::Runtime rt{2, 1};
  FakeHttpServer srv;

  // Runs one coroutine on a strand of its own and blocks the test thread until it ends. The get()
  // call also rethrows an exception that left the coroutine, so it fails the test instead of
  // getting lost.
  template <class T>
  T run(asio::awaitable<T> op) {
    return asio::co_spawn(rt.make_strand(), std::move(op), asio::use_future).get();
  }
};

// The body counts before the status when it is a JSON object, so a 429 with {"code":"50011"} is
// returned for the caller to judge. An array passes with status 200 but not with 500. A body that
// is no JSON gives the status for 502 and a decoding error for 200.
TEST_F(OkxRestTest, get_json_judges_replies_by_status_and_body) {
  // The handler reads this variable by reference, so each case sets its reply before it sends its
  // request, and run() returns before the next case changes it.
  FakeResponse next;
  srv.route("GET", "/x", [&](const FakeRequest&) { return next; });
  // Replies that come must be judged however loaded the machine; only the stall waits out a time-out.
  auto client = net::HttpClient::create({.timeout = 10s}).value();
  auto impatient = net::HttpClient::create({.timeout = 300ms}).value();
  struct Case {
    FakeResponse reply;
    std::string expected;  // compact JSON, or the error
  } cases[] = {
      {FakeResponse::json(R"({"a":1})"), R"({"a":1})"},
      {FakeResponse::json(R"({"code":"50011"})", 429), R"({"code":"50011"})"},
      {FakeResponse::json("[1]"), "[1]"},
      {FakeResponse::json("[1]", 500), "HTTP 500"},
      {FakeResponse::json("<html>", 200), "error decoding response body"},
      {FakeResponse::json("Bad Gateway", 502), "HTTP 502"},
      {FakeResponse{.stall = true}, "timed out"},
  };
  for (auto& c : cases) {
    next = c.reply;
    // The stalled reply goes to the client with the 300 ms limit, which keeps the test short.
    auto r = run(okx_get_json(c.reply.stall ? impatient : client, srv.url("/x")));
    EXPECT_EQ(r ? json::serialize(*r) : r.error(), c.expected) << c.reply.body;
  }
  auto reqs = srv.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].header("accept"), "application/json");
}

// Each instrument is asked for twice. BTC succeeds and is then answered from the cache, while the
// ETH error is not stored, so ETH goes to the server both times.
TEST_F(OkxRestTest, contract_value_is_fetched_once_and_failures_are_not_kept) {
  srv.route("GET", "/api/v5/public/instruments", [](const FakeRequest& r) {
    if (r.target.ends_with("instId=BTC-USDT-SWAP"))
      return FakeResponse::json(R"({"code":"0","data":[{"ctVal":"0.01","ctMult":"1"}]})");
    return FakeResponse::json(R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})");
  });
  auto client = net::HttpClient::create({.timeout = 2s}).value();
  OkxContractCache cache;
  // The struct holds bare pointers to the client and the cache, so both must outlive every call
  // made with it.
  OkxRest rest{.client = &client, .base_url = srv.url(""), .cache = &cache};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run(okx_contract_value("BTC-USDT-SWAP", rest)), 0.01);
    EXPECT_EQ(run(okx_contract_value("ETH-USDT-SWAP", rest)),
              std::unexpected(std::string(R"(OKX "51001": "Instrument ID does not exist")")));
  }
  std::vector<std::string> targets;
  for (const auto& r : srv.requests()) targets.push_back(r.target);
  // Three requests for four calls: BTC, ETH, then ETH again. The second BTC call leaves no trace
  // at the server.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/v5/public/instruments?instType=SWAP&instId=BTC-USDT-SWAP",
                                               "/api/v5/public/instruments?instType=SWAP&instId=ETH-USDT-SWAP",
                                               "/api/v5/public/instruments?instType=SWAP&instId=ETH-USDT-SWAP"}));
  EXPECT_EQ(cache.find("BTC-USDT-SWAP"), 0.01);
  EXPECT_EQ(cache.find("ETH-USDT-SWAP"), std::nullopt);
}

// ---- the pollers ----

std::string inst_of(const FakeRequest& r) {
  // The 7 is the length of "instId=". For "instId=BTC-USDT&sz=400" the result is BTC-USDT. Without
  // a following '&', find gives npos and the length is still larger than the rest, so substr runs
  // to the end of the target.
  auto from = r.target.find("instId=") + 7;
  return r.target.substr(from, r.target.find('&', from) - from);
}

// Doubled braces are literal ones for the formatter, and {0} puts the same size on both sides. The
// second bid has an unreadable price, so a correct reader returns one bid and one ask.
std::string book_answer(std::string_view size) {
  return fmt(R"({{"code":"0","msg":"","data":[{{"asks":[["101.5","{0}","0","3"]],"bids":[["101.4","{0}","0","1"],["bad","1"]],"ts":"1"}}]}})",
                     size);
}

struct BookRun {
  std::vector<FeedMessage::Book> books;
  std::string stderr_text;
};

// Runs a poller until `books_wanted` books arrived (or 10 s), then stops it.
template <class Poller>
BookRun run_poller(core::Runtime& rt, Poller poller, BookPollerOptions opts, size_t books_wanted) {
  ::testing::internal::CaptureStderr();
  // The poller gets the sending end and the predicate below drains the receiving end, at most one
  // message per call.
  auto [tx, rx] = FeedChannel::make(rt.make_strand());
  BookRun out;
  run_task_until(rt, poller(std::move(tx), std::move(opts)), [&] {
    // std::get throws if the message is not a book, so any other kind of message from a book
    // poller shows up as a failure.
    if (auto m = rx.try_receive()) out.books.push_back(std::get<FeedMessage::Book>(std::move(m->body)));
    return out.books.size() >= books_wanted;
  });
  // Captured output is fetched after run_task_until has returned, so lines written during the run
  // are included.
  out.stderr_text = ::testing::internal::GetCapturedStderr();
  return out;
}

std::vector<std::string> symbols_of(const std::vector<FeedMessage::Book>& books) {
  std::vector<std::string> out;
  for (const auto& b : books) out.push_back(b.symbol);
  return out;
}

// Three of the eleven coins fail, each in its own way, and the others must still arrive in table
// order. A failed coin costs a line on stderr and does not end the pass.
TEST_F(OkxRestTest, spot_poller_sends_each_coin_in_order_and_skips_failed_rows) {
  srv.route("GET", "/api/v5/market/books", [](const FakeRequest& r) {
    auto inst = inst_of(r);
    if (inst == "ETH-USDT") return FakeResponse::json(R"({"code":"0","data":[]})");
    if (inst == "SOL-USDT") return FakeResponse::json("<html>Bad Gateway</html>", 502);
    if (inst == "ADA-USDT") return FakeResponse::json(R"({"code":"50011","msg":"Too Many Requests"})", 429);
    return FakeResponse::json(book_answer("2"));
  });
  BookPollerOptions opts{.rest_url = srv.url(""), .timing = {.pause = 20ms, .request_timeout = 2s}};
  // Two passes: eight books each.
  auto run = run_poller(rt, run_okx_spot_book_poller, std::move(opts), 16);

  ASSERT_EQ(run.books.size(), 16u);
  const std::vector<std::string> pass = {"BTC", "DOGE", "PEPE", "BNB", "XRP", "TRX", "HYPE", "ZEC"};
  auto symbols = symbols_of(run.books);
  // The second pass must repeat the first one exactly, which shows that failures neither remove a
  // coin nor shift the order.
  EXPECT_EQ(std::vector<std::string>(symbols.begin(), symbols.begin() + 8), pass);
  EXPECT_EQ(std::vector<std::string>(symbols.begin() + 8, symbols.end()), pass);
  const auto& btc = run.books[0];
  EXPECT_EQ(btc.exchange, "okx");
  EXPECT_EQ(btc.market, "spot");
  // One level per side: the "bad" bid row from book_answer has been dropped.
  EXPECT_EQ(btc.bids, (std::vector<PriceLevel>{{101.4, 2}}));
  EXPECT_EQ(btc.asks, (std::vector<PriceLevel>{{101.5, 2}}));

  EXPECT_THAT(run.stderr_text, HasSubstr("okx book depth: ETH fetch failed: empty book data\n"));
  EXPECT_THAT(run.stderr_text, HasSubstr("okx book depth: SOL fetch failed: error decoding response body\n"));
  // The 429 body is valid JSON without data, so it is reported as an empty book and not by its
  // status; the 502 page of SOL fails earlier, in decoding.
  EXPECT_THAT(run.stderr_text, HasSubstr("okx book depth: ADA fetch failed: empty book data\n"));

  auto reqs = srv.requests();
  // One full pass makes eleven requests, including those for the three failing coins. The check is
  // a lower bound because later passes add more.
  ASSERT_GE(reqs.size(), 11u);
  EXPECT_EQ(reqs[0].target, "/api/v5/market/books?instId=BTC-USDT&sz=400");
  // Index 10 is the eleventh and last coin of the first pass, so requests go out one after another
  // in table order.
  EXPECT_EQ(reqs[10].target, "/api/v5/market/books?instId=ZEC-USDT&sz=400");
  EXPECT_EQ(reqs[0].header("User-Agent"), "vorlan-terminal");
}

// Perp sizes arrive in contracts and must be multiplied by the contract value. The same cache
// serves all passes, so the request counts at the end show which lookups reached the server.
TEST_F(OkxRestTest, perp_poller_scales_sizes_by_contract_value_and_skips_coins_without_one) {
  srv.route("GET", "/api/v5/public/instruments", [](const FakeRequest& r) {
    auto inst = inst_of(r);
    if (inst == "ETH-USDT-SWAP") return FakeResponse::json(R"({"code":"51001","msg":"Instrument ID does not exist"})");
    // The answer for other coins has no ctMult, which then counts as 1 and leaves a contract value
    // of 10.
    return FakeResponse::json(inst == "BTC-USDT-SWAP" ? R"({"code":"0","data":[{"ctVal":"0.01","ctMult":"1"}]})"
                                                      : R"({"code":"0","data":[{"ctVal":"10"}]})");
  });
  srv.route("GET", "/api/v5/market/books", [](const FakeRequest&) { return FakeResponse::json(book_answer("250")); });
  auto client = net::HttpClient::create({.timeout = 2s}).value();
  OkxContractCache cache;
  OkxRest rest{.client = &client, .base_url = srv.url(""), .cache = &cache};
  BookPollerOptions opts{.rest_url = srv.url(""),
                         .timing = {.pause = 20ms, .request_timeout = 2s},
                         .contract_value = [rest](std::string id) { return okx_contract_value(std::move(id), rest); }};
  auto run = run_poller(rt, run_okx_perp_book_poller, std::move(opts), 20);  // two passes of ten

  ASSERT_EQ(run.books.size(), 20u);
  EXPECT_EQ(run.books[0].symbol, "BTC");
  EXPECT_EQ(run.books[0].market, "perp");
  // 250 contracts of 0.01 each make 2.5; prices are not scaled.
  EXPECT_EQ(run.books[0].bids, (std::vector<PriceLevel>{{101.4, 2.5}}));
  EXPECT_EQ(run.books[0].asks, (std::vector<PriceLevel>{{101.5, 2.5}}));
  // SOL is second because ETH has no contract value and is left out. Its size is 250 times 10, so
  // 2500.
  EXPECT_EQ(run.books[1].symbol, "SOL");
  EXPECT_EQ(run.books[1].bids, (std::vector<PriceLevel>{{101.4, 2500}}));
  EXPECT_THAT(run.stderr_text,
              HasSubstr("okx perp book depth: ETH fetch failed: OKX \"51001\": \"Instrument ID does not exist\"\n"));

  size_t btc_lookups = 0, eth_lookups = 0, eth_books = 0;
  for (const auto& r : srv.requests()) {
    // Each comparison adds 1 when true and 0 when false.
    btc_lookups += r.target == "/api/v5/public/instruments?instType=SWAP&instId=BTC-USDT-SWAP";
    eth_lookups += r.target == "/api/v5/public/instruments?instType=SWAP&instId=ETH-USDT-SWAP";
    eth_books += r.target.starts_with("/api/v5/market/books?instId=ETH-USDT-SWAP");
  }
  EXPECT_EQ(btc_lookups, 1u) << "served from the cache on the second pass";
  EXPECT_EQ(eth_lookups, 2u) << "a failure is asked again";
  EXPECT_EQ(eth_books, 0u) << "no book request without a contract value";
}

// A closed channel must not end the poller. The receiver is moved into an inner scope and
// destroyed there, before the poller starts.
TEST_F(OkxRestTest, poller_keeps_polling_after_the_aggregator_is_gone) {
  srv.route("GET", "/api/v5/market/books", [](const FakeRequest&) { return FakeResponse::json(book_answer("1")); });
  auto [tx, rx] = FeedChannel::make(rt.make_strand());
  { auto gone = std::move(rx); }
  BookPollerOptions opts{.rest_url = srv.url(""), .timing = {.pause = 10ms, .request_timeout = 2s}};
  bool third_pass = false;
  run_task_until(rt, run_okx_spot_book_poller(std::move(tx), std::move(opts)), [&] {
    // Two passes of eleven coins make 22 requests, so the 23rd proves a third pass. The wait
    // happens inside the predicate, which then returns true in either case; the flag carries the
    // outcome out.
    third_pass = srv.wait_for_requests(23, 10s);
    return true;
  });
  EXPECT_TRUE(third_pass) << "a third pass started";
}

}  // namespace
}  // namespace vorlan::exchanges::okx
