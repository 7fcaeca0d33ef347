#pragma once
// Every outside address is a named constant in the module that uses it and goes
// through `endpoint()`. Testing aid: the environment variable VORLAN_ENDPOINTS may
// name a JSON file {"key": "base url", ...} that replaces chosen endpoints, so the
// whole app can run against loopback fakes. Without it the real endpoints are used.
#include <string>
#include <string_view>

namespace vorlan::core {

// The override for `key` from VORLAN_ENDPOINTS, else `default_url`.
std::string endpoint(std::string_view key, std::string_view default_url);

// Test-only: forget the loaded table so the next call reads VORLAN_ENDPOINTS again.
void reload_endpoints();

}  // namespace vorlan::core
