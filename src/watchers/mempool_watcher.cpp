/*
 * Reports unconfirmed transactions as app events from two kinds of source. The Bitcoin side polls
 * a REST service, emits the pool totals and then the large new transactions, and keeps a set of
 * ids to tell which are new. The EVM side subscribes to pending hashes on a node's websocket, asks
 * for a sample of them and reads the answers on the same connection; EvmMempoolReader holds the
 * state of that exchange for one session. Session errors pass through redact_node_url before they
 * are logged or emitted.
 */
#include "watchers/mempool_watcher.h"

#include "app/redact.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/time.h"
#include "core/utf8.h"
#include "exchanges/session_loop.h"
#include "net/websocket.h"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <limits>

namespace vorlan::watchers {

namespace asio = boost::asio;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kBtcSource = "mempool_watcher(btc)";
constexpr double kSatoshiPerBtc = 1e8;
constexpr double kWeiPerNative = 1e18;

std::optional<double> json_number_only(const json::value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_number<double>();
}

const json::value* member(const json::object* o, std::string_view key) { return o ? o->if_contains(key) : nullptr; }

json::value optional_integer(const json::value* v) {
  if (auto i = json_integer(v)) return *i;
  return nullptr;
}

}  // namespace

// ---- Bitcoin ----

std::optional<int64_t> json_integer(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // Boost.JSON parses an integer as int64 when it fits, so a parsed uint64 lies above the limit
  // and yields nothing; the cast serves values built in code as uint64. Doubles such as 12.0 are
  // refused too.
  if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(v->get_uint64());
  return std::nullopt;
}

// An answer that is not an object still gives a payload: the three figures become JSON null, as
// does a single field that is missing or no integer.
json::object btc_mempool_stats_payload(const json::value& answer) {
  const json::object* o = answer.if_object();
  return {{"chain", "BTC"},
          {"pendingCount", optional_integer(member(o, "count"))},
          {"totalFee", optional_integer(member(o, "total_fee"))},
          {"vsize", optional_integer(member(o, "vsize"))}};
}

// `seen` is changed here and must be the same set on each poll; otherwise the whole list would
// count as new again.
std::vector<json::object> btc_mempool_new_txs(const json::value& answer, std::unordered_set<std::string>& seen,
                                              int64_t now_ms) {
  std::vector<json::object> out;
  const json::array* items = answer.if_array();
  if (!items) return out;
  for (const auto& item : *items) {
    const json::object* o = item.if_object();
    const json::value* txid = member(o, "txid");
    if (!txid || !txid->is_string()) continue;
    // Remembered before its value is read: a small one listed again is skipped here too.
    if (!seen.emplace(txid->get_string()).second) continue;
    auto value = json_number_only(member(o, "value"));
    if (!value || !(*value >= kBtcMempoolMinSatoshi)) continue;
    json::value fee_rate = nullptr;
    auto fee = json_number_only(member(o, "fee"));
    auto vsize = json_number_only(member(o, "vsize"));
    // The fee per virtual byte: 5000 over 250 gives 20. Without both numbers, or with a vsize of
    // 0, the transaction is still reported, with a null rate.
    if (fee && vsize && *vsize > 0) fee_rate = *fee / *vsize;
    out.push_back({{"chain", "BTC"},
                   {"feeRate", std::move(fee_rate)},
                   {"id", std::string_view(txid->get_string())},
                   {"ts", static_cast<uint64_t>(std::max<int64_t>(now_ms, 0))},
                   {"valueNative", *value / kSatoshiPerBtc}});
  }
  return out;
}

// Empties the set in one go once it has grown past the cap; a set exactly at the cap stays. Ids
// that are still listed afterwards count as new at the next poll.
void bound_btc_mempool_seen(std::unordered_set<std::string>& seen) {
  if (seen.size() > kBtcMempoolSeenCap) seen = {};
}

