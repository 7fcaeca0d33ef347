#pragma once
// The one consumer of the feed channel: keeps every venue's latest ticker and book per
// symbol and turns them into the page's price, composite, order-book, CVD and status events.
#include "app/app.h"
#include "app/feed.h"
#include "app/page_reads.h"
#include "core/runtime.h"
#include "core/time.h"
#include "market/merged_book.h"
#include "market/volume_watch.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlan {

inline constexpr auto kDerivedEventSpacing = std::chrono::milliseconds(200);
// Goes out only for the coins the page reads (PageReads).
inline constexpr std::string_view kBookEvent = "orderbook-aggregate";
inline constexpr auto kBookStaleAfter = std::chrono::seconds(15);
inline constexpr auto kCvdResetAfter = std::chrono::seconds(86'400);
inline constexpr auto kAggregatorTick = std::chrono::seconds(15);
// A venue book whose mid is further than this from the median mid is left out.
inline constexpr double kOffMarketPct = 1.5;

struct BookEntry {
  core::Clock::time_point received_at;
  FeedMessage::Book book;
};

struct SymbolState {
  VolumeWindow volume;
  std::optional<core::Clock::time_point> last_composite;
  std::optional<core::Clock::time_point> last_book;
  std::optional<core::Clock::time_point> last_cvd;
  std::vector<TickerEntry> tickers;  // one per exchange
  std::vector<BookEntry> books;      // one per (exchange, market)
  double cvd = 0;
  bool book_read = false;  // whether the page read the symbol's books at the last look
};

struct BookExclusion {
  ExchangeId exchange;
  MarketKind market;
  std::string_view reason;  // "stale", "crossed" or "off-market"
  bool operator==(const BookExclusion&) const = default;
};

// The state and rules of the aggregator, driven by the caller's clock.
class Aggregator {
 public:
  Aggregator(App& app, core::Clock::time_point start);

  void handle(FeedMessage msg, core::Clock::time_point now);
  // The 15 s tick: the volume watcher's turn for every symbol.
  void on_tick(core::Clock::time_point now);
  // What the page reads changed: a symbol read anew gets its merged book from the kept venue books
  // at once instead of at its next venue book.
  void on_reads_changed(core::Clock::time_point now);

  double usdt_per_usd() const { return usdt_per_usd_; }
  const SymbolState* symbol(std::string_view s) const;

 private:
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using SymbolMap = std::unordered_map<std::string, SymbolState, StringHash, std::equal_to<>>;
  // The symbol's state, created on first use, with the map's own copy of its name.
  SymbolMap::value_type& symbol_entry(std::string_view s);

  void on_ticker(FeedMessage::Ticker& t, core::Clock::time_point now);
  void on_book(FeedMessage::Book& b, core::Clock::time_point now);
  void on_trade(const FeedMessage::Trade& t, core::Clock::time_point now);
  void on_disconnected(const FeedMessage::Disconnected& d);
  void update_usdt_per_usd(const SymbolState& btc, core::Clock::time_point now);
  void emit_composite(std::string_view symbol, SymbolState& s, core::Clock::time_point now);
  void fire_alerts(std::string_view symbol, double price);
  void emit_aggregate(std::string_view symbol, SymbolState& s, core::Clock::time_point now);
  bool book_read(std::string_view symbol) const { return !page_ || page_->reads(kBookEvent, symbol); }

  App& app_;
  std::shared_ptr<PageReads> page_;  // none: every coin's books are read
  SymbolMap symbols_;
  core::Clock::time_point cvd_reset_at_;
  double usdt_per_usd_ = 1.0;
};

// "{symbol} crossed {direction} ${target} — now ${price}", both with two decimals.
std::string alert_message(std::string_view symbol, std::string_view direction, double target, double price);

// Runs until every sender of the feed channel is gone.
core::Task run_aggregator(App& app, FeedReceiver feed);

}  // namespace vorlan
