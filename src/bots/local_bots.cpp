/*
 * Holds the fixed tables of startable bots and Pine scripts, turns them into JSON for the page,
 * reads their texts and starts a bot on request. Bot ids and script file names are matched against
 * the tables before they become part of a path. A run claims its id in `state.starting`, prepares
 * and launches the bot, then swaps the claim for an entry in `state.processes`. Both are used
 * under `processes_mu`, and an id found in either one refuses a second run.
 */
#include "bots/local_bots.h"

#include "bots/bot_launch.h"
#include "bots/bot_output.h"
#include "core/async.h"
#include "core/files.h"

#include <boost/json/array.hpp>

#include <system_error>

namespace vorlan::bots {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The last member marks a secret. Defaults are only reported to the page: bot_env_from_page does
// not fill them in, so a blank threshold is left out of its result, not replaced by "10".
constexpr EnvField kWhaleWatcherFields[] = {
    {"WHALE_BTC_THRESHOLD", "Alert threshold (BTC)", "10", false},
    {"TELEGRAM_BOT_TOKEN", "Telegram bot token", "", true},
    {"TELEGRAM_CHAT_ID", "Telegram chat ID", "", false},
};
constexpr EnvField kArbScannerFields[] = {
    {"SPREAD_ALERT_PCT", "Alert threshold (% spread)", "0.15", false},
    {"POLL_SECONDS", "Poll interval (seconds)", "15", false},
    {"TELEGRAM_BOT_TOKEN", "Telegram bot token", "", true},
    {"TELEGRAM_CHAT_ID", "Telegram chat ID", "", false},
};

// The id also names the installed folder, while resource_dir names the shipped one:
// "whale-watcher" is copied from `bundled-bots/whale_watcher` to `whale-watcher` in the bot lab.
// Changing an id therefore changes where the bot is installed.
constexpr LocalBotDef kLocalBotDefs[] = {
    {"whale-watcher", "BTC Whale Watcher",
     "Watches the live Bitcoin mempool for large transactions and alerts on them. No exchange account, no API key.",
     "whale_watcher", "whale_watcher.py", kWhaleWatcherFields},
    {"arb-scanner", "Cross-Exchange Arb Scanner",
     "Polls BTC price across six exchanges and alerts when the spread between the cheapest and priciest venue "
     "crosses a threshold.",
     "arb_scanner", "arb_scanner.py", kArbScannerFields},
};

constexpr std::string_view kPineLicense = "Provided as part of Vorlan Terminal";
constexpr PineScriptInfo kPineScripts[] = {
    {"vorlan-1", "Vorlan 1",
     "Non-repainting open/close-crossover signal engine combined with supply/demand zone detection, "
     "support/resistance levels, and a three-tier take-profit + stop-loss risk block with per-event "
     "webhook alert messages (Long Entry, Long TP1/2/3, Long SL, etc.) meant for a TradingView alert's "
     "webhook payload. Most visual elements (zones, S/R lines) default to fully transparent colors and "
     "several toggles default off \u2014 the logic runs regardless, but you won't see the drawings until "
     "you turn them on in the script's Settings panel.",
     kPineLicense, "velkar_occ_strategy.pine"},
    {"vorlan-2", "Vorlan 2",
     "MACD-crossover + 200-period SMA trend filter, extended with configurable take-profit/stop-loss "
     "(percent or points) for both long and short trades, plotted TP/SL lines while a position is open, "
     "entry markers, and a max-intraday-loss filter.",
     kPineLicense, "qarn_macd_sma_tpsl.pine"},
    {"vorlan-3", "Vorlan 3",
     "Double-confirmation strategy \u2014 enters long only when price crosses back above the lower "
     "Bollinger Band *and* the 6-period RSI crosses above 50 at the same time, and mirrors that for "
     "shorts on the upper band/RSI-below-50 crossunder, so it only fires when both indicators agree "
     "rather than on either alone. Includes optional bar/background trend coloring and pending-entry "
     "cancellation when the confirming leg doesn't show up.",
     kPineLicense, "qarn_bollinger_rsi_double.pine"},
};

// The error_code overload keeps a file system error from throwing; a path that cannot be examined
// counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// A file's text as UTF-8, or the system's error text.
CommandResult read_text_file(const fs::path& p) {
  auto text = core::read_file(p);
  if (!text) return std::unexpected(std::move(text.error()));
  // Bad bytes are refused here, not replaced as utf8_lossy would do, so a returned text is exactly
  // what the file holds.
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return json::value(json::string(*text));
}

}  // namespace

std::span<const LocalBotDef> local_bot_defs() { return kLocalBotDefs; }

