/*
 * Subscribes to Hyperliquid's l2Book channel for each coin of the table and turns its frames into
 * mid-price tickers and perpetual books. start_hyperliquid gives the supervisor a session
 * function; hyperliquid_session opens the stream, sends the subscriptions, then reads with a
 * periodic ping. parse_hyperliquid_frame works on each frame alone, so no book is carried between
 * frames or connections.
 */
#include "exchanges/hyperliquid.h"

#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "exchanges/session_loop.h"

#include <boost/json.hpp>

namespace vorlan::exchanges {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_str;

namespace {

// A missing key and text that does not parse both come back as nullopt, so callers need a single
// test.
std::optional<double> text_number(const json::object& o, std::string_view key) {
  auto text = json_str(o, key);
  return text ? core::parse_decimal(*text) : std::nullopt;
}

}  // namespace

std::vector<std::string> hyperliquid_subscriptions() {
  std::vector<std::string> subs;
  for (const auto& row : kHyperliquidCoins) {
    json::object sub{{"method", "subscribe"}, {"subscription", json::object{{"type", "l2Book"}, {"coin", row.pair}}}};
    subs.push_back(core::json_write(sub, {.keys = core::KeyOrder::sorted}));
  }
  return subs;
}

std::string hyperliquid_ping() { return R"({"method":"ping"})"; }

std::vector<PriceLevel> parse_hyperliquid_levels(const json::array& levels) {
  std::vector<PriceLevel> out;
  out.reserve(levels.size());
  for (const auto& item : levels) {
    const auto* o = item.if_object();
    if (!o) continue;
    auto price = text_number(*o, "px");
    auto size = text_number(*o, "sz");
    // An unreadable row is dropped without failing the side, so the result can be shorter than the
    // input.
    if (price && size) out.push_back({*price, *size});
  }
  return out;
}

std::vector<FeedMessage> parse_hyperliquid_frame(std::string_view text) {
  const core::ParsedFrame doc(text);
  if (!doc) return {};
  const auto* o = doc->if_object();
  if (!o || json_str(*o, "channel") != "l2Book") return {};
  const auto* data_v = o->if_contains("data");
  const auto* data = data_v ? data_v->if_object() : nullptr;
  if (!data) return {};
  auto coin = json_str(*data, "coin");
  auto symbol = coin ? pair_symbol(kHyperliquidCoins, *coin) : std::nullopt;
  if (!symbol) return {};
  const auto* levels_v = data->if_contains("levels");
  const auto* levels = levels_v ? levels_v->if_array() : nullptr;
  // Index 0 holds the bids and index 1 the asks. The size test must come before the indexing, and
  // both entries must be arrays: a frame with one broken side is dropped whole.
  if (!levels || levels->size() < 2 || !(*levels)[0].is_array() || !(*levels)[1].is_array()) return {};
  auto bids = parse_hyperliquid_levels((*levels)[0].get_array());
  auto asks = parse_hyperliquid_levels((*levels)[1].get_array());
  std::vector<FeedMessage> out;
  // The first readable row of each side is taken as its best; nothing is sorted here, so this
  // relies on the venue listing its best levels first. A bid of 100 and an ask of 102 give a price
  // of 101.
  if (!bids.empty() && !asks.empty()) {
    double bid = bids.front().price;
    double ask = asks.front().price;
    out.push_back({FeedMessage::Ticker{.bid = bid,
                                       .ask = ask,
                                       .symbol = std::string(*symbol),
                                       .exchange = kHyperliquidExchange,
                                       .price = (bid + ask) * 0.5}});
  }
  // This comes after the ticker because it moves bids and asks away. One filled side is enough for
  // a book, unlike the ticker.
  if (!bids.empty() || !asks.empty())
    out.push_back(
        {FeedMessage::Book{std::string(*symbol), std::move(bids), std::move(asks), kHyperliquidExchange, kPerp}});
  return out;
}

asio::awaitable<SessionResult> hyperliquid_session(FeedSender& feed, std::string url, HyperliquidTiming timing) {
  // The same opening deadline as every venue: a stalled handshake must not hold the feed for ever.
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await open_stream(feed, kHyperliquidExchange, std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  if (auto sent = co_await subscribe(*ws, hyperliquid_subscriptions()); !sent) co_return sent;
  FrameReader read = [&feed](std::string_view text) { forward(feed, parse_hyperliquid_frame(text)); };
  co_return co_await read_stream_kept_alive(*ws, std::move(read), timing.ping_interval, hyperliquid_ping);
}

core::Task start_hyperliquid(StartArgs args) {
  // No timing is passed, so the defaults of HyperliquidTiming apply: 12 s to connect and a ping
  // interval of 20 s.
  StreamSession session = [](FeedSender& feed, std::string url) { return hyperliquid_session(feed, std::move(url)); };
  return supervise_stream(args.start_delay, std::move(args.feed), kHyperliquidExchange, "hyperliquid", kHyperliquidUrl, std::move(session));
}

}  // namespace vorlan::exchanges
