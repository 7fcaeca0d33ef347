/*
 * Serves a chart's candles from a cache and asks OKX for what the cache can't give. fetch_candles
 * checks the request, takes the lock of its series and then tries three ways in turn: the cached
 * bars as they are, a short request that adds the newest bars, and a full download paged backwards
 * in time. Both kinds of download share one retry loop, one gate and the same row clean-up, and
 * store the series they build before answering. The lock is held throughout, so calls for one
 * series run one after another.
 */
#include "market/chart_data.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "market/depth.h"
#include "market/keyed_locks.h"
#include "market/klines.h"

#include <boost/json.hpp>

#include <algorithm>

namespace vorlan::market {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kChartUserAgent = "vorlan-terminal";
constexpr int kAttempts = 3;
constexpr uint64_t kDefaultLimit = 1000;
constexpr uint64_t kMaxLimit = 3000;
constexpr int64_t kFirstPage = 300;
constexpr int64_t kHistoryPage = 100;
constexpr int64_t kMaxTopUp = 300;

}  // namespace

// The match is case-sensitive, which keeps "1m", a minute, apart from "1M", a month. The pointer
// is into the constant table and stays valid.
const ChartInterval* chart_interval(std::string_view text) {
  for (const auto& iv : kChartIntervals)
    if (iv.text == text) return &iv;
  return nullptr;
}

// ---- the cache ----

