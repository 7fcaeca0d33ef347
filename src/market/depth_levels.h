#pragma once
// A depth venue's REST book read into levels, and the bucketing of one venue's side into the
// price steps of a snapshot. Pure: the fetch and the snapshot are in depth.h.
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlan::market {

// ---- levels and books ----

struct DepthLevel {
  double price = 0;
  double size = 0;   // coin units
  double width = 0;  // the price span an aggregated level stands for; 0 for a single price
  bool operator==(const DepthLevel&) const = default;
};

struct DepthBook {
  std::vector<DepthLevel> bids;  // venue order, never sorted here
  std::vector<DepthLevel> asks;
};
using BookResult = std::expected<DepthBook, std::string>;

// The nine venues, in the order of results, report lines and row bits.
enum class DepthVenue : uint8_t { okx_spot, okx_perp, coinbase, kraken, gemini, bitstamp, bitfinex, bybit, hyperliquid };
inline constexpr size_t kDepthVenueCount = 9;
struct DepthVenueName {
  std::string_view name;
  std::string_view market;  // "spot" or "perp"
};
inline constexpr DepthVenueName kDepthVenues[kDepthVenueCount] = {
    {"OKX", "spot"},      {"OKX", "perp"},      {"Coinbase", "spot"}, {"Kraken", "spot"},     {"Gemini", "spot"},
    {"Bitstamp", "spot"}, {"Bitfinex", "spot"}, {"Bybit", "perp"},    {"Hyperliquid", "perp"},
};

// Items that are [price, size, ...] with both a number or numeric text, finite and > 0;
// anything else skipped. A value that is no array gives nothing.
std::vector<DepthLevel> read_level_pairs(const boost::json::value& v);
// The same for objects {"price", "amount"} (Gemini) and {"px", "sz"} (Hyperliquid).
std::vector<DepthLevel> collect_price_amount_levels(const boost::json::value& v);
std::vector<DepthLevel> collect_px_sz_levels(const boost::json::value& v);
// px/sz levels, each given the smallest non-zero gap between neighbouring prices as width.
std::vector<DepthLevel> read_hyperliquid_levels(const boost::json::value& v);

// Both sides non-empty, else "empty book".
BookResult require_two_sided(std::vector<DepthLevel> bids, std::vector<DepthLevel> asks);

// Coinbase and Bitstamp: a text "message", then a text "reason", is the error.
BookResult read_bids_asks(const boost::json::value& answer);
// OKX spot and swap: "code" must be the text "0"; sizes times the multiplier.
BookResult read_okx_book(const boost::json::value& answer, double size_multiplier);
BookResult read_kraken_book(const boost::json::value& answer);
BookResult read_gemini_book(const boost::json::value& answer);
BookResult read_bitfinex_book(const boost::json::value& answer);
BookResult read_bybit_book(const boost::json::value& answer);
BookResult read_hyperliquid_book(const boost::json::value& answer);

std::string kraken_pair(std::string_view symbol);      // XBTUSD, XDGUSD, else SYMBOL + USD
std::string bitfinex_symbol(std::string_view symbol);  // tBTCUSD, tDOGE:USD

// ---- bucketing ----

struct DepthBucket {
  double usd = 0;
  double spot = 0;
  std::array<double, kDepthVenueCount> venue_usd{};
};
using BucketMap = std::unordered_map<int64_t, DepthBucket>;

struct SideSummary {
  uint64_t levels = 0;  // levels inside the range
  double usd = 0;       // their notional
  bool seen = false;    // some level passed the mid filter
  double extreme = 0;   // lowest such bid / highest such ask; 0 when not seen
};

// floor(x + 1e-9) as a step index, held within int64; NaN gives 0.
int64_t bucket_index(double x);

// Adds one venue's side to the side's buckets. `range` is the fraction of the mid.
SideSummary bucket_side(BucketMap& buckets, std::span<const DepthLevel> levels, bool is_bid, size_t venue,
                        bool is_spot, double mid, double step, double range);

struct DepthRow {
  double p = 0;
  double usd = 0;
  double spot = 0;
  uint16_t v = 0;  // bit i: venue i has a positive amount here
  uint8_t top = 0;  // venue with the largest amount; the lowest index on a tie
};
// Rows of the buckets with usd > 0, by step index ascending (descending for bids).
std::vector<DepthRow> bucket_rows(const BucketMap& buckets, double step, bool descending);

// About 0.025 % of the mid on the scale 1, 2, 2.5, 5, 10; "bad price" when none fits.
std::expected<double, std::string> depth_step(double mid);
// The median of the finite values (the mean of the middle two for an even count).
std::optional<double> median_of_finite(std::vector<double> values);

}  // namespace vorlan::market
