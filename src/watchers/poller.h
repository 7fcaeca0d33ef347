#pragma once
// What every polling watcher is given: where it asks, its timing and the seams its tests
// replace. Zero timings and an empty URL mean the poller's own.
#include "app/app.h"
#include "net/http_client.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vorlan::watchers {

using SleepFn = std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)>;
using PollLogFn = std::function<void(std::string_view source, std::string_view message)>;
using PollNotifyFn = std::function<void(std::string_view category, std::string text)>;

struct PollerOptions {
  std::string url;      // the service's base URL; empty: the poller's endpoint
  std::string ca_file;  // tests only
  std::chrono::milliseconds request_timeout{0};
  std::chrono::nanoseconds pass_pause{0};   // after a whole pass
  std::chrono::nanoseconds step_pause{0};   // between the requests of one pass
  std::chrono::nanoseconds retry_pause{0};  // after a failed poll
  SleepFn sleep;        // core::sleep_for when unset; also serves the start delay
  PollLogFn log;        // standard error when unset
  PollNotifyFn notify;  // send_notification when unset
};

// `opts` with every zero timing and an empty URL taken from `own`.
PollerOptions with_defaults(PollerOptions opts, const PollerOptions& own);

// The seam when set, else the run time's timer; nothing at all for zero.
boost::asio::awaitable<void> poll_pause(const PollerOptions& opts, std::chrono::nanoseconds d);
void poll_log(const PollerOptions& opts, std::string_view source, std::string_view message);
void poll_notify(App& app, const PollerOptions& opts, std::string_view category, std::string text);

// The poller's HTTP client: its timeout and test CA, with a body cap when one is given.
std::expected<net::HttpClient, std::string> poll_client(const PollerOptions& opts, std::string_view user_agent,
                                                        size_t max_body_bytes = 0);

}  // namespace vorlan::watchers
