/*
 * Streams Coinbase tickers into the feed. A supervised session opens the socket, sends one
 * subscription covering all the products, then parses incoming frames into at most one ticker
 * apiece. Parsing is stateless, so a new connection needs nothing from the last one.
 */
#include "exchanges/coinbase.h"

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
// No change figure is taken from this channel.
constexpr TickerFields kTickerFields{.price = "price", .bid = "best_bid", .ask = "best_ask", .volume = "volume_24h"};
}  // namespace

// Product ids go out in table order, all in a single frame.
std::string coinbase_subscription() {
  json::array ids;
  for (const auto& row : kCoinbaseProducts) ids.emplace_back(row.pair);
  json::object sub{{"channels", json::array{"ticker"}}, {"product_ids", std::move(ids)}, {"type", "subscribe"}};
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

std::optional<FeedMessage> parse_coinbase_frame(std::string_view text) {
  const core::ParsedFrame doc(text);
  if (!doc) return std::nullopt;
  const auto* o = doc->if_object();
  if (!o) return std::nullopt;
  // A missing "type" also compares unequal here, so it needs no check of its own.
  if (core::json_str(*o, "type") != "ticker") return std::nullopt;
  auto product = core::json_str(*o, "product_id");
  if (!product) return std::nullopt;
  // Translates the venue's id to the feed's symbol, "ETH-USD" to "ETH"; products outside the table
  // are dropped.
  auto symbol = pair_symbol(coinbase_products, *product);
  if (!symbol) return std::nullopt;
  return read_ticker(*o, kTickerFields, *symbol, kCoinbaseExchange);
}

asio::awaitable<SessionResult> coinbase_session(FeedSender& feed, std::string url, CoinbaseTiming timing) {
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await open_stream(feed, kCoinbaseExchange, std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  if (auto sent = co_await subscribe(*ws, coinbase_subscription()); !sent) co_return sent;
  // Holds `feed` by reference, so the caller's sender must outlive the session.
  FrameReader read = [&feed](std::string_view text) { forward(feed, parse_coinbase_frame(text)); };
  co_return co_await read_stream(*ws, std::move(read));
}

core::Task run_coinbase_feed(std::chrono::nanoseconds start_delay, FeedSender feed, std::string url,
                             CoinbaseTiming timing) {
  // This lambda only starts the session coroutine, which takes its own copies of `url` and
  // `timing`, so nothing suspended depends on the captures.
  FeedConnection connection = [url, timing](FeedSender& tx) { return coinbase_session(tx, url, timing); };
  co_await run_feed_supervisor(start_delay, kCoinbaseExchange, std::move(connection), std::move(feed),
                               std::move(timing.supervisor));
}

// Takes the feed out of `args`; the delay is passed on for the supervisor to apply.
core::Task start_coinbase(StartArgs args) {
  return run_coinbase_feed(args.start_delay, std::move(args.feed), core::endpoint("coinbase", kCoinbaseUrl));
}

}  // namespace vorlan::exchanges
