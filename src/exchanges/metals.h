#pragma once
// Gold and silver in US dollars per troy ounce, polled with the user's key and sent as
// tickers "GOLD" and "SILVER" of "metals". The last good answer is kept in
// metals_cache.json and replayed at start while it is at most 48 h old.
#include "app/app.h"
#include "app/feed.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vorlan::exchanges::metals {

inline constexpr ExchangeId kExchange = "metals";
inline constexpr std::string_view kEndpointKey = "metals";
inline constexpr std::string_view kDefaultUrl = "https://api.metals.dev";
inline constexpr std::string_view kCacheFile = "metals_cache.json";

struct Timing {
  std::chrono::nanoseconds poll_interval = std::chrono::hours(8);
  std::chrono::nanoseconds retry_after = std::chrono::seconds(600);
  std::chrono::milliseconds request_timeout{15000};
  // The pause between polls; core::sleep_for (which honours cancellation) when unset.
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;
};

struct Options {
  std::string base_url;  // empty: the endpoint table's "metals", else kDefaultUrl
  Timing timing;
  std::string ca_file;  // tests only
  // Where the task's lines go; standard error when unset.
  std::function<void(std::string_view source, std::string_view message)> log;
};

// metals_cache.json in the data folder (created first).
std::filesystem::path metals_cache_path(App& app);

// base + "/v1/latest?api_key=" + the percent-encoded key + "&currency=USD&unit=toz".
std::string latest_url(std::string_view base_url, std::string_view key);

// One answer, judged by its body whatever the HTTP status: the payload
// {"gold": number|null, "silver": number|null}, or the poll's error text.
std::expected<boost::json::object, std::string> parse_latest_answer(const boost::json::value& answer);

// "GOLD" then "SILVER", each only when the payload's member is a JSON number.
void send_metal_tickers(const FeedSender& feed, const boost::json::value& payload);

// Replays a fresh cache, then polls until cancelled; ends at once with a line on a
// blank key or an unbuildable client.
boost::asio::awaitable<void> run_metals(App& app, FeedSender feed, std::string key, Options opts);

// The task body the setup hook and save_settings start (PricePollerFn).
boost::asio::awaitable<void> metals_poll(App& app, FeedSender feed, std::string key);

}  // namespace vorlan::exchanges::metals
