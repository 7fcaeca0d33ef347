#pragma once
// The local order book of venues that stream a snapshot and then changes: each side is
// a map from price to size, ordered only when the whole book is sent.
#include "app/feed.h"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace vorlan::exchanges {

// One side: price → size, every size > 0. The key is the price's exact 64-bit pattern, so
// "100.5" and "100.50" are one level while no rounding ever merges two distinct prices.
class LevelMap {
 public:
  void set(double price, double size) { levels_[key(price)] = size; }
  void erase(double price) { levels_.erase(key(price)); }
  void clear() { levels_.clear(); }
  bool empty() const { return levels_.empty(); }
  size_t size() const { return levels_.size(); }
  std::optional<double> size_at(double price) const;
  // Every level, in no particular order.
  std::vector<PriceLevel> levels() const;

 private:
  static uint64_t key(double price);
  std::unordered_map<uint64_t, double> levels_;
};

struct LocalBook {
  LevelMap bids;
  LevelMap asks;
};

// Applies one side of a push ([price, size, ...] items) to `side`: a size that is a number
// above 0 sets the level; any other size (0, negative, NaN, unreadable or missing) removes
// it. Items that are not a non-empty array, or whose price is unreadable, are skipped.
// A value that is not an array changes nothing.
void apply_book_levels(const boost::json::value& side, LevelMap& levels);

// The whole book as one message, bids from the highest price down and asks from the
// lowest up, nothing cut; none when both sides are empty.
std::optional<FeedMessage> book_message(std::string_view symbol, const LocalBook& book, ExchangeId exchange,
                                        MarketKind market = kSpot);

}  // namespace vorlan::exchanges
