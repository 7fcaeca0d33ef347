#pragma once
// Mempool watchers. Bitcoin: a public mempool service polled every 12 s, its statistics as
// `mempool-stats` and each new transaction of 5 BTC or more as `mempool-tx`. Ethereum and BNB
// Chain: the pending transactions a node of the user's announces over JSON-RPC, sampled within
// a lookup budget, large transfers as `mempool-tx` and apparent front-running as
// `mempool-frontrun`; each connection's start and end as `exchange-status` of "mempool-eth" /
// "mempool-bnb".
#include "app/app.h"
#include "watchers/onchain.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorlan::watchers {

// ---- Bitcoin ----

inline constexpr std::string_view kBtcMempoolEndpoint = "btc_mempool";
inline constexpr std::string_view kBtcMempoolBase = "https://mempool.space/api";
inline constexpr double kBtcMempoolMinSatoshi = 500'000'000;
inline constexpr size_t kBtcMempoolSeenCap = 2000;

// A JSON integer of the signed 64-bit range; nothing for a fraction, an exponent, 5.0, a text.
std::optional<int64_t> json_integer(const boost::json::value* v);

// {chain "BTC", pendingCount, totalFee, vsize}, null for each field the answer lacks as an integer.
boost::json::object btc_mempool_stats_payload(const boost::json::value& answer);

// The `mempool-tx` payloads of the answer's new transactions of at least 5 BTC. Every item with
// a text "txid" is remembered in `seen`, qualifying or not; an id met before is skipped.
std::vector<boost::json::object> btc_mempool_new_txs(const boost::json::value& answer,
                                                     std::unordered_set<std::string>& seen, int64_t now_ms);

// After each poll: a set holding more than 2,000 ids is emptied.
void bound_btc_mempool_seen(std::unordered_set<std::string>& seen);

struct BtcMempoolTiming {
  std::chrono::nanoseconds pause = std::chrono::seconds(12);
  std::chrono::milliseconds request_timeout{10000};
};

struct BtcMempoolOptions {
  std::string base_url;  // with its /api; empty: the endpoint table's entry, else kBtcMempoolBase
  std::string ca_file;   // tests only
  BtcMempoolTiming timing;
  onchain::SleepFn sleep;  // core::sleep_for when unset
};

boost::asio::awaitable<void> run_btc_mempool_watcher(App& app, std::chrono::nanoseconds start_delay,
                                                     BtcMempoolOptions opts = {});

// ---- Ethereum and BNB Chain ----

inline constexpr double kEvmMinNative = 20.0;
inline constexpr double kFrontrunGasStep = 1.03;

// A hexadecimal quantity text: leading "0x" removed (repeatedly), an optional "+", hex digits
// only, at most 128 bits.
std::optional<unsigned __int128> parse_hex_quantity(const boost::json::value* v);

// "mempool-eth" for "ETH".
std::string evm_status_exchange(std::string_view chain);

// The node URL's key-bearing parts (the whole URL, its user info and password, each key-like
// path segment, fragment or query value and any value of a key or token parameter, with the
// path or query holding them; raw or percent-encoded) become "[REDACTED]": an error text names
// the host at most. The URL's ordinary words ("ws", "v3", "stream") stay as they are.
std::string redact_node_url(std::string text, std::string_view node_url);

struct EvmTiming {
  std::chrono::milliseconds connect_timeout{12000};
  std::chrono::seconds tcp_keep_alive_idle{30};
  std::chrono::nanoseconds lookup_window = std::chrono::seconds(1);
  size_t lookups_per_window = 4;
  std::chrono::nanoseconds recent_call_ttl = std::chrono::seconds(6);
  std::chrono::nanoseconds initial_backoff = std::chrono::seconds(2);
  std::chrono::nanoseconds max_backoff = std::chrono::seconds(30);
};

struct RecentCall {
  std::string hash;
  std::chrono::steady_clock::time_point seen_at;
  double gas_price = 0;
};

// What one node message gave: a lookup to send, and events in order.
struct EvmOutput {
  std::optional<std::string> lookup;
  std::vector<std::pair<std::string_view, boost::json::object>> events;
};

// One connection's reading of the node's messages, from just after the subscription was sent.
class EvmMempoolReader {
 public:
  EvmMempoolReader(std::string_view chain, const EvmTiming& timing, std::chrono::steady_clock::time_point subscribed);

  EvmOutput on_text(std::string_view text, std::chrono::steady_clock::time_point now, int64_t now_ms);

  const std::unordered_map<std::string, RecentCall>& recent_calls() const { return recent_calls_; }

 private:
  std::optional<std::string> on_announced(std::string_view hash, std::chrono::steady_clock::time_point now);
  void on_transaction(const boost::json::object& tx, std::chrono::steady_clock::time_point now, int64_t now_ms,
                      EvmOutput& out);

  std::string_view chain_;
  EvmTiming timing_;
  std::unordered_map<std::string, RecentCall> recent_calls_;
  std::chrono::steady_clock::time_point window_start_;
  size_t lookups_in_window_ = 0;
  uint64_t next_request_id_ = 2;
};

// {"id":1,"jsonrpc":"2.0","method":"eth_subscribe","params":["newPendingTransactions"]}
std::string evm_subscription_text();

struct EvmOptions {
  std::string ca_file;  // tests only
  EvmTiming timing;
  onchain::SleepFn sleep;  // core::sleep_for when unset
};

// One connection from connect to end; it always ends with an error text (not yet redacted).
boost::asio::awaitable<std::string> evm_mempool_session(App& app, std::string_view chain, std::string node_url,
                                                        const EvmOptions& opts);

// Ends at once, with one line, when the URL is blank; otherwise connects for the life of the
// process with a back-off of 2 s doubling to 30 s. The URL goes to the client untrimmed.
boost::asio::awaitable<void> run_evm_mempool_watcher(App& app, std::string_view chain, std::string node_url,
                                                     EvmOptions opts = {});

}  // namespace vorlan::watchers
