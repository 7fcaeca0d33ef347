#pragma once
// KuCoin public stream: spot tickers, 50-level books and trades of the tracked coins and
// XMR. Every connection first asks the REST interface for a token and a server.
#include "app/feed.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan {
struct StartArgs;
}

namespace vorlan::exchanges::kucoin {

inline constexpr ExchangeId kExchange = "kucoin";
inline constexpr std::string_view kRestUrl = "https://api.kucoin.com";

// Coin symbol and pair, in subscription order.
inline constexpr PairRow kPairs[] = {
    {"BTC", "BTC-USDT"}, {"ETH", "ETH-USDT"},   {"SOL", "SOL-USDT"}, {"ADA", "ADA-USDT"},
    {"DOGE", "DOGE-USDT"}, {"XMR", "XMR-USDT"}, {"PEPE", "PEPE-USDT"}, {"BNB", "BNB-USDT"},
    {"XRP", "XRP-USDT"}, {"TRX", "TRX-USDT"},   {"HYPE", "HYPE-USDT"}, {"ZEC", "ZEC-USDT"},
};
inline constexpr std::span<const PairRow> kucoin_pairs{kPairs};

std::optional<std::string_view> kucoin_pair_symbol(std::string_view pair);

// ---- the token answer ----
struct InstanceServer {
  std::string endpoint;
  uint64_t ping_interval_ms = 0;
};
struct BulletData {
  std::string token;
  std::vector<InstanceServer> instance_servers;
};
struct BulletResponse {
  BulletData data;
};

// The whole token answer body, strictly: listed members required, once each, of their type
// (a record may also be an array of its members in order); other members ignored.
// Any fault: "error decoding response body".
std::expected<BulletResponse, std::string> parse_bullet_response(std::string_view body);
// endpoint + "?token=" + token + "&connectId=" + connect_id, nothing escaped.
std::string kucoin_ws_url(const InstanceServer& server, std::string_view token, std::string_view connect_id);
// The server's ping interval, never below `floor`.
std::chrono::milliseconds keep_alive_period(const InstanceServer& server,
                                            std::chrono::milliseconds floor = std::chrono::milliseconds(10000));

// ---- frames ----
// {"id":...,"privateChannel":false,"response":true,"topic":...,"type":"subscribe"} for
// "/market/ticker:", "/spotMarket/level2Depth50:" and "/market/match:" over all pairs.
std::vector<std::string> subscription_texts();
std::string ping_text();

// At most the first 50 rows (a skipped row still counts), input order kept.
std::vector<PriceLevel> parse_kucoin_levels(const boost::json::value& levels);
std::optional<FeedMessage> kucoin_ticker_update(std::string_view pair, const boost::json::value& data);
std::optional<FeedMessage> kucoin_book_update(std::string_view pair, const boost::json::value& data);
std::optional<FeedMessage> kucoin_trade_update(std::string_view pair, const boost::json::value& data);
// One text frame of the stream.
std::optional<FeedMessage> parse_frame(std::string_view text);

struct Timing {
  std::chrono::milliseconds token_timeout{10000};
  std::chrono::milliseconds connect_timeout{12000};
  std::chrono::milliseconds least_keep_alive{10000};
};

struct SessionOptions {
  std::string rest_url;  // empty: the endpoint of "kucoin_rest"
  Timing timing;
  std::string ca_file;   // for the token request and the stream
};

// One connection, token request included; always ends with an error text.
boost::asio::awaitable<std::expected<void, std::string>> kucoin_session(FeedSender& feed, SessionOptions opts = {});

// The "kucoin" task: the reconnect supervisor around kucoin_session.
boost::asio::awaitable<void> start_kucoin(StartArgs args);

}  // namespace vorlan::exchanges::kucoin
