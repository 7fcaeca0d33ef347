#pragma once
// The Bitcoin whale watcher: the explorer's stream of unconfirmed transactions; each of 50 BTC
// or more is tagged against the exchange wallets and reported as `whale-tx` and as a `signal`
// of kind "whale". Reconnects with a back-off of 1 s doubling to 30 s.
#include "app/app.h"
#include "watchers/onchain.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan::watchers {

inline constexpr std::string_view kWhaleStreamEndpoint = "btc_explorer_ws";
inline constexpr std::string_view kWhaleStreamUrl = "wss://ws.blockchain.info/inv";
inline constexpr std::string_view kWhaleSubscription = R"({"op":"unconfirmed_sub"})";
inline constexpr double kWhaleMinBtc = 50.0;

inline constexpr std::string_view kExchangeDeposit = "exchange_deposit";
inline constexpr std::string_view kExchangeWithdrawal = "exchange_withdrawal";
inline constexpr std::string_view kWalletToWallet = "wallet";

struct WhaleRecord {
  std::string hash;
  double value_btc = 0;
  uint64_t output_count = 0;
  std::string top_address;  // of the largest output, "" without one
  std::string_view tag;
  int64_t ts = 0;  // the transaction's time in Unix ms, 0 when unknown or out of range
};

// Same length as a table entry and equal to it ignoring ASCII case.
bool is_exchange_wallet(std::string_view address);

// A parsed stream message to a whale, or nothing for every other message.
std::optional<WhaleRecord> classify_whale_tx(const boost::json::value& message);
// "52.3 BTC moved — → exchange (possible sell pressure)"
std::string whale_message(const WhaleRecord& whale);
boost::json::object whale_tx_payload(const WhaleRecord& whale);
boost::json::object whale_signal_payload(const WhaleRecord& whale);

struct WhaleTiming {
  std::chrono::milliseconds connect_timeout{12000};
  // The stream sends no pings: a dead peer is found by the kernel's probes.
  std::chrono::seconds tcp_keep_alive_idle{30};
  std::chrono::nanoseconds initial_backoff = std::chrono::seconds(1);
  std::chrono::nanoseconds max_backoff = std::chrono::seconds(30);
  // A connection that lasted this long starts the back-off again from the beginning.
  std::chrono::nanoseconds reset_after = std::chrono::seconds(60);
};

// The wait after a connection that lasted `lasted`; `backoff` becomes the next connection's.
std::chrono::nanoseconds next_whale_wait(std::chrono::nanoseconds& backoff, std::chrono::nanoseconds lasted,
                                         const WhaleTiming& timing);

struct WhaleOptions {
  std::string url;      // empty: the endpoint table's entry, else kWhaleStreamUrl
  std::string ca_file;  // tests only
  WhaleTiming timing;
  onchain::SleepFn sleep;  // core::sleep_for when unset
};

// One connection from connect to end; every end carries its error text.
boost::asio::awaitable<std::string> whale_session(App& app, std::string url, const WhaleOptions& opts);

// Waits the start delay, then connects again and again for the life of the process.
boost::asio::awaitable<void> run_whale_watcher(App& app, std::chrono::nanoseconds start_delay,
                                               WhaleOptions opts = {});

}  // namespace vorlan::watchers
