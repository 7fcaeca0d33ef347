#include "exchanges/hyperliquid.h"

#include "core/runtime.h"
#include "fakes/fake_ws_server.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <future>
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
std::vector<std::string> describe_all(const std::vector<FeedMessage>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(describe(m));
  return out;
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

SupervisorTiming quick_reconnect() {
  SupervisorTiming t;
  t.initial_backoff = 5ms;
  t.max_backoff = 40ms;
  return t;
}

std::string fixture(std::string_view name) {
  std::ifstream in(std::filesystem::path(VORLAN_FIXTURES_DIR) / "hyperliquid" / name);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ---- frames ----

struct FrameCase {
  std::string name;
  std::string frame;
  std::vector<std::string> expected;
};

class HyperliquidFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(HyperliquidFrames, frame_gives_messages) {
  EXPECT_THAT(describe_all(parse_hyperliquid_frame(GetParam().frame)), ElementsAreArray(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HyperliquidFrames,
    ::testing::Values(
        FrameCase{"book_gives_mid_price_ticker_then_perp_book",
                  R"({"channel":"l2Book","data":{"coin":"btc","levels":[[{"px":"100","sz":"1","n":1},
                      {"px":"99","sz":"2","n":1}],[{"px":"101","sz":"3","n":1}]]}})",
                  {"ticker hyperliquid BTC p=100.5 b=100 a=101 c=- v=-",
                   "book hyperliquid perp BTC bids=100x1,99x2 asks=101x3"}},
        FrameCase{"number_levels_are_skipped_and_next_bid_is_best",
                  R"({"channel":"l2Book","data":{"coin":"Eth","levels":[[{"px":3000,"sz":"1"},
                      {"px":"2999","sz":"2"},{"px":"2998"},"bad"],[{"px":"3001","sz":1},{"px":"3002","sz":"1"}]]}})",
                  {"ticker hyperliquid ETH p=3000.5 b=2999 a=3002 c=- v=-",
                   "book hyperliquid perp ETH bids=2999x2 asks=3002x1"}},
        FrameCase{"bids_only_give_book_without_ticker",
                  R"({"channel":"l2Book","data":{"coin":"SOL","levels":[[{"px":"150","sz":"1"}],[]]}})",
                  {"book hyperliquid perp SOL bids=150x1 asks="}},
        FrameCase{"empty_sides_give_nothing", R"({"channel":"l2Book","data":{"coin":"SOL","levels":[[],[]]}})", {}},
        FrameCase{"coin_outside_the_table_is_dropped",
                  R"({"channel":"l2Book","data":{"coin":"HYPE","levels":[[{"px":"1","sz":"1"}],[{"px":"2","sz":"1"}]]}})",
                  {}},
        FrameCase{"levels_with_one_side_are_dropped",
                  R"({"channel":"l2Book","data":{"coin":"BTC","levels":[[{"px":"1","sz":"1"}]]}})", {}},
        FrameCase{"levels_with_a_non_array_side_are_dropped",
                  R"({"channel":"l2Book","data":{"coin":"BTC","levels":[[{"px":"1","sz":"1"}],{"px":"2"}]}})", {}},
        FrameCase{"other_channel_is_dropped", R"({"channel":"pong"})", {}},
        FrameCase{"subscription_answer_is_dropped",
                  R"({"channel":"subscriptionResponse","data":{"method":"subscribe","subscription":{"type":"l2Book","coin":"BTC"}}})",
                  {}},
        FrameCase{"not_json_is_dropped", "Websocket connection established.", {}}),
    [](const auto& info) { return info.param.name; });

TEST(Hyperliquid, recorded_book_frame_is_read_whole) {
  EXPECT_THAT(describe_all(parse_hyperliquid_frame(fixture("l2book_btc.json"))),
              ElementsAre("ticker hyperliquid BTC p=67012.5 b=67012 a=67013 c=- v=-",
                          "book hyperliquid perp BTC bids=67012x1.2034,67011x0.5,67009x3.01 asks=67013x0.75,67015x2"));
}

TEST(Hyperliquid, subscriptions_and_ping_are_compact_with_sorted_keys) {
  EXPECT_THAT(hyperliquid_subscriptions(),
              ElementsAre(R"({"method":"subscribe","subscription":{"coin":"BTC","type":"l2Book"}})",
                          R"({"method":"subscribe","subscription":{"coin":"ETH","type":"l2Book"}})",
                          R"({"method":"subscribe","subscription":{"coin":"SOL","type":"l2Book"}})",
                          R"({"method":"subscribe","subscription":{"coin":"ADA","type":"l2Book"}})",
                          R"({"method":"subscribe","subscription":{"coin":"DOGE","type":"l2Book"}})"));
  EXPECT_EQ(hyperliquid_ping(), R"({"method":"ping"})");
}

// ---- one connection against the fake, under the supervisor ----

TEST(Hyperliquid, session_subscribes_pings_streams_and_reconnects_after_close) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    for (int i = 0; i < 5; ++i)
      if (!c.read_text(2s)) return;
    if (c.number() == 1) {
      c.send_text(R"({"channel":"l2Book","data":{"coin":"DOGE","levels":[[{"px":"1","sz":"5"}],[{"px":"2","sz":"6"}]]}})");
      c.read_text(2s);  // the keep-alive
      c.send_text(R"({"channel":"pong"})");
    }
    c.close(1000, "bye", 500ms);
  });
  HyperliquidTiming timing{.ping_interval = 50ms};
  auto url = srv.url("/ws");
  auto got = run_feed(
      [&](FeedSender feed) {
        FeedConnection connection = [url, timing](FeedSender& f) { return hyperliquid_session(f, url, timing); };
        return run_feed_supervisor(0s, kHyperliquidExchange, connection, std::move(feed), quick_reconnect());
      },
      [](const auto& got) { return got.size() >= 5; });
  EXPECT_THAT(got, ElementsAre("connected hyperliquid", "ticker hyperliquid DOGE p=1.5 b=1 a=2 c=- v=-",
                               "book hyperliquid perp DOGE bids=1x5 asks=2x6",
                               "disconnected hyperliquid: stream closed", "connected hyperliquid"));
  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/ws");
  auto texts = first->texts();
  ASSERT_GE(texts.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5), hyperliquid_subscriptions());
  EXPECT_EQ(texts[5], R"({"method":"ping"})");
}


// A stalled opening must not hold the venue for ever: it ends like every venue's.
TEST(Hyperliquid, stalled_opening_ends_with_connection_timed_out) {
  testing::FakeWsServer srv({.fault = testing::WsFault::stall_upgrade});
  HyperliquidTiming timing{.connect_timeout = 100ms};
  auto url = srv.url("/ws");
  auto got = run_feed(
      [&](FeedSender feed) {
        FeedConnection connection = [url, timing](FeedSender& f) { return hyperliquid_session(f, url, timing); };
        return run_feed_supervisor(0s, kHyperliquidExchange, connection, std::move(feed), quick_reconnect());
      },
      [](const auto& got) { return !got.empty(); });
  EXPECT_THAT(got, ElementsAre("disconnected hyperliquid: connection timed out"));
}

}  // namespace
}  // namespace vorlan::exchanges
