#pragma once
// The candle tasks' managed states: recent confirmed candles and the last RSI zones.
#include "market/candle.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace vorlan {

// Recent confirmed candles per (coin symbol, interval text), oldest first, at most 120 each.
struct KlineHistory {
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::deque<market::Candle>, std::less<>> series;
};

// The last RSI zone ("oversold", "neutral", "overbought") per (coin symbol, interval text).
struct RsiState {
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> zones;
};

}  // namespace vorlan
