/*
 * Splits a symbol's stored trades into a recent and an older part, scales the older part to the
 * recent length and reports a spike when recent volume is far above it. The window passed in
 * carries the samples and the times of the last evaluation and last announced spike, so both
 * throttles apply per window.
 */
#include "market/volume_watch.h"

#include "app/signal_payload.h"
#include "core/json_write.h"
#include "settings/notify.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace vorlan {

namespace {

using std::chrono::duration;

double seconds_between(core::Clock::time_point earlier, core::Clock::time_point later) {
  return duration<double>(later - earlier).count();
}

int64_t unix_nanos_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void check_volume_spike(App& app, std::string_view symbol, VolumeWindow& window, core::Clock::time_point now) {
  auto& samples = window.samples;
  while (!samples.empty() && now - samples.front().time > kVolumeWindow) samples.pop_front();

  if (window.last_check && now - *window.last_check < kVolumeCheckSpacing) return;
  window.last_check = now;

  double recent = 0, older = 0;
  std::optional<core::Clock::time_point> oldest_older;
  for (const auto& s : samples) {
    if (now - s.time <= kRecentSpan) {
      recent += s.size;
    } else {
      older += s.size;
      // Relies on samples being oldest first: the first one past the recent span marks where the
      // baseline starts.
      if (!oldest_older) oldest_older = s.time;
    }
  }
  const double span = oldest_older ? seconds_between(*oldest_older, now) : 0;
  const bool warming = span < duration<double>(kVolumeWarmUp).count();
  // Warm-up also covers the case of no older sample, where span is 0 and must not be a divisor.
  // With 60 coins over 1200 s the baseline is 60 / 1200 * 120 = 6, so recent has to exceed 24.
  const double baseline = warming ? 0 : older / span * duration<double>(kRecentSpan).count();
  const bool spike = recent >= kMinRecentVolume && baseline > 0 && recent > kSpikeFactor * baseline;

  if (app.wants_event("volume")) {
    std::string out;
    core::JsonWriter w(out);
    w.begin_object();
    w.key("symbol").value(symbol);
    w.key("recentVolume").value(recent);
    w.key("baselineVolume").value(baseline);
    w.key("spike").value(spike);
    w.key("warming").value(warming);
    w.end_object();
    app.emit_event_text("volume", std::move(out));
  }

  if (!spike) return;
  // The cool-down holds back only the signal and the notification; the volume event above has
  // already reported the spike.
  if (window.last_spike && now - *window.last_spike < kSpikeCoolDown) return;
  window.last_spike = now;

  char ratio[64];
  std::snprintf(ratio, sizeof ratio, "%.1f", recent / baseline);
  std::string message = std::string(symbol) + " trade volume " + ratio +
                        "x its trailing 30m baseline in the last 2 minutes";
  SignalPayload signal{.id = "volume-" + std::string(symbol) + "-" + std::to_string(unix_nanos_now()),
                       .source = "Volume watcher",
                       .symbol = std::string(symbol),
                       .kind = "volume-spike",
                       .message = message,
                       .ts = core::unix_millis_now()};
  app.emit_event_text("signal", signal_json(signal));
  // Moves the message, so it has to come after the signal text is built.
  send_notification(app, "volume_spike", std::move(message));
}

}  // namespace vorlan
