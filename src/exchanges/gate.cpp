#include "exchanges/gate.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "core/time.h"
#include "net/websocket.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>

namespace vorlan::exchanges {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_f64;
using core::json_str;

namespace {

using Result = std::expected<void, std::string>;

json::array all_pairs() {
  json::array pairs;
  for (const auto& row : kGatePairs) pairs.emplace_back(row.pair);
  return pairs;
}

std::string subscription(int64_t id, std::string_view channel, json::array payload, int64_t time) {
  json::object sub{{"channel", channel}, {"event", "subscribe"}, {"id", id}, {"payload", std::move(payload)},
                   {"time", time}};
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

std::optional<std::string_view> symbol_of(const json::object& o, std::string_view key) {
  auto pair = json_str(o, key);
  return pair ? gate_pair_symbol(*pair) : std::nullopt;
}

asio::awaitable<Result> read_frames(net::WebSocket& ws, FeedSender& feed) {
  for (;;) {
    auto msg = co_await ws.read();
    if (!msg) co_return std::unexpected(std::move(msg.error()));
    if (msg->kind == net::WsMessage::Kind::close) co_return std::unexpected(std::string("stream closed"));
    // Pings were answered by the client; pongs and binary frames carry nothing for us.
    if (msg->kind != net::WsMessage::Kind::text) continue;
    for (auto& m : parse_gate_frame(msg->data)) feed.send(std::move(m));
  }
}

asio::awaitable<Result> keep_alive(net::WebSocket& ws, std::chrono::milliseconds period) {
  core::Interval timer(co_await asio::this_coro::executor, period, /*first_tick_immediate=*/false);
  for (;;) {
    co_await timer.tick();
    auto sent = co_await ws.send_text(gate_ping(core::unix_seconds_now()));
    if (!sent) co_return std::unexpected(std::string("ping failed"));
  }
}

}  // namespace

std::optional<std::string_view> gate_pair_symbol(std::string_view pair) { return pair_symbol(kGatePairs, pair); }

std::vector<std::string> gate_subscriptions(int64_t unix_seconds) {
  std::vector<std::string> subs;
  subs.push_back(subscription(1, "spot.tickers", all_pairs(), unix_seconds));
  subs.push_back(subscription(2, "spot.trades", all_pairs(), unix_seconds));
  int64_t id = 3;
  for (const auto& row : kGatePairs) subs.push_back(subscription(id++, "spot.order_book", {row.pair, "100", "1000ms"}, unix_seconds));
  return subs;
}

std::string gate_ping(int64_t unix_seconds) {
  json::object ping{{"channel", "spot.ping"}, {"id", 0}, {"time", unix_seconds}};
  return core::json_write(ping, {.keys = core::KeyOrder::sorted});
}

std::optional<FeedMessage> gate_ticker_update(const json::value& result) {
  const auto* o = result.if_object();
  if (!o) return std::nullopt;
  auto symbol = symbol_of(*o, "currency_pair");
  if (!symbol) return std::nullopt;
  auto last = json_f64(*o, "last");
  if (!last) return std::nullopt;
  return FeedMessage{FeedMessage::Ticker{.bid = json_f64(*o, "highest_bid"),
                                         .ask = json_f64(*o, "lowest_ask"),
                                         .change_pct_24h = json_f64(*o, "change_percentage"),
                                         .volume_24h = json_f64(*o, "base_volume"),
                                         .symbol = std::string(*symbol),
                                         .exchange = kGateExchange,
                                         .price = *last}};
}

std::vector<FeedMessage> gate_trades_update(const json::value& result) {
  std::vector<FeedMessage> out;
  auto read_trade = [&](const json::value& v) {
    const auto* o = v.if_object();
    if (!o) return;
    auto symbol = symbol_of(*o, "currency_pair");
    auto amount = json_f64(*o, "amount");
    if (!symbol || !amount) return;
    auto side = json_str(*o, "side");
    out.push_back({FeedMessage::Trade{std::string(*symbol), kGateExchange, *amount, side == "buy"}});
  };
  if (const auto* trades = result.if_array()) {
    for (const auto& t : *trades) read_trade(t);
  } else {
    read_trade(result);
  }
  return out;
}

std::vector<FeedMessage> gate_book_update(const json::value& result) {
  std::vector<FeedMessage> out;
  const auto* o = result.if_object();
  if (!o) return out;
  auto symbol = symbol_of(*o, "s");
  if (!symbol) return out;
  static const json::value kNone;
  const auto* bids_v = o->if_contains("bids");
  const auto* asks_v = o->if_contains("asks");
  auto bids = parse_price_levels(bids_v ? *bids_v : kNone);
  auto asks = parse_price_levels(asks_v ? *asks_v : kNone);
  if (bids.empty() || asks.empty()) return out;
  out.push_back({FeedMessage::Ticker{.bid = bids.front().price,
                                     .ask = asks.front().price,
                                     .symbol = std::string(*symbol),
                                     .exchange = kGateExchange,
                                     .price = bids.front().price}});
  out.push_back({FeedMessage::Book{std::string(*symbol), std::move(bids), std::move(asks), kGateExchange, kSpot}});
  return out;
}

std::vector<FeedMessage> parse_gate_frame(std::string_view text) {
  auto doc = core::parse_json(text);
  if (!doc) return {};
  const auto* o = doc->if_object();
  if (!o || json_str(*o, "event") != "update") return {};
  auto channel = json_str(*o, "channel");
  if (!channel) return {};
  static const json::value kNone;
  const auto* result_v = o->if_contains("result");
  const auto& result = result_v ? *result_v : kNone;
  if (*channel == "spot.tickers") {
    if (auto t = gate_ticker_update(result)) return {std::move(*t)};
    return {};
  }
  if (*channel == "spot.trades") return gate_trades_update(result);
  if (*channel == "spot.order_book") return gate_book_update(result);
  return {};
}

asio::awaitable<Result> gate_session(FeedSender& feed, std::string url, GateTiming timing) {
  using namespace asio::experimental::awaitable_operators;
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await net::WebSocket::connect(std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  feed.send(FeedMessage::connected(kGateExchange));
  for (auto& sub : gate_subscriptions(core::unix_seconds_now())) {
    auto sent = co_await ws->send_text(std::move(sub));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
  }
  auto ended = co_await (read_frames(*ws, feed) || keep_alive(*ws, timing.ping_interval));
  co_return std::visit([](auto& r) { return std::move(r); }, ended);
}

core::Task start_gate(StartArgs args) {
  std::string url = core::endpoint("gate", kGateUrl);
  FeedConnection connection = [url](FeedSender& feed) { return gate_session(feed, url); };
  co_await run_feed_supervisor(args.start_delay, kGateExchange, std::move(connection), std::move(args.feed));
}

}  // namespace vorlan::exchanges
