#pragma once
// LBank V2: ticks and 100-level depth of the USDT pairs; answers the venue's JSON pings.
// Runs its own reconnect loop.
#include "app/feed.h"
#include "app/start_args.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::exchanges {

inline constexpr ExchangeId kLbankExchange = "lbank";
inline constexpr std::string_view kLbankUrl = "wss://www.lbkex.net/ws/V2/";

inline constexpr PairRow kLbankPairs[] = {
    {"BTC", "btc_usdt"}, {"ETH", "eth_usdt"}, {"SOL", "sol_usdt"}, {"ADA", "ada_usdt"},
    {"DOGE", "doge_usdt"}, {"PEPE", "pepe_usdt"}, {"BNB", "bnb_usdt"}, {"XRP", "xrp_usdt"},
    {"TRX", "trx_usdt"}, {"HYPE", "hype_usdt"}, {"ZEC", "zec_usdt"},
};

struct LbankTiming {
  std::chrono::milliseconds connect_timeout{12000};
  SupervisorTiming reconnect;
};

// ASCII case ignored: "BTC_USDT" gives "BTC".
std::optional<std::string_view> lbank_pair_symbol(std::string_view pair);

// Tick then depth subscription of each pair, in table order (22 frames).
std::vector<std::string> lbank_subscriptions();

struct LbankFrame {
  std::vector<FeedMessage> messages;
  std::optional<std::string> reply;  // the answer to a JSON ping, sent before the next read
};
LbankFrame lbank_frame(std::string_view text);

// One connection, from its opening to its end (always an error text).
boost::asio::awaitable<std::expected<void, std::string>> lbank_connection(FeedSender& feed, std::string url,
                                                                          std::chrono::milliseconds connect_timeout);
// The task body: one connection after another, each failed one reported, for ever.
core::Task lbank_session(FeedSender feed, std::string url = {}, LbankTiming timing = {});

core::Task start_lbank(StartArgs args);

}  // namespace vorlan::exchanges
