// RSI, timeframe bias and the three pattern detectors on small hand-made candle series,
// and the events, signals and notifications their steps send.
#include "market/candle_signals.h"

#include "core/runtime.h"
#include "fakes/recording_sink.h"
#include "managed_states.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vorlan::market {
namespace {

namespace json = boost::json;

// Each candle has open, high, low and close equal, so its range and body are zero and only the
// close-to-close changes matter. Times start at 60, because t is advanced before it is used.
std::vector<Candle> closes(std::initializer_list<double> cs) {
  std::vector<Candle> out;
  int64_t t = 0;
  for (double c : cs) out.push_back({t += 60, c, c, c, c});
  return out;
}

// Eleven quiet candles between 99 and 101 (range high 101, low 99), each a 2-wide range.
std::vector<Candle> quiet(size_t n = 11) {
  // Every candle opens at 100 and closes at 100.5, so none is bearish. Tests append their own
  // candles after these, which makes index 10 the first appended one when n is 10.
  std::vector<Candle> out;
  for (size_t i = 0; i < n; ++i) out.push_back({static_cast<int64_t>(i) * 60, 100, 101, 99, 100.5});
  return out;
}

TEST(Rsi, values_and_zones) {
  // Fourteen closes give only 13 changes, while the calculation needs 14 changes and so 15 closes.
  // With no movement at all the result is 50, not a division by zero.
  EXPECT_EQ(rsi_of(closes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})), std::nullopt);
  EXPECT_EQ(rsi_of(std::vector<Candle>(15, Candle{0, 5, 5, 5, 5})), 50);
  EXPECT_EQ(rsi_of(closes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})), 100);
  EXPECT_EQ(rsi_of(closes({15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1})), 0);
  // Ten rises of 1 and four falls of 1: 100 − 100 / 3.5; only the last 15 closes count.
  auto mixed = closes({500, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 9, 8, 7, 6});
  // The leading 500 is the sixteenth close from the end. If the drop from 500 to 0 were counted,
  // it would swamp the ten small gains. Without it, gains of 10 over losses of 4 give 2.5, and 100
  // − 100 / (1 + 2.5) is about 71.43.
  EXPECT_NEAR(*rsi_of(mixed), 100 - 100 / 3.5, 1e-9);
  EXPECT_EQ(rsi_zone(70), "neutral");
  EXPECT_EQ(rsi_zone(30), "neutral");
  EXPECT_EQ(rsi_zone(70.01), "overbought");
  EXPECT_EQ(rsi_zone(29.99), "oversold");
  // Comparisons with NaN are false, so neither extreme matches and the zone falls back to neutral.
  EXPECT_EQ(rsi_zone(NAN), "neutral");
}

TEST(TimeframeBiasTest, thresholds_are_strict) {
  struct Case {
    double open, close;
    std::string_view direction;
  } cases[] = {{1000, 1000.5, "neutral"}, {1000, 1000.6, "bull"}, {1000, 999.5, "neutral"},
               {1000, 999.4, "bear"},     {0, 5, "neutral"},       {200, 190, "bear"}};
  // From 1000, a close of 1000.5 is a move of 0.05 % and stays neutral, while 1000.6 is 0.06 % and
  // counts as bull. An open of 0 has no percentage, so it gives neutral with a bias of 0.
  for (auto c : cases) EXPECT_EQ(timeframe_bias(c.open, c.close).direction, c.direction) << c.close;
  EXPECT_EQ(timeframe_bias(200, 190).bias_pct, -5);
  EXPECT_EQ(timeframe_bias(0, 5).bias_pct, 0);
}

