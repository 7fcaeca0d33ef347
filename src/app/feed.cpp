/*
 * Turns venue price lists into levels, maps pair names to symbols, and keeps one exchange
 * connection going by reopening it each time it ends. The parsers are stateless and skip bad input
 * instead of failing. The supervisor loop has no exit of its own: a failed connection becomes a
 * Disconnected message on the feed, and both outcomes lead to a pause before the next attempt.
 */
#include "app/feed.h"

#include "core/async.h"
#include "core/numbers.h"

#include <boost/json/value.hpp>

#include <algorithm>

namespace vorlan {

namespace {

std::optional<PriceLevel> read_level(const boost::json::value& entry) {
  const auto* pair = entry.if_array();
  // Elements after the first two are ignored, so a longer row still gives a level.
  if (!pair || pair->size() < 2) return std::nullopt;
  auto price = core::json_number((*pair)[0]);
  if (!price) return std::nullopt;
  auto size = core::json_number((*pair)[1]);
  if (!size) return std::nullopt;
  return PriceLevel{*price, *size};
}

std::vector<PriceLevel> read_levels(const boost::json::value& levels, size_t max_entries) {
  std::vector<PriceLevel> out;
  const auto* arr = levels.if_array();
  if (!arr) return out;
  // The cap counts raw entries, before parsing: with 60 entries and 2 malformed among the first
  // 50, the 50-entry limit gives 48 levels.
  size_t n = std::min(arr->size(), max_entries);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (auto level = read_level((*arr)[i])) out.push_back(*level);
  return out;
}

// Bytes outside A to Z must match exactly, and texts of different length are unequal.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::vector<PriceLevel> parse_price_levels(const boost::json::value& levels) {
  return read_levels(levels, SIZE_MAX);
}

std::vector<PriceLevel> parse_bitstamp_levels(const boost::json::value& levels) { return read_levels(levels, 50); }

std::optional<std::string_view> pair_symbol(std::span<const PairRow> table, std::string_view pair) {
  for (const auto& row : table)
    if (ascii_iequal(row.pair, pair)) return row.symbol;
  return std::nullopt;
}

std::optional<std::string_view> bitstamp_pair_symbol(std::string_view pair) {
  return pair_symbol(bitstamp_pairs, pair);
}

boost::asio::awaitable<void> run_feed_supervisor(std::chrono::nanoseconds start_delay, ExchangeId exchange,
                                                 FeedConnection connection, FeedSender feed,
                                                 SupervisorTiming timing) {
  auto sleep = timing.sleep ? timing.sleep : [](std::chrono::nanoseconds d) { return core::sleep_for(d); };
  auto now = timing.now ? timing.now : [] { return std::chrono::steady_clock::now(); };

  if (start_delay > std::chrono::nanoseconds::zero()) co_await sleep(start_delay);
  auto backoff = timing.initial_backoff;
  for (;;) {
    auto started = now();
    {
      // The connection and everything it held is gone before the pause.
      auto result = co_await connection(feed);
      // A clean end sends nothing from here.
      if (!result) feed.send(FeedMessage::disconnected(exchange, std::move(result.error())));
    }
    auto ended = now();
    // A clock that seems to have gone backwards never resets the back-off.
    if (ended >= started && ended - started >= timing.reset_after) backoff = timing.initial_backoff;
    co_await sleep(backoff);
    // Doubled only after the pause, so with the default timing short-lived connections are spaced
    // 1, 2, 4, 8, 16, 30, 30 seconds.
    backoff = std::min(backoff * 2, timing.max_backoff);
  }
}

}  // namespace vorlan