// The pointer leads into a static table, so it stays valid for the whole run of the program, also
// across a coroutine's suspensions.
std::expected<const LocalBotDef*, std::string> find_local_bot_def(std::string_view id) {
  for (const auto& d : kLocalBotDefs)
    if (d.id == id) return &d;
  return std::unexpected("unknown local bot '" + std::string(id) + "'");
}

json::value list_local_bot_defs() {
  json::array out;
  for (const auto& d : kLocalBotDefs) {
    json::object o;
    o.emplace("id", d.id);
    o.emplace("name", d.name);
    o.emplace("description", d.description);
    o.emplace("resourceDir", d.resource_dir);
    o.emplace("entryFile", d.entry_file);
    json::array fields;
    for (const auto& f : d.env_fields) {
      json::object fo;
      fo.emplace("key", f.key);
      fo.emplace("label", f.label);
      fo.emplace("default", f.default_value);
      fo.emplace("secret", f.secret);
      fields.push_back(std::move(fo));
    }
    o.emplace("envFields", std::move(fields));
    out.push_back(std::move(o));
  }
  return out;
}

std::span<const PineScriptInfo> pine_scripts() { return kPineScripts; }

// Lists the scripts without their text; the page passes a `filename` from here to get_pine_script
// to get it.
json::value list_pine_scripts() {
  json::array out;
  for (const auto& p : kPineScripts) {
    json::object o;
    o.emplace("id", p.id);
    o.emplace("name", p.name);
    o.emplace("description", p.description);
    o.emplace("license", p.license);
    o.emplace("filename", p.filename);
    out.push_back(std::move(o));
  }
  return out;
}

// The id is looked up before it is joined to a path, so something like "../x" fails as an unknown
// bot and reaches no folder.
CommandResult get_local_bot_readme(App& app, const std::string& id, const fs::path& fallback) {
  auto def = find_local_bot_def(id);
  if (!def) return std::unexpected(std::move(def.error()));
  const fs::path installed = bot_lab_dir(app) / id / "README.md";
  // Only a missing installed copy leads to the shipped one. A copy that exists but cannot be read,
  // or is not UTF-8, gives its error.
  if (path_exists(installed)) return read_text_file(installed);
  auto shipped =
      resolve_bundled_resource(app, "bundled-bots/" + std::string((*def)->resource_dir) + "/README.md", fallback);
  if (!shipped) return std::unexpected(std::move(shipped.error()));
  return read_text_file(*shipped);
}

CommandResult get_pine_script(App& app, const std::string& filename, const fs::path& fallback) {
  bool known = false;
  for (const auto& p : kPineScripts) known = known || p.filename == filename;
  // Only the table's own names: no other file, and no path with folder parts, is ever opened.
  if (!known) return std::unexpected("unknown pine script '" + filename + "'");
  auto path = resolve_bundled_resource(app, "bundled-pine/" + filename, fallback);
  if (!path) return std::unexpected(std::move(path.error()));
  return read_text_file(*path);
}

// Works in two passes: the first checks every pair, the second filters. One malformed name thus
// refuses the whole request, even if the filter would have dropped it.
std::expected<EnvPairs, std::string> bot_env_from_page(const LocalBotDef& def, const EnvPairs& page_env) {
  for (const auto& [name, value] : page_env) {
    // spawn_process joins each pair as name, "=", value into a C string. A name "A=B" with value
    // "c" would become "A=B=c", which reads as A set to "B=c", and a NUL would cut the entry
    // short.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
      return std::unexpected("invalid environment variable name '" + utf8_lossy(name) +
                             "': a name must not be empty or hold '=' or a NUL character");
    if (value.find('\0') != std::string::npos)
      return std::unexpected("the value of environment variable '" + name + "' holds a NUL character");
  }
  auto allowed = [&](std::string_view name) {
    for (const auto& f : def.env_fields)
      if (f.key == name) return true;
    // The fixed environment every bot gets; a user value may replace one of these.
    if (name == "PATH" || name == "PYTHONIOENCODING" || name == "PYTHONUTF8") return true;
    for (auto p : kBotEnvPassthrough)
      if (p == name) return true;
    return false;
  };
  EnvPairs out;
  // Blankness is only tested, the value is not trimmed: for the arb scanner, POLL_SECONDS as "  "
  // is dropped while " 30" passes with its space. Names that are not allowed vanish without an
  // error.
  for (const auto& [name, value] : page_env)
    if (!is_blank_text(value) && allowed(name)) out.emplace_back(name, value);
  return out;
}

