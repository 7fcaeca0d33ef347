// orderflow_taker_history against the HTTP fake: its requests, paging, order, repeated times
// and error texts.
#include "orderflow/taker_history.h"

#include "commands/commands.h"
#include "core/json_write.h"
#include "core/runtime.h"
#include "fakes/fake_http_server.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

namespace vorlan::orderflow {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// Serves queued replies one a request, in the order they were pushed. Once the queue is empty it
// answers with a successful page without rows, which ends the paging, so a test need not queue a
// closing page.
class TakerHistory : public ::testing::Test {
 protected:
  TakerHistory() {
    srv.route("GET", std::string(kTakerVolumePath), [this](const FakeRequest&) {
      // The handler runs on behalf of the server, not of the test body, so the queue is taken from
      // under a lock.
      std::lock_guard lk(mu);
      if (pages.empty()) return FakeResponse::json(R"({"code":"0","msg":"","data":[]})");
      auto r = pages.front();
      pages.pop_front();
      return r;
    });
  }

  // The result as compact JSON, or the error text.
  std::string call(std::string symbol, std::string period) {
    // The fake's root address stands where the exchange's would, and the path is added by the code
    // under test.
    TakerHistoryOptions opts{.rest_url = srv.url(""), .client = &client};
    auto r = asio::co_spawn(rt.make_strand(), orderflow_taker_history(std::move(symbol), std::move(period), opts),
                            asio::use_future)
                 .get();
    return r ? core::json_write(*r) : r.error();
  }

  void page(std::string data) { pages.push_back(FakeResponse::json(R"({"code":"0","msg":"","data":)" + data + "}")); }

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : srv.requests()) out.push_back(r.target);
    return out;
  }

  core::Runtime rt{2, 1};
  FakeHttpServer srv;
  // Bounds each request, so a reply that never comes fails the test instead of hanging it.
  net::HttpClient client = net::HttpClient::create({.timeout = 2000ms}).value();
  std::mutex mu;
  std::deque<FakeResponse> pages;
};

// The first request has no end parameter; later ones are this same text with &end= added.
constexpr std::string_view kEth15 =
    "/api/v5/rubik/stat/taker-volume-contract?instId=ETH-USDT-SWAP&period=15m&unit=0&limit=100";

TEST_F(TakerHistory, pages_back_from_the_oldest_time_then_sorts_and_keeps_one_row_a_time) {
  // The oldest readable row is at 300999 ms, which is cut to 300 s, so the next request asks for
  // end=300000. The short row and the one with "x" are skipped and don't count as the oldest,
  // although the latter carries time 1.
  page(R"([["600000","2.5","1.5"],["300999",4,3],["bad"],["1","x","1"]])");
  // Its oldest row is time 0, so a third request with end=0 follows and meets the empty queue.
  page(R"([["300000","9","9"],["0","1","2"]])");  // 300 s again: the row read first stays
  // Volumes are swapped to buy, sell: "2.5","1.5" comes out as 1.5,2.5. At 300 s the values 3 and
  // 4 from the first page win over the later 9 and 9.
  EXPECT_EQ(call(" Eth ", "15m"), "[[0.0,2.0,1.0],[300.0,3.0,4.0],[600.0,1.5,2.5]]");
  EXPECT_THAT(targets(), ElementsAre(std::string(kEth15), std::string(kEth15) + "&end=300000",
                                     std::string(kEth15) + "&end=0"));
}

TEST_F(TakerHistory, six_pages_at_most_and_a_page_without_rows_or_data_ends_the_paging) {
  // Eight one-row pages at 600 s, 540 s and so on down to 180 s. Six are fetched, which ends at
  // 300 s.
  for (int i = 0; i < 8; ++i) page("[[" + std::to_string((10 - i) * 60'000) + ",1,1]]");
  EXPECT_EQ(call("btc", "4H"), "[[300.0,1.0,1.0],[360.0,1.0,1.0],[420.0,1.0,1.0],[480.0,1.0,1.0],[540.0,1.0,1.0],"
                               "[600.0,1.0,1.0]]");
  EXPECT_EQ(srv.requests().size(), 6u);
  EXPECT_TRUE(srv.requests()[0].target.find("instId=BTC-USDT-SWAP&period=4H") != std::string::npos);

  // Two of the eight pages are still queued and would otherwise be served to the next call.
  pages.clear();
  page("[[60000,1,2]]");
  // A successful reply without data ends the paging like an empty list, and the row already read
  // is kept. The two requests bring the total from 6 to 8.
  pages.push_back(FakeResponse::json(R"({"code":"0"})"));
  EXPECT_EQ(call("SOL", "2H"), "[[60.0,2.0,1.0]]");
  EXPECT_EQ(srv.requests().size(), 8u);

  // No rows at all is an empty result, not an error.
  page("[]");
  EXPECT_EQ(call("sol", "5m"), "[]");
}

// The symbol is checked before the period, and both before any request goes out. Code must be the
// text "0"; the number 0 already counts as an error. In the last case two good pages are thrown
// away because the third fails, so the caller never gets a history with a silent gap.
TEST_F(TakerHistory, errors_fail_the_whole_call) {
  struct Case {
    const char* name;
    std::string symbol, period;
    std::vector<FakeResponse> replies;
    std::string want;
  } cases[] = {
      {"symbol_checked_first", "ETHUSDT", "1h", {}, "unsupported symbol"},
      {"period_case_matters", "eth", "1h", {}, "unsupported period 1h"},
      {"period_not_trimmed", "eth", " 5m", {}, "unsupported period  5m"},
      {"code_as_number", "eth", "5m", {FakeResponse::json(R"({"code":0,"msg":"nope"})")}, "OKX: nope"},
      {"code_without_msg", "eth", "5m", {FakeResponse::json(R"({"code":"50011"})")}, "OKX: error"},
      {"long_msg_quoted_by_its_beginning", "eth", "5m",
       {FakeResponse::json(R"({"code":"1","msg":")" + std::string(100'000, 'm') + R"("})")},
       "OKX: " + std::string(200, 'm') + "…"},
      {"third_page_fails",
       "eth",
       "5m",
       {FakeResponse::json(R"({"code":"0","data":[[600000,1,1]]})"),
        FakeResponse::json(R"({"code":"0","data":[[300000,1,1]]})"), FakeResponse::json("busy", 503)},
       "HTTP 503"},
  };
  for (auto& c : cases) {
    pages.assign(c.replies.begin(), c.replies.end());
    // The server's request list grows over all cases, so each one counts from its own start. The
    // difference must equal the queued replies: none for bad arguments, and no retry after a
    // failure.
    const size_t before = srv.requests().size();
    EXPECT_EQ(call(c.symbol, c.period), c.want) << c.name;
    EXPECT_EQ(srv.requests().size() - before, c.replies.size()) << c.name;
  }
}

// The period is the number 5, which is turned down while the arguments are read. The error names
// both the argument and the command.
TEST(TakerHistoryCommand, arguments_must_be_texts) {
  core::Runtime rt(1);
  App app(rt, nullptr, {});
  boost::json::object args{{"symbol", "btc"}, {"period", 5}};
  auto r = asio::co_spawn(rt.make_strand(), dispatch(app, "orderflow_taker_history", args), asio::use_future).get();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::HasSubstr("invalid args `period` for command `orderflow_taker_history`"));
}

}  // namespace
}  // namespace vorlan::orderflow
