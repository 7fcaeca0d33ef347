#pragma once
// The payload of the `signal` event, shared by every producer of signals.
#include <cstdint>
#include <optional>
#include <string>

namespace vorlan {

struct SignalPayload {
  std::string id;
  std::string source;                 // who made it, in words: "Volume watcher"
  std::optional<std::string> symbol;  // absent for news keywords and bills
  std::string kind;                   // "volume-spike", "rsi", "whale", ...
  std::string message;
  int64_t ts = 0;  // Unix ms
  std::optional<std::string> interval;
  std::optional<int64_t> candle_time;
  std::optional<std::string> link;
};

std::string signal_json(const SignalPayload& s);

}  // namespace vorlan
