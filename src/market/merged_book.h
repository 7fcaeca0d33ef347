#pragma once
// The cross-venue order book: prices brought to USDT, medians, and the merge of the
// venue books that the aggregator keeps into one ladder with pressure figures.
#include "app/feed.h"
#include "core/json_write.h"
#include "core/time.h"

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlan {

// Venues that quote in USDT and in US dollars; their BTC medians give the USDT-per-USD factor.
inline constexpr ExchangeId kUsdtQuotedVenues[] = {"binance", "okx", "kucoin", "bitget",
                                                   "gate",    "crypto_com", "lbank", "weex"};
inline constexpr ExchangeId kUsdQuotedVenues[] = {"coinbase", "kraken", "bitstamp", "gemini", "binance_us"};

// A level is worth a wall at or above this many USDT (price × size).
inline constexpr double kWallUsdt = 500'000;
// Half-width of the near-mid band, in per cent of the mid price.
inline constexpr double kNearMidBandPct = 0.5;

// The median of the finite values; none when there is no finite value. Consumes the list.
std::optional<double> median_of(std::vector<double> values);

// USD-quoted venues and Hyperliquid are brought to USDT; every other price is already USDT.
double to_usdt_price(std::string_view exchange, double price, double usdt_per_usd);

// The levels with a finite price and size both above zero, in order, prices in USDT.
std::vector<PriceLevel> convert_book_levels(std::span<const PriceLevel> levels, std::string_view exchange,
                                            double usdt_per_usd);

// One venue's latest price of a symbol, as the aggregator keeps it.
struct TickerEntry {
  core::Clock::time_point received_at;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> change_pct_24h;
  std::optional<double> volume_24h;
  std::string symbol;
  ExchangeId exchange;
  double price = 0;
};

inline constexpr auto kTickerFreshFor = std::chrono::seconds(60);

// Less than 60 s old; an entry the clock reports as later than now counts as fresh.
bool is_fresh(const TickerEntry& entry, core::Clock::time_point now);

// The prices as received of the fresh entries whose exchange is listed, in the entries' order.
std::vector<double> fresh_venue_prices(std::span<const TickerEntry> tickers, std::span<const ExchangeId> venues,
                                       core::Clock::time_point now);

// A venue book ready to merge: prices in USDT, sizes > 0, best first.
struct VenueBook {
  std::string_view symbol;
  std::vector<PriceLevel> bids;
  std::vector<PriceLevel> asks;
  ExchangeId exchange;
  MarketKind market = kSpot;
};

struct MergedLevel {
  double price = 0;
  double qty = 0;
  ExchangeId exchange;
  MarketKind market;
  bool operator==(const MergedLevel&) const = default;
};

struct VenueTop {
  ExchangeId exchange;
  MarketKind market;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  bool operator==(const VenueTop&) const = default;
};

struct MergedBook {
  std::vector<MergedLevel> bids;  // price descending; equal prices keep input order
  std::vector<MergedLevel> asks;  // price ascending; equal prices keep input order
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::optional<double> mid_price;
  std::optional<double> spread;
  std::optional<double> spread_pct;
  double buy_pressure_pct = 50;
  double sell_pressure_pct = 50;
  std::optional<double> near_buy_pressure_pct;
  std::optional<double> near_sell_pressure_pct;
  std::vector<VenueTop> per_exchange;  // by exchange, byte order; equal exchanges keep input order
  std::vector<ExchangeId> sources;     // input order
};

// Orders two level prices: a non-finite price first, then numerically; NaN-free input keeps it total.
int compare_row_price(double a, double b);

MergedBook merge_books(std::span<const VenueBook* const> books);

// Where each row of a written book lies in the text: {offset, size}, per side.
struct RowSpans {
  using Span = std::pair<size_t, size_t>;
  std::vector<Span> bids, asks;
};

// Writes the merged book's keys into an object the caller has opened; `spans`, when given, gets
// where each row was written.
void write_merged_book_fields(core::JsonWriter& w, const MergedBook& book, RowSpans* spans = nullptr);
// The same text as write_merged_book_fields(w, part), for a book merged from some of the venues of
// `whole`, written earlier into the same text with its `spans`: rows found there are copied.
void write_merged_part_fields(core::JsonWriter& w, const MergedBook& part, const MergedBook& whole,
                              const RowSpans& spans);
// Room enough for the book's keys as written above.
size_t merged_book_json_bytes(const MergedBook& book);
// The merged book as a whole JSON object.
std::string merged_book_json(const MergedBook& book);

}  // namespace vorlan