TEST(Patterns, order_block) {
  // Previous bearish inside the range, last a bullish impulse closing above the range high.
  auto series = quiet(10);
  series.push_back({600, 100.5, 101, 99.5, 99.8});  // previous: bearish
  series.push_back({660, 99.8, 105, 99.7, 104});    // last: body 4.2 ≥ 1.5 × 2-ish
  // The zone in the message runs from the low to the high of the bearish candle, 99.5 to 101, and
  // the hit carries that candle's time, 600, not the impulse's 660.
  auto hit = find_order_block("1h", series);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->kind, "orderblock");
  EXPECT_EQ(hit->message, "Bullish order block on 1h at 99.500000\u2013101.000000");
  EXPECT_EQ(hit->candle_time, 600);

  auto at_high = series;
  at_high.back().close = 101;  // exactly the range high: strict
  // Lowering the open keeps the body at 3.1, still above 1.5 times the average range (21.5 / 11 ×
  // 1.5, about 2.93). That leaves the close at the range high as the reason for the miss.
  at_high.back().open = 97.9;
  EXPECT_FALSE(find_order_block("1h", at_high));

  // Body exactly 1.5 × the average range qualifies, a hair less does not.
  std::vector<Candle> flat(11, Candle{0, 100, 101, 100, 100});  // average range 1 over the 11 before last
  flat.push_back({0, 100, 102, 99.5, 101.5});
  flat[10] = {0, 100.5, 101, 100, 100};  // bearish previous, range 1
  EXPECT_TRUE(find_order_block("5m", flat));
  // The close is still above the range high of 101, so the body of 1.4999 against the needed 1.5
  // decides the result.
  flat.back().close = 101.4999;
  EXPECT_FALSE(find_order_block("5m", flat));

  std::vector<Candle> dead(14, Candle{0, 5, 5, 5, 5});
  dead.push_back({0, 1, 20, 1, 20});
  EXPECT_FALSE(find_order_block("5m", dead));  // average range 0
  EXPECT_FALSE(find_order_block("5m", quiet(11)));
}

TEST(Patterns, liquidity_grab_and_fakeout) {
  auto grab = quiet(10);
  // The high of 102 passes the range high of 101 and the close of 100.9 falls back below it. Both
  // are needed for a sweep, and the hit carries the time of this same candle.
  grab.push_back({600, 100, 102, 99.5, 100.9});
  auto hit = find_liquidity_grab("15m", grab);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->message, "15m wick swept liquidity above 101.000000, then rejected");
  EXPECT_EQ(hit->candle_time, 600);
  grab.back().close = 101;  // equal to the range high: nothing
  EXPECT_FALSE(find_liquidity_grab("15m", grab));
  // An outside candle closing inside the range: only the sweep above is told.
  grab.back() = {600, 100, 102, 98, 100};
  EXPECT_EQ(find_liquidity_grab("15m", grab)->message, "15m wick swept liquidity above 101.000000, then rejected");
  grab.back() = {600, 100, 100.5, 98, 99.5};
  EXPECT_EQ(find_liquidity_grab("15m", grab)->message, "15m wick swept liquidity below 99.000000, then rejected");
  EXPECT_FALSE(find_liquidity_grab("15m", quiet(10)));

  auto fake = quiet(10);
  fake.push_back({600, 100, 102, 100, 101.5});  // previous closes above 101
  // The level stays 101 although the breakout candle reached 102, so that candle is not part of
  // the range. The hit is dated by the candle that closes back inside, 660.
  fake.push_back({660, 101.5, 101.6, 100, 100.2});
  auto f = find_fakeout("15m", fake);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->message, "15m breakout above 101.000000 failed within one candle");
  EXPECT_EQ(f->candle_time, 660);
  // A previous close equal to the range high is not a breakout, so there is nothing to fail.
  fake[10].close = 101;
  EXPECT_FALSE(find_fakeout("15m", fake));
  auto down = quiet(10);
  down.push_back({600, 100, 100, 98, 98.5});
  down.push_back({660, 98.5, 100, 98, 99.5});
  EXPECT_EQ(find_fakeout("4h", down)->message, "4h breakdown below 99.000000 failed within one candle");
  EXPECT_FALSE(find_fakeout("4h", quiet(11)));
}

class CandleStepsTest : public ::testing::Test {
 protected:
  core::Runtime rt{1, 1};
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
  // The app is built from rt and sink, so both must be declared before it. Members are destroyed
  // in reverse order, so rt also outlives it.
  App app{rt, sink, {.data_dir = ::testing::TempDir() + "candle_steps", .resource_dir = "."}};
  void SetUp() override {
    app.manage<RsiState>();
    app.manage<SettingsState>();
  }
  std::vector<json::value> payloads(std::string_view name) {
    std::vector<json::value> out;
    for (const auto& e : sink->events(name)) out.push_back(e.payload());
    return out;
  }
};

