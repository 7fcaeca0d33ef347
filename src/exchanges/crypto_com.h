#pragma once
// Crypto.com market stream: tickers and 50-level books kept locally from a snapshot and
// its updates. Runs its own reconnect loop.
#include "app/feed.h"
#include "app/start_args.h"
#include "exchanges/local_book.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlan::exchanges {

inline constexpr ExchangeId kCryptoComExchange = "crypto_com";
inline constexpr std::string_view kCryptoComUrl = "wss://stream.crypto.com/exchange/v1/market";

// HYPE trades against USD here; BNB, TRX and ZEC are not taken from this venue.
inline constexpr PairRow kCryptoComInstruments[] = {
    {"BTC", "BTC_USDT"}, {"ETH", "ETH_USDT"}, {"SOL", "SOL_USDT"},   {"ADA", "ADA_USDT"},
    {"DOGE", "DOGE_USDT"}, {"PEPE", "PEPE_USDT"}, {"XRP", "XRP_USDT"}, {"HYPE", "HYPE_USD"},
};

struct CryptoComTiming {
  std::chrono::milliseconds connect_timeout{12000};
  SupervisorTiming reconnect;
};

// ASCII case ignored: "btc_usdt" gives "BTC"; "HYPE_USDT" gives none.
std::optional<std::string_view> crypto_com_coin(std::string_view instrument);

// The one subscription frame: ticker and book channels of every instrument.
std::string crypto_com_subscription(int64_t nonce_unix_ms);

// The connection's books, by coin symbol; a new connection starts with none.
using CryptoComBooks = std::unordered_map<std::string, LocalBook>;

struct CryptoComFrame {
  std::vector<FeedMessage> messages;
  std::optional<std::string> reply;  // the answer to a heartbeat, sent before the next read
};
CryptoComFrame crypto_com_frame(std::string_view text, CryptoComBooks& books);

// One connection, from its opening to its end (always an error text).
boost::asio::awaitable<std::expected<void, std::string>> crypto_com_connection(FeedSender& feed, std::string url,
                                                                               std::chrono::milliseconds connect_timeout);
// The task body: one connection after another, each failed one reported, for ever.
core::Task crypto_com_session(FeedSender feed, std::string url = {}, CryptoComTiming timing = {});

core::Task start_crypto_com(StartArgs args);

}  // namespace vorlan::exchanges
