#pragma once
// The loop of the slow market-context pollers (fear & greed, halving, market statistics):
// one HTTP client, the last payload replayed from its cache file when at most 24 h old, then
// fetch, emit, rewrite the cache and pause, for ever; a failure prints one line and retries.
#include "app/app.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan::news {

inline constexpr std::string_view kContextUserAgent = "vorlan-terminal";
inline constexpr size_t kMaxAnswerBytes = 32 * 1024 * 1024;

struct CachedPollTiming {
  std::chrono::nanoseconds success_pause{};
  std::chrono::nanoseconds retry_after = std::chrono::seconds(20);
  std::chrono::milliseconds request_timeout{15000};
  // core::sleep_for when unset; also serves the start delay.
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;
};

struct CachedPollOptions {
  std::string base_url;  // empty: the endpoint table's entry, else the service's host
  std::string ca_file;   // tests only
  std::function<void(std::string_view source, std::string_view message)> log;  // standard error when unset
  // Replaces the service's own pauses when set (tests).
  std::optional<CachedPollTiming> timing;
};

struct CachedPoller {
  std::string_view source;  // the prefix of its lines
  std::string_view event;
  std::string_view cache_file;
  std::string_view endpoint_key;
  std::string_view default_base;
  std::string_view target;  // path and query
  CachedPollTiming timing;
  // The answer's body (whatever its status) to the payload, or the fetch's error text.
  std::function<std::expected<boost::json::value, std::string>(std::string_view body)> read_answer;
};

// The body as JSON; "error decoding response body: ..." otherwise.
std::expected<boost::json::value, std::string> answer_json(std::string_view body);

// An optional sign and one or more ASCII digits, nothing else, within the signed 64-bit range.
std::optional<int64_t> decimal_integer_text(std::string_view text);

boost::asio::awaitable<void> run_cached_poller(App& app, std::chrono::nanoseconds start_delay, CachedPoller poller,
                                               CachedPollOptions opts);

}  // namespace vorlan::news
