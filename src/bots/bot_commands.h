#pragma once
// The Bot Lab's six commands as rows of the command table: states and arguments taken with
// the dispatch layer's error texts, then the body.
#include "app/command_args.h"

namespace vorlan::bindings {

CommandResult list_local_bot_defs(App&, const boost::json::object&);
boost::asio::awaitable<CommandResult> run_local_bot(App&, boost::json::object);
CommandResult stop_local_bot(App&, const boost::json::object&);
CommandResult get_local_bot_readme(App&, const boost::json::object&);
CommandResult list_pine_scripts(App&, const boost::json::object&);
CommandResult get_pine_script(App&, const boost::json::object&);

}  // namespace vorlan::bindings
