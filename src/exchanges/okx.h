#pragma once
// OKX public stream: spot tickers and trades of the tracked coins. The books come
// from the REST pollers in okx_books.h.
#include "app/feed.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan {
struct StartArgs;
}

namespace vorlan::exchanges::okx {

inline constexpr ExchangeId kExchange = "okx";
inline constexpr std::string_view kWsUrl = "wss://ws.okx.com:8443/ws/v5/public";

// Coin symbol and spot instrument, in subscription (and poller request) order.
inline constexpr PairRow kSpotInstruments[] = {
    {"BTC", "BTC-USDT"},   {"ETH", "ETH-USDT"}, {"SOL", "SOL-USDT"}, {"ADA", "ADA-USDT"},
    {"DOGE", "DOGE-USDT"}, {"PEPE", "PEPE-USDT"}, {"BNB", "BNB-USDT"}, {"XRP", "XRP-USDT"},
    {"TRX", "TRX-USDT"},   {"HYPE", "HYPE-USDT"}, {"ZEC", "ZEC-USDT"},
};
inline constexpr std::span<const PairRow> okx_spot_instruments{kSpotInstruments};

struct Timing {
  std::chrono::milliseconds connect_timeout{12000};
  std::chrono::milliseconds keep_alive{20000};
};

// {"args":[{"channel":"tickers","instId":...},{"channel":"trades","instId":...},...],"op":"subscribe"}
std::string subscription_text();

// One level list of an OKX book ([price, size, ...] rows), input order kept.
std::vector<PriceLevel> parse_okx_levels(const boost::json::value& levels);
// ("last" − "open24h") / "open24h" × 100; none when either is unreadable or open24h is 0.
std::optional<double> okx_change_pct(const boost::json::object& ticker);
// One text frame of the stream: a ticker, the trades of a push, or nothing.
std::vector<FeedMessage> parse_frame(std::string_view text);

// One connection; always ends with an error text.
boost::asio::awaitable<std::expected<void, std::string>> okx_session(FeedSender& feed, std::string url,
                                                                     Timing timing = {});

// The "okx" task: the reconnect supervisor around okx_session.
boost::asio::awaitable<void> start_okx(StartArgs args);

}  // namespace vorlan::exchanges::okx
