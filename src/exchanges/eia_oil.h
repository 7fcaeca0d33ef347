#pragma once
// The newest daily WTI spot price (EIA series RWTC), polled hourly with the user's key
// and sent as the ticker "OIL" of "eia". The last price is kept in eia_oil_cache.json
// ({"cachedAt", "price"}) and replayed at start while it is at most 120 h old.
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

namespace vorlan::exchanges::eia_oil {

inline constexpr ExchangeId kExchange = "eia";
inline constexpr std::string_view kEndpointKey = "eia";
inline constexpr std::string_view kDefaultUrl = "https://api.eia.gov";
inline constexpr std::string_view kCacheFile = "eia_oil_cache.json";
inline constexpr std::string_view kSymbol = "OIL";

struct Timing {
  std::chrono::nanoseconds poll_interval = std::chrono::seconds(3600);
  std::chrono::nanoseconds retry_after = std::chrono::seconds(300);
  std::chrono::milliseconds request_timeout{15000};
  // The pause between polls; core::sleep_for (which honours cancellation) when unset.
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;
};

struct Options {
  std::string base_url;  // empty: the endpoint table's "eia", else kDefaultUrl
  Timing timing;
  std::string ca_file;  // tests only
  // Where the task's lines go; standard error when unset.
  std::function<void(std::string_view source, std::string_view message)> log;
};

// eia_oil_cache.json in the data folder (created first).
std::filesystem::path eia_oil_cache_path(App& app);

// The daily RWTC values, newest first, one row; the key percent-encoded.
std::string spot_price_url(std::string_view base_url, std::string_view key);

// One answer, judged by its body whatever the HTTP status: the price of the first row
// of response.data, or the poll's error ("API error: ...", "no value in response").
std::expected<double, std::string> parse_spot_answer(const boost::json::value& answer);

// Replays a fresh cached price, then polls until cancelled; ends at once with a line on
// a blank key or an unbuildable client.
boost::asio::awaitable<void> run_eia_oil(App& app, FeedSender feed, std::string key, Options opts);

// The task body the setup hook and save_settings start (PricePollerFn).
boost::asio::awaitable<void> eia_oil_poll(App& app, FeedSender feed, std::string key);

}  // namespace vorlan::exchanges::eia_oil
