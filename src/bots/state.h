#pragma once
// The Bot Lab's shared state: one record per installed bot and the child of every running
// bot, each map under its own lock, never both held at once.
#include "app/app.h"
#include "bots/process.h"

#include <boost/json/value.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vorlan {

enum class BotStatus { installing, running, stopped, error };
std::string_view bot_status_text(BotStatus s);

struct LocalBotRecord {
  std::string id;
  std::string name;
  std::string source;        // "bundled"
  std::string project_type;  // "python", "node", "rust" or "unknown"
  std::string install_dir;
  BotStatus status = BotStatus::installing;
};

struct AppState {
  std::mutex bots_mu;
  std::unordered_map<std::string, LocalBotRecord> bots;

  std::mutex processes_mu;
  std::unordered_map<std::string, bots::ChildProcess> processes;
  // Ids whose run is between its start and its child's entry above (guarded by processes_mu):
  // a second run of such a bot is refused, so no child is ever dropped while it runs.
  std::unordered_set<std::string> starting;
  // Set when the window closes (guarded by processes_mu): no child is adopted after it.
  bool closing = false;
  // Ids whose watcher has taken their exited child and is still reporting it (guarded by
  // processes_mu), each with whether a stop came meanwhile: that stop's "stopped" is then sent
  // by the watcher after its own report, so a stopped bot always ends stopped.
  std::unordered_map<std::string, bool> reporting;
};

namespace bots {

// {"botId", "status"} as `bot-status`.
void emit_bot_status(App& app, std::string_view id, BotStatus status);
// Replaces the record of its id whole.
void store_record(AppState& state, LocalBotRecord record);
// Sets the status of the id's record, when there is one.
void set_record_status(AppState& state, const std::string& id, BotStatus status);
// The record's status, for tests and the run command; none without a record.
std::optional<BotStatus> record_status(AppState& state, const std::string& id);

// Puts a started child under its id, replacing (and so ending) an earlier one. While the
// program closes, the child is killed and reaped instead, and the answer is false.
bool adopt_child(AppState& state, const std::string& id, ChildProcess child);

// At the end of the program: every running bot's process group is killed and reaped.
void stop_all_bots(AppState& state);

// `stop_local_bot`: kills and reaps the id's child when it has one, marks its record
// stopped, and sends "stopped" in every case (after the watcher's report when its watcher is
// reporting the child's own exit just then). Always null.
boost::json::value stop_local_bot(App& app, AppState& state, const std::string& id);

}  // namespace bots
}  // namespace vorlan
