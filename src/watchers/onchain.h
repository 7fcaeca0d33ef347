#pragma once
// What the on-chain watchers (exchange-wallet flows, whales, mempools) share: payloads written
// with their keys in byte order, answers read as JSON whatever their HTTP status, and the pause
// seam their tests shorten.
#include "app/app.h"
#include "net/http_client.h"
#include "watchers/poller.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vorlan::watchers::onchain {

inline constexpr std::string_view kUserAgent = "vorlan-terminal";
// The answers are a few KB; the cap only stops a broken peer.
inline constexpr size_t kMaxAnswerBytes = 32 * 1024 * 1024;

using watchers::SleepFn;
// The seam when set, else the run time's timer; nothing at all for zero.
boost::asio::awaitable<void> pause(const SleepFn& sleep, std::chrono::nanoseconds d);

void emit_sorted(App& app, std::string_view name, const boost::json::value& payload);

// One GET whose body is read as JSON whatever the status. Errors: the client's text (it names
// the URL; callers redact), "error decoding response body: ..." or "response body larger than 32 MiB".
boost::asio::awaitable<std::expected<boost::json::value, std::string>> get_answer(net::HttpClient& client,
                                                                                  std::string url);

}  // namespace vorlan::watchers::onchain
