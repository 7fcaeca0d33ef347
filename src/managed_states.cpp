/*
 * Registers the start-up states by type, so that lookups such as try_state<AppState>() find them
 * afterwards.
 */
#include "managed_states.h"

namespace vorlan {

void register_managed_states(App& app) {
  app.manage<AppState>();
  app.manage<KlineHistory>();
  app.manage<RsiState>();
  app.manage<SettingsState>();
  app.manage<AlertsState>();
  app.manage<NewsKeywordsState>();
  app.manage<OrderFlowState>();
}

}  // namespace vorlan
