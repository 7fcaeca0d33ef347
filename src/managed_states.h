#pragma once
// The managed states: one value per type for the life of the process, each guarding
// its data with its own lock. A subject's state lives in its module's header; the
// ones whose subject is still to be built hold only their locks here.
#include "app/app.h"
#include "bots/state.h"
#include "market/candle_state.h"
#include "news/news_keywords.h"
#include "orderflow/state.h"
#include "settings/alerts.h"
#include "settings/api_feeds.h"
#include "settings/settings.h"

namespace vorlan {

// The seven states of start-up, in their order, each with its start-up value
// (SettingsState, AlertsState, NewsKeywordsState, OrderFlowState: settings.h, alerts.h,
// news/news_keywords.h, orderflow/state.h). ApiFeedsState (api_feeds.h)
// is registered later by the setup hook.
void register_managed_states(App& app);

}  // namespace vorlan
