/*
 * Applies pushed changes to a venue's order book and turns the result into a feed message.
 * apply_book_levels edits one side at a time; book_message copies both sides into sorted lists and
 * leaves the maps as they were, so later pushes can build on the same book. Emptying the maps
 * before a fresh snapshot is left to the caller.
 */
#include "exchanges/local_book.h"

#include "core/numbers.h"

#include <boost/json/value.hpp>

#include <algorithm>
#include <bit>
#include <compare>

namespace vorlan::exchanges {

// levels() undoes this cast to recover the price, so the map stores no separate copy of it.
uint64_t LevelMap::key(double price) { return std::bit_cast<uint64_t>(price); }

std::optional<double> LevelMap::size_at(double price) const {
  auto it = levels_.find(key(price));
  if (it == levels_.end()) return std::nullopt;
  return it->second;
}

std::vector<PriceLevel> LevelMap::levels() const {
  std::vector<PriceLevel> out;
  out.reserve(levels_.size());
  for (const auto& [bits, size] : levels_) out.push_back({std::bit_cast<double>(bits), size});
  return out;
}

void apply_book_levels(const boost::json::value& side, LevelMap& levels) {
  const auto* items = side.if_array();
  if (!items) return;
  for (const auto& item : *items) {
    const auto* level = item.if_array();
    if (!level || level->empty()) continue;
    auto price = core::json_number((*level)[0]);
    if (!price) continue;
    std::optional<double> size;
    if (level->size() > 1) size = core::json_number((*level)[1]);
    // An unset size and NaN both fail this test and go to erase: ["100.5", "2"] sets the level,
    // while ["100.5", "0"] or ["100.5"] removes it.
    if (size && *size > 0)
      levels.set(*price, *size);
    else
      levels.erase(*price);
  }
}

std::optional<FeedMessage> book_message(std::string_view symbol, const LocalBook& book, ExchangeId exchange,
                                        MarketKind market) {
  if (book.bids.empty() && book.asks.empty()) return std::nullopt;
  // A total order, so a "nan" price a venue sent cannot break the sort.
  auto bids = book.bids.levels();
  std::ranges::sort(bids, [](const PriceLevel& a, const PriceLevel& b) { return std::strong_order(a.price, b.price) > 0; });
  auto asks = book.asks.levels();
  std::ranges::sort(asks, [](const PriceLevel& a, const PriceLevel& b) { return std::strong_order(a.price, b.price) < 0; });
  return FeedMessage{FeedMessage::Book{std::string(symbol), std::move(bids), std::move(asks), exchange, market}};
}

}  // namespace vorlan::exchanges
