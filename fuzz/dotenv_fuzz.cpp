// The .env reader with a small fixed environment: names as the grammar allows them, values
// valid UTF-8, and a file's last line read the same with or without its line feed.
#include "app/dotenv.h"

#include "fuzz_support.h"

#include <map>

using namespace vorlan;

namespace {

std::optional<std::string> lookup(std::string_view name) {
  static const std::map<std::string, std::string, std::less<>> env = {
      {"HOME", "/home/trader"}, {"X", "env"}, {"EMPTY", ""}, {"B", "from env"}, {"UTF", "\xC3\xA9t\xC3\xA9"}};
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

bool name_ok(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (name.empty() || !letter(name[0])) return false;
  return std::ranges::all_of(name, [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  const EnvLookup env = lookup;
  auto got = parse_dotenv(text, env);
  for (const auto& [name, value] : got.vars) fuzz::check(name_ok(name) && is_valid_utf8(value));
  if (text.find('=') == std::string_view::npos) fuzz::check(got.vars.empty());
  if (got.complete && !text.ends_with('\r') && !text.ends_with('\n')) {
    auto with_feed = parse_dotenv(std::string(text) + "\n", env);
    fuzz::check(with_feed.complete && with_feed.vars == got.vars);
  }
  return 0;
}
