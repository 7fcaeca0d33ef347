#pragma once
// The loop the keyed price services share: nothing without a key, one HTTP client, the
// last good answer replayed from its cache file, then poll, report and pause for ever.
// What a service asks and how it reads the answer stay in its own file.
#include "app/feed.h"
#include "core/file_writer.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan::exchanges {

using PollSleepFn = std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)>;
using PollLogFn = std::function<void(std::string_view source, std::string_view message)>;

struct KeyedPollOptions {
  std::string base_url;  // empty: the endpoint table's entry, else the service's default URL
  std::chrono::nanoseconds poll_interval{};
  std::chrono::nanoseconds retry_after{};
  std::chrono::milliseconds request_timeout{};
  PollSleepFn sleep;     // core::sleep_for (which honours cancellation) when unset
  std::string ca_file;
  PollLogFn log;         // standard error when unset
};

// Each service has Options {base_url, timing {poll_interval, retry_after, request_timeout,
// sleep}, ca_file, log} with defaults of its own.
template <class Options>
KeyedPollOptions keyed_poll_options(Options opts) {
  return {.base_url = std::move(opts.base_url),
          .poll_interval = opts.timing.poll_interval,
          .retry_after = opts.timing.retry_after,
          .request_timeout = opts.timing.request_timeout,
          .sleep = std::move(opts.timing.sleep),
          .ca_file = std::move(opts.ca_file),
          .log = std::move(opts.log)};
}

// The record {"cachedAt", "<member>"} of the last good answer.
struct PollCache {
  // Where the file lives; asked once the client is built (it creates the data folder).
  std::function<std::filesystem::path()> path;
  // Where its rewrites go: the app's file writer.
  core::FileWriter* files = nullptr;
  std::string_view member;
  std::chrono::milliseconds ttl{};
  // Sends the tickers of a fresh record's member (never null), before the first request; no Connected.
  std::function<void(const FeedSender& feed, const boost::json::value& member)> replay;
};

struct KeyedPoller {
  std::string_view source;       // prefix of the service's lines
  ExchangeId exchange;
  std::string_view no_key_line;  // printed once when the key is blank
  std::string_view endpoint_key;
  std::string_view default_url;
  std::string (*url)(std::string_view base_url, std::string_view key);
  // One answer, whatever the HTTP status: its tickers go to `feed` and what the cache keeps is
  // returned, or the poll's error text (the loop redacts it).
  std::function<std::expected<boost::json::value, std::string>(const boost::json::value& answer,
                                                                const FeedSender& feed)>
      read_answer;
  std::optional<PollCache> cache;
};

// Polls until cancelled: after a good answer its tickers, Connected, the cache record and a
// pause of poll_interval; after a failure the line "fetch failed: E, retrying in Ns",
// Disconnected with E and a pause of retry_after. E never holds the key.
boost::asio::awaitable<void> run_keyed_poller(KeyedPoller poller, FeedSender feed, std::string key,
                                              KeyedPollOptions opts);

}  // namespace vorlan::exchanges
