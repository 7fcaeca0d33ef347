#pragma once
#include <string>
#include <string_view>

namespace vorlan {
// An HTTP client error made fit to print: every occurrence of the key, and of its
// percent-encoded form, becomes "[REDACTED]". An empty key changes nothing.
std::string redact_api_key(std::string error, std::string_view key);
}  // namespace vorlan
