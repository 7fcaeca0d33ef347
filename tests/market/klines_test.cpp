// Live candles: row and push reading, the history list, the reconnect pauses, and the session
// and backfill against a fake OKX WebSocket and REST interface.
#include "market/klines.h"

#include "app/page_reads.h"

#include "core/json_write.h"
#include "core/runtime.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_ws_server.h"
#include "fakes/recording_sink.h"
#include "managed_states.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

namespace vorlan::market {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeWsConnection;
using testing::FakeWsServer;

// Wraps a single row in an OKX push message. The row goes in as raw JSON, so a test can pass
// numbers, text or a row that is too short.
std::string push(std::string_view inst, std::string_view channel, std::string_view row) {
  return R"({"arg":{"channel":")" + std::string(channel) + R"(","instId":")" + std::string(inst) + R"("},"data":[)" +
         std::string(row) + "]}";
}

TEST(CandleRows, time_prices_and_confirm_flag) {
  // Times are milliseconds as text, cut to seconds toward zero: "2999" gives 2 and "-1500" gives
  // -1. A time that is unreadable, too large or a bare number becomes 0 and the row is kept,
  // whereas a missing or unreadable price drops it. Only the text "1" in the ninth place confirms;
  // the number 1, or a "1" in eighth place, doesn't.
  struct Case {
    std::string_view row;
    std::string expected;  // "time o h l c confirmed", or "-" when dropped
  } cases[] = {
      {R"(["900000","35.5","36","35.2","35.8","1","2","3","0"])", "900 35.5 36 35.2 35.8 0"},
      {R"(["900000","35.5","36","35.2","35.8","1","2","3","1"])", "900 35.5 36 35.2 35.8 1"},
      {R"(["900000",35.5,36,35.2,35.8])", "900 35.5 36 35.2 35.8 0"},
      {R"(["900000","1","1","1","1","0","0","1"])", "900 1 1 1 1 0"},
      {R"(["900000","1","1","1"])", "-"},
      {R"(["900000","1","1","1","x"])", "-"},
      {R"(["900000","1","1","1",null])", "-"},
      {R"([900000,"1","1","1","1"])", "0 1 1 1 1 0"},
      {R"(["-1500","1","1","1","1"])", "-1 1 1 1 1 0"},
      {R"(["2999","1","1","1","1"])", "2 1 1 1 1 0"},
      {R"(["12a4","1","1","1","1"])", "0 1 1 1 1 0"},
      {R"(["+","1","1","1","1"])", "0 1 1 1 1 0"},
      {R"(["99999999999999999999","1","1","1","1"])", "0 1 1 1 1 0"},
      {R"(["900000","1","1","1","1","0","0","0",1])", "900 1 1 1 1 0"},
      {R"({"a":1})", "-"},
  };
  for (const auto& c : cases) {
    auto r = read_candle_row(json::parse(c.row));
    std::string got = "-";
    if (r) {
      std::ostringstream o;
      // The stream's default format drops trailing zeros, so "36" and 36 both print as 36, and the
      // bool prints as 0 or 1.
      o << r->candle.time << ' ' << r->candle.open << ' ' << r->candle.high << ' ' << r->candle.low << ' '
        << r->candle.close << ' ' << r->confirmed;
      got = o.str();
    }
    EXPECT_EQ(got, c.expected) << c.row;
  }
  // The smallest int64_t has no positive counterpart, so it can't be read as a positive number and
  // then negated.
  EXPECT_EQ(parse_signed_integer("-9223372036854775808"), INT64_MIN);
  // One sign at most: "+7" is a number, "+-5" isn't.
  EXPECT_EQ(parse_signed_integer("+-5"), std::nullopt);
  EXPECT_EQ(parse_signed_integer("+7"), 7);
}

TEST(CandleRows, backfill_takes_confirmed_rows_only) {
  auto rows = json::parse(R"([["3000","1","1","1","3","0","0","0","0"],["2000","1","1","1","2","0","0","0","1"],
      ["1000","1","1","1","x","0","0","0","1"],["0","1","1","1","1","0","0","0"],7,["x","1","1","1","1","0","0","0","1"]])")
                  .as_array();
  std::vector<int64_t> times;
  // pos carries the place in the array from one call to the next, so it has to live outside the
  // loop.
  size_t pos = 0;
  while (auto c = next_confirmed_candle(rows, pos)) times.push_back(c->time);
  // The bar at 3000 is still forming and the close of the one at 1000 can't be read, so neither
  // appears in the list.
  EXPECT_EQ(times, (std::vector<int64_t>{2, 0}));
}

