#pragma once
#include "app/app.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace vorlan {

// A trace endpoint of a large CDN, addressed by IP so that a slow resolver does not count.
inline constexpr std::string_view kNetPingProbeUrl = "https://1.1.1.1/cdn-cgi/trace";

struct NetPingOptions {
  std::string url;  // empty: the endpoint table's "net_ping", default kNetPingProbeUrl
  std::chrono::milliseconds pause{5000};
  std::chrono::milliseconds timeout{6000};
  std::string ca_file;  // tests only
};

// Times one small HTTPS request every few seconds and emits `network-ping`.
// Never returns, unless its HTTP client cannot be built.
boost::asio::awaitable<void> run_network_ping(App& app, std::chrono::nanoseconds start_delay,
                                              NetPingOptions opts = {});

}  // namespace vorlan
