/*
 * Turns pieces of a venue's parsed JSON into feed messages and price levels, keeping no state
 * between calls. The symbol is copied into each message, so a message does not lean on the
 * caller's text.
 */
#include "exchanges/venue_frames.h"

#include "core/numbers.h"

#include <boost/json.hpp>

namespace vorlan::exchanges {

namespace json = boost::json;

std::optional<FeedMessage> read_ticker(const json::object& o, const TickerFields& fields, std::string_view symbol,
                                       ExchangeId exchange) {
  // An empty name ends here without a lookup, so it cannot match a member whose key is empty.
  auto figure = [&o](std::string_view key) { return key.empty() ? std::nullopt : core::json_f64(o, key); };
  auto price = figure(fields.price);
  if (!price) return std::nullopt;
  auto change = figure(fields.change_pct);
  // Scaled once here, so every ticker carries a percentage: a fraction of 0.05 leaves as 5.
  if (change && fields.change_is_fraction) *change *= 100;
  return FeedMessage{FeedMessage::Ticker{.bid = figure(fields.bid),
                                         .ask = figure(fields.ask),
                                         .change_pct_24h = change,
                                         .volume_24h = figure(fields.volume),
                                         .symbol = std::string(symbol),
                                         .exchange = exchange,
                                         .price = *price}};
}

std::vector<PriceLevel> member_levels(const json::object* o, std::string_view key) {
  const auto* levels = o ? o->if_contains(key) : nullptr;
  return levels ? parse_price_levels(*levels) : std::vector<PriceLevel>{};
}

std::vector<FeedMessage> best_bid_ticker_and_book(std::string_view symbol, std::vector<PriceLevel> bids,
                                                  std::vector<PriceLevel> asks, ExchangeId exchange) {
  if (bids.empty() || asks.empty()) return {};
  // The first level is taken as the best without a search, so bids must come highest first and
  // asks lowest first.
  double best_bid = bids.front().price;
  double best_ask = asks.front().price;
  std::vector<FeedMessage> out;
  out.reserve(2);
  out.push_back({FeedMessage::Ticker{
      .bid = best_bid, .ask = best_ask, .symbol = std::string(symbol), .exchange = exchange, .price = best_bid}});
  out.push_back({FeedMessage::Book{std::string(symbol), std::move(bids), std::move(asks), exchange, kSpot}});
  return out;
}

}  // namespace vorlan::exchanges
