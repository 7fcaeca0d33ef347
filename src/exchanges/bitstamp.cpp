/*
 * Subscribes to Bitstamp's trade and order-book channels and turns the frames that come back into
 * feed messages. A supervised connection opens the stream, sends the subscriptions and then hands
 * incoming text to the parser, whose results are forwarded to the feed. The parser picks a reader
 * by event name and channel prefix, and keeps no state between frames.
 */
#include "exchanges/bitstamp.h"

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

namespace {

constexpr std::string_view kBookPrefix = "order_book_";
constexpr std::string_view kTradesPrefix = "live_trades_";

// The channel name is the prefix with the pair code appended: "live_trades_" and "btcusd" give
// "live_trades_btcusd".
std::string subscription(std::string_view prefix, std::string_view pair) {
  std::string channel(prefix);
  channel += pair;
  json::object sub{{"data", json::object{{"channel", channel}}}, {"event", "bts:subscribe"}};
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

// Returns a reference into `v` or to one shared null, so a non-object and a missing member look
// alike to callers. `v` must outlive the result.
const json::value& member_or_null(const json::value& v, std::string_view key) {
  static const json::value kNull;
  const auto* o = v.if_object();
  const auto* found = o ? o->if_contains(key) : nullptr;
  return found ? *found : kNull;
}

// The view points into `v`. A non-string reads as empty text, which matches no event or prefix
// below.
std::string_view text_or_empty(const json::value& v) {
  const auto* s = v.if_string();
  return s ? std::string_view(*s) : std::string_view();
}

std::vector<FeedMessage> book_update(std::string_view symbol, const json::value& data) {
  // The venue lists each side best first; the levels keep its order.
  return best_bid_ticker_and_book(symbol, parse_bitstamp_levels(member_or_null(data, "bids")),
                                  parse_bitstamp_levels(member_or_null(data, "asks")), kBitstampExchange);
}

std::vector<FeedMessage> trade(std::string_view symbol, const json::value& data) {
  // The amount is required, while a missing type still yields a trade, marked as a sell.
  auto amount = core::json_number(member_or_null(data, "amount"));
  if (!amount) return {};
  // Only the integer 0 marks a buy; "0", 0.0 and anything else are sells.
  const auto& type = member_or_null(data, "type");
  // The kind is tested first because each getter is valid for its own integer kind alone.
  bool is_buy = (type.is_int64() && type.get_int64() == 0) || (type.is_uint64() && type.get_uint64() == 0);
  std::vector<FeedMessage> out;
  out.push_back({FeedMessage::Trade{std::string(symbol), kBitstampExchange, *amount, is_buy}});
  return out;
}

}  // namespace

std::vector<std::string> bitstamp_subscriptions() {
  std::vector<std::string> subs;
  subs.reserve(2 * bitstamp_pairs.size());
  for (const auto& row : bitstamp_pairs) {
    subs.push_back(subscription(kTradesPrefix, row.pair));
    subs.push_back(subscription(kBookPrefix, row.pair));
  }
  return subs;
}

std::vector<FeedMessage> parse_bitstamp_frame(std::string_view text) {
  // `event`, `channel` and `data` all refer into this document, so it has to live until the
  // messages are built.
  const core::ParsedFrame doc(text);
  if (!doc) return {};
  auto event = text_or_empty(member_or_null(*doc, "event"));
  auto channel = text_or_empty(member_or_null(*doc, "channel"));
  const auto& data = member_or_null(*doc, "data");
  // Prefixes and events are matched with their case; the pair code is case-blind.
  if (event == "data" && channel.starts_with(kBookPrefix)) {
    // Cutting the 11-character prefix from "order_book_btcusd" leaves "btcusd"; a pair without a
    // symbol yields nothing.
    auto symbol = bitstamp_pair_symbol(channel.substr(kBookPrefix.size()));
    return symbol ? book_update(*symbol, data) : std::vector<FeedMessage>{};
  }
  if (event == "trade" && channel.starts_with(kTradesPrefix)) {
    auto symbol = bitstamp_pair_symbol(channel.substr(kTradesPrefix.size()));
    return symbol ? trade(*symbol, data) : std::vector<FeedMessage>{};
  }
  return {};
}

asio::awaitable<SessionResult> bitstamp_session(FeedSender& feed, std::string url, BitstampTiming timing) {
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await open_stream(feed, kBitstampExchange, std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  // A failed send ends the session with that error before any reading starts.
  if (auto sent = co_await subscribe(*ws, bitstamp_subscriptions()); !sent) co_return sent;
  FrameReader read = [&feed](std::string_view text) { forward(feed, parse_bitstamp_frame(text)); };
  co_return co_await read_stream(*ws, std::move(read));
}

core::Task run_bitstamp_feed(std::chrono::nanoseconds start_delay, FeedSender feed, std::string url,
                             BitstampTiming timing) {
  // Captures are copied, not moved, so the callable can be invoked again. The copy of `timing`
  // must precede the move of its supervisor part below.
  FeedConnection connection = [url, timing](FeedSender& tx) { return bitstamp_session(tx, url, timing); };
  co_await run_feed_supervisor(start_delay, kBitstampExchange, std::move(connection), std::move(feed),
                               std::move(timing.supervisor));
}

// The URL is looked up once here, so later connections reuse it.
core::Task start_bitstamp(StartArgs args) {
  return run_bitstamp_feed(args.start_delay, std::move(args.feed), core::endpoint("bitstamp", kBitstampUrl));
}

}  // namespace vorlan::exchanges
