#pragma once
// What the parser targets share: the input as text, frame sequences for the readers that keep
// state, and the checks every feed message of a venue must pass. A breached check traps, so
// libFuzzer keeps the input as a crash.
#include "core/json_read.h"
#include "app/feed.h"

#include <boost/json/value.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vorlan::fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// 0xFF never occurs in UTF-8, so it never splits a JSON frame: the fuzzer builds
// snapshot-then-update chains by putting it between frames.
inline constexpr char kFrameSeparator = '\xFF';

template <class F>
void for_each_frame(std::string_view text, F&& f) {
  for (;;) {
    const size_t cut = text.find(kFrameSeparator);
    f(text.substr(0, cut));
    if (cut == std::string_view::npos) return;
    text.remove_prefix(cut + 1);
  }
}

inline bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

inline bool in_table(std::span<const PairRow> table, std::string_view symbol) {
  return std::ranges::any_of(table, [&](const PairRow& r) { return r.symbol == symbol; });
}

// The non-NaN prices in best-first order (a NaN has no place in an order, so it is skipped).
inline bool best_first_ignoring_nan(std::span<const PriceLevel> levels, bool highest_first) {
  std::optional<double> prev;
  for (const auto& l : levels) {
    if (std::isnan(l.price)) continue;
    if (prev && (highest_first ? l.price > *prev : l.price < *prev)) return false;
    prev = l.price;
  }
  return true;
}

// A local book side as book_message and the Gemini reader give it: strictly best first in the
// total order of prices (so one level per price bit pattern), every size above zero.
inline bool local_side_ok(std::span<const PriceLevel> levels, bool highest_first) {
  for (size_t i = 0; i < levels.size(); ++i) {
    if (!(levels[i].size > 0)) return false;
    if (i == 0) continue;
    auto order = std::strong_order(levels[i - 1].price, levels[i].price);
    if (highest_first ? order <= 0 : order >= 0) return false;
  }
  return true;
}

// What any venue's frame reader may give: tickers, books and trades of its own coins under its
// own name; never a connection event.
struct Venue {
  ExchangeId exchange;
  std::span<const PairRow> pairs;
  MarketKind market = kSpot;
};

inline void check_message(const FeedMessage& m, const Venue& v) {
  if (const auto* t = std::get_if<FeedMessage::Ticker>(&m.body)) {
    check(t->exchange == v.exchange && in_table(v.pairs, t->symbol));
  } else if (const auto* b = std::get_if<FeedMessage::Book>(&m.body)) {
    check(b->exchange == v.exchange && b->market == v.market && in_table(v.pairs, b->symbol));
  } else if (const auto* tr = std::get_if<FeedMessage::Trade>(&m.body)) {
    check(tr->exchange == v.exchange && in_table(v.pairs, tr->symbol));
  } else {
    check(false);
  }
}

inline void check_messages(std::span<const FeedMessage> ms, const Venue& v) {
  for (const auto& m : ms) check_message(m, v);
}
inline void check_messages(const std::optional<FeedMessage>& m, const Venue& v) {
  if (m) check_message(*m, v);
}

// best_bid_ticker_and_book: nothing, or a ticker priced at the best bid (bid and ask from the
// first levels) followed by the book of the same coin, both sides holding levels.
inline void check_ticker_then_book(std::span<const FeedMessage> ms) {
  check(ms.empty() || ms.size() == 2);
  if (ms.empty()) return;
  const auto* t = std::get_if<FeedMessage::Ticker>(&ms[0].body);
  const auto* b = std::get_if<FeedMessage::Book>(&ms[1].body);
  check(t && b && t->symbol == b->symbol && !b->bids.empty() && !b->asks.empty());
  check(t->bid && t->ask && same_bits(t->price, b->bids.front().price) && same_bits(*t->bid, b->bids.front().price) &&
        same_bits(*t->ask, b->asks.front().price));
}

// Every book among `ms` as a local book sends it: at least one side, each side ordered.
inline void check_local_books(std::span<const FeedMessage> ms) {
  for (const auto& m : ms) {
    const auto* b = std::get_if<FeedMessage::Book>(&m.body);
    if (!b) continue;
    check(!b->bids.empty() || !b->asks.empty());
    check(local_side_ok(b->bids, /*highest_first=*/true) && local_side_ok(b->asks, /*highest_first=*/false));
  }
}

// A text the reader sends back to the venue: one JSON object whose `key` is `want`.
inline void check_reply(const std::optional<std::string>& reply, std::string_view key, std::string_view want) {
  if (!reply) return;
  auto doc = core::parse_json_strict(*reply);
  check(doc && doc->is_object());
  const auto* v = doc->get_object().if_contains(key);
  check(v && v->is_string() && v->get_string() == want);
}

// The books a connection keeps are only ever those of its own coins.
template <class Books>
void check_book_keys(const Books& books, std::span<const PairRow> pairs) {
  check(books.size() <= pairs.size());
  for (const auto& [symbol, book] : books) check(in_table(pairs, symbol));
}

}  // namespace vorlan::fuzz
