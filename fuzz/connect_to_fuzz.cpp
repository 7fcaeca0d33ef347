// The proxy's connect-to map (a test-only file). Input: the map's text. An accepted map gives one
// curl entry per member, each "host:port:" then 127.0.0.1 or [::1] and a port, nothing else.
#include "commands/net_proxy.h"

#include "fuzz_support.h"

#include <charconv>

using namespace vorlan;

namespace {

bool port(std::string_view s) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && s.front() != '0' && ec == std::errc() && end == s.data() + s.size() && v >= 1 && v <= 65535;
}

void check_entry(std::string_view e) {
  std::string_view target;
  for (std::string_view loopback : {":127.0.0.1:", ":[::1]:"}) {
    auto at = e.rfind(loopback);
    if (at != std::string_view::npos && port(e.substr(at + loopback.size()))) target = e.substr(0, at);
  }
  fuzz::check(!target.empty());
  auto colon = target.rfind(':');
  fuzz::check(colon != std::string_view::npos && colon > 0 && port(target.substr(colon + 1)));
  for (char c : target.substr(0, colon))
    fuzz::check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::as_text(data, size);
  auto entries = read_connect_to(text);
  if (!entries) {
    fuzz::check(entries.error().starts_with("connect-to map: "));
    return 0;
  }
  auto doc = core::parse_json_strict(text);
  fuzz::check(doc && doc->is_object() && doc->as_object().size() == entries->size());
  for (const auto& e : *entries) check_entry(e);
  return 0;
}