TEST(CandlePushes, instrument_any_case_channel_exact) {
  const std::string row = R"(["900000","35.5","36","35.2","35.8","0","0","0","1"])";
  // The instrument is matched in any letter case and comes back as the upper-case coin without its
  // "-USDT".
  auto p = parse_candle_push(push("eth-usdt", "candle15m", row));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->symbol, "ETH");
  EXPECT_EQ(p->interval, "15m");
  EXPECT_TRUE(p->row.confirmed);
  // The channel must keep its case: 1M is a month and 1m a minute, and folding them would mix two
  // series.
  EXPECT_EQ(parse_candle_push(push("BTC-USDT", "candle1M", row))->interval, "1M");
  EXPECT_EQ(parse_candle_push(push("BTC-USDT", "candle1m", row))->interval, "1m");
  // Each of these must be dropped without an exception: a channel in the wrong case, a swap
  // instrument, a subscribe reply without data, an empty data array, a row one price short, and
  // two texts that aren't JSON.
  for (const std::string& dropped :
       {push("ETH-USDT", "candle1h", row), push("ETH-USDT-SWAP", "candle15m", row),
        std::string(R"({"event":"subscribe","arg":{"channel":"candle1m","instId":"BTC-USDT"}})"),
        std::string(R"({"arg":{"channel":"candle1m","instId":"BTC-USDT"},"data":[]})"),
        std::string(R"({"arg":{"channel":"candle1m","instId":"BTC-USDT"},"data":[["1","1","1","1"]]})"),
        std::string("pong "), std::string("not json")})
    EXPECT_FALSE(parse_candle_push(dropped)) << dropped;
}

TEST(CandleSubscription, ninety_nine_channels_coin_major) {
  auto v = json::parse(candle_subscription_text()).as_object();
  EXPECT_EQ(v.at("op"), "subscribe");
  const auto& args = v.at("args").as_array();
  // 11 coins times 9 intervals.
  ASSERT_EQ(args.size(), 99u);
  EXPECT_EQ(json::serialize(args[0]), R"({"channel":"candle1m","instId":"BTC-USDT"})");
  // Nine channels per coin put BTC's last at index 8 and ETH's first at 9. Index 98 = 10 * 9 + 8
  // is the last interval of the eleventh coin.
  EXPECT_EQ(json::serialize(args[8]), R"({"channel":"candle1M","instId":"BTC-USDT"})");
  EXPECT_EQ(json::serialize(args[9]), R"({"channel":"candle1m","instId":"ETH-USDT"})");
  EXPECT_EQ(json::serialize(args[98]), R"({"channel":"candle1M","instId":"ZEC-USDT"})");
  // Pins the exact text, in which args comes ahead of op.
  EXPECT_TRUE(candle_subscription_text().starts_with(R"({"args":[{"channel":"candle1m","instId":"BTC-USDT"},)"));
}