std::vector<Candle> series_with_rsi(double target) {
  // Gains g and losses l over 14 steps with g / (g + l) = target / 100.
  std::vector<Candle> out;
  double c = 1000;
  out.push_back({0, c, c, c, c});
  // For a target of 75, ten rises of 1.05 make 10.5 and four falls of 0.875 make 3.5, and 10.5 /
  // 14 is 75 %. The moves always sum to 14.
  const double up = target / 100 * 14 / 10, down = (100 - target) / 100 * 14 / 4;
  for (int k = 0; k < 14; ++k) {
    c += k < 10 ? up : -down;
    out.push_back({k + 1, c, c, c, c});
  }
  return out;
}

TEST_F(CandleStepsTest, rsi_signals_on_entering_an_extreme_zone_only) {
  struct Step {
    double rsi;
    // Staying in a zone (75 to 80) is silent, but leaving and returning (60 to 71) signals again,
    // as does jumping straight from overbought to oversold (71 to 25).
    bool signals;
  } steps[] = {{75, true}, {80, false}, {60, false}, {71, true}, {25, true}, {25, false}};
  size_t expected = 0;
  for (auto s : steps) {
    update_rsi(app, "BTC", "1h", series_with_rsi(s.rsi));
    expected += s.signals;
    EXPECT_EQ(sink->events("signal").size(), expected) << s.rsi;
  }
  auto sig = payloads("signal").front().as_object();
  EXPECT_EQ(sig.at("kind"), "rsi");
  EXPECT_EQ(sig.at("source"), "1h RSI");
  EXPECT_EQ(sig.at("interval"), "1h");
  EXPECT_EQ(sig.at("message"), "BTC 1h RSI turned overbought (75.0)");
  EXPECT_EQ(std::string(sig.at("id").as_string()), "BTC-1h-rsi-overbought-" + std::to_string(sig.at("ts").as_int64()));
  // Every update sends an rsi event, whether or not it signals: six steps, six events, three
  // signals.
  EXPECT_EQ(payloads("rsi").size(), 6u);
  EXPECT_EQ(app.state<RsiState>().zones.at({"BTC", "1h"}), "oversold");

  // A neutral first reading adds an rsi event but no signal. Zones are kept per symbol and
  // interval, so BTC's oversold zone does not affect ETH.
  update_rsi(app, "ETH", "1h", series_with_rsi(50));
  update_rsi(app, "ETH", "1h", std::vector<Candle>(14));  // too few: nothing at all
  EXPECT_EQ(payloads("rsi").size(), 7u);
  EXPECT_EQ(sink->events("signal").size(), 3u);
}

TEST_F(CandleStepsTest, bias_and_pattern_events) {
  emit_timeframe_bias(app, "SOL", "4h", 200, 190);
  // The raw text is compared, so the field order and the written form -5.0 are checked too.
  EXPECT_EQ(sink->events("timeframe-bias").at(0).json,
            R"({"symbol":"SOL","interval":"4h","biasPct":-5.0,"direction":"bear"})");
  emit_pattern_signal(app, "ETH", "4h", {"fakeout", "4h breakout above 1.000000 failed within one candle", 660});
  auto sig = payloads("signal").at(0).as_object();
  // The id ends in the signal's own ts, not in the candle time, which travels separately as
  // candleTime.
  EXPECT_EQ(std::string(sig.at("id").as_string()), "ETH-4h-fakeout-" + std::to_string(sig.at("ts").as_int64()));
  EXPECT_EQ(sig.at("source"), "4h pattern scan");
  EXPECT_EQ(sig.at("symbol"), "ETH");
  EXPECT_EQ(sig.at("candleTime"), 660);
  EXPECT_EQ(sig.at("interval"), "4h");
}

}  // namespace
}  // namespace vorlan::market
