#pragma once
// The volume-spike watcher: per symbol, the trade volume of the last two minutes against
// a baseline from the older part of a thirty-minute window.
#include "app/app.h"
#include "core/time.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string_view>

namespace vorlan {

struct TradeSample {
  core::Clock::time_point time;
  double size = 0;  // coin units, without sign
};

struct VolumeWindow {
  std::deque<TradeSample> samples;  // oldest first
  std::optional<core::Clock::time_point> last_check;
  std::optional<core::Clock::time_point> last_spike;
};

inline constexpr auto kVolumeWindow = std::chrono::seconds(1800);
inline constexpr auto kRecentSpan = std::chrono::seconds(120);
inline constexpr auto kVolumeCheckSpacing = std::chrono::seconds(5);
inline constexpr auto kVolumeWarmUp = std::chrono::seconds(180);
inline constexpr double kMinRecentVolume = 0.5;
inline constexpr double kSpikeFactor = 4;
inline constexpr auto kSpikeCoolDown = std::chrono::seconds(600);

// Prunes on every call; at most every 5 s evaluates and emits `volume`, and on a spike
// (at most every 600 s) emits `signal` and sends a "volume_spike" notification.
void check_volume_spike(App& app, std::string_view symbol, VolumeWindow& window, core::Clock::time_point now);

}  // namespace vorlan
