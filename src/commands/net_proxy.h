#pragma once
// The page's narrow HTTP proxy: HTTPS to a fixed list of public market-data hosts,
// GET or POST, at most 24 MiB of UTF-8 text back, redirects only between listed hosts.
#include "commands/commands.h"
#include "net/http_client.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan {

// Compared byte for byte with the parsed, normalised host: no sub-domains, no trailing dot.
inline constexpr std::array<std::string_view, 18> kProxyAllowedHosts = {
    "api.coingecko.com",
    "api.coinpaprika.com",
    "www.okx.com",
    "api.hyperliquid.xyz",
    "api.bitget.com",
    "api-futures.kucoin.com",
    "api.gateio.ws",
    "indexer.dydx.trade",
    "www.deribit.com",
    "api.llama.fi",
    "stablecoins.llama.fi",
    "community-api.coinmetrics.io",
    "mempool.space",
    "gamma-api.polymarket.com",
    "nfs.faireconomy.media",
    "api.alternative.me",
    "api.dexscreener.com",
    "api.geckoterminal.com",
};

inline constexpr size_t kProxyMaxBodyBytes = 24 * 1024 * 1024;
// URLs one fetch may have visited and still follow a redirect: four redirects in a row.
inline constexpr size_t kProxyMaxVisited = 4;
inline constexpr std::string_view kProxyUserAgent = "vorlan-terminal/0.2";

struct HttpFetchArgs {
  std::string url;                    // "url": the absolute URL
  std::optional<std::string> method;  // "method": "POST" in any case selects POST, anything else GET
  std::optional<std::string> body;    // "body": sent unchanged with a POST, ignored for GET
};

struct ProxyClientOptions {
  // Bounds a whole fetch, its redirects included.
  std::chrono::milliseconds timeout{25000};
  std::string ca_file;                  // tests only
  std::vector<std::string> connect_to;  // tests only
};

net::HttpClientOptions proxy_client_options(const ProxyClientOptions& opts = {});

// Testing aid: a JSON file mapping "host:port" to "127.0.0.1:port" (or "[::1]:port"), so a
// fetch keeps its real host name (TLS name check, Host header) but reaches a loopback fake.
inline constexpr const char* kProxyConnectToVariable = "VORLAN_CONNECT_TO";
// Testing aid: a PEM file trusted in place of the system's roots.
inline constexpr const char* kProxyTestCaVariable = "VORLAN_TEST_CA";

// The map's text as the HTTP client's connect-to entries, or why it is refused: any entry
// leading elsewhere than 127.0.0.1 or ::1 refuses the whole map.
std::expected<std::vector<std::string>, std::string> read_connect_to(std::string_view text);

// The proxy's options with the two testing aids applied; null or empty names leave them off.
// An unreadable or refused file is an error, never a fetch that goes elsewhere.
std::expected<ProxyClientOptions, std::string> proxy_test_options(const char* connect_to_file,
                                                                  const char* ca_file);

// The URL to hand the HTTP client, re-serialised from the one parse that was checked
// (scheme and host lower-cased, fragment dropped), or "bad url: ..." / "host not
// allowed: <host or ?>".
std::expected<std::string, std::string> proxy_target(std::string_view url);

// Where a redirect answer of `from` leads when it may be followed; none when the fetch
// stops there (the answer then goes back as "HTTP <status>").
std::optional<std::string> proxy_redirect_target(std::string_view from, std::string_view location,
                                                 size_t visited);

// The process-wide client, built on the first call with the testing aids of the environment;
// a failed build is tried again next time.
std::expected<net::HttpClient*, std::string> proxy_http_client();

// Command `http_fetch`, arguments "url", "method" (optional), "body" (optional): the
// answer's body as a JSON string, or an error text.
boost::asio::awaitable<CommandResult> http_fetch(App& app, HttpFetchArgs args);

// The fetch itself through a given client; `timeout` bounds the whole fetch.
boost::asio::awaitable<CommandResult> http_fetch_with(net::HttpClient& client, HttpFetchArgs args,
                                                      std::chrono::milliseconds timeout);

}  // namespace vorlan
