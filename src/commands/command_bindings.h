#pragma once
// The glue between the command table and the modules: each binding takes the call's
// managed states and arguments with the dispatch layer's error texts, then runs the body.
#include "commands/commands.h"

namespace vorlan::bindings {

CommandResult add_alert(App&, const boost::json::object&);
CommandResult list_alerts(App&, const boost::json::object&);
CommandResult remove_alert(App&, const boost::json::object&);
CommandResult get_settings(App&, const boost::json::object&);
boost::asio::awaitable<CommandResult> save_settings(App&, boost::json::object);
boost::asio::awaitable<CommandResult> test_telegram_destination(App&, boost::json::object);
CommandResult send_strategy_alert(App&, const boost::json::object&);
boost::asio::awaitable<CommandResult> fetch_depth(App&, boost::json::object);
boost::asio::awaitable<CommandResult> fetch_candles(App&, boost::json::object);
CommandResult get_candle_history(App&, const boost::json::object&);
CommandResult list_news_keywords(App&, const boost::json::object&);
CommandResult add_news_keyword(App&, const boost::json::object&);
CommandResult remove_news_keyword(App&, const boost::json::object&);
CommandResult set_news_keyword_enabled(App&, const boost::json::object&);
boost::asio::awaitable<CommandResult> http_fetch(App&, boost::json::object);
boost::asio::awaitable<CommandResult> search_crypto_repos(App&, boost::json::object);
CommandResult notes_folder(App&, const boost::json::object&);
CommandResult notes_load(App&, const boost::json::object&);
CommandResult notes_save(App&, const boost::json::object&);
CommandResult log_client_error(App&, const boost::json::object&);

}  // namespace vorlan::bindings