namespace {

// Gives the id back to the next run when this one ends before its child is recorded.
class StartingClaim {
 public:
  // Create this only after the id has been put into `starting`; it does not insert the id itself.
  StartingClaim(AppState& state, std::string id) : state_(state), id_(std::move(id)) {}
  // Takes processes_mu, which is not recursive, so a claim still held must not be destroyed while
  // its owner has that lock.
  ~StartingClaim() {
    if (!held_) return;
    std::lock_guard lk(state_.processes_mu);
    state_.starting.erase(id_);
  }
  // Call this once the id has been erased from `starting`. Otherwise the destructor, running after
  // the lock is gone, could erase the claim of a newer run of the same bot.
  void release_locked() { held_ = false; }  // caller holds processes_mu

 private:
  AppState& state_;
  std::string id_;
  bool held_ = true;
};

}  // namespace

// The id, page values and options are taken by value, so they live in the coroutine frame across
// suspensions; `app` and `state` are references and must outlive the task.
boost::asio::awaitable<CommandResult> run_local_bot(App& app, AppState& state, std::string id, EnvPairs page_env,
                                                    RunOptions opts) {
  auto def_found = find_local_bot_def(id);
  if (!def_found) co_return std::unexpected(std::move(def_found.error()));
  const LocalBotDef& def = **def_found;
  auto env = bot_env_from_page(def, page_env);
  if (!env) co_return std::unexpected(std::move(env.error()));

  {
    // Test and insert share one lock, so of two simultaneous starts only one gets through. The
    // refusal is returned without a status event, which leaves the card of the bot already running
    // as it is. The block ends before the first co_await, so the mutex is not held across a
    // suspension.
    std::lock_guard lk(state.processes_mu);
    if (state.processes.contains(id) || state.starting.contains(id))
      co_return std::unexpected("bot '" + id + "' is already installing or running; stop it first");
    state.starting.insert(id);
  }
  StartingClaim claim(state, id);

  // Every failure from here on turns the page's card to "error", not left at "installing".
  auto fail = [&](std::string text) -> CommandResult {
    set_record_status(state, id, BotStatus::error);
    emit_bot_status(app, id, BotStatus::error);
    return std::unexpected(std::move(text));
  };

  emit_bot_status(app, id, BotStatus::installing);
  auto resource = resolve_bundled_resource(app, "bundled-bots/" + std::string(def.resource_dir), opts.resource_fallback);
  if (!resource) co_return fail(std::move(resource.error()));
  const fs::path install_dir = bot_lab_dir(app) / id;
  if (auto copied = copy_dir_recursive(*resource, install_dir); !copied)
    co_return fail("failed to copy into data dir: " + copied.error());
  const std::string project_type = detect_project_type(install_dir);

  std::expected<void, std::string> prepared;
  std::string panic;
  try {
    prepared = co_await core::run_blocking(app.runtime().blocking_pool(), [&install_dir, &project_type, &opts] {
      return prepare_bot_environment(install_dir, project_type, opts.setup);
    });
  } catch (const std::exception& e) {
    panic = e.what();
  }
  if (!panic.empty()) co_return fail("install task panicked: " + panic);
  if (!prepared) co_return fail(std::move(prepared.error()));

  // Stored before the launch, so a failed launch finds this record and `fail` turns it from
  // "running" to "error".
  store_record(state, {.id = id,
                       .name = std::string(def.name),
                       .source = "bundled",
                       .project_type = project_type,
                       .install_dir = utf8_lossy(install_dir.string()),
                       .status = BotStatus::running});

  // These come after the page's values and are appended without looking for an equal name, unlike
  // set_env, which replaces.
  for (auto& pair : bot_endpoint_overrides(id)) env->push_back(std::move(pair));
  LaunchRequest launch{.bot_id = id,
                       .name = std::string(def.name),
                       .folder = install_dir,
                       .project_type = project_type,
                       .env = std::move(*env),
                       .entry_file = std::string(def.entry_file)};
  if (opts.own_env) launch.own_env = opts.own_env;
  if (opts.telegram) launch.telegram = *opts.telegram;
  auto child = launch_bot_process(app, launch);
  if (!child) co_return fail(std::move(child.error()));

  {
    // Claim and process entry change places under one lock, so no other run can find the id in
    // neither of them and start a second copy.
    std::lock_guard lk(state.processes_mu);
    state.starting.erase(id);
    claim.release_locked();
    // Checked under the same lock that guards the insertion: once `closing` is seen, the new child
    // is killed with its process group and reaped, and never enters `processes`.
    if (state.closing) {
      child->kill_and_reap();
      co_return std::unexpected(std::string("the program is closing"));
    }
    // Ownership moves into the map. The local `child` is left without a pid, so its destructor at
    // the end of the task does not kill the bot.
    state.processes.insert_or_assign(id, std::move(*child));
  }
  emit_bot_status(app, id, BotStatus::running);
  core::spawn(app.runtime(), "bot watcher", watch_local_bot(app, id, opts.watch_period));
  co_return json::value(nullptr);
}

}  // namespace vorlan::bots