namespace {

// One poll; the error text ends it.
asio::awaitable<std::optional<std::string>> btc_mempool_poll(App& app, net::HttpClient& client,
                                                             const std::string& base,
                                                             std::unordered_set<std::string>& seen) {
  auto stats = co_await onchain::get_answer(client, base + "/mempool");
  if (!stats) co_return std::move(stats.error());
  // The totals go out before the recent list is asked for, so a failure of the second request does
  // not hold them back.
  onchain::emit_sorted(app, "mempool-stats", btc_mempool_stats_payload(*stats));
  auto recent = co_await onchain::get_answer(client, base + "/mempool/recent");
  if (!recent) co_return std::move(recent.error());
  for (auto& tx : btc_mempool_new_txs(*recent, seen, core::unix_millis_now())) onchain::emit_sorted(app, "mempool-tx", tx);
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<void> run_btc_mempool_watcher(App& app, std::chrono::nanoseconds start_delay, BtcMempoolOptions opts) {
  co_await onchain::pause(opts.sleep, start_delay);
  auto client = net::HttpClient::create({.timeout = opts.timing.request_timeout,
                                         .user_agent = std::string(onchain::kUserAgent),
                                         .max_body_bytes = onchain::kMaxAnswerBytes,
                                         .ca_file = opts.ca_file});
  if (!client) {
    core::log_line(kBtcSource, "failed to build http client: " + client.error());
    co_return;
  }
  const std::string base =
      opts.base_url.empty() ? core::endpoint(kBtcMempoolEndpoint, kBtcMempoolBase) : opts.base_url;
  std::unordered_set<std::string> seen;
  for (;;) {
    if (auto failed = co_await btc_mempool_poll(app, *client, base, seen)) core::log_line(kBtcSource, *failed);
    bound_btc_mempool_seen(seen);
    co_await onchain::pause(opts.sleep, opts.timing.pause);
  }
}

// ---- Ethereum and BNB Chain ----

std::optional<unsigned __int128> parse_hex_quantity(const json::value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  // "0x1a" gives 26. Upper and lower case digits are read alike, and "0x" without digits gives
  // nothing rather than 0.
  std::string_view s = v->get_string();
  while (s.starts_with("0x")) s.remove_prefix(2);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned __int128 value = 0;
  // The largest value whose top four bits are clear, 2^124 - 1: testing against it before the
  // shift keeps the shift from losing bits. Leading zeros do no harm, as value stays 0.
  constexpr unsigned __int128 kTop = ~static_cast<unsigned __int128>(0) >> 4;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (value > kTop) return std::nullopt;  // one more digit would pass 128 bits
    value = (value << 4) | static_cast<unsigned>(d);
  }
  return value;
}

std::string evm_status_exchange(std::string_view chain) { return "mempool-" + lower_text(chain); }

namespace {

// A piece of a node URL that looks like a provider's key: long and mixing in digits (hex
// project ids, base62 keys, UUIDs), or simply very long. "ws", "v3", "stream" or "mainnet" are
// the URL's ordinary words and stay readable wherever they occur.
bool key_like(std::string_view s) {
  // "a1b2c3d4" counts with its 8 characters and a digit, "ethereum" with 8 letters does not, and
  // "v3" is too short; from 20 characters on, the digit is no longer required.
  if (s.size() >= 20) return true;
  return s.size() >= 8 && std::ranges::any_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Query parameters whose value is a credential whatever it looks like.
bool secret_param(std::string_view name) {
  // Matches by substring, so "apiKey" and "access_token" both count. A match puts the value on the
  // list even when key_like would pass over it.
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("key") != std::string::npos || lower.find("token") != std::string::npos ||
         lower.find("secret") != std::string::npos || lower.find("auth") != std::string::npos ||
         lower.find("pass") != std::string::npos;
}

}  // namespace

// Gathers the URL and the pieces of it that may carry a key, then replaces them in the text. A URL
// that does not parse is still replaced as a whole, as given and trimmed.
std::string redact_node_url(std::string text, std::string_view node_url) {
  if (is_blank(node_url)) return text;
  std::vector<std::string> secrets{std::string(node_url)};
  const size_t first = node_url.find_first_not_of(" \t\r\n");
  const size_t last = node_url.find_last_not_of(" \t\r\n");
  const std::string_view trimmed = node_url.substr(first, last - first + 1);
  secrets.emplace_back(trimmed);
  if (auto u = boost::urls::parse_uri(trimmed)) {
    auto add = [&](const auto& piece) { secrets.emplace_back(piece.data(), piece.size()); };
    add(u->encoded_userinfo());
    add(u->encoded_password());
    // The path and the query as a whole only when they carry a key; the key also alone.
    bool keyed_path = false;
    for (auto seg : u->encoded_segments()) {
      if (!key_like(seg)) continue;
      keyed_path = true;
      add(seg);
    }
    if (keyed_path) {
      // Both the encoded and the decoded form are added, since a message may quote either: "a%20b"
      // and "a b".
      add(u->encoded_path());
      add(u->path());
    }
    bool keyed_query = false;
    for (auto param : u->encoded_params()) {
      if (!param.has_value || !(secret_param(param.key) || key_like(param.value))) continue;
      keyed_query = true;
      add(param.value);
    }
    if (keyed_query) {
      add(u->encoded_query());
      add(u->query());
    }
    if (key_like(u->encoded_fragment())) add(u->encoded_fragment());
  }
  // Longest first, so a piece's marker never splits the whole; a piece too short to carry a key
  // ("/", "ws") is left alone rather than blotting out unrelated words.
  std::ranges::sort(secrets, std::ranges::greater{}, &std::string::size);
  for (const auto& s : secrets)
    if (s.size() >= 4) text = redact_api_key(std::move(text), s);
  return text;
}

namespace {

std::string sorted_text(const json::object& o) { return core::json_write(o, {.keys = core::KeyOrder::sorted}); }

}  // namespace

std::string evm_subscription_text() {
  return sorted_text({{"id", 1}, {"jsonrpc", "2.0"}, {"method", "eth_subscribe"}, {"params", json::array{"newPendingTransactions"}}});
}

EvmMempoolReader::EvmMempoolReader(std::string_view chain, const EvmTiming& timing, Clock::time_point subscribed)
    : chain_(chain), timing_(timing), window_start_(subscribed) {}

// An answer carries `result`, a notice carries `params.result`, whose string is a pending hash
// that may yield a lookup. The subscription's own answer has a string as `result` and so gives
// nothing, as does a null for a hash the node does not know.
EvmOutput EvmMempoolReader::on_text(std::string_view text, Clock::time_point now, int64_t now_ms) {
  EvmOutput out;
  const core::ParsedFrame doc(text);
  if (!doc || !doc->is_object()) return out;
  const json::object& msg = doc->get_object();
  // Answers are never matched to requests: every object result is taken for a transaction.
  if (const json::value* result = msg.if_contains("result")) {
    if (result->is_object()) on_transaction(result->get_object(), now, now_ms, out);
    return out;
  }
  const json::value* params = msg.if_contains("params");
  const json::value* announced = params && params->is_object() ? params->get_object().if_contains("result") : nullptr;
  if (announced && announced->is_string()) out.lookup = on_announced(announced->get_string(), now);
  return out;
}

std::optional<std::string> EvmMempoolReader::on_announced(std::string_view hash, Clock::time_point now) {
  // The window starts anew at the first hash after it has run out, not on a fixed grid. With 5
  // lookups per 1 s window, the sixth hash within that second is dropped, and one arriving at 1.3
  // s opens a window reaching to 2.3 s.
  if (now - window_start_ >= timing_.lookup_window) {
    window_start_ = now;
    lookups_in_window_ = 0;
  } else if (lookups_in_window_ >= timing_.lookups_per_window) {
    return std::nullopt;  // sampled, not queued
  }
  ++lookups_in_window_;
  ++next_request_id_;
  std::string request = sorted_text({{"id", next_request_id_},
                                     {"jsonrpc", "2.0"},
                                     {"method", "eth_getTransactionByHash"},
                                     {"params", json::array{hash}}});
  std::erase_if(recent_calls_, [&](const auto& e) { return now - e.second.seen_at >= timing_.recent_call_ttl; });
  return request;
}

void EvmMempoolReader::on_transaction(const json::object& tx, Clock::time_point now, int64_t now_ms, EvmOutput& out) {
  const json::value* hash_v = tx.if_contains("hash");
  if (!hash_v || !hash_v->is_string()) return;
  const std::string_view hash = hash_v->get_string();
  // `to` stays empty for a contract creation, where it is null. Lower case lets addresses that
  // differ only in their checksum casing share one key.
  std::string to;
  if (const json::value* t = tx.if_contains("to"); t && t->is_string()) to = lower_text(t->get_string());
  auto as_double = [](std::optional<unsigned __int128> q) { return q ? static_cast<double>(*q) : 0.0; };
  const double value = as_double(parse_hex_quantity(tx.if_contains("value")));
  // The presence of maxFeePerGas decides, so it wins over gasPrice when both are there. Unreadable
  // amounts count as 0.
  const double gas = tx.contains("maxFeePerGas") ? as_double(parse_hex_quantity(tx.if_contains("maxFeePerGas")))
                                                 : as_double(parse_hex_quantity(tx.if_contains("gasPrice")));
  const uint64_t ts = static_cast<uint64_t>(std::max<int64_t>(now_ms, 0));

  const json::value* input_v = tx.if_contains("input");
  // Ten characters are "0x" and the four selector bytes in hex. Shorter input, such as the "0x" of
  // a plain transfer, is not remembered as a call.
  if (input_v && input_v->is_string() && input_v->get_string().size() >= 10 && !to.empty()) {
    const std::string_view selector = std::string_view(input_v->get_string()).substr(0, 10);
    // Nodes send hex; a selector that would cut a character is no call we can key.
    if (std::ranges::all_of(selector, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      const std::string key = to + ":" + std::string(selector);
      auto it = recent_calls_.find(key);
      // The hash test keeps a transaction that is read twice from being set against itself. The
      // new price must exceed the earlier one times the step; merely reaching it is not enough.
      if (it != recent_calls_.end() && it->second.hash != hash && gas > it->second.gas_price * kFrontrunGasStep) {
        // A rise from 20 to 30 gives 50. The floor of 1 avoids a division by zero when the earlier
        // price was 0: a new price of 30 then gives 2900.
        const double pct = (gas / std::max(it->second.gas_price, 1.0) - 1.0) * 100.0;
        out.events.emplace_back("mempool-frontrun", json::object{{"chain", chain_},
                                                                 {"firstTxHash", it->second.hash},
                                                                 {"followTxHash", hash},
                                                                 {"gasPriceIncreasePct", pct},
                                                                 {"selector", selector},
                                                                 {"to", to},
                                                                 {"ts", ts}});
      }
      // Replaced whether or not an event was made, so the next call is compared with the latest
      // one, not with the first.
      recent_calls_[key] = RecentCall{std::string(hash), now, gas};
    }
  }

  const double native = value / kWeiPerNative;
  if (native >= kEvmMinNative) {
    json::value to_v = nullptr;
    if (!to.empty()) to_v = to;
    out.events.emplace_back("mempool-tx", json::object{{"chain", chain_},
                                                       {"id", hash},
                                                       {"to", std::move(to_v)},
                                                       {"ts", ts},
                                                       {"valueNative", native}});
  }
}

// Runs one connection and returns the text that ended it. That text may quote the node URL, so the
// caller must pass it through redact_node_url before showing it. The status says connected before
// the subscription is sent; the caller reports the end, also when the subscription fails.
asio::awaitable<std::string> evm_mempool_session(App& app, std::string_view chain, std::string node_url,
                                                 const EvmOptions& opts) {
  net::WsOptions ws_opts{.connect_timeout = opts.timing.connect_timeout,
                         .ca_file = opts.ca_file,
                         .tcp_keep_alive_idle = opts.timing.tcp_keep_alive_idle};
  auto ws = co_await net::WebSocket::connect(std::move(node_url), std::move(ws_opts));
  if (!ws) co_return std::move(ws.error());
  const std::string exchange = evm_status_exchange(chain);
  onchain::emit_sorted(app, "exchange-status", json::object{{"connected", true}, {"exchange", exchange}});
  if (auto sent = co_await exchanges::subscribe(*ws, evm_subscription_text()); !sent) co_return std::move(sent.error());

  // One reader per connection: the window, request ids and remembered calls start afresh after a
  // reconnect.
  EvmMempoolReader reader(chain, opts.timing, Clock::now());
  exchanges::AnsweringFrameReader read = [&](std::string_view text) {
    EvmOutput out = reader.on_text(text, Clock::now(), core::unix_millis_now());
    for (const auto& [name, payload] : out.events) onchain::emit_sorted(app, name, payload);
    return std::move(out.lookup);
  };
  auto ended = co_await exchanges::read_stream(*ws, std::move(read), "tx lookup send failed");
  co_return ended ? std::string("stream closed") : std::move(ended.error());
}

// chain is a view held across suspensions, so its text must outlive the coroutine; node_url is the
// coroutine's own. A blank URL ends the watcher, while the end of a session leads to a new one
// after a pause.
asio::awaitable<void> run_evm_mempool_watcher(App& app, std::string_view chain, std::string node_url,
                                              EvmOptions opts) {
  const std::string source = "mempool_watcher(" + std::string(chain) + ")";
  if (is_blank(node_url)) {
    core::log_line(source, "no RPC websocket URL configured in Settings, skipping");
    co_return;
  }
  const std::string exchange = evm_status_exchange(chain);
  auto backoff = opts.timing.initial_backoff;
  for (;;) {
    // The session gets its own copy of node_url, because the original is needed for the redaction
    // and for the next round.
    const std::string why = redact_node_url(co_await evm_mempool_session(app, chain, node_url, opts), node_url);
    core::log_line(source, why);
    // The page would otherwise keep showing the node connected while it is down.
    onchain::emit_sorted(app, "exchange-status",
                         json::object{{"connected", false}, {"exchange", exchange}, {"reason", why}});
    co_await onchain::pause(opts.sleep, backoff);
    backoff = std::min(backoff * 2, opts.timing.max_backoff);
  }
}

}  // namespace vorlan::watchers
