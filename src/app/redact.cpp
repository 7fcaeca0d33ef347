/*
 * Masks a key in an error text in two passes, first as given and then percent-encoded when that
 * form differs.
 */
#include "app/redact.h"

#include "core/percent.h"

#include <algorithm>
#include <vector>

namespace vorlan {

namespace {
constexpr std::string_view kMarker = "[REDACTED]";

// The needle must not be empty: it would match without moving `from` forward, and the loop would
// not end.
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

}  // namespace vorlan
