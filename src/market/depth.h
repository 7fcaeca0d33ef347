#pragma once
// The on-demand depth snapshot of one coin across nine venues: the nine REST books fetched at
// once inside the calling task, each under its own deadline, spread into price steps around a
// common mid (depth_levels.h), with one report line per venue.
#include "app/command_args.h"
#include "exchanges/okx_books.h"
#include "market/depth_levels.h"
#include "net/http_client.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlan::market {

// ---- the snapshot ----

struct DepthVenueReport {
  std::string_view name;
  std::string_view market;
  bool ok = false;
  std::optional<std::string> error;
  uint64_t levels = 0;
  double bid_usd = 0;
  double ask_usd = 0;
  std::optional<double> reach_down_pct;
  std::optional<double> reach_up_pct;
};

struct DepthSnapshot {
  std::string symbol;
  int64_t ts = 0;  // Unix ms when every venue had answered
  double mid = 0;
  double step = 0;
  double range_pct = 0;
  std::vector<DepthRow> bids;  // highest first
  std::vector<DepthRow> asks;  // lowest first
  std::vector<DepthVenueReport> venues;  // nine, in venue order
};

// The reply: members in the order of the record, rows {p, usd, spot, v, top}.
boost::json::value depth_snapshot_json(const DepthSnapshot& s);

// The snapshot from nine venue results (books or error texts), in venue order.
std::expected<DepthSnapshot, std::string> snapshot_from_books(std::string symbol, double range_pct,
                                                              std::span<const BookResult, kDepthVenueCount> books,
                                                              int64_t ts);

using vorlan::normalize_coin_symbol;
// Absent or not finite: 10; then held within [1, 30].
double clamp_range_pct(std::optional<double> range_pct);
// "BTC|10", "ETH|2.5": the range in its shortest decimal form.
std::string depth_cache_key(std::string_view symbol, double range_pct);

// Venue hosts; each defaults to its VORLAN_ENDPOINTS override or the public one.
struct DepthEndpoints {
  std::string okx, coinbase, kraken, gemini, bitstamp, bitfinex, bybit, hyperliquid;
  static DepthEndpoints defaults();
};

struct DepthFetchOptions {
  net::HttpClient* client = nullptr;  // null: depth_http_client()
  DepthEndpoints endpoints = DepthEndpoints::defaults();
  std::chrono::milliseconds venue_deadline{9000};
  exchanges::okx::OkxContractCache* contract_cache = nullptr;  // null: the process-wide one
};

boost::asio::awaitable<BookResult> fetch_venue_book(DepthVenue venue, std::string symbol, DepthFetchOptions opts);
// All nine at once inside the calling task; each result in venue order.
boost::asio::awaitable<std::array<BookResult, kDepthVenueCount>> fetch_all_venue_books(std::string symbol,
                                                                                     DepthFetchOptions opts);

// Process-wide snapshot reuse: an entry younger than 4 s is answered again; the cache is emptied
// when a store finds 65 entries.
inline constexpr std::chrono::seconds kDepthSnapshotReuse{4};
inline constexpr size_t kDepthSnapshotCacheLimit = 65;

boost::asio::awaitable<std::expected<DepthSnapshot, std::string>> build_depth_snapshot(std::string symbol,
                                                                                      std::optional<double> range_pct,
                                                                                      DepthFetchOptions opts = {});
// Keys whose lock is held or waited on (the lock map drops idle keys).
size_t depth_lock_keys();
// Tests only: forget every cached snapshot.
void clear_depth_snapshots();

}  // namespace vorlan::market