TEST(CandleHistory, capped_at_120_oldest_dropped_and_exact_keys) {
  KlineHistory h;
  // One candle more than the list holds, so the bar with time 1 falls out and time 2 becomes the
  // oldest.
  for (int64_t t = 1; t <= 121; ++t) append_confirmed_candle(h, "BTC", "1h", {t, 1, 1, 1, 1});
  auto list = candle_history(h, "BTC", "1h");
  ASSERT_EQ(list.size(), 120u);
  EXPECT_EQ(list.front().time, 2);
  append_confirmed_candle(h, "BTC", "1h", {121, 1, 1, 1, 1});  // same time twice: both kept
  EXPECT_EQ(candle_history(h, "BTC", "1h").back().time, 121);
  // The list now runs 3 to 121 and then 121 again, so index 118 and the last index, 119, hold the
  // same time.
  EXPECT_EQ(candle_history(h, "BTC", "1h")[118].time, 121);
  // Keys are compared exactly, and an unknown one gives an empty list, not an error.
  EXPECT_TRUE(candle_history(h, "btc", "1h").empty());
  EXPECT_TRUE(candle_history(h, "BTC", "1H").empty());
  std::vector<Candle> many(130, Candle{5, 1, 1, 1, 1});
  // The cap holds for a whole batch as well: of 130 candles 120 are kept.
  EXPECT_EQ(append_backfill(h, "ETH", "1m", many).size(), 120u);
  EXPECT_EQ(core::json_write(candles_json({{900, 1.5, 2, 1, 1.25}})),
            R"([{"time":900,"open":1.5,"high":2.0,"low":1.0,"close":1.25}])");
}

// A page that reads the keys in `read` of each read-keyed event, and says when that changes.
struct ReadKeys : PageReads {
  // An event name that was never set counts as not read.
  bool reads(std::string_view name, std::string_view key) const override {
    auto it = read.find(std::string(name));
    return it != read.end() && it->second.contains(std::string(key));
  }
  uint64_t watch(std::function<void()> fn) override {
    // Ids start at 1 because last is raised before use, so 0 is never handed out.
    watches.emplace(++last, std::move(fn));
    return last;
  }
  void unwatch(uint64_t id) override { watches.erase(id); }
  void set(std::string name, std::set<std::string> keys) {
    // The new keys must be in place before the callbacks run, since a callback asks reads() what
    // has changed.
    read[std::move(name)] = std::move(keys);
    // Every watcher is called whichever event name changed. The map is being walked meanwhile, so
    // a callback must not remove its own entry.
    for (auto& [_, fn] : watches) fn();
  }
  std::map<std::string, std::set<std::string>> read;
  std::map<uint64_t, std::function<void()>> watches;
  uint64_t last = 0;
};

