#include "exchanges/kraken.h"

#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "net/websocket.h"
#include "setup.h"

#include <boost/json/value.hpp>


namespace vorlan::exchanges::kraken {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_f64;
using Result = std::expected<void, std::string>;

namespace {

std::optional<FeedMessage> parse_ticker(const json::object& frame) {
  const auto* data_v = frame.if_contains("data");
  const auto* data = data_v ? data_v->if_array() : nullptr;
  if (!data || data->empty()) return std::nullopt;
  const auto* t = data->front().if_object();
  if (!t) return std::nullopt;
  auto pair = core::json_str(*t, "symbol");
  auto symbol = pair ? kraken_pair_symbol(*pair) : std::nullopt;
  if (!symbol) return std::nullopt;
  auto last = json_f64(*t, "last");
  if (!last) return std::nullopt;
  return FeedMessage{FeedMessage::Ticker{.bid = json_f64(*t, "bid"),
                                         .ask = json_f64(*t, "ask"),
                                         .change_pct_24h = json_f64(*t, "change_pct"),
                                         .volume_24h = json_f64(*t, "volume"),
                                         .symbol = std::string(*symbol),
                                         .exchange = kExchange,
                                         .price = *last}};
}

void parse_book(const json::object& frame, KrakenBooks& books, std::vector<FeedMessage>& out) {
  const auto* data_v = frame.if_contains("data");
  const auto* data = data_v ? data_v->if_array() : nullptr;
  if (!data) return;
  auto type = core::json_str(frame, "type");
  const bool snapshot = type && *type == "snapshot";
  for (const auto& entry_v : *data) {
    const auto* entry = entry_v.if_object();
    if (!entry) continue;
    auto pair = core::json_str(*entry, "symbol");
    auto symbol = pair ? kraken_pair_symbol(*pair) : std::nullopt;
    if (!symbol) continue;
    auto& book = books[std::string(*symbol)];
    if (snapshot) {
      book.bids.clear();
      book.asks.clear();
    }
    if (const auto* bids = entry->if_contains("bids")) apply_kraken_levels(*bids, book.bids);
    if (const auto* asks = entry->if_contains("asks")) apply_kraken_levels(*asks, book.asks);
    if (auto msg = book_message(*symbol, book, kExchange)) out.push_back(std::move(*msg));
  }
}

std::string subscription(std::string_view channel, std::optional<int> depth) {
  std::string out;
  core::JsonWriter w(out);
  w.begin_object().key("method").value("subscribe").key("params").begin_object().key("channel").value(channel);
  if (depth) w.key("depth").value(*depth);
  w.key("symbol").begin_array();
  for (const auto& row : kraken_pairs) w.value(row.pair);
  w.end_array().end_object().end_object();
  return out;
}

}  // namespace

std::optional<std::string_view> kraken_pair_symbol(std::string_view pair) { return pair_symbol(kraken_pairs, pair); }

void apply_kraken_levels(const json::value& levels, LevelMap& side) {
  const auto* arr = levels.if_array();
  if (!arr) return;
  for (const auto& entry_v : *arr) {
    const auto* entry = entry_v.if_object();
    if (!entry) continue;
    auto price = json_f64(*entry, "price");
    if (!price) continue;
    auto qty = json_f64(*entry, "qty");
    if (qty && *qty > 0)
      side.set(*price, *qty);
    else
      side.erase(*price);
  }
}

std::string ticker_subscription_text() { return subscription("ticker", std::nullopt); }
std::string book_subscription_text() { return subscription("book", kBookDepth); }

std::vector<FeedMessage> parse_frame(std::string_view text, KrakenBooks& books) {
  std::vector<FeedMessage> out;
  auto doc = core::parse_json(text);
  if (!doc) return out;
  const auto* frame = doc->if_object();
  if (!frame) return out;
  auto channel = core::json_str(*frame, "channel");
  if (!channel) return out;
  if (*channel == "ticker") {
    if (auto t = parse_ticker(*frame)) out.push_back(std::move(*t));
  } else if (*channel == "book") {
    parse_book(*frame, books, out);
  }
  return out;
}

asio::awaitable<Result> kraken_session(FeedSender& feed, std::string url, Timing timing) {
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await net::WebSocket::connect(std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  feed.send(FeedMessage::connected(kExchange));
  if (auto sent = co_await ws->send_text(ticker_subscription_text()); !sent)
    co_return std::unexpected(std::move(sent.error()));
  if (auto sent = co_await ws->send_text(book_subscription_text()); !sent)
    co_return std::unexpected(std::move(sent.error()));
  KrakenBooks books;
  for (;;) {
    auto msg = co_await ws->read();
    if (!msg) co_return std::unexpected(std::move(msg.error()));
    if (msg->kind == net::WsMessage::Kind::close) co_return std::unexpected(std::string("stream closed"));
    // Pings are answered by the client itself; pongs and binary frames mean nothing here.
    if (msg->kind != net::WsMessage::Kind::text) continue;
    for (auto& m : parse_frame(msg->data, books)) feed.send(std::move(m));
  }
}

asio::awaitable<void> start_kraken(StartArgs args) {
  std::string url = core::endpoint("kraken_ws", kWsUrl);
  FeedConnection connection = [url](FeedSender& feed) { return kraken_session(feed, url); };
  SupervisorTiming backoff;
  co_await run_feed_supervisor(args.start_delay, kExchange, std::move(connection), std::move(args.feed),
                               std::move(backoff));
}

}  // namespace vorlan::exchanges::kraken
