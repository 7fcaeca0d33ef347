/*
 * Builds the depth snapshot of one coin from nine venue books and turns it into JSON. A request is
 * normalised and clamped into a cache key, waits for that key's lock, and is answered from the
 * snapshot cache or by fetching the venues together and merging them. Each venue yields either a
 * book or an error text, so one failing venue becomes a report line and not a failed snapshot.
 * Results travel as an array in venue order, and the index alone ties a book to its name, market
 * and bucket share. The cache and the key locks are process-wide and shared by concurrent callers.
 */
#include "market/depth.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "core/time.h"
#include "core/utf8.h"
#include "market/keyed_locks.h"
#include "net/json_requests.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <tuple>

namespace vorlan::market {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kOkxRest = "https://www.okx.com";
constexpr std::string_view kCoinbaseRest = "https://api.exchange.coinbase.com";
constexpr std::string_view kKrakenRest = "https://api.kraken.com";
constexpr std::string_view kGeminiRest = "https://api.gemini.com";
constexpr std::string_view kBitstampRest = "https://www.bitstamp.net";
constexpr std::string_view kBitfinexRest = "https://api-pub.bitfinex.com";
constexpr std::string_view kBybitRest = "https://api.bybit.com";
constexpr std::string_view kHyperliquidRest = "https://api.hyperliquid.xyz";

// Largest relative distance of a venue's mid from the common mid. With a common mid of 100, a
// venue at 101.4 is kept and one at 101.6 is left out.
constexpr double kOffMarket = 0.015;
constexpr std::string_view kOffMarketError = "price doesn't match the other venues (different contract unit)";

std::string shortest(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

}  // namespace

// ---- the snapshot ----

namespace {

// Both start at the infinity that any real price beats. A side that is still infinite after the
// scan had no usable price.
struct BestPrices {
  double bid = -std::numeric_limits<double>::infinity();
  double ask = std::numeric_limits<double>::infinity();
};

// Scans every level, so the order in which a venue lists them doesn't matter. Bids up to 99 and
// asks from 101 give 100.
std::optional<double> venue_mid(const DepthBook& b) {
  if (b.bids.empty() || b.asks.empty()) return std::nullopt;
  BestPrices best;
  for (const auto& l : b.bids) best.bid = std::max(best.bid, l.price);
  for (const auto& l : b.asks) best.ask = std::min(best.ask, l.price);
  if (!std::isfinite(best.bid) || !(best.bid > 0) || !std::isfinite(best.ask)) return std::nullopt;
  const double m = (best.bid + best.ask) * 0.5;
  // Two finite prices can still overflow when added.
  if (!std::isfinite(m)) return std::nullopt;
  return m;
}

json::value row_json(const DepthRow& r) {
  json::object o;
  o["p"] = r.p;
  o["usd"] = r.usd;
  o["spot"] = r.spot;
  o["v"] = r.v;
  o["top"] = r.top;
  return o;
}

// Null keeps "no level seen on this side" apart from a real reach of 0.
json::value optional_number(const std::optional<double>& d) { return d ? json::value(*d) : json::value(nullptr); }

}  // namespace

// Boost.JSON keeps insertion order, so the order of the assignments here is the order of the
// members in the reply.
json::value depth_snapshot_json(const DepthSnapshot& s) {
  json::object o;
  o["symbol"] = s.symbol;
  o["ts"] = s.ts;
  o["mid"] = s.mid;
  o["step"] = s.step;
  o["rangePct"] = s.range_pct;
  json::array bids, asks, venues;
  bids.reserve(s.bids.size());
  asks.reserve(s.asks.size());
  for (const auto& r : s.bids) bids.push_back(row_json(r));
  for (const auto& r : s.asks) asks.push_back(row_json(r));
  for (const auto& v : s.venues) {
    json::object r;
    r["name"] = v.name;
    r["market"] = v.market;
    r["ok"] = v.ok;
    r["error"] = v.error ? json::value(*v.error) : json::value(nullptr);
    r["levels"] = v.levels;
    r["bidUsd"] = v.bid_usd;
    r["askUsd"] = v.ask_usd;
    r["reachDownPct"] = optional_number(v.reach_down_pct);
    r["reachUpPct"] = optional_number(v.reach_up_pct);
    venues.push_back(std::move(r));
  }
  o["bids"] = std::move(bids);
  o["asks"] = std::move(asks);
  o["venues"] = std::move(venues);
  return o;
}

// Works in two passes: the mids of all venues come first, because the step, the range and the
// off-market test depend on their median, and only then is anything put into buckets.
std::expected<DepthSnapshot, std::string> snapshot_from_books(std::string symbol, double range_pct,
                                                              std::span<const BookResult, kDepthVenueCount> books,
                                                              int64_t ts) {
  std::array<std::optional<double>, kDepthVenueCount> mids;
  std::vector<double> found;
  for (size_t i = 0; i < kDepthVenueCount; ++i) {
    if (books[i]) mids[i] = venue_mid(*books[i]);
    if (mids[i]) found.push_back(*mids[i]);
  }
  // The median keeps one venue quoting in another unit from moving the result: 100, 101 and 100000
  // give 101, and the third is then refused below.
  auto mid = median_of_finite(found);
  if (!mid) {
    std::string parts;
    for (size_t i = 0; i < kDepthVenueCount; ++i) {
      // Only a failed result has an error text; a book without a usable mid has none to add.
      if (books[i]) continue;
      if (!parts.empty()) parts += "; ";
      parts.append(kDepthVenues[i].name).append(" ").append(kDepthVenues[i].market).append(": ").append(books[i].error());
    }
    return std::unexpected("no venue returned a book (" + parts + ")");
  }
  // Success also proves that the mid is above zero, which the divisions below rely on.
  auto step = depth_step(*mid);
  if (!step) return std::unexpected(step.error());

  DepthSnapshot s{.symbol = std::move(symbol), .ts = ts, .mid = *mid, .step = *step, .range_pct = range_pct};
  const double range = range_pct / 100;
  // One map per side for all venues, so amounts in the same price step add up.
  BucketMap bid_map, ask_map;
  for (size_t i = 0; i < kDepthVenueCount; ++i) {
    // The report starts as not ok with zero amounts, and only the last branch changes that. Every
    // other branch must set an error.
    DepthVenueReport r{.name = kDepthVenues[i].name, .market = kDepthVenues[i].market};
    const bool spot = r.market == "spot";
    if (!books[i]) {
      r.error = books[i].error();
    } else if (!mids[i]) {
      r.error = "empty book";
    } else if (std::abs(*mids[i] - *mid) / *mid > kOffMarket) {
      // The venue stays out of the buckets, though its mid has already counted in the median.
      r.error = std::string(kOffMarketError);
    } else {
      auto bid = bucket_side(bid_map, books[i]->bids, true, i, spot, *mid, *step, range);
      auto ask = bucket_side(ask_map, books[i]->asks, false, i, spot, *mid, *step, range);
      r.ok = true;
      r.levels = bid.levels + ask.levels;
      r.bid_usd = bid.usd;
      r.ask_usd = ask.usd;
      // The extreme also covers levels outside the range, so the reach can exceed it: a lowest bid
      // of 80 under a mid of 100 gives -20 even when the range is 10.
      if (bid.seen) r.reach_down_pct = (bid.extreme / *mid - 1) * 100;
      if (ask.seen) r.reach_up_pct = (ask.extreme / *mid - 1) * 100;
    }
    s.venues.push_back(std::move(r));
  }
  s.bids = bucket_rows(bid_map, *step, true);
  s.asks = bucket_rows(ask_map, *step, false);
  return s;
}

double clamp_range_pct(std::optional<double> range_pct) {
  // Finiteness is tested first because std::clamp returns a NaN unchanged and would turn infinity
  // into 30 instead of the default.
  double r = range_pct && std::isfinite(*range_pct) ? *range_pct : 10;
  return std::clamp(r, 1.0, 30.0);
}

// Callers pass the clamped range, so requests for 30 and 50 percent share one entry.
std::string depth_cache_key(std::string_view symbol, double range_pct) {
  return std::string(symbol) + "|" + shortest(range_pct);
}

DepthEndpoints DepthEndpoints::defaults() {
  return {.okx = core::endpoint("okx_rest", kOkxRest),
          .coinbase = core::endpoint("coinbase_rest", kCoinbaseRest),
          .kraken = core::endpoint("kraken_rest", kKrakenRest),
          .gemini = core::endpoint("gemini_rest", kGeminiRest),
          .bitstamp = core::endpoint("bitstamp_rest", kBitstampRest),
          .bitfinex = core::endpoint("bitfinex_rest", kBitfinexRest),
          .bybit = core::endpoint("bybit_rest", kBybitRest),
          .hyperliquid = core::endpoint("hyperliquid_rest", kHyperliquidRest)};
}

namespace {

// Perpetual sizes count contracts, so they are multiplied by the contract value: 100 contracts of
// 0.01 become a size of 1. That value is fetched first and its failure ends the call, since the
// sizes would mean nothing without it.
asio::awaitable<BookResult> fetch_okx_depth_book(net::HttpClient& client, const DepthFetchOptions& opts,
                                                 std::string inst_id, bool perpetual) {
  double multiplier = 1;
  if (perpetual) {
    exchanges::okx::OkxRest rest{.client = &client,
                                 .base_url = opts.endpoints.okx,
                                 .cache = opts.contract_cache ? opts.contract_cache
                                                              : &exchanges::okx::okx_contract_cache()};
    auto value = co_await exchanges::okx::okx_contract_value(inst_id, std::move(rest));
    if (!value) co_return std::unexpected(std::move(value.error()));
    multiplier = *value;
  }
  std::string full_url = opts.endpoints.okx + "/api/v5/market/books-full?instId=" + inst_id + "&sz=5000";
  auto first = co_await net::get_json(client, std::move(full_url));
  if (first) {
    auto book = read_okx_book(*first, multiplier);
    if (book) co_return book;
  }
  // Any failure of the full book falls back to the shorter one; its own outcome is the answer.
  std::string short_url = opts.endpoints.okx + "/api/v5/market/books?instId=" + inst_id + "&sz=400";
  auto second = co_await net::get_json(client, std::move(short_url));
  if (!second) co_return std::unexpected(std::move(second.error()));
  co_return read_okx_book(*second, multiplier);
}

// Picks a URL and a reader per venue, then runs one shared request path. opts is a reference, so
// it must outlive this coroutine; fetch_venue_book keeps it in its own frame while awaiting.
asio::awaitable<BookResult> fetch_venue_book_now(net::HttpClient& client, DepthVenue venue, std::string sym,
                                                 const DepthFetchOptions& opts) {
  if (venue == DepthVenue::okx_spot) co_return co_await fetch_okx_depth_book(client, opts, sym + "-USDT", false);
  if (venue == DepthVenue::okx_perp) co_return co_await fetch_okx_depth_book(client, opts, sym + "-USDT-SWAP", true);
  // Gemini and Bitstamp take the pair in lower case, as in btcusd.
  std::string lower = sym;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto& ep = opts.endpoints;
  std::string url;
  // The OKX reader needs a multiplier and doesn't fit this signature, which is why both OKX
  // markets return above.
  BookResult (*reader)(const json::value&) = nullptr;
  switch (venue) {
    case DepthVenue::coinbase:
      url = ep.coinbase + "/products/" + sym + "-USD/book?level=2";
      reader = read_bids_asks;
      break;
    case DepthVenue::kraken:
      url = ep.kraken + "/0/public/Depth?pair=" + kraken_pair(sym) + "&count=500";
      reader = read_kraken_book;
      break;
    case DepthVenue::gemini:
      url = ep.gemini + "/v1/book/" + lower + "usd?limit_bids=0&limit_asks=0";
      reader = read_gemini_book;
      break;
    case DepthVenue::bitstamp:
      url = ep.bitstamp + "/api/v2/order_book/" + lower + "usd/";
      reader = read_bids_asks;
      break;
    case DepthVenue::bitfinex:
      url = ep.bitfinex + "/v2/book/" + bitfinex_symbol(sym) + "/P1?len=250";
      reader = read_bitfinex_book;
      break;
    case DepthVenue::bybit:
      url = ep.bybit + "/v5/market/orderbook?category=linear&symbol=" + sym + "USDT&limit=500";
      reader = read_bybit_book;
      break;
    case DepthVenue::hyperliquid:
      url = ep.hyperliquid + "/info";
      reader = read_hyperliquid_book;
      break;
    // Leaving here keeps the null reader from being called.
    default:
      co_return std::unexpected(std::string("unknown venue"));
  }
  std::expected<json::value, std::string> answer;
  // Hyperliquid takes its query as a POST body, the others as a GET URL.
  if (venue == DepthVenue::hyperliquid) {
    json::object body;
    body["coin"] = sym;
    // Asks for prices merged to three significant figures, so around 64300 the levels lie 100
    // apart. That is why read_hyperliquid_levels gives each level a width.
    body["nSigFigs"] = 3;
    body["type"] = "l2Book";
    answer = co_await net::post_json(client, std::move(url), json::value(std::move(body)));
  } else {
    answer = co_await net::get_json(client, std::move(url));
  }
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return reader(*answer);
}

}  // namespace

asio::awaitable<BookResult> fetch_venue_book(DepthVenue venue, std::string symbol, DepthFetchOptions opts) {
  net::HttpClient* client = opts.client;
  if (!client) {
    auto shared = net::depth_http_client();
    if (!shared) co_return std::unexpected(shared.error());
    client = *shared;
  }
  // One deadline covers all of a venue's requests, including the OKX contract lookup and the
  // shorter second book.
  const auto deadline = opts.venue_deadline;
  co_return co_await core::with_timeout(deadline, fetch_venue_book_now(*client, venue, std::move(symbol), opts));
}

asio::awaitable<std::array<BookResult, kDepthVenueCount>> fetch_all_venue_books(std::string symbol,
                                                                               DepthFetchOptions opts) {
  // The coroutines are only created here and start once all_of runs them. The list must match
  // kDepthVenues in order and length, because snapshot_from_books labels results by index.
  std::vector<asio::awaitable<BookResult>> ops;
  for (auto v : {DepthVenue::okx_spot, DepthVenue::okx_perp, DepthVenue::coinbase, DepthVenue::kraken,
                 DepthVenue::gemini, DepthVenue::bitstamp, DepthVenue::bitfinex, DepthVenue::bybit,
                 DepthVenue::hyperliquid})
    ops.push_back(fetch_venue_book(v, symbol, opts));
  auto all = co_await core::all_of(std::move(ops));
  std::array<BookResult, kDepthVenueCount> books;
  std::ranges::move(all, books.begin());
  co_return books;
}

// ---- reuse and serialisation of calls ----

namespace {

// stored_at decides the age for reuse, while the snapshot's own ts is the time reported to the
// caller.
struct CachedSnapshot {
  core::Clock::time_point stored_at;
  DepthSnapshot snapshot;
};

// mu guards entries and is held for a lookup or a store, never across a co_await, so a slow fetch
// can't block callers of other keys.
struct SnapshotCache {
  std::mutex mu;
  std::unordered_map<std::string, CachedSnapshot> entries;
};

SnapshotCache& snapshot_cache() {
  static SnapshotCache cache;
  return cache;
}

KeyedLocks& depth_fetch_locks() {
  static KeyedLocks locks;
  return locks;
}

}  // namespace

asio::awaitable<std::expected<DepthSnapshot, std::string>> build_depth_snapshot(std::string symbol,
                                                                                std::optional<double> range_pct,
                                                                                DepthFetchOptions opts) {
  auto sym = normalize_coin_symbol(symbol);
  if (!sym) co_return std::unexpected(std::move(sym.error()));
  const double range = clamp_range_pct(range_pct);
  const std::string key = depth_cache_key(*sym, range);
  // The lock is taken before the cache is read and kept until the coroutine ends. A second caller
  // for the same key thus waits and finds the first one's snapshot instead of sending the requests
  // again; other keys proceed in parallel.
  auto guard = co_await depth_fetch_locks().lock(key);

  auto& cache = snapshot_cache();
  {
    std::lock_guard lk(cache.mu);
    if (auto it = cache.entries.find(key);
        it != cache.entries.end() && core::Clock::now() - it->second.stored_at < kDepthSnapshotReuse)
      co_return it->second.snapshot;
  }

  auto books = co_await fetch_all_venue_books(*sym, opts);
  const int64_t ts = core::unix_millis_now();
  auto snapshot = snapshot_from_books(*sym, range, books, ts);
  // Failures aren't stored, so the next call tries the venues again.
  if (!snapshot) co_return snapshot;
  {
    std::lock_guard lk(cache.mu);
    // Emptying comes before the insert, so the new entry survives and the map never grows past the
    // limit.
    if (cache.entries.size() >= kDepthSnapshotCacheLimit) cache.entries.clear();
    cache.entries.insert_or_assign(key, CachedSnapshot{core::Clock::now(), *snapshot});
  }
  co_return snapshot;
}

size_t depth_lock_keys() { return depth_fetch_locks().size(); }

// A build already under way still stores its snapshot afterwards.
void clear_depth_snapshots() {
  auto& cache = snapshot_cache();
  std::lock_guard lk(cache.mu);
  cache.entries.clear();
}

}  // namespace vorlan::market
