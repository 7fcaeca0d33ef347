#pragma once
// What each candle drives: the timeframe bias of one candle's body, RSI(14) with its zones,
// and three price-action patterns at the end of a pair's confirmed candles. The readings are
// pure; the App-taking steps emit their events, signals and notifications.
#include "app/app.h"
#include "market/candle.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlan::market {

// RSI(14) from the last 15 closes with simple averages; none with fewer than 15 candles.
std::optional<double> rsi_of(std::span<const Candle> candles);
// "overbought" above 70, "oversold" below 30, else (NaN too) "neutral".
std::string_view rsi_zone(double rsi);

struct TimeframeBias {
  double bias_pct = 0;
  std::string_view direction;  // "bull", "bear", "neutral"
};
TimeframeBias timeframe_bias(double open, double close);

struct PatternHit {
  std::string_view kind;  // "orderblock", "liquidity-grab", "fakeout"
  std::string message;
  int64_t candle_time = 0;
};
std::optional<PatternHit> find_order_block(std::string_view interval, std::span<const Candle> candles);
std::optional<PatternHit> find_liquidity_grab(std::string_view interval, std::span<const Candle> candles);
std::optional<PatternHit> find_fakeout(std::string_view interval, std::span<const Candle> candles);

// Emits `rsi`; keeps the zone in RsiState; on entering an extreme zone emits the "rsi"
// signal and sends an "rsi" notification.
void update_rsi(App& app, std::string_view symbol, std::string_view interval, std::span<const Candle> candles);
// Emits `timeframe-bias`.
void emit_timeframe_bias(App& app, std::string_view symbol, std::string_view interval, double open, double close);
// Each emits at most one pattern signal with a "pattern" notification.
void detect_order_block(App& app, std::string_view symbol, std::string_view interval, std::span<const Candle> candles);
void detect_liquidity_grab(App& app, std::string_view symbol, std::string_view interval,
                           std::span<const Candle> candles);
void detect_fakeout(App& app, std::string_view symbol, std::string_view interval, std::span<const Candle> candles);
void emit_pattern_signal(App& app, std::string_view symbol, std::string_view interval, const PatternHit& hit);

}  // namespace vorlan::market