TEST(CandleReads, only_read_series_and_coins_cross_and_what_was_missed_comes_at_once_as_it_was) {
  core::Runtime rt(1, 1);
  auto sink = std::make_shared<testing::RecordingSink>();
  auto everything = std::make_shared<testing::RecordingSink>();
  App app(rt, sink, {.data_dir = "/nonexistent", .resource_dir = "."});
  // A second app that gets the same pushes but has no page set. Its sink receives every event and
  // so supplies the exact JSON the filtered app should send.
  App reference(rt, everything, {.data_dir = "/nonexistent", .resource_dir = "."});
  auto page = std::make_shared<ReadKeys>();
  // Set before the first push, so nothing crosses unfiltered.
  app.manage<PageReadsState>().page = page;
  page->set("candle", {"BTC/1h"});
  // [coin, channel, bar time in ms, close]; none confirmed, so only the events go out.
  auto both = [&](std::string_view inst, std::string_view channel, std::string_view ms, std::string_view close) {
    const std::string text =
        push(inst, channel, R"([")" + std::string(ms) + R"(","1","2","0.5",")" + std::string(close) + R"(","1","2","3","0"])");
    auto p = parse_candle_push(text);
    ASSERT_TRUE(p) << text;
    // The same parsed push goes to both apps, so event n in the reference is push n and can be
    // used as an index below.
    handle_candle_push(app, *p);
    handle_candle_push(reference, *p);
  };
  auto keys = [](const testing::RecordingSink& s, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : s.events(name)) {
      const auto v = e.payload();
      // Candles are labelled with their bar time, as in "BTC/1h@3600", and biases with coin and
      // interval only.
      out.push_back(std::string(v.at("symbol").as_string()) + "/" + std::string(v.at("interval").as_string()) +
                    (name == "candle" ? "@" + std::to_string(v.at("candle").at("time").as_int64()) : ""));
    }
    return out;
  };

  // In the reference these seven pushes are events 0 to 6: BTC first, then ETH 1m with two each
  // for bars 60 and 120 and one for bar 180, and last ETH 5m.
  both("BTC-USDT", "candle1H", "3600000", "1.1");
  both("ETH-USDT", "candle1m", "60000", "1.2");
  both("ETH-USDT", "candle1m", "60000", "1.3");
  both("ETH-USDT", "candle1m", "120000", "1.4");
  both("ETH-USDT", "candle1m", "120000", "1.5");
  both("ETH-USDT", "candle1m", "180000", "1.6");
  both("ETH-USDT", "candle5m", "0", "1.7");
  EXPECT_EQ(keys(*sink, "candle"), std::vector<std::string>{"BTC/1h@3600"});
  // No coin has been named for this event yet, so not one bias crosses, not even BTC's.
  EXPECT_TRUE(sink->events("timeframe-bias").empty());

  // ETH's 1m series becomes read: the bar that closed meanwhile, as it ended, then the forming one.
  page->set("candle", {"BTC/1h", "ETH/1m"});
  // The bar at 60 closed too, but only the latest closed bar and the forming one are made up for.
  EXPECT_EQ(keys(*sink, "candle"), (std::vector<std::string>{"BTC/1h@3600", "ETH/1m@120", "ETH/1m@180"}));
  const auto got = sink->events("candle"), all = everything->events("candle");
  // Event 4 is the second push of bar 120, with close 1.5. The earlier state with 1.4 is never
  // sent.
  EXPECT_EQ(got[1].json, all[4].json);
  EXPECT_EQ(got[2].json, all[5].json);
  // Once the series has caught up, later pushes cross directly; this one is event 7 in the
  // reference.
  both("ETH-USDT", "candle1m", "180000", "1.8");
  EXPECT_EQ(keys(*sink, "candle").back(), "ETH/1m@180");

  // A coin's biases are read whole: each interval's latest comes at once.
  page->set("timeframe-bias", {"ETH"});
  EXPECT_EQ(keys(*sink, "timeframe-bias"), (std::vector<std::string>{"ETH/1m", "ETH/5m"}));
  const auto biases = sink->events("timeframe-bias"), every_bias = everything->events("timeframe-bias");
  // Each push also produces a bias. The latest for 1m is therefore that of push 7, and the one for
  // 5m that of push 6, although 1m is sent first.
  EXPECT_EQ(biases[0].json, every_bias[7].json);
  EXPECT_EQ(biases[1].json, every_bias[6].json);

  // Let go: nothing more of it, until read again.
  page->set("candle", {"BTC/1h"});
  both("ETH-USDT", "candle1m", "180000", "1.9");
  EXPECT_EQ(keys(*sink, "candle").back(), "ETH/1m@180");
  // The count is what proves it: a push that got through would carry the same label, ETH/1m@180,
  // as the last event. Four are BTC, bar 120 and bar 180 twice, so no later set() repeated a
  // series that was already being read.
  EXPECT_EQ(sink->events("candle").size(), 4u);
}

