// The page's `env` for run_local_bot: read as an object of texts, then only names the bot
// knows reach it, none empty or holding "=" or NUL, no value blank or holding NUL.
#include "bots/bot_launch.h"
#include "bots/bot_output.h"
#include "bots/local_bots.h"
#include "commands/commands.h"
#include "core/json_read.h"

#include "fuzz_support.h"

#include <algorithm>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc || !doc->is_object()) return 0;
  const CommandArgs in{"run_local_bot", doc->get_object()};
  auto env = arg_text_map(in, "env");
  if (!env) {
    fuzz::check(env.error().starts_with("invalid args `env` for command `run_local_bot`: "));
    return 0;
  }
  for (const auto& def : bots::local_bot_defs()) {
    auto pairs = bots::bot_env_from_page(def, *env);
    if (!pairs) {
      fuzz::check(!pairs.error().empty());
      continue;
    }
    for (const auto& [name, value] : *pairs) {
      fuzz::check(!name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos);
      fuzz::check(value.find('\0') == std::string::npos && !bots::is_blank_text(value));
      const bool own = std::ranges::any_of(def.env_fields, [&](const auto& f) { return f.key == name; });
      const bool fixed = name == "PATH" || name.starts_with("PYTHON") ||
                         std::ranges::find(bots::kBotEnvPassthrough, std::string_view(name)) !=
                             bots::kBotEnvPassthrough.end();
      fuzz::check(own || fixed);
    }
  }
  return 0;
}
