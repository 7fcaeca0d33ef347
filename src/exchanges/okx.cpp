#include "exchanges/okx.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "net/websocket.h"
#include "setup.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/value.hpp>

#include <variant>

namespace vorlan::exchanges::okx {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_f64;
using Result = std::expected<void, std::string>;

namespace {

std::optional<FeedMessage> parse_ticker(std::string_view symbol, const json::array& data) {
  if (data.empty()) return std::nullopt;
  const auto* t = data.front().if_object();
  if (!t) return std::nullopt;
  auto price = json_f64(*t, "last");
  if (!price) return std::nullopt;
  return FeedMessage{FeedMessage::Ticker{.bid = json_f64(*t, "bidPx"),
                                         .ask = json_f64(*t, "askPx"),
                                         .change_pct_24h = okx_change_pct(*t),
                                         .volume_24h = json_f64(*t, "vol24h"),
                                         .symbol = std::string(symbol),
                                         .exchange = kExchange,
                                         .price = *price}};
}

void parse_trades(std::string_view symbol, const json::array& data, std::vector<FeedMessage>& out) {
  for (const auto& entry : data) {
    const auto* t = entry.if_object();
    if (!t) continue;
    auto size = json_f64(*t, "sz");
    auto side = core::json_str(*t, "side");
    if (!size || !side) continue;
    out.push_back({FeedMessage::Trade{.symbol = std::string(symbol), .exchange = kExchange, .size = *size,
                                      .is_buy = *side == "buy"}});
  }
}

asio::awaitable<Result> read_frames(net::WebSocket& ws, FeedSender& feed) {
  for (;;) {
    auto msg = co_await ws.read();
    if (!msg) co_return std::unexpected(std::move(msg.error()));
    if (msg->kind == net::WsMessage::Kind::close) co_return std::unexpected(std::string("stream closed"));
    // Pings are answered by the client itself; pongs and binary frames mean nothing here.
    if (msg->kind != net::WsMessage::Kind::text) continue;
    for (auto& m : parse_frame(msg->data)) feed.send(std::move(m));
  }
}

asio::awaitable<Result> keep_alive(net::WebSocket& ws, std::chrono::milliseconds period) {
  core::Interval every(co_await asio::this_coro::executor, period);
  co_await every.tick();  // immediate: the first ping goes one period after the subscription
  for (;;) {
    co_await every.tick();
    if (!co_await ws.send_text("ping")) co_return std::unexpected(std::string("ping failed"));
  }
}

}  // namespace

std::string subscription_text() {
  std::string out;
  core::JsonWriter w(out);
  w.begin_object().key("args").begin_array();
  for (const auto& row : okx_spot_instruments)
    for (std::string_view channel : {"tickers", "trades"})
      w.begin_object().key("channel").value(channel).key("instId").value(row.pair).end_object();
  w.end_array().key("op").value("subscribe").end_object();
  return out;
}

std::vector<PriceLevel> parse_okx_levels(const json::value& levels) { return parse_price_levels(levels); }

std::optional<double> okx_change_pct(const json::object& ticker) {
  auto last = json_f64(ticker, "last");
  auto open = json_f64(ticker, "open24h");
  if (!last || !open || *open == 0) return std::nullopt;
  return (*last - *open) / *open * 100;
}

std::vector<FeedMessage> parse_frame(std::string_view text) {
  std::vector<FeedMessage> out;
  if (text == "pong") return out;
  auto doc = core::parse_json(text);
  if (!doc) return out;
  const auto* frame = doc->if_object();
  if (!frame) return out;
  const auto* arg_v = frame->if_contains("arg");
  const auto* arg = arg_v ? arg_v->if_object() : nullptr;
  if (!arg) return out;
  auto channel = core::json_str(*arg, "channel");
  auto inst = core::json_str(*arg, "instId");
  if (!channel || !inst) return out;
  auto symbol = pair_symbol(okx_spot_instruments, *inst);
  if (!symbol) return out;
  const auto* data_v = frame->if_contains("data");
  const auto* data = data_v ? data_v->if_array() : nullptr;
  if (!data) return out;
  if (*channel == "trades") {
    parse_trades(*symbol, *data, out);
  } else if (*channel == "tickers") {
    if (auto t = parse_ticker(*symbol, *data)) out.push_back(std::move(*t));
  }
  return out;
}

asio::awaitable<Result> okx_session(FeedSender& feed, std::string url, Timing timing) {
  using namespace asio::experimental::awaitable_operators;
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await net::WebSocket::connect(std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  feed.send(FeedMessage::connected(kExchange));
  if (auto sent = co_await ws->send_text(subscription_text()); !sent) co_return std::unexpected(std::move(sent.error()));
  auto ended = co_await (read_frames(*ws, feed) || keep_alive(*ws, timing.keep_alive));
  co_return std::visit([](auto& r) { return std::move(r); }, ended);
}

asio::awaitable<void> start_okx(StartArgs args) {
  std::string url = core::endpoint("okx_ws", kWsUrl);
  FeedConnection connection = [url](FeedSender& feed) { return okx_session(feed, url); };
  SupervisorTiming backoff;
  co_await run_feed_supervisor(args.start_delay, kExchange, std::move(connection), std::move(args.feed),
                               std::move(backoff));
}

}  // namespace vorlan::exchanges::okx
