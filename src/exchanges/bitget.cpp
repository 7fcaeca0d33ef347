#include "exchanges/bitget.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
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

asio::awaitable<Result> read_frames(net::WebSocket& ws, FeedSender& feed) {
  for (;;) {
    auto msg = co_await ws.read();
    if (!msg) co_return std::unexpected(std::move(msg.error()));
    if (msg->kind == net::WsMessage::Kind::close) co_return std::unexpected(std::string("stream closed"));
    // Pings were answered by the client; pongs and binary frames carry nothing for us.
    if (msg->kind != net::WsMessage::Kind::text) continue;
    for (auto& m : parse_bitget_frame(msg->data)) feed.send(std::move(m));
  }
}

asio::awaitable<Result> keep_alive(net::WebSocket& ws, std::chrono::milliseconds period) {
  core::Interval timer(co_await asio::this_coro::executor, period, /*first_tick_immediate=*/false);
  for (;;) {
    co_await timer.tick();
    auto sent = co_await ws.send_text(std::string(kBitgetPing));
    if (!sent) co_return std::unexpected(std::string("ping failed"));
  }
}

}  // namespace

std::optional<std::string_view> bitget_inst_symbol(std::string_view inst_id) {
  return pair_symbol(kBitgetInstruments, inst_id);
}

std::string bitget_subscription() {
  json::array args;
  for (const auto& row : kBitgetInstruments)
    for (std::string_view channel : {"ticker", "books15", "trade"})
      args.push_back(json::object{{"instType", "SPOT"}, {"channel", channel}, {"instId", row.pair}});
  json::object sub{{"op", "subscribe"}, {"args", std::move(args)}};
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

std::optional<FeedMessage> bitget_ticker_update(std::string_view symbol, const json::value& data) {
  const auto* o = data.if_object();
  if (!o) return std::nullopt;
  auto last = json_f64(*o, "lastPr");
  if (!last) return std::nullopt;
  // The venue gives the change as a fraction.
  auto change = json_f64(*o, "change24h");
  if (change) *change *= 100;
  return FeedMessage{FeedMessage::Ticker{.bid = json_f64(*o, "bidPr"),
                                         .ask = json_f64(*o, "askPr"),
                                         .change_pct_24h = change,
                                         .volume_24h = json_f64(*o, "baseVolume"),
                                         .symbol = std::string(symbol),
                                         .exchange = kBitgetExchange,
                                         .price = *last}};
}

std::vector<FeedMessage> bitget_book_update(std::string_view symbol, const json::value& data) {
  std::vector<FeedMessage> out;
  const auto* o = data.if_object();
  if (!o) return out;
  static const json::value kNone;
  const auto* bids_v = o->if_contains("bids");
  const auto* asks_v = o->if_contains("asks");
  auto bids = parse_price_levels(bids_v ? *bids_v : kNone);
  auto asks = parse_price_levels(asks_v ? *asks_v : kNone);
  if (bids.empty() || asks.empty()) return out;
  out.push_back({FeedMessage::Ticker{.bid = bids.front().price,
                                     .ask = asks.front().price,
                                     .symbol = std::string(symbol),
                                     .exchange = kBitgetExchange,
                                     .price = bids.front().price}});
  out.push_back({FeedMessage::Book{std::string(symbol), std::move(bids), std::move(asks), kBitgetExchange, kSpot}});
  return out;
}

std::vector<FeedMessage> bitget_trade_update(std::string_view symbol, const json::array& data) {
  std::vector<FeedMessage> out;
  for (const auto& item : data) {
    const auto* o = item.if_object();
    if (!o) continue;
    auto size = json_f64(*o, "size");
    if (!size) continue;
    out.push_back({FeedMessage::Trade{std::string(symbol), kBitgetExchange, *size, json_str(*o, "side") == "buy"}});
  }
  return out;
}

std::vector<FeedMessage> parse_bitget_frame(std::string_view text) {
  auto doc = core::parse_json(text);
  if (!doc) return {};
  const auto* o = doc->if_object();
  if (!o) return {};
  const auto* arg_v = o->if_contains("arg");
  const auto* arg = arg_v ? arg_v->if_object() : nullptr;
  if (!arg) return {};
  auto channel = json_str(*arg, "channel");
  auto inst_id = json_str(*arg, "instId");
  if (!channel || !inst_id) return {};
  auto symbol = bitget_inst_symbol(*inst_id);
  if (!symbol) return {};
  const auto* data_v = o->if_contains("data");
  const auto* data = data_v ? data_v->if_array() : nullptr;
  if (!data) return {};
  if (*channel == "trade") return bitget_trade_update(*symbol, *data);
  if (data->empty()) return {};
  if (*channel == "books15") return bitget_book_update(*symbol, data->front());
  if (*channel == "ticker") {
    if (auto t = bitget_ticker_update(*symbol, data->front())) return {std::move(*t)};
  }
  return {};
}

asio::awaitable<Result> bitget_session(FeedSender& feed, std::string url, BitgetTiming timing) {
  using namespace asio::experimental::awaitable_operators;
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await net::WebSocket::connect(std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  feed.send(FeedMessage::connected(kBitgetExchange));
  auto sent = co_await ws->send_text(bitget_subscription());
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto ended = co_await (read_frames(*ws, feed) || keep_alive(*ws, timing.ping_interval));
  co_return std::visit([](auto& r) { return std::move(r); }, ended);
}

core::Task start_bitget(StartArgs args) {
  std::string url = core::endpoint("bitget", kBitgetUrl);
  FeedConnection connection = [url](FeedSender& feed) { return bitget_session(feed, url); };
  co_await run_feed_supervisor(args.start_delay, kBitgetExchange, std::move(connection), std::move(args.feed));
}

}  // namespace vorlan::exchanges
