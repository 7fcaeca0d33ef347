#pragma once
// The setup hook: loads the stored data, creates the feed channel and starts every
// background task in a fixed order, the k-th one first waiting k × 120 ms. It never waits.
#include "app/app.h"
#include "app/dotenv.h"
#include "app/feed.h"
#include "app/start_args.h"
#include "core/runtime.h"
#include "settings/api_feeds.h"
#include "settings/settings.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan {

using StartFn = core::Task (*)(StartArgs);
// A keyed price service's loop, which takes no start delay: the hook wraps it in
// start_after_delay, and save_settings restarts it with a new key at once.
using PricePollerFn = core::Task (*)(App& app, FeedSender feed, std::string key);

// One slot of the start order. A slot whose task is not built yet keeps its place
// (so the later ones keep their delays) and starts nothing.
struct StartRow {
  std::string_view name;  // also the source of the task's failure line
  StartFn start = nullptr;
  // The Settings member of the task's key or node URL; its environment fallback is the member's.
  std::string Settings::*key = nullptr;
  // Only the three keyed price services, in place of `start`.
  PricePollerFn price_poller = nullptr;
};

std::span<const StartRow> start_table();

struct StartSlot {
  size_t index;
  std::string_view name;
  std::chrono::nanoseconds delay;
  bool operator==(const StartSlot&) const = default;
};

// Every slot of the table in start order with its delay, built or not.
std::vector<StartSlot> start_plan(std::span<const StartRow> table = start_table());

// The Settings text field of a key member (its JSON key and environment variable); none for other members.
const SettingsTextField* settings_field_of(std::string Settings::*member);

struct SetupSeams {
  // Starts one background task and gives its handle; on the app's run time, abortable, when unset.
  // Tests record instead.
  std::function<std::optional<TaskHandle>(std::string_view source, std::chrono::nanoseconds start_delay,
                                          core::Task task)>
      start_task;
  // The environment of the key fallbacks; the process's when unset.
  EnvLookup env;
};

// Called once when the shell is ready, after register_managed_states; always succeeds.
std::expected<void, std::string> setup_app(App& app, SetupSeams seams = {});

}  // namespace vorlan
