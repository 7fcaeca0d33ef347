/*
 * Turns a call with JSON arguments into a typed call of the module that does the work. A binding
 * that needs states or arguments reads them first and returns a failed reading as the call's
 * error, so the module's function runs only with everything in hand. Quick commands return their
 * result directly; those that wait are coroutines, which take their JSON object by value so that
 * it lives in their own frame across each wait. The vorlan:: and market:: prefixes pick the
 * module's function over the binding of the same name.
 */
#include "commands/command_bindings.h"

#include "commands/commands_shell.h"
#include "commands/net_proxy.h"
#include "commands/notes.h"
#include "commands/repo_search.h"
#include "managed_states.h"
#include "market/chart_data.h"
#include "market/depth.h"
#include "market/klines.h"
#include "news/news_keywords.h"
#include "settings/alerts.h"
#include "settings/api_feeds.h"
#include "settings/notify.h"
#include "settings/settings.h"

namespace vorlan::bindings {

namespace json = boost::json;

// Expands to two statements and leaves `var` in the caller's scope as the whole expected. It
// therefore can't be the body of an unbraced if, and the value itself is reached as *var.
#define VORLAN_TRY(var, expr)                              \
  auto var = (expr);                                       \
  if (!var) return std::unexpected(std::move(var.error()))
// The same for coroutines, where a plain return is not allowed; the early co_return finishes the
// task with the error.
#define VORLAN_CO_TRY(var, expr)                           \
  auto var = (expr);                                       \
  if (!var) co_return std::unexpected(std::move(var.error()))

CommandResult add_alert(App& app, const json::object& args) {
  CommandArgs in{"add_alert", args};
  // The readers are arguments of take_all, so all of them have run before it joins their results;
  // a failed one doesn't stop the others from being read.
  VORLAN_TRY(parts, take_all(command_state<AlertsState>(app, "state", in.command), arg_text(in, "symbol"),
                             arg_number(in, "targetPrice"), arg_direction(in, "direction")));
  // These names refer to the elements inside `parts`, not to copies, so moving symbol out empties
  // it there, and parts has to stay alive while they are in use.
  auto& [state, symbol, target, direction] = *parts;
  return vorlan::add_alert(app, *state, std::move(symbol), target, direction);
}

CommandResult list_alerts(App& app, const json::object&) {
  // The expected wraps a handle to the state: below, the first star takes the handle out and the
  // second reaches the state itself.
  VORLAN_TRY(state, command_state<AlertsState>(app, "state", "list_alerts"));
  return vorlan::list_alerts(**state);
}

CommandResult remove_alert(App& app, const json::object& args) {
  CommandArgs in{"remove_alert", args};
  VORLAN_TRY(parts, take_all(command_state<AlertsState>(app, "state", in.command), arg_text(in, "id")));
  auto& [state, id] = *parts;
  return vorlan::remove_alert(app, *state, std::move(id));
}

CommandResult get_settings(App& app, const json::object&) {
  VORLAN_TRY(state, command_state<SettingsState>(app, "state", "get_settings"));
  return vorlan::get_settings(**state);
}

boost::asio::awaitable<CommandResult> save_settings(App& app, json::object args) {
  CommandArgs in{"save_settings", args};
  VORLAN_CO_TRY(parts, take_all(command_state<SettingsState>(app, "state", in.command),
                                command_state<ApiFeedsState>(app, "feeds", in.command)));
  auto& [state, feeds] = *parts;
  // Looked up by hand so that two failures keep their own texts: a call with {} is told that the
  // required key settings is missing, while a value that is there but refused gets the text of
  // read_settings.
  auto it = args.find("settings");
  if (it == args.end())
    co_return std::unexpected(
        invalid_args_error(in, "settings", "command save_settings missing required key settings"));
  auto settings = read_settings(it->value());
  if (!settings) co_return std::unexpected(invalid_args_error(in, "settings", settings.error()));
  co_return co_await vorlan::save_settings(app, *state, *feeds, std::move(*settings));
}

// Needs no managed state, so the app goes unnamed; the token and chat come from the call itself,
// not from the saved settings.
boost::asio::awaitable<CommandResult> test_telegram_destination(App&, json::object args) {
  CommandArgs in{"test_telegram_destination", args};
  VORLAN_CO_TRY(parts, take_all(arg_text(in, "botToken"), arg_text(in, "chatId")));
  auto& [token, chat] = *parts;
  auto options = telegram_options();  // named: see the g++ 12 note on co_await temporaries
  co_return co_await vorlan::test_telegram_destination(std::move(token), std::move(chat), std::move(options));
}

CommandResult send_strategy_alert(App& app, const json::object& args) {
  CommandArgs in{"send_strategy_alert", args};
  // A single reading needs no take_all, so message is the reader's own expected and *message its
  // text.
  VORLAN_TRY(message, arg_text(in, "message"));
  return vorlan::send_strategy_alert(app, std::move(*message));
}

boost::asio::awaitable<CommandResult> fetch_depth(App&, json::object args) {
  CommandArgs in{"fetch_depth", args};
  // rangePct is passed on as read: no default or limit is applied here.
  VORLAN_CO_TRY(parts, take_all(arg_text(in, "symbol"), arg_opt_number(in, "rangePct")));
  auto& [symbol, range_pct] = *parts;
  market::DepthFetchOptions opts;  // named: a defaulted aggregate inside co_await trips g++ 12
  // The snapshot stays typed until it is known to hold a value; only then is it turned into JSON.
  auto snapshot = co_await market::build_depth_snapshot(std::move(symbol), range_pct, std::move(opts));
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  co_return market::depth_snapshot_json(*snapshot);
}

boost::asio::awaitable<CommandResult> fetch_candles(App&, json::object args) {
  CommandArgs in{"fetch_candles", args};
  VORLAN_CO_TRY(parts, take_all(arg_text(in, "symbol"), arg_text(in, "interval"), arg_opt_count(in, "limit"),
                                arg_opt_text(in, "market")));
  auto& [symbol, interval, limit, market_name] = *parts;
  // Filled by position, so the order here must follow the request's own. Symbol and interval are
  // both texts, and swapping them would still compile.
  market::CandleRequest request{std::move(symbol), std::move(interval), limit, std::move(market_name)};
  market::ChartOptions opts;  // named: a defaulted aggregate inside co_await trips g++ 12
  auto candles = co_await market::fetch_candles(std::move(request), std::move(opts));
  if (!candles) co_return std::unexpected(std::move(candles.error()));
  co_return market::chart_candles_json(*candles);
}

CommandResult get_candle_history(App& app, const json::object& args) {
  CommandArgs in{"get_candle_history", args};
  VORLAN_TRY(parts, take_all(command_state<KlineHistory>(app, "state", in.command), arg_text(in, "symbol"),
                             arg_text(in, "interval")));
  auto& [state, symbol, interval] = *parts;
  // There is no error branch here: once the state and arguments are read, the history goes
  // straight to JSON, whatever it holds.
  return market::candles_json(market::candle_history(*state, symbol, interval));
}

CommandResult list_news_keywords(App& app, const json::object&) {
  VORLAN_TRY(state, command_state<NewsKeywordsState>(app, "state", "list_news_keywords"));
  return vorlan::list_news_keywords(**state);
}

CommandResult add_news_keyword(App& app, const json::object& args) {
  CommandArgs in{"add_news_keyword", args};
  VORLAN_TRY(parts, take_all(command_state<NewsKeywordsState>(app, "state", in.command), arg_text(in, "keyword")));
  auto& [state, keyword] = *parts;
  // The keyword goes on just as the page sent it; any trimming or check for duplicates is left to
  // the called function.
  return vorlan::add_news_keyword(app, *state, keyword);
}

CommandResult remove_news_keyword(App& app, const json::object& args) {
  CommandArgs in{"remove_news_keyword", args};
  VORLAN_TRY(parts, take_all(command_state<NewsKeywordsState>(app, "state", in.command), arg_text(in, "id")));
  auto& [state, id] = *parts;
  return vorlan::remove_news_keyword(app, *state, id);
}

// Both arguments are read before anything is locked.
CommandResult set_news_keyword_enabled(App& app, const json::object& args) {
  CommandArgs in{"set_news_keyword_enabled", args};
  VORLAN_TRY(parts, take_all(command_state<NewsKeywordsState>(app, "state", in.command), arg_text(in, "id"),
                             arg_bool(in, "enabled")));
  auto& [state, id, enabled] = *parts;
  return vorlan::set_news_keyword_enabled(app, *state, id, enabled);
}

boost::asio::awaitable<CommandResult> http_fetch(App& app, json::object args) {
  CommandArgs in{"http_fetch", args};
  VORLAN_CO_TRY(parts, take_all(arg_text(in, "url"), arg_opt_text(in, "method"), arg_opt_text(in, "body")));
  auto& [url, method, body] = *parts;
  // Also filled by position: the url, then the optional method and body, passed on as read with no
  // default set here.
  HttpFetchArgs fetch{std::move(url), std::move(method), std::move(body)};
  co_return co_await vorlan::http_fetch(app, std::move(fetch));
}

boost::asio::awaitable<CommandResult> search_crypto_repos(App& app, json::object args) {
  CommandArgs in{"search_crypto_repos", args};
  // Both texts are required, the category included, so a search across categories still has to
  // send one.
  VORLAN_CO_TRY(parts, take_all(arg_text(in, "query"), arg_text(in, "category")));
  auto& [query, category] = *parts;
  RepoSearchOptions opts;  // named: a defaulted aggregate inside co_await trips g++ 12
  co_return co_await vorlan::search_crypto_repos(app, std::move(query), std::move(category), std::move(opts));
}

// Neither of these two reads its arguments, so whatever the page sends along is ignored.
CommandResult notes_folder(App& app, const json::object&) { return vorlan::notes_folder(app); }
CommandResult notes_load(App& app, const json::object&) { return vorlan::notes_load(app); }

CommandResult notes_save(App& app, const json::object& args) {
  CommandArgs in{"notes_save", args};
  // The notes arrive under the key json as one text and are handed on without being parsed here.
  VORLAN_TRY(text, arg_text(in, "json"));
  return vorlan::notes_save(app, *text);
}

CommandResult log_client_error(App& app, const json::object& args) {
  CommandArgs in{"log_client_error", args};
  // A call without a readable message fails with the reader's text and never reaches the log
  // function.
  VORLAN_TRY(message, arg_text(in, "message"));
  return vorlan::log_client_error(app, *message);
}

}  // namespace vorlan::bindings
