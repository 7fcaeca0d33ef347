#pragma once
// The three keyed price services (Twelve Data stocks, metals, EIA oil) as they were
// started, so that a saved key that differs from the running one restarts the service
// without a program restart.
#include "app/app.h"
#include "app/dotenv.h"
#include "app/feed.h"
#include "core/runtime.h"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace boost::asio {
class cancellation_signal;
}

namespace vorlan {

struct Settings;

// A running task that can be stopped wherever it waits: its sleeps and its HTTP
// transfers in flight end with operation_aborted.
class TaskHandle {
 public:
  TaskHandle(boost::asio::any_io_executor strand, std::shared_ptr<boost::asio::cancellation_signal> signal);
  // Only a request: the task ends at its next suspension point and nobody waits for it.
  // Harmless once the task has ended.
  void abort() const;

 private:
  boost::asio::any_io_executor strand_;
  std::shared_ptr<boost::asio::cancellation_signal> signal_;
};

// Starts `task` on a strand of its own under a cancellation signal. An exception that
// escapes it is printed as "source: ..." (an abort prints nothing).
TaskHandle spawn_abortable(core::Runtime& rt, std::string_view source, core::Task task);

// A keyed service's body: `metals_poll`-like, given the app, a feed sender and its key.
using KeyedPoller = std::function<core::Task(App& app, FeedSender feed, std::string key)>;

// How the setup hook started one service.
struct ApiFeedStart {
  KeyedPoller poller;  // empty while the service is not built: a restart then starts nothing
  std::string key;     // after the environment fallback
  std::optional<TaskHandle> handle;
};

// Each field under its own lock, held for a few instructions, never two at once.
struct ApiFeedSlot {
  ApiFeedSlot(std::string_view name, ApiFeedStart start);
  const std::string_view name;  // "twelvedata", "metals", "eia_oil"
  const KeyedPoller poller;

  std::string running_key();

  std::mutex key_mu;
  std::string key;
  std::mutex handle_mu;
  std::optional<TaskHandle> handle;
};

struct ApiFeedsState {
  ApiFeedsState(App& app, FeedSender feed, ApiFeedStart twelvedata, ApiFeedStart metals, ApiFeedStart eia_oil,
                EnvLookup env = {});
  App& app;
  // Keeps the feed channel open for the life of the process; restarted services get clones.
  const FeedSender feed;
  ApiFeedSlot twelvedata;
  ApiFeedSlot metals;
  ApiFeedSlot eia_oil;
  // The environment the start-up fallback reads; the process's when not given.
  const EnvLookup env;
};

// Aborts the slot's task, records `key` and starts the poller with it at once (no start delay).
void restart_api_feed(ApiFeedsState& feeds, ApiFeedSlot& slot, std::string key);

// For Twelve Data, metals, then EIA oil: the saved key, through the same environment
// fallback as at start-up, against the key the service runs with; restarts those that
// differ (byte for byte). Returns how many were restarted.
int restart_changed_feeds(ApiFeedsState& feeds, const Settings& saved);

}  // namespace vorlan
