/*
 * Answers address lookups from an override table that is read on first use and kept until
 * reload_endpoints drops it. One mutex guards the table, so concurrent first calls load it once.
 */
#include "core/endpoints.h"

#include "core/files.h"
#include "core/json_read.h"
#include "core/log.h"

#include <boost/json.hpp>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

namespace vorlan::core {

namespace {
std::mutex mu;
std::optional<std::map<std::string, std::string, std::less<>>> table;

void load_locked() {
  // The table exists, still empty, before anything can fail: an unset variable or an unreadable
  // file is then not tried again, or logged again, on every lookup.
  table.emplace();
  const char* file = std::getenv("VORLAN_ENDPOINTS");
  if (!file || !*file) return;
  auto text = read_file(file);
  if (!text) {
    log_line("endpoints", text.error());
    return;
  }
  auto doc = parse_json_strict(*text);
  if (!doc || !doc->is_object()) {
    log_line("endpoints", "VORLAN_ENDPOINTS must name a JSON object of texts");
    return;
  }
  for (const auto& [k, v] : doc->as_object())
    if (v.is_string()) table->emplace(std::string(k), std::string(v.as_string()));
}
}  // namespace

std::string endpoint(std::string_view key, std::string_view default_url) {
  std::lock_guard lk(mu);
  if (!table) load_locked();
  if (auto it = table->find(key); it != table->end()) return it->second;
  return std::string(default_url);
}

void reload_endpoints() {
  std::lock_guard lk(mu);
  table.reset();
}

}  // namespace vorlan::core
