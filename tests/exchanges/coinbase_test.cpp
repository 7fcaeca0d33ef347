#include "exchanges/coinbase.h"

#include "core/runtime.h"
#include "fakes/fake_ws_server.h"

#include <boost/asio.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace vorlan::exchanges {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// ---- messages as one line of text, so a table states them plainly ----

std::string num(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}
std::string opt(const std::optional<double>& d) { return d ? num(*d) : "-"; }
std::string levels(const std::vector<PriceLevel>& side) {
  std::string out;
  for (const auto& l : side) out += (out.empty() ? "" : ",") + num(l.price) + "x" + num(l.size);
  return out;
}
std::string describe(const FeedMessage& m) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        std::string ex(v.exchange);
        if constexpr (std::is_same_v<T, FeedMessage::Ticker>)
          return "ticker " + ex + " " + v.symbol + " p=" + num(v.price) + " b=" + opt(v.bid) + " a=" + opt(v.ask) +
                 " c=" + opt(v.change_pct_24h) + " v=" + opt(v.volume_24h);
        if constexpr (std::is_same_v<T, FeedMessage::Book>)
          return "book " + ex + " " + std::string(v.market) + " " + v.symbol + " bids=" + levels(v.bids) +
                 " asks=" + levels(v.asks);
        if constexpr (std::is_same_v<T, FeedMessage::Trade>)
          return "trade " + ex + " " + v.symbol + " " + num(v.size) + (v.is_buy ? " buy" : " sell");
        if constexpr (std::is_same_v<T, FeedMessage::Connected>) return "connected " + ex;
        if constexpr (std::is_same_v<T, FeedMessage::Disconnected>) return "disconnected " + ex + ": " + v.error;
      },
      m.body);
}
std::vector<std::string> describe_opt(const std::optional<FeedMessage>& m) {
  if (!m) return {};
  return {describe(*m)};
}

std::string fixture(std::string_view name) {
  std::ifstream in(std::string(VORLAN_FIXTURES_DIR) + "/coinbase/" + std::string(name));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a feed task until `enough` holds (10 s at most), then stops it and gives what reached the channel.
std::vector<std::string> run_feed(std::function<core::Task(FeedSender)> make_task,
                                  std::function<bool(const std::vector<std::string>&)> enough) {
  core::Runtime rt(2);
  auto [tx, rx] = FeedChannel::make(rt.make_strand());
  auto strand = rt.make_strand();
  asio::cancellation_signal stop;
  std::promise<void> finished;
  asio::co_spawn(strand, make_task(std::move(tx)),
                 asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { finished.set_value(); }));
  std::vector<std::string> got;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!enough(got) && std::chrono::steady_clock::now() < deadline) {
    if (auto m = rx.try_receive())
      got.push_back(describe(*m));
    else
      std::this_thread::sleep_for(1ms);
  }
  asio::post(strand, [&] { stop.emit(asio::cancellation_type::terminal); });
  finished.get_future().wait();
  return got;
}

CoinbaseTiming quick(std::chrono::milliseconds connect_timeout = 2s) {
  CoinbaseTiming t{.connect_timeout = connect_timeout};
  t.supervisor.initial_backoff = 5ms;
  t.supervisor.max_backoff = 40ms;
  return t;
}

// ---- frames ----

struct FrameCase {
  std::string name;
  std::string frame;
  std::vector<std::string> expected;
};

class CoinbaseFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(CoinbaseFrames, frame_gives_messages) {
  EXPECT_THAT(describe_opt(parse_coinbase_frame(GetParam().frame)), ElementsAreArray(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoinbaseFrames,
    ::testing::Values(
        FrameCase{"price_as_text",
                  R"({"type":"ticker","product_id":"BTC-USD","price":"101.25","best_bid":"101.2","best_ask":"101.3",
                      "volume_24h":"5000.5","open_24h":"99"})",
                  {"ticker coinbase BTC p=101.25 b=101.2 a=101.3 c=- v=5000.5"}},
        FrameCase{"price_as_number",
                  R"({"type":"ticker","product_id":"BTC-USD","price":101.25,"best_bid":101.2,"best_ask":101.3,
                      "volume_24h":5000.5})",
                  {"ticker coinbase BTC p=101.25 b=101.2 a=101.3 c=- v=5000.5"}},
        FrameCase{"product_id_in_lower_case_is_matched",
                  R"({"type":"ticker","product_id":"eth-usd","price":"3000"})",
                  {"ticker coinbase ETH p=3000 b=- a=- c=- v=-"}},
        FrameCase{"missing_volume_and_odd_quotes_are_absent",
                  R"({"type":"ticker","product_id":"ZEC-USD","price":"30","best_bid":null,"best_ask":" 31"})",
                  {"ticker coinbase ZEC p=30 b=- a=- c=- v=-"}},
        FrameCase{"trx_is_not_followed", R"({"type":"ticker","product_id":"TRX-USD","price":"0.1"})", {}},
        FrameCase{"product_of_another_quote_is_dropped",
                  R"({"type":"ticker","product_id":"BTC-USDT","price":"1"})", {}},
        FrameCase{"product_id_that_is_no_text_is_dropped", R"({"type":"ticker","product_id":1,"price":"1"})", {}},
        FrameCase{"ticker_without_price_is_dropped_despite_quotes",
                  R"({"type":"ticker","product_id":"BTC-USD","best_bid":"1","best_ask":"2"})", {}},
        FrameCase{"ticker_with_null_price_is_dropped",
                  R"({"type":"ticker","product_id":"BTC-USD","price":null,"best_bid":"1","best_ask":"2"})", {}},
        FrameCase{"type_spelled_with_a_capital_is_dropped",
                  R"({"type":"Ticker","product_id":"BTC-USD","price":"1"})", {}},
        FrameCase{"subscriptions_answer_is_dropped",
                  R"({"type":"subscriptions","channels":[{"name":"ticker","product_ids":["BTC-USD"]}]})", {}},
        FrameCase{"error_message_is_dropped", R"({"type":"error","message":"Failed to subscribe","reason":"x"})", {}},
        FrameCase{"array_root_is_dropped", R"([{"type":"ticker","product_id":"BTC-USD","price":"1"}])", {}},
        FrameCase{"not_json_is_dropped", "{\"type\":\"ticker\"", {}}),
    [](const auto& info) { return info.param.name; });

TEST(CoinbaseFixtures, real_ticker_frame) {
  EXPECT_THAT(describe_opt(parse_coinbase_frame(fixture("ticker_btc_usd.json"))),
              ElementsAre("ticker coinbase BTC p=64012.34 b=64012.33 a=64012.35 c=- v=12345.67891234"));
}

TEST(CoinbaseSubscription, is_one_compact_text_with_sorted_keys) {
  EXPECT_EQ(coinbase_subscription(),
            R"({"channels":["ticker"],"product_ids":["BTC-USD","ETH-USD","SOL-USD","ADA-USD","DOGE-USD","PEPE-USD",)"
            R"("BNB-USD","XRP-USD","HYPE-USD","ZEC-USD"],"type":"subscribe"})");
}

// ---- connections against the fake, under the supervisor ----

TEST(CoinbaseSession, subscribes_after_connected_streams_and_subscribes_again_after_close) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    if (!c.read_text(2s)) return;
    if (c.number() > 1) {
      c.close(1000, "", 500ms);
      return;
    }
    c.send_text(R"({"type":"subscriptions","channels":[{"name":"ticker","product_ids":["BTC-USD"]}]})");
    c.send_ping("abc");
    c.next_frame(testing::FakeFrame::Kind::pong, 2s);
    c.send_text(R"({"type":"ticker","product_id":"SOL-USD","price":"150.5","best_bid":"150.4"})");
    c.close(1000, "bye", 500ms);
  });
  auto url = srv.url("");
  auto got = run_feed([&](FeedSender feed) { return run_coinbase_feed(0s, std::move(feed), url, quick()); },
                      [&](const auto& got) { return got.size() >= 4 && srv.received().size() >= 2; });
  EXPECT_THAT(got, ElementsAre("connected coinbase", "ticker coinbase SOL p=150.5 b=150.4 a=- c=- v=-",
                               "disconnected coinbase: stream closed", "connected coinbase"));

  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/");
  EXPECT_THAT(first->texts(), ElementsAre(coinbase_subscription()));
  EXPECT_THAT(srv.received(), ElementsAre(coinbase_subscription(), coinbase_subscription()));
  std::vector<std::string> pongs;
  for (const auto& f : first->frames())
    if (f.kind == testing::FakeFrame::Kind::pong) pongs.push_back(f.data);
  EXPECT_THAT(pongs, ElementsAre("abc"));
}

TEST(CoinbaseSession, rejected_upgrade_is_reported_with_the_client_text_and_retried) {
  testing::FakeWsServer srv({.fault = testing::WsFault::reject_upgrade});
  auto url = srv.url("");
  auto got = run_feed([&](FeedSender feed) { return run_coinbase_feed(0s, std::move(feed), url, quick()); },
                      [](const auto& got) { return got.size() >= 2; });
  ASSERT_EQ(got.size(), 2u);
  for (const auto& m : got) EXPECT_THAT(m, ::testing::StartsWith("disconnected coinbase: websocket connect failed: "));
  EXPECT_GE(srv.connection_count(), 2u);
}

}  // namespace
}  // namespace vorlan::exchanges
