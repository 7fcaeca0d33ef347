/*
 * Reads RSI, bias and three price patterns from candles and announces what it finds. The functions
 * over a span expect it oldest first and look only at its end, where the last candles are measured
 * against the range or average of those before them. The App-taking functions send the results:
 * RSI goes out as an event on each reading but as a signal only on entering an extreme zone, which
 * needs the zone remembered in RsiState, while a pattern hit goes straight to a signal and a
 * notification.
 */
#include "market/candle_signals.h"

#include "app/read_gate.h"
#include "app/signal_payload.h"
#include "core/json_write.h"
#include "core/time.h"
#include "market/candle_state.h"
#include "market/klines.h"
#include "settings/notify.h"

#include <boost/json.hpp>

#include <cmath>
#include <cstdio>

namespace vorlan::market {

namespace json = boost::json;

namespace {

constexpr size_t kRsiPeriod = 14;
constexpr double kOverbought = 70;
constexpr double kOversold = 30;
constexpr double kBull = 0.05;
constexpr double kBear = -0.05;
constexpr double kImpulseFactor = 1.5;
constexpr size_t kRangeWindow = 10;
constexpr size_t kAverageWindow = 14;

std::string price_text(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", d);
  return buf;
}

// NaN stands for "no value seen yet". Comparisons with NaN are false, so a side that never got a
// value matches no pattern.
struct Range {
  double high = NAN;
  double low = NAN;
};

// Highest high and lowest low; values that are not numbers are passed over.
Range range_of(std::span<const Candle> candles) {
  Range r;
  for (const auto& c : candles) {
    if (!std::isnan(c.high) && (std::isnan(r.high) || c.high > r.high)) r.high = c.high;
    if (!std::isnan(c.low) && (std::isnan(r.low) || c.low < r.low)) r.low = c.low;
  }
  return r;
}

bool bullish(const Candle& c) { return c.open < c.close; }
bool bearish(const Candle& c) { return c.open > c.close; }

}  // namespace

std::optional<double> rsi_of(std::span<const Candle> candles) {
  if (candles.size() < kRsiPeriod + 1) return std::nullopt;
  auto window = candles.last(kRsiPeriod + 1);
  double gains = 0, losses = 0;
  // Fifteen closes give fourteen changes. With seven rises of 2 and seven falls of 1, g is 1, l is
  // 0.5 and the result is 100 - 100 / 3, about 66.7.
  for (size_t k = 1; k < window.size(); ++k) {
    const double d = window[k].close - window[k - 1].close;
    if (d > 0) gains += d;
    else losses += -d;
  }
  const double g = gains / kRsiPeriod;
  const double l = losses / kRsiPeriod;
  // A zero average loss can't be divided by: a window with only rises reads 100, one without any
  // change reads 50.
  if (l != 0) return 100 - 100 / (g / l + 1);
  return g == 0 ? 50 : 100;
}

std::string_view rsi_zone(double rsi) {
  if (rsi > kOverbought) return "overbought";
  if (rsi < kOversold) return "oversold";
  return "neutral";
}

// The body in percent of the open: 100 to 100.2 is 0.2 and "bull", 100 to 100.03 is 0.03 and
// "neutral". An open of 0 counts as no move, which avoids dividing by it.
TimeframeBias timeframe_bias(double open, double close) {
  const double pct = open != 0 ? (close - open) / open * 100 : 0;
  return {pct, pct > kBull ? "bull" : pct < kBear ? "bear" : "neutral"};
}

std::optional<PatternHit> find_order_block(std::string_view interval, std::span<const Candle> candles) {
  // Twelve candles leave eleven before the last, enough for the ten-candle range below. The
  // average then covers those eleven and grows to fourteen once fifteen candles are given.
  if (candles.size() < 12) return std::nullopt;
  const Candle& last = candles.back();
  const Candle& prev = candles[candles.size() - 2];
  auto before = candles.first(candles.size() - 1);
  const size_t n = std::min(kAverageWindow, before.size());
  double sum = 0;
  for (const auto& c : before.last(n)) sum += c.high - c.low;
  const double avg = sum / static_cast<double>(n);
  // If the earlier candles had no range, the next test would compare against 0 and let every body
  // through.
  if (avg <= 0) return std::nullopt;
  // An average range of 2 asks for a body of at least 3; the wicks of the last candle don't count.
  if (std::abs(last.close - last.open) < kImpulseFactor * avg) return std::nullopt;
  const Range r = range_of(before.last(kRangeWindow));
  const std::string zone = " at " + price_text(prev.low) + "\u2013" + price_text(prev.high);
  // The close must leave the range, and the candle before must point the other way. That opposite
  // candle is the block, so its low, high and time are reported, not those of the breaking candle.
  if (last.close > r.high && bullish(last) && bearish(prev))
    return PatternHit{"orderblock", "Bullish order block on " + std::string(interval) + zone, prev.time};
  if (last.close < r.low && bearish(last) && bullish(prev))
    return PatternHit{"orderblock", "Bearish order block on " + std::string(interval) + zone, prev.time};
  return std::nullopt;
}

std::optional<PatternHit> find_liquidity_grab(std::string_view interval, std::span<const Candle> candles) {
  if (candles.size() < 11) return std::nullopt;
  const Candle& last = candles.back();
  const Range r = range_of(candles.first(candles.size() - 1).last(kRangeWindow));
  // With a range high of 105, a high of 106 and a close of 104 match. A candle that pierces both
  // ends and closes between them is reported for the upper one alone.
  if (last.high > r.high && last.close < r.high)
    return PatternHit{"liquidity-grab",
                      std::string(interval) + " wick swept liquidity above " + price_text(r.high) + ", then rejected",
                      last.time};
  if (last.low < r.low && last.close > r.low)
    return PatternHit{"liquidity-grab",
                      std::string(interval) + " wick swept liquidity below " + price_text(r.low) + ", then rejected",
                      last.time};
  return std::nullopt;
}

std::optional<PatternHit> find_fakeout(std::string_view interval, std::span<const Candle> candles) {
  if (candles.size() < 12) return std::nullopt;
  const Candle& last = candles.back();
  const Candle& prev = candles[candles.size() - 2];
  // The level is the one that stood before the break, so the breaking candle is left out too.
  // Counting prev in would raise the level to its own high, which its close can't exceed.
  const Range r = range_of(candles.first(candles.size() - 2).last(kRangeWindow));
  if (prev.close > r.high && last.close < r.high)
    return PatternHit{"fakeout",
                      std::string(interval) + " breakout above " + price_text(r.high) + " failed within one candle",
                      last.time};
  if (prev.close < r.low && last.close > r.low)
    return PatternHit{"fakeout",
                      std::string(interval) + " breakdown below " + price_text(r.low) + " failed within one candle",
                      last.time};
  return std::nullopt;
}

void update_rsi(App& app, std::string_view symbol, std::string_view interval, std::span<const Candle> candles) {
  auto rsi = rsi_of(candles);
  if (!rsi) return;
  json::object payload;
  payload["symbol"] = symbol;
  payload["interval"] = interval;
  payload["rsi"] = *rsi;
  app.emit_event("rsi", payload);

  const std::string_view zone = rsi_zone(*rsi);
  std::optional<std::string> previous;
  // Without an RsiState nothing is remembered and previous stays empty, so every extreme reading
  // signals.
  if (auto* state = app.try_state<RsiState>()) {
    std::lock_guard lk(state->mu);
    auto key = std::make_pair(std::string(symbol), std::string(interval));
    auto it = state->zones.find(key);
    if (it != state->zones.end()) {
      previous = it->second;
      it->second = std::string(zone);
    } else {
      state->zones.emplace(std::move(key), std::string(zone));
    }
  }
  // Neutral is stored too, which re-arms the signal: first readings of 72, 75, 65 and 71 signal at
  // 72 and at 71.
  if (zone == "neutral" || (previous && *previous == zone)) return;

  char value[64];
  std::snprintf(value, sizeof value, "%.1f", *rsi);
  std::string message = std::string(symbol) + " " + std::string(interval) + " RSI turned " + std::string(zone) + " (" +
                        value + ")";
  const int64_t ts = core::unix_millis_now();
  SignalPayload signal{.id = std::string(symbol) + "-" + std::string(interval) + "-rsi-" + std::string(zone) + "-" +
                             std::to_string(ts),
                       .source = std::string(interval) + " RSI",
                       .symbol = std::string(symbol),
                       .kind = "rsi",
                       .message = message,
                       .ts = ts,
                       .interval = std::string(interval)};
  app.emit_event_text("signal", signal_json(signal));
  send_notification(app, "rsi", std::move(message));
}

void emit_timeframe_bias(App& app, std::string_view symbol, std::string_view interval, double open, double close) {
  const auto bias = timeframe_bias(open, close);
  json::object payload;
  payload["symbol"] = symbol;
  payload["interval"] = interval;
  payload["biasPct"] = bias.bias_pct;
  payload["direction"] = bias.direction;
  // Read by coin; each interval's latest is kept while nobody reads the coin.
  if (app.wants_event("timeframe-bias"))
    read_gate(app, "timeframe-bias", std::size(kCandleIntervals)).offer(symbol, interval, core::json_write(payload));
}

// The ts is the moment of sending, while candle_time points at the candle the pattern marks.
// Nothing remembers earlier hits, so scanning the same candles again sends the same pattern again.
void emit_pattern_signal(App& app, std::string_view symbol, std::string_view interval, const PatternHit& hit) {
  const int64_t ts = core::unix_millis_now();
  SignalPayload signal{.id = std::string(symbol) + "-" + std::string(interval) + "-" + std::string(hit.kind) + "-" +
                             std::to_string(ts),
                       .source = std::string(interval) + " pattern scan",
                       .symbol = std::string(symbol),
                       .kind = std::string(hit.kind),
                       .message = hit.message,
                       .ts = ts,
                       .interval = std::string(interval),
                       .candle_time = hit.candle_time};
  app.emit_event_text("signal", signal_json(signal));
  send_notification(app, "pattern",
                    "[" + std::string(symbol) + " " + std::string(interval) + "] " + std::string(hit.kind) + ": " +
                        hit.message);
}

void detect_order_block(App& app, std::string_view symbol, std::string_view interval, std::span<const Candle> candles) {
  if (auto hit = find_order_block(interval, candles)) emit_pattern_signal(app, symbol, interval, *hit);
}

void detect_liquidity_grab(App& app, std::string_view symbol, std::string_view interval,
                           std::span<const Candle> candles) {
  if (auto hit = find_liquidity_grab(interval, candles)) emit_pattern_signal(app, symbol, interval, *hit);
}

void detect_fakeout(App& app, std::string_view symbol, std::string_view interval, std::span<const Candle> candles) {
  if (auto hit = find_fakeout(interval, candles)) emit_pattern_signal(app, symbol, interval, *hit);
}

}  // namespace vorlan::market
