/*
 * Runs the keyed price services as cancellable tasks and replaces a task when its key changes.
 * After a save, each service's key is resolved from the settings or the environment and compared
 * with the one recorded in its slot; a difference aborts the old task, records the new key and
 * spawns a new task from the slot's poller. Each task has its own strand, and its cancellation
 * signal is emitted there.
 */
#include "settings/api_feeds.h"

#include "core/log.h"
#include "settings/settings.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <exception>

namespace vorlan {

namespace asio = boost::asio;

namespace {

// Pairs a service's slot with its saved key through member pointers, so one loop can serve all
// rows of the table below.
struct KeyedService {
  ApiFeedSlot ApiFeedsState::*slot;
  std::string Settings::*saved_key;
};

constexpr KeyedService kKeyedServices[] = {
    {&ApiFeedsState::twelvedata, &Settings::twelve_data_api_key},
    {&ApiFeedsState::metals, &Settings::metals_api_key},
    {&ApiFeedsState::eia_oil, &Settings::eia_api_key},
};

// Finds the settings row by comparing member pointers, so the variable's name stays in one table.
// Null when no row holds that member.
const char* env_var_of(std::string Settings::*member) {
  for (const auto& f : kSettingsTextFields)
    if (f.member == member) return f.env_var;
  return nullptr;
}

// A null pointer means the task returned normally. Otherwise the exception is rethrown here, as
// its type can only be told apart in a catch clause.
void report_end(const std::string& source, std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    if (err.code() == asio::error::operation_aborted) return;  // stopped on purpose
    core::log_line(source, err.what());
  } catch (const std::exception& err) {
    core::log_line(source, err.what());
  } catch (...) {
    core::log_line(source, "unknown error");
  }
}

}  // namespace

TaskHandle::TaskHandle(asio::any_io_executor strand, std::shared_ptr<asio::cancellation_signal> signal)
    : strand_(std::move(strand)), signal_(std::move(signal)) {}

void TaskHandle::abort() const {
  // The signal belongs to the task's strand: emitting from elsewhere would race the task.
  asio::post(strand_, [sig = signal_] { sig->emit(asio::cancellation_type::terminal); });
}

// `on_end` copies the shared pointer rather than moving it, because `signal` is still needed for
// the slot and for the returned handle.
TaskHandle spawn_abortable(core::Runtime& rt, std::string_view source, core::Task task) {
  auto strand = rt.make_strand();
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The completion handler keeps the signal alive for as long as the task can be cancelled.
  auto on_end = [signal, name = std::string(source)](std::exception_ptr e) { report_end(name, e); };
  asio::co_spawn(strand, std::move(task), asio::bind_cancellation_slot(signal->slot(), std::move(on_end)));
  return TaskHandle(strand, signal);
}

ApiFeedSlot::ApiFeedSlot(std::string_view slot_name, ApiFeedStart start)
    : name(slot_name), poller(std::move(start.poller)), key(std::move(start.key)), handle(std::move(start.handle)) {}

std::string ApiFeedSlot::running_key() {
  std::lock_guard lk(key_mu);
  return key;
}

ApiFeedsState::ApiFeedsState(App& a, FeedSender f, ApiFeedStart twelvedata_start, ApiFeedStart metals_start,
                             ApiFeedStart eia_oil_start, EnvLookup lookup)
    : app(a),
      feed(std::move(f)),
      twelvedata("twelvedata", std::move(twelvedata_start)),
      metals("metals", std::move(metals_start)),
      eia_oil("eia_oil", std::move(eia_oil_start)),
      env(lookup ? std::move(lookup) : process_env()) {}

void restart_api_feed(ApiFeedsState& feeds, ApiFeedSlot& slot, std::string new_key) {
  {
    // The abort is only posted, so the old task may still be finishing when its successor starts.
    // The handle is cleared at once, so a slot without a poller does not keep a stale one.
    std::lock_guard lk(slot.handle_mu);
    if (slot.handle) slot.handle->abort();
    slot.handle.reset();
  }
  {
    std::lock_guard lk(slot.key_mu);
    // Copied, not moved: the poller needs `new_key` below. The key is recorded even when there is
    // no poller, so the next save with the same key finds no difference.
    slot.key = new_key;
  }
  if (!slot.poller) return;
  auto handle = spawn_abortable(feeds.app.runtime(), slot.name, slot.poller(feeds.app, feeds.feed, std::move(new_key)));
  std::lock_guard lk(slot.handle_mu);
  slot.handle = std::move(handle);
}

int restart_changed_feeds(ApiFeedsState& feeds, const Settings& saved) {
  int restarted = 0;
  for (const auto& service : kKeyedServices) {
    auto& slot = feeds.*service.slot;
    // A blank saved key means "use the environment", as at start-up: a service that runs
    // on an environment key must survive a save that did not touch it.
    auto key = resolve_api_key(saved.*service.saved_key, env_var_of(service.saved_key), feeds.env);
    // running_key releases `key_mu` before it returns, which restart_api_feed relies on when it
    // locks it again. If the saved key is blank and the environment gives "abc", a service running
    // on "abc" is left alone, while one running on "xyz" restarts.
    if (slot.running_key() == key) continue;
    restart_api_feed(feeds, slot, std::move(key));
    // Counts key changes acted on, including a slot whose empty poller started nothing.
    ++restarted;
  }
  return restarted;
}

}  // namespace vorlan
