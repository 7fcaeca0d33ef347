#pragma once
// Chart candles for the page: OKX candle answers read into rows, put in time order without
// duplicates, kept in a process-wide cache, topped up with the newest bars when the cache can
// be extended and paged in afresh otherwise. Every request of the module is spaced and retried.
#include "core/time.h"
#include "market/candle_rows.h"
#include "net/http_client.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorlan::market {

struct ChartInterval {
  std::string_view text;  // the page's
  std::string_view bar;   // OKX's
  int64_t seconds;
};
// Days, weeks and months are OKX's UTC bars; a month counts as 31 days.
inline constexpr ChartInterval kChartIntervals[] = {
    {"1m", "1m", 60},          {"5m", "5m", 300},          {"15m", "15m", 900},       {"30m", "30m", 1800},
    {"1h", "1H", 3600},        {"2h", "2H", 7200},         {"4h", "4H", 14400},       {"1d", "1Dutc", 86400},
    {"1w", "1Wutc", 604800},   {"1M", "1Mutc", 2678400},
};
const ChartInterval* chart_interval(std::string_view text);  // exact match

inline constexpr size_t kCandleCacheKeys = 400;
inline constexpr size_t kCandleCacheDepth = 3000;

struct CandleCacheEntry {
  std::vector<ChartCandle> candles;  // ascending, at most 3,000
  core::Clock::time_point stored_at;
  bool complete = false;  // OKX has no older candles for the key
};

class CandleCache {
 public:
  std::optional<CandleCacheEntry> find(std::string_view key) const;
  // Keeps the newest 3,000; at 400 entries or more first removes the one stored longest ago,
  // on every store (also when the key already has an entry).
  void store(std::string key, std::vector<ChartCandle> candles, bool complete,
             core::Clock::time_point now = core::Clock::now());
  size_t size() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, CandleCacheEntry> entries_;
};
CandleCache& candle_cache();  // the process-wide one
void store_cached_candles(std::string key, std::vector<ChartCandle> candles, bool complete);

// Request starts (the moments wait_turn returns) at least `spacing` apart across every caller
// of the gate, however late a caller's thread wakes.
class RequestGate {
 public:
  explicit RequestGate(std::chrono::milliseconds spacing) : spacing_(spacing) {}
  boost::asio::awaitable<void> wait_turn();

 private:
  std::mutex mu_;
  std::chrono::milliseconds spacing_;
  core::Clock::time_point next_ = core::Clock::now();
  core::Clock::time_point last_start_ = core::Clock::time_point::min();
};

struct CandleRequest {
  std::string symbol;
  std::string interval;
  std::optional<uint64_t> limit;  // absent: 1,000; 0 gives 1; at most 3,000
  std::optional<std::string> market;  // "spot" for spot, anything else the perpetual
};

struct ChartTiming {
  std::chrono::milliseconds spacing{125};
  std::chrono::milliseconds retry_pause{500};  // × the attempt number
  std::chrono::milliseconds fresh{1500};
  std::chrono::milliseconds request_timeout{12000};
};

struct ChartOptions {
  std::string rest_url;  // empty: the endpoint "okx_rest"
  net::HttpClient* client = nullptr;  // null: the module's retained client
  CandleCache* cache = nullptr;       // null: candle_cache()
  RequestGate* gate = nullptr;        // null: the module's gate
  ChartTiming timing;
};

// `fetch_candles`: ascending candles, at most `limit`, the last possibly still forming.
boost::asio::awaitable<std::expected<std::vector<ChartCandle>, std::string>> fetch_candles(CandleRequest request,
                                                                                         ChartOptions opts = {});
// [{"time","open","high","low","close","volume"}, ...]
boost::json::value chart_candles_json(const std::vector<ChartCandle>& candles);
// Keys whose lock is held or waited on (idle keys are dropped).
size_t candle_lock_keys();

}  // namespace vorlan::market
