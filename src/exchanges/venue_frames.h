#pragma once
// Readers the venues' frame parsers share: a ticker read through a venue's table of member
// names, and the ticker-and-book pair that venues without a usable ticker send from each book.
#include "app/feed.h"

#include <boost/json/fwd.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace vorlan::exchanges {

// Where a venue's ticker object keeps each figure; an empty name: the venue sends none.
struct TickerFields {
  std::string_view price;
  std::string_view bid;
  std::string_view ask;
  std::string_view change_pct;
  std::string_view volume;
  bool change_is_fraction = false;  // 0.0123 stands for 1.23 %
};

// None without a readable price; any other figure is absent when it cannot be read.
std::optional<FeedMessage> read_ticker(const boost::json::object& o, const TickerFields& fields,
                                       std::string_view symbol, ExchangeId exchange);

// The levels of the member `key` of `o` as parse_price_levels reads them; none when either is missing.
std::vector<PriceLevel> member_levels(const boost::json::object* o, std::string_view key);

// A ticker priced at the best bid (bid and ask from the first levels), then the spot book as
// listed; nothing unless both sides hold levels.
std::vector<FeedMessage> best_bid_ticker_and_book(std::string_view symbol, std::vector<PriceLevel> bids,
                                                  std::vector<PriceLevel> asks, ExchangeId exchange);

}  // namespace vorlan::exchanges
