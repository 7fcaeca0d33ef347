/*
 * Keeps the bot records and running children up to date and sends the status events that tell the
 * page of them. Records are touched under bots_mu and children under processes_mu, and stopping a
 * bot lets go of the second before it takes the first. The closing flag ties adoption to shutdown:
 * once stop_all_bots has set it, adopt_child ends any child it is given.
 */
#include "bots/state.h"

#include <boost/json/object.hpp>

namespace vorlan {

std::string_view bot_status_text(BotStatus s) {
  switch (s) {
    case BotStatus::installing:
      return "installing";
    case BotStatus::running:
      return "running";
    case BotStatus::stopped:
      return "stopped";
    case BotStatus::error:
      return "error";
  }
  // Reached only by a value outside the four enumerators, which then reads as an error.
  return "error";
}

namespace bots {

void emit_bot_status(App& app, std::string_view id, BotStatus status) {
  boost::json::object payload;
  payload.emplace("botId", id);
  payload.emplace("status", bot_status_text(status));
  app.emit_event("bot-status", payload);
}

void store_record(AppState& state, LocalBotRecord record) {
  std::lock_guard lk(state.bots_mu);
  state.bots.insert_or_assign(record.id, std::move(record));
}

void set_record_status(AppState& state, const std::string& id, BotStatus status) {
  std::lock_guard lk(state.bots_mu);
  if (auto it = state.bots.find(id); it != state.bots.end()) it->second.status = status;
}

std::optional<BotStatus> record_status(AppState& state, const std::string& id) {
  std::lock_guard lk(state.bots_mu);
  auto it = state.bots.find(id);
  if (it == state.bots.end()) return std::nullopt;
  return it->second.status;
}

bool adopt_child(AppState& state, const std::string& id, ChildProcess child) {
  std::lock_guard lk(state.processes_mu);
  // Read under the lock that stop_all_bots holds while it sets the flag, so a child is either in
  // the map before the sweep or killed here.
  if (state.closing) {
    child.kill_and_reap();
    return false;
  }
  state.processes.insert_or_assign(id, std::move(child));
  return true;
}

void stop_all_bots(AppState& state) {
  std::lock_guard lk(state.processes_mu);
  state.closing = true;
  for (auto& [id, child] : state.processes) child.kill_and_reap();
  state.processes.clear();
}

boost::json::value stop_local_bot(App& app, AppState& state, const std::string& id) {
  {
    std::lock_guard lk(state.processes_mu);
    if (auto it = state.processes.find(id); it != state.processes.end()) {
      it->second.kill_and_reap();
      state.processes.erase(it);
    } else if (auto r = state.reporting.find(id); r != state.reporting.end()) {
      // Its report would otherwise land after ours, and the bot would end as it crashed.
      r->second = true;
      return nullptr;
    }
  }
  // Also reached for an id without a child; without a record this changes nothing, yet the event
  // still goes out.
  set_record_status(state, id, BotStatus::stopped);
  emit_bot_status(app, id, BotStatus::stopped);
  return nullptr;
}

}  // namespace bots
}  // namespace vorlan