std::optional<CandleCacheEntry> CandleCache::find(std::string_view key) const {
  // The entry is copied out under the lock, so a caller can hold it across awaits while other
  // stores replace or evict it.
  std::lock_guard lk(mu_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void CandleCache::store(std::string key, std::vector<ChartCandle> candles, bool complete,
                        core::Clock::time_point now) {
  if (candles.size() > kCandleCacheDepth)
    candles.erase(candles.begin(), candles.end() - static_cast<std::ptrdiff_t>(kCandleCacheDepth));
  std::lock_guard lk(mu_);
  if (entries_.size() >= kCandleCacheKeys) {
    auto oldest = std::ranges::min_element(entries_, {}, [](const auto& e) { return e.second.stored_at; });
    entries_.erase(oldest);
  }
  entries_.insert_or_assign(std::move(key), CandleCacheEntry{std::move(candles), now, complete});
}

size_t CandleCache::size() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

void CandleCache::clear() {
  std::lock_guard lk(mu_);
  entries_.clear();
}

CandleCache& candle_cache() {
  static CandleCache cache;
  return cache;
}

void store_cached_candles(std::string key, std::vector<ChartCandle> candles, bool complete) {
  candle_cache().store(std::move(key), std::move(candles), complete);
}

asio::awaitable<void> RequestGate::wait_turn() {
  core::Clock::time_point slot;
  {
    // A slot is reserved under the lock, so waiting callers queue in order without holding it.
    std::lock_guard lk(mu_);
    // On an idle gate with a spacing of 125 ms, three calls at time 0 get the slots 0, 125 and
    // 250.
    slot = std::max(core::Clock::now(), next_);
    next_ = slot + spacing_;
  }
  co_await core::sleep_for(slot - core::Clock::now());
  // A slot only says when to look again: a caller woken late by a busy thread started late, and
  // the spacing is counted from the starts themselves.
  for (;;) {
    core::Clock::duration left;
    {
      std::lock_guard lk(mu_);
      const auto now = core::Clock::now();
      // last_start_ begins at the earliest time the clock can hold, so the first caller passes at
      // once.
      const auto earliest = last_start_ + spacing_;
      if (now >= earliest) {
        last_start_ = now;
        // A late start pushes later slots back: a caller due at 125 that starts at 200 moves the
        // next free slot to at least 325.
        next_ = std::max(next_, now + spacing_);
        co_return;
      }
      left = earliest - now;
    }
    co_await core::sleep_for(left);
  }
}

// ---- the command ----

namespace {

KeyedLocks& candle_fetch_locks() {
  static KeyedLocks locks;
  return locks;
}

// The pointers own nothing; what they point to must outlive the whole fetch, including its pauses.
struct Context {
  net::HttpClient* client;
  std::string base;
  CandleCache* cache;
  RequestGate* gate;
  ChartTiming timing;
};

// Makes up to three attempts, each with its own turn at the gate. A failed request, a body that is
// not JSON and code 50011 are tried again, and the last such error is returned when no attempt
// succeeds. Any other document goes back as it is, and parse_okx_candles turns its error code into
// text.
asio::awaitable<std::expected<json::value, std::string>> chart_get_json(const Context& ctx, std::string url) {
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    co_await ctx.gate->wait_turn();
    net::HttpRequest req{.url = url};
    auto resp = co_await ctx.client->send(std::move(req));
    if (!resp) {
      last_error = std::move(resp.error());
    } else if (auto doc = core::parse_json(resp->body); !doc) {
      last_error = "error decoding response body";
    } else if (auto code = doc->is_object() ? core::json_str(doc->get_object(), "code") : std::nullopt;
               code && *code == "50011") {
      last_error = "rate limited";
    } else {
      co_return std::move(*doc);
    }
    co_await core::sleep_for(ctx.timing.retry_pause * attempt);
  }
  co_return std::unexpected(std::move(last_error));
}

asio::awaitable<std::expected<std::vector<ParsedCandle>, std::string>> fetch_rows(const Context& ctx, std::string url,
                                                                                  bool perp) {
  auto doc = co_await chart_get_json(ctx, std::move(url));
  if (!doc) co_return std::unexpected(std::move(doc.error()));
  co_return parse_okx_candles(*doc, perp);
}

std::vector<ChartCandle> newest(const std::vector<ChartCandle>& candles, uint64_t limit) {
  const size_t n = std::min<size_t>(candles.size(), limit);
  return {candles.end() - static_cast<std::ptrdiff_t>(n), candles.end()};
}

struct Series {
  std::string inst_id;
  const ChartInterval* interval;
  bool perp;
  std::string key;
};

std::string candles_url(const Context& ctx, const Series& s, int64_t limit) {
  return ctx.base + "/api/v5/market/candles?instId=" + s.inst_id + "&bar=" + std::string(s.interval->bar) +
         "&limit=" + std::to_string(limit);
}

asio::awaitable<std::expected<std::vector<ChartCandle>, std::string>> full_fetch(const Context& ctx, const Series& s,
                                                                                 uint64_t target) {
  std::string first_url = candles_url(ctx, s, std::min<int64_t>(static_cast<int64_t>(target), kFirstPage));
  auto first = co_await fetch_rows(ctx, std::move(first_url), s.perp);
  if (!first) co_return std::unexpected(std::move(first.error()));
  std::vector<ParsedCandle> rows = std::move(*first);
  bool exhausted = false;
  while (rows.size() < target) {
    if (rows.empty()) {
      exhausted = true;
      break;
    }
    // Paging goes back from the oldest row held. A target of 1,000 with full pages takes 300 rows
    // first and then seven pages of 100.
    const int64_t after = std::ranges::min(rows, {}, &ParsedCandle::ts_ms).ts_ms;
    const int64_t page = std::min<int64_t>(static_cast<int64_t>(target - rows.size()), kHistoryPage);
    std::string url = ctx.base + "/api/v5/market/history-candles?instId=" + s.inst_id +
                      "&bar=" + std::string(s.interval->bar) + "&after=" + std::to_string(after) +
                      "&limit=" + std::to_string(page);
    auto more = co_await fetch_rows(ctx, std::move(url), s.perp);
    if (!more) co_return std::unexpected(std::move(more.error()));
    // An empty page is taken as the start of the series. The entry is then stored as complete, so
    // a later call for more bars than exist doesn't download everything again.
    if (more->empty()) {
      exhausted = true;
      break;
    }
    rows.insert(rows.end(), more->begin(), more->end());
  }
  auto finished = sort_dedupe_candles(std::move(rows));
  ctx.cache->store(s.key, finished, exhausted);
  co_return newest(finished, target);
}

// The cached series extended by its newest bars, or none when a full fetch must run instead.
asio::awaitable<std::optional<std::vector<ChartCandle>>> top_up(const Context& ctx, const Series& s,
                                                                const CandleCacheEntry& entry, uint64_t limit,
                                                                bool enough) {
  // A last bar that opens ahead of the local clock counts as 0 behind.
  const int64_t behind = std::max<int64_t>(core::unix_seconds_now() - entry.candles.back().time, 0);
  // For 1m bars with the last one opened 150 seconds ago this asks for 150 / 60 + 2 = 4: the
  // cached last bar, the two after it and one to spare. The join below relies on that overlap.
  const int64_t ask = behind / s.interval->seconds + 2;
  if (ask > kMaxTopUp) co_return std::nullopt;
  std::string url = candles_url(ctx, s, ask);
  auto fresh = co_await fetch_rows(ctx, std::move(url), s.perp);
  if (!fresh) {
    if (enough) co_return newest(entry.candles, limit);  // stale but enough: the error is dropped
    co_return std::nullopt;
  }
  auto latest = sort_dedupe_candles(std::move(*fresh));
  // If the new bars begin after the cached ones end, bars between them may be missing, so the two
  // are not joined.
  if (latest.empty() || entry.candles.back().time < latest.front().time) co_return std::nullopt;
  const int64_t from = latest.front().time;
  // Cached bars from the first new time on are replaced, as the last cached bar may have been
  // stored while still forming.
  auto keep = std::ranges::lower_bound(entry.candles, from, {}, &ChartCandle::time);
  std::vector<ChartCandle> merged(entry.candles.begin(), keep);
  merged.insert(merged.end(), latest.begin(), latest.end());
  if (merged.size() < limit && !entry.complete) co_return std::nullopt;
  ctx.cache->store(s.key, merged, entry.complete);
  co_return newest(merged, limit);
}

}  // namespace

asio::awaitable<std::expected<std::vector<ChartCandle>, std::string>> fetch_candles(CandleRequest request,
                                                                                   ChartOptions opts) {
  const ChartInterval* interval = chart_interval(request.interval);
  if (!interval) co_return std::unexpected("unsupported interval " + request.interval);
  const bool spot = request.market && *request.market == "spot";
  auto symbol = normalize_coin_symbol(request.symbol);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  Series s{.inst_id = *symbol + (spot ? "-USDT" : "-USDT-SWAP"), .interval = interval, .perp = !spot};
  s.key = s.inst_id + "|" + std::string(interval->bar);
  const uint64_t limit = std::clamp<uint64_t>(request.limit.value_or(kDefaultLimit), 1, kMaxLimit);

  // Client and gate are made once, on the first call that gets here, with the default timing, so
  // opts.timing changes neither. A failed creation is kept too and answers each later call that
  // brings no client of its own.
  static auto retained = net::HttpClient::create(
      {.timeout = ChartTiming{}.request_timeout, .user_agent = std::string(kChartUserAgent)});
  static RequestGate module_gate(ChartTiming{}.spacing);
  net::HttpClient* client = opts.client;
  if (!client) {
    if (!retained) co_return std::unexpected(retained.error());
    client = &*retained;
  }
  Context ctx{.client = client,
              .base = opts.rest_url.empty() ? core::endpoint("okx_rest", kOkxRestUrl) : opts.rest_url,
              .cache = opts.cache ? opts.cache : &candle_cache(),
              .gate = opts.gate ? opts.gate : &module_gate,
              .timing = opts.timing};

  // A second call for the same series waits here and can then use what the first one stored,
  // instead of downloading it again.
  auto guard = co_await candle_fetch_locks().lock(s.key);
  if (auto entry = ctx.cache->find(s.key)) {
    // A complete series is enough even when shorter than limit, as there is nothing older to get.
    const bool enough = entry->candles.size() >= limit || entry->complete;
    const auto age = std::max(core::Clock::now() - entry->stored_at, core::Clock::duration::zero());
    if (enough && age < ctx.timing.fresh) co_return newest(entry->candles, limit);
    // top_up reads the last cached bar, so an empty entry must not reach it.
    if (!entry->candles.empty())
      if (auto topped = co_await top_up(ctx, s, *entry, limit, enough)) co_return std::move(*topped);
  }
  co_return co_await full_fetch(ctx, s, limit);
}

json::value chart_candles_json(const std::vector<ChartCandle>& candles) {
  json::array out;
  out.reserve(candles.size());
  for (const auto& c : candles) {
    json::object o;
    o["time"] = c.time;
    o["open"] = c.open;
    o["high"] = c.high;
    o["low"] = c.low;
    o["close"] = c.close;
    o["volume"] = c.volume;
    out.push_back(std::move(o));
  }
  return out;
}

size_t candle_lock_keys() { return candle_fetch_locks().size(); }

}  // namespace vorlan::market
