#pragma once
// The managed states: one value per type for the life of the process, each guarding
// its data with its own lock. A subject's state lives in its module's header; the
// ones whose subject is still to be built hold only their locks here.
#include "alerts.h"
#include "api_feeds.h"
#include "app.h"
#include "orderflow/state.h"
#include "settings.h"

#include <mutex>

namespace vorlan {

// The bots: records and running processes, each map under its own lock, never both held.
struct AppState {
  std::mutex bots_mu;       // bot id to its record: comes with the bot work
  std::mutex processes_mu;  // bot id to its running process: comes with the bot work
};

// Recent candles per coin and bar size.
struct KlineHistory {
  std::mutex mu;  // the candle map comes with the live candles
};

// The last RSI zone per coin and bar size.
struct RsiState {
  std::mutex mu;  // the zone map comes with the live candles
};

struct NewsKeywordsState {
  std::mutex mu;  // the NewsKeyword list comes with the news keywords
};

// The seven states of start-up, in their order, each with its start-up value
// (SettingsState, AlertsState, OrderFlowState: settings.h, alerts.h, orderflow/state.h). ApiFeedsState (api_feeds.h)
// is registered later by the setup hook.
void register_managed_states(App& app);

}  // namespace vorlan
