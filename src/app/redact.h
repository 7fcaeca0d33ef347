#pragma once
#include <string>
#include <string_view>

namespace vorlan {
struct Settings;

// An HTTP client error made fit to print: every occurrence of the key, and of its
// percent-encoded form, becomes "[REDACTED]". An empty key changes nothing.
std::string redact_api_key(std::string error, std::string_view key);

// The same for every secret the record holds: the five API keys, the two node addresses
// (they often carry a key of their own) and each bot token. Blank values are left alone.
std::string redact_settings_secrets(std::string text, const Settings& settings);
}  // namespace vorlan
