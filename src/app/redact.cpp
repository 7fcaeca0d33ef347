#include "app/redact.h"

#include "core/percent.h"
#include "settings/settings.h"

#include <algorithm>
#include <vector>

namespace vorlan {

namespace {
constexpr std::string_view kMarker = "[REDACTED]";

void replace_all(std::string& text, std::string_view needle) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(needle, from)) != std::string::npos; from = at + needle.size())
    out.append(text, from, at - from).append(kMarker);
  if (from == 0) return;
  out.append(text, from);
  text = std::move(out);
}
}  // namespace

std::string redact_api_key(std::string error, std::string_view key) {
  if (key.empty()) return error;
  replace_all(error, key);
  auto encoded = core::percent_encode(key);
  if (encoded != key) replace_all(error, encoded);
  return error;
}

std::string redact_settings_secrets(std::string text, const Settings& settings) {
  std::vector<std::string_view> secrets;
  for (const auto& f : kSettingsTextFields) secrets.push_back(settings.*f.member);
  for (const auto& d : settings.telegram_destinations) secrets.push_back(d.bot_token);
  // Longest first: a node address may hold a key, and the key's marker must not split it.
  std::ranges::sort(secrets, std::ranges::greater{}, &std::string_view::size);
  for (auto secret : secrets)
    if (!is_blank(secret)) text = redact_api_key(std::move(text), secret);
  return text;
}

}  // namespace vorlan