TEST(KlineReconnect, pauses_double_to_thirty_and_reset_after_a_healthy_session) {
  KlineTiming t;
  std::vector<int64_t> waits;
  auto pause = t.first_reconnect;
  for (int i = 0; i < 7; ++i) {
    // A session of 100 ms is too short to count as healthy, so each turn doubles the pause it was
    // given.
    auto p = reconnect_pause(pause, 100ms, t);
    waits.push_back(p.wait.count());
    pause = p.next;
  }
  // After 16 s the doubling would give 32 s, and the cap makes it 30 s from there on.
  EXPECT_EQ(waits, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  // A session of 90 s starts the pauses over, although the one passed in had already reached 30 s.
  auto healthy = reconnect_pause(pause, 90s, t);
  EXPECT_EQ(healthy.wait, 1000ms);
  EXPECT_EQ(healthy.next, 2000ms);
}

class KlineSessionTest : public ::testing::Test {
 protected:
  // Declared before app and therefore destroyed after it, since app is built on the runtime.
  core::Runtime rt{2, 1};
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  App app{rt, sink, {.data_dir = ::testing::TempDir() + "klines", .resource_dir = "."}};
  FakeWsServer ws;
  FakeHttpServer rest;
  // Must come before the first use of app.state<KlineHistory>(), which both the session and the
  // checks below rely on.
  void SetUp() override { register_managed_states(app); }
  KlineOptions options() {
    KlineOptions o{.ws_url = ws.url("/ws/v5/business"), .rest_url = rest.url("")};
    // Waits are cut to milliseconds so that keep-alive, retry and reconnect all happen within a
    // test. 150 ms is well inside the 2 s the fake waits for the ping.
    o.timing.keep_alive = 150ms;
    o.timing.backfill_retry = 10ms;
    o.timing.series_pause = 0ms;
    o.timing.first_reconnect = 20ms;
    // Off, so that no REST requests run beside a session. The backfill test calls the backfill
    // directly instead.
    o.backfill = false;
    return o;
  }
};

TEST_F(KlineSessionTest, subscribes_keeps_alive_handles_pushes_and_reconnects_after_a_close) {
  // The two rows differ only in the confirm flag, so any difference in what is stored comes from
  // that flag.
  const std::string forming = push("ETH-USDT", "candle15m", R"(["900000","35.5","36","35.2","35.8","0","0","0","0"])");
  const std::string closed = push("ETH-USDT", "candle15m", R"(["900000","35.5","36","35.2","35.8","0","0","0","1"])");
  ws.on_connection([&](FakeWsConnection& c) {
    if (c.number() == 1) {
      c.read_text(2s);  // the subscription
      // The answer to a keep-alive isn't a candle and must pass without an event or an end to the
      // session.
      c.send_text("pong");
      c.send_text(forming);
      c.send_text(closed);
      c.read_text(2s);  // one keep-alive
      c.close(1000, "bye");
    } else {
      c.read_text(2s);
    }
  });
  auto opts = options();
  // With one session allowed the stream ends by itself after the close instead of reconnecting, so
  // the future becomes ready.
  opts.sessions = 1;
  auto done = asio::co_spawn(rt.make_strand(), run_kline_stream(app, 0ns, opts), asio::use_future);
  // A bounded wait turns a session that never ends into a failed check, where get() alone would
  // hang the test run.
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  done.get();

  auto first = ws.wait_connection(1, 1s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->target(), "/ws/v5/business");
  auto texts = first->texts();
  // At least two, because a slow run may fit in another keep-alive before the close.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], candle_subscription_text());
  EXPECT_EQ(texts[1], "ping");

  auto candles = sink->events("candle");
  ASSERT_EQ(candles.size(), 2u);
  EXPECT_EQ(candles[0].json,
            R"({"symbol":"ETH","interval":"15m","candle":{"time":900,"open":35.5,"high":36.0,"low":35.2,"close":35.8}})");
  // A bias goes out for the forming push as well as for the confirmed one; only the history waits
  // for the confirmation.
  EXPECT_EQ(sink->events("timeframe-bias").size(), 2u);
  auto history = candle_history(app.state<KlineHistory>(), "ETH", "15m");
  ASSERT_EQ(history.size(), 1u);  // only the confirmed push
  EXPECT_EQ(history[0], (Candle{900, 35.5, 36, 35.2, 35.8}));

  // A session that runs on after the close connects and subscribes afresh.
  opts.sessions = 2;
  auto again = asio::co_spawn(rt.make_strand(), kline_session(app, opts), asio::use_future);
  auto second = ws.wait_connection(2, 2s);
  ASSERT_TRUE(second);
  // The first connection's texts plus the new subscription. Waiting for the message itself
  // matters, as a connection can be open before anything was sent on it.
  EXPECT_TRUE(ws.wait_received(texts.size() + 1, 2s));
  EXPECT_EQ(second->texts().at(0), candle_subscription_text());
  second->close();
  // A close by the server comes back as an error value and not as an exception.
  EXPECT_EQ(again.get(), std::unexpected(std::string("stream closed")));
}

TEST_F(KlineSessionTest, backfill_retries_then_stores_oldest_first) {
  // Raised inside the server's handler and read by the test body, hence atomic.
  std::atomic<int> btc_1m_calls{0};
  rest.route("GET", "/api/v5/market/candles", [&](const FakeRequest& r) {
    if (r.target == "/api/v5/market/candles?instId=BTC-USDT&bar=1m&limit=120") {
      // The first two tries get a 502 and the third an answer, so this series succeeds on its last
      // attempt.
      if (++btc_1m_calls < 3) return FakeResponse::json("<html>", 502);
      // Newest first, as the interface sends it, and the newest bar is still forming. Storage has
      // to leave that one out and reverse the other two.
      return FakeResponse::json(R"({"code":"0","data":[["180000","3","3","3","3","0","0","0","0"],
          ["120000","2","2","2","2","0","0","0","1"],["60000","1","1","1","1","0","0","0","1"]]})");
    }
    if (r.target.find("instId=ETH-USDT&bar=1H") != std::string::npos)
      return FakeResponse::json(R"({"code":"0","msg":""})");  // no data array, three times
    // An empty data array counts as an answer even beside an error code, so these series aren't
    // tried again and get an empty entry.
    return FakeResponse::json(R"({"code":"51001","data":[]})");
  });
  auto done = asio::co_spawn(rt.make_strand(), backfill_kline_history(app, options()), asio::use_future);
  // Generous, because 99 series are fetched before the future is ready.
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  done.get();

  EXPECT_EQ(btc_1m_calls.load(), 3);
  auto btc = candle_history(app.state<KlineHistory>(), "BTC", "1m");
  ASSERT_EQ(btc.size(), 2u);
  EXPECT_EQ(btc[0].time, 60);
  EXPECT_EQ(btc[1].time, 120);
  auto& h = app.state<KlineHistory>();
  // An entry without candles means the series was answered and had nothing. No entry, as for ETH
  // 1h, means that all tries failed.
  EXPECT_TRUE(h.series.contains(std::make_pair(std::string("SOL"), std::string("1d"))));  // empty entry
  EXPECT_FALSE(h.series.contains(std::make_pair(std::string("ETH"), std::string("1h"))));  // gave up
  auto reqs = rest.requests();
  // One request per series, two more for BTC 1m and two more for ETH 1h: 103.
  EXPECT_EQ(reqs.size(), 99u + 2 + 2);
  // Requests 0 to 2 are the tries for BTC 1m, so a series is finished before the next one starts.
  EXPECT_EQ(reqs.at(3).target, "/api/v5/market/candles?instId=BTC-USDT&bar=5m&limit=120");
  // Three requests for BTC 1m and one for each of the other eight BTC intervals take up indexes 0
  // to 10.
  EXPECT_EQ(reqs.at(11).target, "/api/v5/market/candles?instId=ETH-USDT&bar=1m&limit=120");
  EXPECT_EQ(sink->events("timeframe-bias").size(), 1u);  // only BTC 1m has candles
}

}  // namespace
}  // namespace vorlan::market
