#include "exchanges/coinbase.h"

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

using Result = std::expected<void, std::string>;

std::string coinbase_subscription() {
  json::array ids;
  for (const auto& row : kCoinbaseProducts) ids.emplace_back(row.pair);
  json::object sub{{"channels", json::array{"ticker"}}, {"product_ids", std::move(ids)}, {"type", "subscribe"}};
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

std::optional<FeedMessage> parse_coinbase_frame(std::string_view text) {
  auto doc = core::parse_json(text);
  if (!doc) return std::nullopt;
  const auto* o = doc->if_object();
  if (!o) return std::nullopt;
  if (core::json_str(*o, "type") != "ticker") return std::nullopt;
  auto product = core::json_str(*o, "product_id");
  if (!product) return std::nullopt;
  auto symbol = pair_symbol(coinbase_products, *product);
  if (!symbol) return std::nullopt;
  auto price = json_f64(*o, "price");
  if (!price) return std::nullopt;
  return FeedMessage{FeedMessage::Ticker{
      .bid = json_f64(*o, "best_bid"),
      .ask = json_f64(*o, "best_ask"),
      .change_pct_24h = std::nullopt,
      .volume_24h = json_f64(*o, "volume_24h"),
      .symbol = std::string(*symbol),
      .exchange = kCoinbaseExchange,
      .price = *price,
  }};
}

asio::awaitable<Result> coinbase_session(FeedSender& feed, std::string url, CoinbaseTiming timing) {
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await net::WebSocket::connect(std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  feed.send(FeedMessage::connected(kCoinbaseExchange));
  auto sent = co_await ws->send_text(coinbase_subscription());
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  for (;;) {
    auto msg = co_await ws->read();
    // The client reports the end of the stream as a read error, with its own text.
    if (!msg) co_return std::unexpected(std::move(msg.error()));
    if (msg->kind == net::WsMessage::Kind::close) co_return std::unexpected(std::string("stream closed"));
    // Pings were answered by the client itself; pongs and binary frames carry nothing.
    if (msg->kind != net::WsMessage::Kind::text) continue;
    if (auto out = parse_coinbase_frame(msg->data)) feed.send(std::move(*out));
  }
}

core::Task run_coinbase_feed(std::chrono::nanoseconds start_delay, FeedSender feed, std::string url,
                             CoinbaseTiming timing) {
  FeedConnection connection = [url, timing](FeedSender& tx) { return coinbase_session(tx, url, timing); };
  co_await run_feed_supervisor(start_delay, kCoinbaseExchange, std::move(connection), std::move(feed),
                               std::move(timing.supervisor));
}

core::Task start_coinbase(StartArgs args) {
  return run_coinbase_feed(args.start_delay, std::move(args.feed), core::endpoint("coinbase", kCoinbaseUrl));
}

}  // namespace vorlan::exchanges
