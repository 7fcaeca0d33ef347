#pragma once
// US stock and fund prices from Twelve Data, polled with the user's key and sent as
// tickers of "twelvedata" on the feed channel. No cache.
#include "app/app.h"
#include "app/feed.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::exchanges::twelvedata {

inline constexpr ExchangeId kExchange = "twelvedata";
inline constexpr std::string_view kEndpointKey = "twelvedata";
inline constexpr std::string_view kDefaultUrl = "https://api.twelvedata.com";
// Request symbols, answer members and ticker symbols alike, in this order.
inline constexpr std::array<std::string_view, 5> kStocks{"AAPL", "MSFT", "NVDA", "TSLA", "SPY"};

struct Timing {
  std::chrono::nanoseconds poll_interval = std::chrono::seconds(600);
  std::chrono::nanoseconds retry_after = std::chrono::seconds(30);
  std::chrono::milliseconds request_timeout{15000};
  // The pause between polls; core::sleep_for (which honours cancellation) when unset.
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;
};

struct Options {
  std::string base_url;  // empty: the endpoint table's "twelvedata", else kDefaultUrl
  Timing timing;
  std::string ca_file;  // tests only
  // Where the task's lines go; standard error when unset.
  std::function<void(std::string_view source, std::string_view message)> log;
};

// base + "/price?symbol=AAPL,MSFT,NVDA,TSLA,SPY&apikey=" + the percent-encoded key.
std::string price_url(std::string_view base_url, std::string_view key);

// One answer, judged by its body whatever the HTTP status: the tickers found, in table
// order, or the poll's error ("API error: ...", "no symbols found in response").
std::expected<std::vector<FeedMessage>, std::string> parse_price_answer(const boost::json::value& answer);

// Polls until cancelled; ends at once with a line on a blank key or an unbuildable client.
boost::asio::awaitable<void> run_twelvedata(FeedSender feed, std::string key, Options opts);

// The task body the setup hook and save_settings start (PricePollerFn).
boost::asio::awaitable<void> twelvedata_poll(App& app, FeedSender feed, std::string key);

}  // namespace vorlan::exchanges::twelvedata
