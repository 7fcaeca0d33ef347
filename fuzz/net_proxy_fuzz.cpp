// The http_fetch URL checks. Input: one byte (the count of URLs visited, 0-7), then the URL
// of the answer, a line feed, and its Location. A target is https on a listed host, carries no
// fragment and checks again to itself; a redirect leads only to such a target.
#include "commands/net_proxy.h"

#include "fuzz_support.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

using namespace vorlan;

namespace {

bool listed(std::string_view host) {
  return std::ranges::find(kProxyAllowedHosts, host) != kProxyAllowedHosts.end();
}

void check_target(std::string_view target) {
  auto again = proxy_target(target);
  fuzz::check(again && *again == target);
  auto u = boost::urls::parse_uri(target);
  fuzz::check(u && u->scheme() == "https" && listed(u->encoded_host()) && !u->has_fragment());
}

void check_url(std::string_view url) {
  auto t = proxy_target(url);
  if (t)
    check_target(*t);
  else
    fuzz::check(t.error().starts_with("bad url: ") || t.error().starts_with("host not allowed: "));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t visited = data[0] % 8;
  const auto rest = fuzz::as_text(data + 1, size - 1);
  const size_t nl = rest.find('\n');
  const auto from = rest.substr(0, nl);
  const auto location = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  check_url(from);
  check_url(location);
  auto next = proxy_redirect_target(from, location, visited);
  if (visited > kProxyMaxVisited) fuzz::check(!next);
  if (next) check_target(*next);
  return 0;
}
