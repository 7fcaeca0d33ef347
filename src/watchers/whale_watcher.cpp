/*
 * Turns the stream of unconfirmed Bitcoin transactions into app events. The outer loop runs one
 * session after another, logs the text each one ended with and waits between them. Within a
 * session, each message is parsed, classified and, when it counts as a whale, emitted twice from
 * the same record: first the transaction, then the signal. Classification and payloads keep no
 * state; the back-off is a local of the loop, so it carries over from one connection to the next.
 */
#include "watchers/whale_watcher.h"

#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/time.h"
#include "exchanges/session_loop.h"
#include "net/websocket.h"
#include "watchers/btc_flows.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

namespace vorlan::watchers {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kSource = "whale_watcher";
constexpr double kSatoshiPerBtc = 1e8;

// Folds A to Z by hand, so the locale plays no part. The sizes are compared first because this
// form of std::equal reads as many characters of `b` as `a` has.
bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Null goes in and comes out, so lookups can be chained: a message that is no object, a missing
// key and a value of another type all end as null.
const json::object* member_object(const json::object* o, std::string_view key) {
  const json::value* v = o ? o->if_contains(key) : nullptr;
  return v ? v->if_object() : nullptr;
}

std::optional<std::string_view> member_text(const json::object* o, std::string_view key) {
  const json::value* v = o ? o->if_contains(key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

// A missing or non-numeric value counts as nothing.
std::optional<double> output_value(const json::value& output) {
  const json::object* o = output.if_object();
  const json::value* v = o ? o->if_contains("value") : nullptr;
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_number<double>();
}

bool pays_table_address(const json::object* o) {
  auto addr = member_text(o, "addr");
  return addr && is_exchange_wallet(*addr);
}

// time × 1000 when `time` is an integer of the signed range and the product fits; else 0.
int64_t whale_ts(const json::object* x) {
  const json::value* t = x ? x->if_contains("time") : nullptr;
  if (!t) return 0;
  int64_t seconds = 0;
  // A parsed integer may be held as signed or unsigned, so both are read; a floating-point time
  // such as 1.7e9 gives 0.
  if (t->is_int64()) seconds = t->get_int64();
  else if (t->is_uint64() && t->get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    seconds = static_cast<int64_t>(t->get_uint64());
  else return 0;
  int64_t ms = 0;
  // The largest time that fits is 9223372036854775 s; one second more overflows and gives 0
  // instead of a wrapped time.
  if (__builtin_mul_overflow(seconds, int64_t{1000}, &ms)) return 0;
  return ms;
}

std::string_view direction_text(std::string_view tag) {
  if (tag == kExchangeDeposit) return "\u2192 exchange (possible sell pressure)";
  if (tag == kExchangeWithdrawal) return "\u2190 exchange (possible accumulation)";
  return "wallet-to-wallet";
}

}  // namespace

bool is_exchange_wallet(std::string_view address) {
  return std::ranges::any_of(btc_exchange_wallets, [&](std::string_view w) { return iequals_ascii(w, address); });
}

std::optional<WhaleRecord> classify_whale_tx(const json::value& message) {
  const json::object* top = message.if_object();
  // An empty optional never equals a text, so a message that is no object or has no "op" leaves
  // here too.
  if (member_text(top, "op") != "utx") return std::nullopt;
  const json::object* x = member_object(top, "x");
  auto hash = member_text(x, "hash");
  // A hash that was found also proves `x` is not null, which the direct `x->` lookups below rely
  // on.
  if (!hash) return std::nullopt;
  const json::value* out = x->if_contains("out");
  if (!out || !out->is_array() || out->get_array().empty()) return std::nullopt;
  const json::array& outputs = out->get_array();

  // Whole satoshi amounts add up exactly in a double as far as 2^53, about 9.007e15. Outputs of
  // 5,000,000,000 and 230,000,000 satoshi give 52.3 BTC.
  double satoshi = 0;
  for (const auto& o : outputs) satoshi += output_value(o).value_or(0);
  const double value_btc = satoshi / kSatoshiPerBtc;
  // Exactly 50 BTC passes. The negated comparison also drops a NaN, which `<` would let through.
  if (!(value_btc >= kWhaleMinBtc)) return std::nullopt;

  // Among equal largest outputs the last one wins.
  const json::value* top_output = &outputs.front();
  // The current choice stays only when strictly larger, so values 3, 7, 7 end on index 2. An
  // unreadable value takes part as 0.
  for (size_t i = 1; i < outputs.size(); ++i)
    if (!(output_value(*top_output).value_or(0) > output_value(outputs[i]).value_or(0))) top_output = &outputs[i];

  const bool deposit = std::ranges::any_of(outputs, [](const json::value& o) { return pays_table_address(o.if_object()); });
  bool withdrawal = false;
  if (const json::value* inputs = x->if_contains("inputs"); inputs && inputs->is_array())
    withdrawal = std::ranges::any_of(inputs->get_array(), [](const json::value& in) {
      // An input names its address one level down, in the earlier output it spends.
      return pays_table_address(member_object(in.if_object(), "prev_out"));
    });

  WhaleRecord w;
  w.hash = std::string(*hash);
  w.value_btc = value_btc;
  w.output_count = outputs.size();
  if (auto addr = member_text(top_output->if_object(), "addr"); addr && !addr->empty()) w.top_address = *addr;
  // The outputs decide first: a transaction that both spends from a table address and pays to one
  // is tagged as a deposit.
  w.tag = deposit ? kExchangeDeposit : withdrawal ? kExchangeWithdrawal : kWalletToWallet;
  w.ts = whale_ts(x);
  return w;
}

std::string whale_message(const WhaleRecord& whale) {
  // The largest double has 309 digits before the point, so with sign, point and one decimal it
  // fits in 400 characters and the error code needs no check.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, whale.value_btc, std::chars_format::fixed, 1);
  return std::string(buf, res.ptr) + " BTC moved \u2014 " + std::string(direction_text(whale.tag));
}

json::object whale_tx_payload(const WhaleRecord& whale) {
  return {{"id", whale.hash},
          {"hash", whale.hash},
          {"valueBtc", whale.value_btc},
          {"outputCount", whale.output_count},
          {"topAddress", whale.top_address},
          {"tag", whale.tag},
          {"ts", whale.ts}};
}

json::object whale_signal_payload(const WhaleRecord& whale) {
  return {{"id", "whale-" + whale.hash}, {"source", "BTC Whale Watcher"}, {"symbol", "BTC"},
          {"kind", "whale"},             {"message", whale_message(whale)}, {"ts", whale.ts}};
}

std::chrono::nanoseconds next_whale_wait(std::chrono::nanoseconds& backoff, std::chrono::nanoseconds lasted,
                                         const WhaleTiming& timing) {
  // The reset comes before the wait is taken, so a long connection already shortens its own wait.
  // With the default timing, short connections wait 1, 2, 4, 8, 16, 30, 30 s; after one of 60 s or
  // more the next wait is 1 s again.
  if (lasted >= timing.reset_after) backoff = timing.initial_backoff;
  const auto wait = backoff;
  backoff = std::min(backoff * 2, timing.max_backoff);
  return wait;
}

// `app` and `opts` are held by reference across the suspensions, so both must outlive the session;
// run_whale_watcher keeps `opts` in its own coroutine frame.
asio::awaitable<std::string> whale_session(App& app, std::string url, const WhaleOptions& opts) {
  net::WsOptions ws_opts{.connect_timeout = opts.timing.connect_timeout,
                         .ca_file = opts.ca_file,
                         .tcp_keep_alive_idle = opts.timing.tcp_keep_alive_idle};
  auto ws = co_await net::WebSocket::connect(std::move(url), std::move(ws_opts));
  if (!ws) co_return std::move(ws.error());
  if (auto sent = co_await exchanges::subscribe(*ws, std::string(kWhaleSubscription)); !sent)
    co_return std::move(sent.error());
  auto ended = co_await exchanges::read_stream(*ws, [&app](std::string_view text) {
    const core::ParsedFrame doc(text);
    // A frame that does not parse is dropped and the stream goes on.
    if (!doc) return;
    auto whale = classify_whale_tx(*doc);
    if (!whale) return;
    onchain::emit_sorted(app, "whale-tx", whale_tx_payload(*whale));
    onchain::emit_sorted(app, "signal", whale_signal_payload(*whale));
  });
  // An orderly end gets a text as well, so the caller has something to log.
  co_return ended ? std::string("stream closed") : std::move(ended.error());
}

asio::awaitable<void> run_whale_watcher(App& app, std::chrono::nanoseconds start_delay, WhaleOptions opts) {
  co_await onchain::pause(opts.sleep, start_delay);
  const std::string url = opts.url.empty() ? core::endpoint(kWhaleStreamEndpoint, kWhaleStreamUrl) : opts.url;
  auto backoff = opts.timing.initial_backoff;
  for (;;) {
    // Taken before connecting, so the time spent on connecting and subscribing counts towards
    // `lasted`.
    const auto started = core::Clock::now();
    const std::string why = co_await whale_session(app, url, opts);
    core::log_line(kSource, why);
    co_await onchain::pause(opts.sleep, next_whale_wait(backoff, core::Clock::now() - started, opts.timing));
  }
}

}  // namespace vorlan::watchers
