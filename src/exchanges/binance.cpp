/*
 * Opens one socket whose URL names every stream wanted, and turns its frames into feed messages.
 * The venue task gives the supervisor a function that starts a session; each session opens the
 * stream and hands every text frame to the parser, which picks the ticker or book reader by stream
 * name, and forwards the result. The venue value carries the exchange id, pairs and host through
 * all of this, so the code itself holds no state between connections.
 */
#include "exchanges/binance.h"

#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/numbers.h"
#include "exchanges/session_loop.h"
#include "exchanges/venue_frames.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

namespace vorlan::exchanges {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// The case of the keys matters: the venue sends the change in percent as "P" and the absolute
// change as "p".
constexpr TickerFields kTickerFields{.price = "c", .bid = "b", .ask = "a", .change_pct = "P", .volume = "v"};

std::optional<FeedMessage> ticker(const json::value& data, std::string_view symbol, ExchangeId exchange) {
  const auto* o = data.if_object();
  if (!o) return std::nullopt;
  return read_ticker(*o, kTickerFields, symbol, exchange);
}

std::optional<FeedMessage> book(const json::value& data, std::string_view symbol, ExchangeId exchange) {
  const auto* o = data.if_object();
  if (!o) return std::nullopt;
  auto bids = member_levels(o, "bids");
  auto asks = member_levels(o, "asks");
  // A book with one empty side still goes out; only two empty sides give none.
  if (bids.empty() && asks.empty()) return std::nullopt;
  // Stable, and levels are never dropped here: a NaN price goes after every number, since
  // left equal to everything it would break the order of the levels around it.
  auto nan_last = [](double a, double b) { return !std::isnan(a) && std::isnan(b); };
  // Highest bid first: prices 99, NaN, 101 end as 101, 99, NaN.
  std::ranges::stable_sort(bids, [&](const PriceLevel& a, const PriceLevel& b) {
    return a.price > b.price || nan_last(a.price, b.price);
  });
  // Lowest ask first, so both sides start with their best level.
  std::ranges::stable_sort(asks, [&](const PriceLevel& a, const PriceLevel& b) {
    return a.price < b.price || nan_last(a.price, b.price);
  });
  return FeedMessage{FeedMessage::Book{std::string(symbol), std::move(bids), std::move(asks), exchange, kSpot}};
}

}  // namespace

std::string binance_stream_url(std::string_view base_url, std::span<const PairRow> pairs) {
  std::string url(base_url);
  url += "/stream?streams=";
  bool first = true;
  for (const auto& row : pairs) {
    // The slash goes before each pair but the first, so the list never ends in one.
    if (!first) url += '/';
    first = false;
    url.append(row.pair).append("@ticker/").append(row.pair).append("@depth20@100ms");
  }
  return url;
}

std::optional<FeedMessage> parse_binance_frame(std::string_view text, BinanceVenue venue) {
  const core::ParsedFrame doc(text);
  if (!doc) return std::nullopt;
  const auto* root = doc->if_object();
  if (!root) return std::nullopt;
  auto stream = core::json_str(*root, "stream");
  if (!stream) return std::nullopt;
  // "btcusdt@ticker" is looked up as "btcusdt". Without an "@" the whole name is looked up, but
  // neither stream kind matches below, so the frame still gives none.
  auto symbol = pair_symbol(venue.pairs, stream->substr(0, stream->find('@')));
  if (!symbol) return std::nullopt;
  // A frame without "data" is read as null, which both readers turn into none.
  static const json::value kNull;
  const auto* found = root->if_contains("data");
  const json::value& data = found ? *found : kNull;
  // The stream kind is matched with its case; only the pair is case-blind.
  if (stream->find("@ticker") != std::string_view::npos) return ticker(data, *symbol, venue.exchange);
  if (stream->find("@depth") != std::string_view::npos) return book(data, *symbol, venue.exchange);
  return std::nullopt;
}

// The feed is held by reference across suspensions, so the caller must keep it alive until the
// session ends; the venue and URL live in the coroutine frame. A failed connection returns its
// error before anything is read.
asio::awaitable<SessionResult> binance_venue_session(FeedSender& feed, BinanceVenue venue, std::string base_url,
                                                     BinanceTiming timing) {
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await open_stream(feed, venue.exchange, binance_stream_url(base_url, venue.pairs), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  FrameReader read = [&feed, venue](std::string_view text) { forward(feed, parse_binance_frame(text, venue)); };
  co_return co_await read_stream(*ws, std::move(read));
}

asio::awaitable<SessionResult> binance_session(FeedSender& feed, std::string base_url, BinanceTiming timing) {
  co_return co_await binance_venue_session(feed, kBinance, std::move(base_url), std::move(timing));
}

core::Task run_binance_venue(BinanceVenue venue, std::chrono::nanoseconds start_delay, FeedSender feed,
                             std::string base_url, BinanceTiming timing) {
  // Captured by copy, and copied again into each session, so the function can be called for every
  // reconnect and no session depends on the lambda's lifetime.
  FeedConnection connection = [venue, base_url, timing](FeedSender& tx) {
    return binance_venue_session(tx, venue, base_url, timing);
  };
  // The supervisor timing may be moved out here because the lambda already took its own copy of
  // timing.
  co_await run_feed_supervisor(start_delay, venue.exchange, std::move(connection), std::move(feed),
                               std::move(timing.supervisor));
}

// Not a coroutine itself: all it passes on is taken by value, so the task does not refer to args
// after the return.
core::Task start_binance(StartArgs args) {
  return run_binance_venue(kBinance, args.start_delay, std::move(args.feed),
                           core::endpoint(kBinance.endpoint_key, kBinance.base_url));
}

}  // namespace vorlan::exchanges
