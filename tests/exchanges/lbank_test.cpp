#include "exchanges/lbank.h"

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
  std::ifstream in(std::filesystem::path(VORLAN_FIXTURES_DIR) / "lbank" / name);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ---- frames ----

struct FrameCase {
  std::string name;
  std::string frame;
  std::vector<std::string> expected;  // messages, and "reply <text>" for an answer
};

class LbankFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(LbankFrames, frame_gives_messages_and_reply) {
  auto out = lbank_frame(GetParam().frame);
  auto got = describe_all(out.messages);
  if (out.reply) got.push_back("reply " + *out.reply);
  EXPECT_THAT(got, ElementsAreArray(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LbankFrames,
    ::testing::Values(
        FrameCase{"json_ping_is_answered_with_its_payload", R"({"action":"ping","ping":"abc"})",
                  {R"(reply {"action":"pong","pong":"abc"})"}},
        FrameCase{"json_ping_without_payload_is_answered_with_null", R"({"action":"ping"})",
                  {R"(reply {"action":"pong","pong":null})"}},
        FrameCase{"type_decides_over_action",
                  R"({"type":"tick","action":"ping","ping":"x","pair":"btc_usdt","tick":{"latest":"1"}})",
                  {"ticker lbank BTC p=1 b=- a=- c=- v=-"}},
        FrameCase{"non_text_type_falls_back_to_action", R"({"type":5,"action":"ping","ping":1})",
                  {R"(reply {"action":"pong","pong":1})"}},
        FrameCase{"tick_with_numbers_as_text",
                  R"({"tick":{"to_cny":1,"high":"101","vol":"250","low":"99","change":"1.25","latest":"100.5"},
                      "type":"tick","pair":"BTC_USDT","SERVER":"V2"})",
                  {"ticker lbank BTC p=100.5 b=- a=- c=1.25 v=250"}},
        FrameCase{"tick_with_json_numbers", R"({"type":"tick","pair":"eth_usdt","tick":{"latest":100.5,"change":1.25,"vol":250}})",
                  {"ticker lbank ETH p=100.5 b=- a=- c=1.25 v=250"}},
        FrameCase{"tick_with_unreadable_change_still_sends",
                  R"({"type":"tick","pair":"sol_usdt","tick":{"latest":"150","change":"n/a"}})",
                  {"ticker lbank SOL p=150 b=- a=- c=- v=-"}},
        FrameCase{"tick_without_latest_is_dropped", R"({"type":"tick","pair":"btc_usdt","tick":{"vol":"1"}})", {}},
        FrameCase{"tick_of_other_pair_is_dropped", R"({"type":"tick","pair":"eth_btc","tick":{"latest":"0.05"}})", {}},
        FrameCase{"depth_gives_ticker_from_best_bid_then_book_as_listed",
                  R"({"type":"depth","pair":"btc_usdt","depth":{"bids":[[100,2],["99","1"],["x","1"]],"asks":[[101,1]]}})",
                  {"ticker lbank BTC p=100 b=100 a=101 c=- v=-", "book lbank spot BTC bids=100x2,99x1 asks=101x1"}},
        FrameCase{"depth_without_asks_is_dropped",
                  R"({"type":"depth","pair":"btc_usdt","depth":{"bids":[[100,2]]}})", {}},
        FrameCase{"kind_in_other_case_is_dropped", R"({"type":"Tick","pair":"btc_usdt","tick":{"latest":"1"}})", {}},
        FrameCase{"subscription_answer_is_dropped", R"({"action":"subscribe","subscribe":"tick","pair":"btc_usdt"})", {}},
        FrameCase{"frame_without_kind_is_dropped", R"({"pair":"btc_usdt","tick":{"latest":"1"}})", {}},
        FrameCase{"not_json_is_dropped", "pong", {}}),
    [](const auto& info) { return info.param.name; });

TEST(Lbank, recorded_depth_frame) {
  EXPECT_THAT(describe_all(lbank_frame(fixture("depth_btc.json")).messages),
              ElementsAre("ticker lbank BTC p=67012 b=67012 a=67013.4 c=- v=-",
                          "book lbank spot BTC bids=67012x1.1,67010.1x0.52 asks=67013.4x0.4,67015x2"));
}

TEST(Lbank, subscriptions_are_tick_then_depth_per_pair) {
  auto subs = lbank_subscriptions();
  ASSERT_EQ(subs.size(), 22u);
  EXPECT_EQ(subs[0], R"({"action":"subscribe","pair":"btc_usdt","subscribe":"tick"})");
  EXPECT_EQ(subs[1], R"({"action":"subscribe","depth":100,"pair":"btc_usdt","subscribe":"depth"})");
  EXPECT_EQ(subs[21], R"({"action":"subscribe","depth":100,"pair":"zec_usdt","subscribe":"depth"})");
  EXPECT_EQ(lbank_pair_symbol("HYPE_USDT"), "HYPE");
}

// ---- the task's own loop against the fake ----

TEST(Lbank, session_answers_json_pings_streams_and_reconnects) {
  testing::FakeWsServer srv;
  srv.on_connection([](testing::FakeWsConnection& c) {
    for (int i = 0; i < 22; ++i)
      if (!c.read_text(2s)) return;
    if (c.number() == 1) {
      c.send_text(R"({"action":"ping","ping":"0ca8f854-7ba7-4341-9d86-d3327e52804e"})");
      c.read_text(2s);  // the pong
      c.send_text(R"({"type":"tick","pair":"btc_usdt","tick":{"latest":"100.5"}})");
    }
    c.close(1000, "bye", 500ms);
  });
  LbankTiming timing{.connect_timeout = 2s, .reconnect = quick_reconnect()};
  auto url = srv.url("/ws/V2/");
  auto got = run_feed([&](FeedSender feed) { return lbank_session(std::move(feed), url, timing); },
                      [](const auto& got) { return got.size() >= 4; });
  EXPECT_THAT(got, ElementsAre("connected lbank", "ticker lbank BTC p=100.5 b=- a=- c=- v=-",
                               "disconnected lbank: stream closed", "connected lbank"));
  auto first = srv.wait_connection(1, 2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/ws/V2/");
  auto texts = first->texts();
  ASSERT_EQ(texts.size(), 23u);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 22), lbank_subscriptions());
  EXPECT_EQ(texts[22], R"({"action":"pong","pong":"0ca8f854-7ba7-4341-9d86-d3327e52804e"})");
}

}  // namespace
}  // namespace vorlan::exchanges
