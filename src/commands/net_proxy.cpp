#include "commands/net_proxy.h"

#include "commands/commands_shell.h"
#include "core/async.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/time.h"

#include <boost/json/string.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace vorlan {

namespace {

namespace urls = boost::urls;
using std::chrono::milliseconds;

bool host_allowed(const urls::url_view& u) {
  if (u.scheme() != "https" || !u.has_authority()) return false;
  std::string_view host = u.encoded_host();
  return std::ranges::find(kProxyAllowedHosts, host) != kProxyAllowedHosts.end();
}

// Why a URL may not be fetched; none when it may.
std::optional<std::string> refusal(const urls::url_view& u) {
  // Boost.URL 1.81 lets a path that does not start with "/" follow the authority: it reads
  // "https://www.okx.com:1x%40evil.example" as port 1 and path "x%40evil.example", which
  // normalised to "x@evil.example" names another host to every other reader of the text.
  if (u.has_authority() && !u.encoded_path().empty() && !u.encoded_path().starts_with('/'))
    return std::string("bad url: invalid port");
  if (host_allowed(u)) return std::nullopt;
  return "host not allowed: " + (u.has_authority() && !u.encoded_host().empty() ? std::string(u.encoded_host()) : "?");
}

bool is_post(const std::optional<std::string>& method) {
  if (!method || method->size() != 4) return false;
  return std::ranges::equal(*method, std::string_view("post"), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

bool is_followed_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Worded as the HTTP client words its own time-out, so the page sees one text whichever
// deadline fires first.
std::string timeout_error(std::string_view url) {
  return "error sending request for url (" + std::string(url) + "): operation timed out";
}

net::HttpRequest first_request(std::string url, bool post, std::optional<std::string> body) {
  net::HttpRequest req{.method = post ? "POST" : "GET", .url = std::move(url)};
  if (post) {
    req.headers.push_back({"content-type", "application/json"});
    if (body) req.body = std::move(*body);
  }
  req.headers.push_back({"accept", "application/json"});
  return req;
}

// 303 always, and 301/302 after a POST, go on as a GET without the body, as browsers do;
// 307 and 308 repeat the request as it was.
void redirect(net::HttpRequest& req, int status, std::string url) {
  req.url = std::move(url);
  bool to_get = status == 303 || ((status == 301 || status == 302) && req.method == "POST");
  if (!to_get || req.method == "HEAD") return;
  req.method = "GET";
  req.body.clear();
  std::erase_if(req.headers, [](const net::Header& h) { return h.name == "content-type"; });
}

boost::asio::awaitable<CommandResult> fetch(net::HttpClient& client, net::HttpRequest req, milliseconds timeout) {
  auto deadline = core::Clock::now() + timeout;
  size_t visited = 1;
  for (;;) {
    auto left = std::chrono::ceil<milliseconds>(deadline - core::Clock::now());
    if (left <= milliseconds::zero()) co_return std::unexpected(timeout_error(req.url));
    // Named arguments only: g++ 12 mishandles temporaries built inside a co_await expression.
    auto send = client.send(req);
    std::string timed_out = timeout_error(req.url);
    auto answer = co_await core::with_timeout<net::HttpResponse>(left, std::move(send), std::move(timed_out));
    if (!answer) co_return std::unexpected(std::move(answer.error()));

    int status = answer->status;
    if (is_followed_status(status)) {
      auto location = answer->header("location");
      auto next = location ? proxy_redirect_target(req.url, *location, visited) : std::nullopt;
      if (next) {
        ++visited;
        redirect(req, status, std::move(*next));
        continue;
      }
    }
    if (status < 200 || status > 299) co_return std::unexpected("HTTP " + std::to_string(status));
    if (answer->body_truncated || answer->body.size() > kProxyMaxBodyBytes)
      co_return std::unexpected("response too large");
    if (!utf8::valid(answer->body)) co_return std::unexpected("response was not text");
    co_return boost::json::string(answer->body);
  }
}

// A decimal port 1-65535, digits only.
bool valid_port(std::string_view s) {
  if (s.empty() || s.size() > 5 || s.front() == '0') return false;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() && v >= 1 && v <= 65535;
}

// A DNS name as the list holds them: lower-case letters, digits, dots and hyphens.
bool valid_host(std::string_view s) {
  if (s.empty() || s.size() > 253 || s.front() == '.' || s.back() == '.') return false;
  return std::ranges::all_of(
      s, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; });
}

std::optional<std::string> connect_to_entry(std::string_view from, std::string_view to) {
  auto colon = from.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto host = from.substr(0, colon), port = from.substr(colon + 1);
  if (!valid_host(host) || !valid_port(port)) return std::nullopt;
  std::string_view target;
  for (std::string_view loopback : {"127.0.0.1:", "[::1]:"})
    if (to.starts_with(loopback)) target = loopback;
  if (target.empty() || !valid_port(to.substr(target.size()))) return std::nullopt;
  return std::string(from) + ":" + std::string(to);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> read_connect_to(std::string_view text) {
  auto doc = core::parse_json_strict(text);
  if (!doc) return std::unexpected("connect-to map: " + doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("connect-to map: not a JSON object"));
  std::vector<std::string> entries;
  for (const auto& [from, to] : doc->as_object()) {
    auto entry = to.is_string() ? connect_to_entry(from, to.as_string()) : std::nullopt;
    if (!entry)
      return std::unexpected("connect-to map: \"" + std::string(from) +
                             "\" must map host:port to 127.0.0.1:port or [::1]:port");
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::expected<ProxyClientOptions, std::string> proxy_test_options(const char* connect_to_file, const char* ca_file) {
  ProxyClientOptions opts;
  if (connect_to_file && *connect_to_file) {
    auto text = core::read_file(connect_to_file, 1 << 20);
    if (!text) return std::unexpected(std::string(kProxyConnectToVariable) + ": " + text.error());
    auto entries = read_connect_to(*text);
    if (!entries) return std::unexpected(std::string(kProxyConnectToVariable) + ": " + entries.error());
    opts.connect_to = std::move(*entries);
  }
  if (ca_file && *ca_file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(ca_file, ec))
      return std::unexpected(std::string(kProxyTestCaVariable) + ": no such file: " + ca_file);
    opts.ca_file = ca_file;
  }
  return opts;
}

net::HttpClientOptions proxy_client_options(const ProxyClientOptions& opts) {
  return {
      .timeout = opts.timeout,
      .user_agent = std::string(kProxyUserAgent),
      // Followed here, hop by hop, so every target is checked against the list.
      .redirects = net::Redirects::none,
      .max_body_bytes = kProxyMaxBodyBytes,
      .ca_file = opts.ca_file,
      .connect_to = opts.connect_to,
  };
}

std::expected<std::string, std::string> proxy_target(std::string_view text) {
  auto parsed = urls::parse_uri(text);
  if (!parsed) return std::unexpected("bad url: " + parsed.error().message());
  urls::url u(*parsed);
  u.remove_fragment();
  {
    urls::url checked(u);
    checked.normalize();
    if (auto why = refusal(checked)) return std::unexpected(std::move(*why));
  }
  // Only the scheme and the host are normalised in what is fetched: normalising the path and
  // the query would decode the page's escapes ("a%26b" is not "a&b") and fetch other data.
  u.normalize_scheme();
  u.normalize_authority();
  // The client gets this text, so read again it must pass too: normalising decodes, and
  // "https:/%2Fwww.okx.com/" (a path) comes out as "https://www.okx.com/" (a host).
  auto handed = urls::parse_uri(u.buffer());
  if (!handed) return std::unexpected("bad url: " + handed.error().message());
  if (auto why = refusal(*handed)) return std::unexpected(std::move(*why));
  return std::string(u.buffer());
}

std::optional<std::string> proxy_redirect_target(std::string_view from, std::string_view location,
                                                 size_t visited) {
  if (visited > kProxyMaxVisited) return std::nullopt;
  auto base = urls::parse_uri(from);
  auto ref = urls::parse_uri_reference(location);
  if (!base || !ref) return std::nullopt;
  urls::url resolved;
  if (!urls::resolve(*base, *ref, resolved)) return std::nullopt;
  auto target = proxy_target(resolved.buffer());
  if (!target) return std::nullopt;
  return std::move(*target);
}

std::expected<net::HttpClient*, std::string> proxy_http_client() {
  static std::mutex mu;
  // Never destroyed: fetches may still be finishing while the process exits.
  static auto* cell = new std::optional<net::HttpClient>();
  std::lock_guard lk(mu);
  if (!*cell) {
    auto opts = proxy_test_options(std::getenv(kProxyConnectToVariable), std::getenv(kProxyTestCaVariable));
    if (!opts) return std::unexpected(std::move(opts.error()));
    auto client = net::HttpClient::create(proxy_client_options(*opts));
    if (!client) return std::unexpected(std::move(client.error()));
    cell->emplace(std::move(*client));
  }
  return &**cell;
}

boost::asio::awaitable<CommandResult> http_fetch(App&, HttpFetchArgs args) {
  auto target = proxy_target(args.url);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto client = proxy_http_client();
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto req = first_request(std::move(*target), is_post(args.method), std::move(args.body));
  co_return co_await fetch(**client, std::move(req), (*client)->options().timeout);
}

boost::asio::awaitable<CommandResult> http_fetch_with(net::HttpClient& client, HttpFetchArgs args,
                                                      milliseconds timeout) {
  auto target = proxy_target(args.url);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto req = first_request(std::move(*target), is_post(args.method), std::move(args.body));
  co_return co_await fetch(client, std::move(req), timeout);
}

}  // namespace vorlan
