#include "exchanges/weex.h"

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

// The first of "e", "event", "type" that holds a string.
std::optional<std::string_view> push_type(const json::object& o) {
  for (std::string_view key : {"e", "event", "type"})
    if (auto t = json_str(o, key)) return t;
  return std::nullopt;
}

std::string pong(const json::object& frame) {
  const auto* id = frame.if_contains("id");
  json::object answer{{"id", id ? *id : json::value(nullptr)}, {"method", "PONG"}};
  return core::json_write(answer, {.keys = core::KeyOrder::sorted});
}

std::optional<FeedMessage> ticker(std::string_view symbol, const json::object& o) {
  auto price = json_f64(o, "c");
  if (!price) return std::nullopt;
  return FeedMessage{FeedMessage::Ticker{.bid = json_f64(o, "b"),
                                         .ask = json_f64(o, "a"),
                                         .change_pct_24h = json_f64(o, "P"),
                                         .volume_24h = json_f64(o, "v"),
                                         .symbol = std::string(symbol),
                                         .exchange = kWeexExchange,
                                         .price = *price}};
}

}  // namespace

std::optional<std::string_view> weex_coin(std::string_view symbol) { return pair_symbol(kWeexSymbols, symbol); }

std::string weex_subscription() {
  json::array params;
  for (const auto& row : kWeexSymbols) {
    params.emplace_back(std::string(row.pair) + "@ticker");
    params.emplace_back(std::string(row.pair) + "@depth200");
  }
  json::object sub{{"id", "1"}, {"method", "SUBSCRIBE"}, {"params", std::move(params)}};
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

WeexFrame weex_frame(std::string_view text, WeexBooks& books) {
  WeexFrame out;
  auto doc = core::parse_json(text);
  if (!doc) return out;
  const auto* o = doc->if_object();
  if (!o) return out;
  auto type = push_type(*o);
  if (!type) return out;
  if (*type == "ping") {
    out.reply = pong(*o);
    return out;
  }
  bool snapshot = *type == "depthSnapshot";
  if (*type != "ticker" && !snapshot && *type != "depth") return out;
  auto venue_symbol = json_str(*o, "s");
  auto symbol = venue_symbol ? weex_coin(*venue_symbol) : std::nullopt;
  if (!symbol) return out;

  if (*type == "ticker") {
    if (auto t = ticker(*symbol, *o)) out.messages.push_back(std::move(*t));
    return out;
  }
  auto& book = books[std::string(*symbol)];
  if (snapshot) {
    book.bids.clear();
    book.asks.clear();
  }
  // No sequence numbers: updates apply in arrival order, before a snapshot too.
  if (const auto* bids = o->if_contains("b")) apply_book_levels(*bids, book.bids);
  if (const auto* asks = o->if_contains("a")) apply_book_levels(*asks, book.asks);
  if (auto m = book_message(*symbol, book, kWeexExchange)) out.messages.push_back(std::move(*m));
  return out;
}

asio::awaitable<Result> weex_session(FeedSender& feed, std::string url, WeexTiming timing) {
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await net::WebSocket::connect(std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  feed.send(FeedMessage::connected(kWeexExchange));
  auto sent = co_await ws->send_text(weex_subscription());
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  WeexBooks books;
  for (;;) {
    auto msg = co_await ws->read();
    if (!msg) co_return std::unexpected(std::move(msg.error()));
    if (msg->kind == net::WsMessage::Kind::close) co_return std::unexpected(std::string("stream closed"));
    // Pings were answered by the client; pongs and binary frames carry nothing for us.
    if (msg->kind != net::WsMessage::Kind::text) continue;
    auto frame = weex_frame(msg->data, books);
    for (auto& m : frame.messages) feed.send(std::move(m));
    if (frame.reply) {
      auto answered = co_await ws->send_text(std::move(*frame.reply));
      if (!answered) co_return std::unexpected(std::string("pong failed"));
    }
  }
}

core::Task start_weex(StartArgs args) {
  std::string url = core::endpoint("weex", kWeexUrl);
  FeedConnection connection = [url](FeedSender& feed) { return weex_session(feed, url); };
  co_await run_feed_supervisor(args.start_delay, kWeexExchange, std::move(connection), std::move(args.feed));
}

}  // namespace vorlan::exchanges
