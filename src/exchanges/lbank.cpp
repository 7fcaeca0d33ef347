#include "exchanges/lbank.h"

#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "net/websocket.h"

#include <boost/json.hpp>

namespace vorlan::exchanges {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_f64;
using core::json_str;

namespace {

using Result = std::expected<void, std::string>;

constexpr int64_t kDepthLevels = 100;

const json::object* member_object(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_object() : nullptr;
}

std::optional<std::string_view> symbol_of(const json::object& frame) {
  auto pair = json_str(frame, "pair");
  return pair ? lbank_pair_symbol(*pair) : std::nullopt;
}

std::optional<FeedMessage> tick(const json::object& frame) {
  auto symbol = symbol_of(frame);
  const auto* t = member_object(frame, "tick");
  if (!symbol || !t) return std::nullopt;
  auto latest = json_f64(*t, "latest");
  if (!latest) return std::nullopt;
  return FeedMessage{FeedMessage::Ticker{.change_pct_24h = json_f64(*t, "change"),
                                         .volume_24h = json_f64(*t, "vol"),
                                         .symbol = std::string(*symbol),
                                         .exchange = kLbankExchange,
                                         .price = *latest}};
}

std::vector<FeedMessage> depth(const json::object& frame) {
  std::vector<FeedMessage> out;
  auto symbol = symbol_of(frame);
  if (!symbol) return out;
  const auto* d = member_object(frame, "depth");
  static const json::value kNone;
  const auto* bids_v = d ? d->if_contains("bids") : nullptr;
  const auto* asks_v = d ? d->if_contains("asks") : nullptr;
  auto bids = parse_price_levels(bids_v ? *bids_v : kNone);
  auto asks = parse_price_levels(asks_v ? *asks_v : kNone);
  if (bids.empty() || asks.empty()) return out;
  out.push_back({FeedMessage::Ticker{.bid = bids.front().price,
                                     .ask = asks.front().price,
                                     .symbol = std::string(*symbol),
                                     .exchange = kLbankExchange,
                                     .price = bids.front().price}});
  out.push_back({FeedMessage::Book{std::string(*symbol), std::move(bids), std::move(asks), kLbankExchange, kSpot}});
  return out;
}

}  // namespace

std::optional<std::string_view> lbank_pair_symbol(std::string_view pair) { return pair_symbol(kLbankPairs, pair); }

std::vector<std::string> lbank_subscriptions() {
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
  auto doc = core::parse_json(text);
  if (!doc) return out;
  const auto* o = doc->if_object();
  if (!o) return out;
  // "type" decides when it is a string; "action" only stands in for it.
  auto kind = json_str(*o, "type");
  if (!kind) kind = json_str(*o, "action");
  if (!kind) return out;
  if (*kind == "ping") {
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

asio::awaitable<Result> lbank_connection(FeedSender& feed, std::string url, std::chrono::milliseconds connect_timeout) {
  net::WsOptions opts{.connect_timeout = connect_timeout};
  auto ws = co_await net::WebSocket::connect(std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  feed.send(FeedMessage::connected(kLbankExchange));
  for (auto& sub : lbank_subscriptions()) {
    auto sent = co_await ws->send_text(std::move(sub));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
  }
  for (;;) {
    auto msg = co_await ws->read();
    if (!msg) co_return std::unexpected(std::move(msg.error()));
    if (msg->kind == net::WsMessage::Kind::close) co_return std::unexpected(std::string("stream closed"));
    // Pings were answered by the client; pongs and binary frames carry nothing for us.
    if (msg->kind != net::WsMessage::Kind::text) continue;
    auto frame = lbank_frame(msg->data);
    for (auto& m : frame.messages) feed.send(std::move(m));
    if (frame.reply) {
      auto answered = co_await ws->send_text(std::move(*frame.reply));
      if (!answered) co_return std::unexpected(std::string("pong failed"));
    }
  }
}

core::Task lbank_session(FeedSender feed, std::string url, LbankTiming timing) {
  if (url.empty()) url = core::endpoint("lbank", kLbankUrl);
  auto connect_timeout = timing.connect_timeout;
  FeedConnection connection = [url, connect_timeout](FeedSender& f) { return lbank_connection(f, url, connect_timeout); };
  // The task's own start delay is waited before this loop begins.
  co_await run_feed_supervisor(std::chrono::nanoseconds::zero(), kLbankExchange, std::move(connection),
                               std::move(feed), std::move(timing.reconnect));
}

core::Task start_lbank(StartArgs args) {
  return start_after_delay(args.start_delay, lbank_session(std::move(args.feed)));
}

}  // namespace vorlan::exchanges
