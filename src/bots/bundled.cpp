/*
 * Runs the built-in bot's whole start as one coroutine, from copying its resource folder to
 * spawning its watcher. The steps build on each other: the project type is read from the copy, and
 * the launch uses the folder that was prepared. Status goes both into the shared AppState record
 * and out as an event. Until the record is stored a failure is only logged; after that, a failed
 * set-up or launch also turns the status to error.
 */
#include "bots/bundled.h"

#include "bots/bot_launch.h"
#include "bots/bot_output.h"
#include "core/async.h"
#include "core/log.h"

#include <exception>

namespace vorlan::bots {

namespace fs = std::filesystem;

namespace {

void report(std::string_view message) { core::log_line("builtin bot", message); }

}  // namespace

// Without an AppState only the event goes out. The record is set first, so the event never runs
// ahead of it.
void set_builtin_bot_status(App& app, BotStatus status) {
  if (auto* state = app.try_state<AppState>()) set_record_status(*state, std::string(kBuiltinBotId), status);
  emit_bot_status(app, kBuiltinBotId, status);
}

core::Task install_builtin_bot(App& app, BuiltinBotOptions opts) {
  if (opts.start_delay > std::chrono::nanoseconds::zero()) co_await core::sleep_for(opts.start_delay);
  AppState& state = app.state<AppState>();
  const std::string id(kBuiltinBotId);

  auto resource = resolve_bundled_resource(app, kBuiltinBotResource, opts.resource_fallback);
  if (!resource) co_return report(resource.error());
  const fs::path install_dir = bot_lab_dir(app) / id;
  if (auto copied = copy_dir_recursive(*resource, install_dir); !copied)
    co_return report("failed to copy into data dir: " + copied.error());
  const std::string project_type = detect_project_type(install_dir);

  store_record(state, {.id = id,
                       .name = std::string(kBuiltinBotName),
                       .source = "bundled",
                       .project_type = project_type,
                       .install_dir = utf8_lossy(install_dir.string()),
                       .status = BotStatus::installing});
  emit_bot_status(app, id, BotStatus::installing);

  // Capturing by reference works because the locals live in the coroutine frame, which stays alive
  // while the task is suspended on the pool.
  auto prepare = [&install_dir, &project_type, &opts]() -> std::expected<void, std::string> {
    if (opts.prepare) return opts.prepare(install_dir, project_type);
    return prepare_bot_environment(install_dir, project_type, opts.setup);
  };
  std::expected<void, std::string> prepared;
  // Holds an exception's text, apart from an error that the set-up returns. It has to be tested
  // before `prepared`, which starts out as success and would still say so after a throw.
  std::optional<std::string> panic;
  try {
    prepared = co_await core::run_blocking(app.runtime().blocking_pool(), prepare);
  } catch (const std::exception& e) {
    panic = e.what();
  } catch (...) {
    panic = "unknown failure";
  }
  if (panic) {
    report("install task panicked: " + *panic);
    co_return set_builtin_bot_status(app, BotStatus::error);
  }
  if (!prepared) {
    report("install failed: " + prepared.error());
    co_return set_builtin_bot_status(app, BotStatus::error);
  }

  LaunchRequest launch{.bot_id = id,
                       .name = std::string(kBuiltinBotName),
                       .folder = install_dir,
                       .project_type = project_type,
                       .env = bot_endpoint_overrides(id),
                       .entry_file = std::string(kBuiltinBotEntry)};
  if (opts.own_env) launch.own_env = opts.own_env;
  if (opts.telegram) launch.telegram = *opts.telegram;
  auto child = launch_bot_process(app, launch);
  if (!child) {
    report("failed to spawn: " + child.error());
    co_return set_builtin_bot_status(app, BotStatus::error);
  }
  // A refused child ends the task here, with neither a "running" status nor a watcher.
  if (!adopt_child(state, id, std::move(*child))) co_return;
  set_builtin_bot_status(app, BotStatus::running);
  core::spawn(app.runtime(), "bot watcher", watch_local_bot(app, id, opts.watch_period));
}

}  // namespace vorlan::bots
