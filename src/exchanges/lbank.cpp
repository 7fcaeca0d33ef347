/*
 * Keeps a stream to the venue open and turns its tick and depth frames into feed messages.
 * start_lbank wraps lbank_session in the start delay; the session hands the reconnect supervisor a
 * callback that runs lbank_connection, which opens the stream, subscribes and then reads.
 * lbank_frame decodes one text without touching the network or the feed, so the connection does
 * the forwarding and returns any reply to the read loop.
 */
#include "exchanges/lbank.h"

#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "exchanges/session_loop.h"
#include "exchanges/venue_frames.h"

#include <boost/json.hpp>

namespace vorlan::exchanges {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_str;

namespace {

constexpr int64_t kDepthLevels = 100;
constexpr TickerFields kTickFields{.price = "latest", .change_pct = "change", .volume = "vol"};

// Null covers both an absent key and a value that is not an object, so callers need a single test.
const json::object* member_object(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_object() : nullptr;
}

// Empty for a missing or non-string "pair" as well as for one outside the table, which is how
// frames of untracked pairs get dropped.
std::optional<std::string_view> symbol_of(const json::object& frame) {
  auto pair = json_str(frame, "pair");
  return pair ? lbank_pair_symbol(*pair) : std::nullopt;
}

std::optional<FeedMessage> tick(const json::object& frame) {
  auto symbol = symbol_of(frame);
  const auto* t = member_object(frame, "tick");
  if (!symbol || !t) return std::nullopt;
  return read_ticker(*t, kTickFields, *symbol, kLbankExchange);
}

std::vector<FeedMessage> depth(const json::object& frame) {
  auto symbol = symbol_of(frame);
  if (!symbol) return {};
  const auto* d = member_object(frame, "depth");
  return best_bid_ticker_and_book(*symbol, member_levels(d, "bids"), member_levels(d, "asks"), kLbankExchange);
}

}  // namespace

std::optional<std::string_view> lbank_pair_symbol(std::string_view pair) { return pair_symbol(kLbankPairs, pair); }

std::vector<std::string> lbank_subscriptions() {
  // Sorted keys make the text independent of the order the members are listed in below; the first
  // frame is {"action":"subscribe","pair":"btc_usdt","subscribe":"tick"}.
  constexpr core::JsonStyle kSorted{.keys = core::KeyOrder::sorted};
  std::vector<std::string> subs;
  for (const auto& row : kLbankPairs) {
    json::object tick_sub{{"action", "subscribe"}, {"pair", row.pair}, {"subscribe", "tick"}};
    json::object depth_sub{{"action", "subscribe"}, {"depth", kDepthLevels}, {"pair", row.pair}, {"subscribe", "depth"}};
    subs.push_back(core::json_write(tick_sub, kSorted));
    subs.push_back(core::json_write(depth_sub, kSorted));
  }
  return subs;
}

LbankFrame lbank_frame(std::string_view text) {
  LbankFrame out;
  // kind is a view into this document, so doc has to stay alive until the result is built.
  const core::ParsedFrame doc(text);
  if (!doc) return out;
  const auto* o = doc->if_object();
  if (!o) return out;
  // "type" decides when it is a string; "action" only stands in for it.
  auto kind = json_str(*o, "type");
  if (!kind) kind = json_str(*o, "action");
  if (!kind) return out;
  if (*kind == "ping") {
    // The ping value is echoed with whatever JSON type it has: {"action":"ping","ping":"abc"} is
    // answered with {"action":"pong","pong":"abc"}, and a missing value becomes null.
    const auto* ping = o->if_contains("ping");
    json::object answer{{"action", "pong"}, {"pong", ping ? *ping : json::value(nullptr)}};
    out.reply = core::json_write(answer, {.keys = core::KeyOrder::sorted});
  } else if (*kind == "tick") {
    if (auto t = tick(*o)) out.messages.push_back(std::move(*t));
  } else if (*kind == "depth") {
    out.messages = depth(*o);
  }
  return out;
}

asio::awaitable<SessionResult> lbank_connection(FeedSender& feed, std::string url,
                                                std::chrono::milliseconds connect_timeout) {
  net::WsOptions opts{.connect_timeout = connect_timeout};
  auto ws = co_await open_stream(feed, kLbankExchange, std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  if (auto sent = co_await subscribe(*ws, lbank_subscriptions()); !sent) co_return sent;
  // The reader holds feed by reference and runs inside read_stream, so the caller's sender must
  // outlive the connection.
  AnsweringFrameReader read = [&feed](std::string_view text) {
    auto frame = lbank_frame(text);
    forward(feed, std::move(frame.messages));
    return std::move(frame.reply);
  };
  co_return co_await read_stream(*ws, std::move(read), "pong failed");
}

core::Task lbank_session(FeedSender feed, std::string url, LbankTiming timing) {
  if (url.empty()) url = core::endpoint("lbank", kLbankUrl);
  auto connect_timeout = timing.connect_timeout;
  // The callback may run many times, so it keeps its own url and passes a copy to each connection.
  FeedConnection connection = [url, connect_timeout](FeedSender& f) { return lbank_connection(f, url, connect_timeout); };
  // The task's own start delay is waited before this loop begins.
  co_await run_feed_supervisor(std::chrono::nanoseconds::zero(), kLbankExchange, std::move(connection),
                               std::move(feed), std::move(timing.reconnect));
}

core::Task start_lbank(StartArgs args) {
  return start_after_delay(args.start_delay, lbank_session(std::move(args.feed)));
}

}  // namespace vorlan::exchanges
