// Chart candles: reading OKX answers, ordering and de-duplication, the cache's limits, and the
// command's paging, top-up, spacing and rate-limit retries against the REST fake.
#include "market/chart_data.h"

#include "core/json_write.h"
#include "core/runtime.h"
#include "fakes/fake_http_server.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace vorlan::market {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// Flattens a result to one string so that a table row can hold either candles or an error. High
// and low are not printed, so these cases do not check them.
std::string parsed_text(const std::expected<std::vector<ParsedCandle>, std::string>& r) {
  if (!r) return "error: " + r.error();
  std::ostringstream o;
  for (const auto& c : *r)
    o << c.time << '/' << c.ts_ms << ' ' << c.open << ' ' << c.close << " v" << c.volume << (c.confirmed ? " c" : "")
      << ';';
  return o.str();
}

TEST(OkxCandles, answer_table) {
  // The time in seconds drops the milliseconds, so 1700000000999 becomes 1700000000. second_volume
  // picks the field at index 6 instead of index 5, and a missing or unreadable volume becomes 0. A
  // row without the confirm field counts as unconfirmed. Rows with bad times, non-string prices or
  // too few fields are skipped without failing the answer, while a non-zero code or a missing data
  // array is an error.
  struct Case {
    std::string_view answer;
    bool second_volume;
    std::string expected;
  } cases[] = {
      {R"({"code":"0","data":[["1700000000999","1","2","0.5","1.5","10","20","30","1"]]})", false,
       "1700000000/1700000000999 1 1.5 v10 c;"},
      {R"({"code":"0","data":[["1700000000999","1","2","0.5","1.5","10","20","30","1"]]})", true,
       "1700000000/1700000000999 1 1.5 v20 c;"},
      {R"({"data":[["60000","1","2","0.5","1.5","10","20","30"]]})", true, "60/60000 1 1.5 v20;"},
      {R"({"data":[["60000","1","2","0.5","1.5"]]})", true, "60/60000 1 1.5 v0;"},
      {R"({"data":[["60000","1","2","0.5","1.5","x",7]]})", true, "60/60000 1 1.5 v0;"},
      {R"({"data":[["60000",1,2,0.5,1.5],["+","1","1","1","1"],[60000,"1","1","1","1"],["6e4","1","1","1","1"],
          ["60000","1","1","1"],"row"]})", false, ""},
      {R"({"data":[]})", false, ""},
      {R"({"code":"51000","msg":"Parameter bar error"})", false, R"(error: OKX error "51000": "Parameter bar error")"},
      {R"({"code":"51000"})", false, R"(error: OKX error "51000": null)"},
      {R"({"code":0,"data":[]})", false, ""},
      {R"({"code":"0","data":{}})", false, "error: missing data array"},
      {R"([1])", false, "error: missing data array"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed_text(parse_okx_candles(json::parse(c.answer), c.second_volume)), c.expected) << c.answer;
}

TEST(OkxCandles, sort_dedupe_keeps_first_of_equal_times_and_the_forming_last) {
  // All four prices equal the given open, so the open tells which of several rows with the same
  // time survived.
  auto row = [](int64_t ms, double open, bool confirmed) {
    return ParsedCandle{ms / 1000, open, open, open, open, 0, ms, confirmed};
  };
  // Three rows share time 1000 and the first, with open 1, must win over 11 and 111. Only after
  // that choice are unconfirmed rows dropped, so the later confirmed row for 2000 cannot take the
  // place of the forming one.
  auto out = sort_dedupe_candles({row(3000, 3, true), row(1000, 1, true), row(2000, 20, false), row(1000, 11, true),
                                  row(4000, 4, false), row(1000, 111, false), row(2000, 21, true)});
  std::vector<std::pair<int64_t, double>> got;
  for (const auto& c : out) got.emplace_back(c.time, c.open);
  // 2000 keeps its first (unconfirmed) row, which is then dropped; the newest stays though forming.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, double>>{{1, 1}, {3, 3}, {4, 4}}));
  EXPECT_TRUE(sort_dedupe_candles({}).empty());
}

TEST(CandleCacheTest, keeps_newest_3000_and_evicts_oldest_on_every_store_at_400) {
  CandleCache cache;
  std::vector<ChartCandle> many(3001);
  for (size_t i = 0; i < many.size(); ++i) many[i].time = static_cast<int64_t>(i);
  auto t0 = core::Clock::now();
  // Candles are timed 0 to 3000, so cutting to 3000 entries must drop time 0 and leave 1 at the
  // front.
  cache.store("big", many, false, t0);
  EXPECT_EQ(cache.find("big")->candles.size(), 3000u);
  EXPECT_EQ(cache.find("big")->candles.front().time, 1);
  // Together with "big" these 399 keys fill the cache to 400. Rising store times make the eviction
  // order predictable: "big" first, then k1.
  for (int i = 1; i < 400; ++i) cache.store("k" + std::to_string(i), {}, false, t0 + std::chrono::seconds(i));
  EXPECT_EQ(cache.size(), 400u);
  cache.store("new", {}, true, t0 + 1000s);  // the 401st key: the oldest ("big") goes
  EXPECT_EQ(cache.size(), 400u);
  EXPECT_FALSE(cache.find("big"));
  // Eviction happens before it is known whether the key is new. k1 is removed and k200 only
  // overwritten, so the count falls to 399.
  cache.store("k200", {}, false, t0 + 2000s);  // an existing key at 400 still evicts the oldest
  EXPECT_EQ(cache.size(), 399u);
  EXPECT_FALSE(cache.find("k1"));
  EXPECT_TRUE(cache.find("new")->complete);
}

// ---- the command against the fake ----

// OKX-style rows, newest first, from `newest_ms` going back `count` bars; the first one still
// forming when `forming`.
std::string rows_json(int64_t newest_ms, int64_t bar_ms, int count, bool forming = true) {
  std::string out = R"({"code":"0","msg":"","data":[)";
  // A count of 0 skips the loop and gives a valid answer with an empty data array, which is how
  // the fake says that no older bars exist.
  for (int i = 0; i < count; ++i) {
    const int64_t t = newest_ms - i * bar_ms;
    if (i) out += ',';
    out += "[\"" + std::to_string(t) + "\",\"1\",\"2\",\"0.5\",\"1.5\",\"3\",\"4\",\"5\",\"" + (i == 0 && forming ? "0" : "1") +
           "\"]";
  }
  return out + "]}";
}

// std::stoll stops at the next "&", so the value needs no trimming. The route handlers dereference
// the result directly, so a request without the expected parameter breaks their precondition.
std::optional<int64_t> query_int(const std::string& target, std::string_view key) {
  auto at = target.find(std::string(key) + "=");
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(target.substr(at + key.size() + 1));
}

class ChartFetchTest : public ::testing::Test {
 protected:
  core::Runtime rt{2, 1};
  FakeHttpServer srv;
  net::HttpClient client = net::HttpClient::create({.timeout = 5s}).value();
  CandleCache cache;
  RequestGate gate{100ms};
  // Guards seen, which the route handlers append to while the test thread reads or clears it.
  std::mutex mu;
  std::vector<std::pair<std::string, core::Clock::time_point>> seen;
  int64_t available = 1'000'000;  // bars OKX holds for the instrument
  const int64_t bar_ms = 60'000;
  // Integer division by 60 cuts to the start of the minute before scaling to milliseconds: 125 s
  // gives 2 × 60,000 = 120,000. The value is fixed once per test, so all pages line up even if the
  // clock passes a minute meanwhile.
  const int64_t newest_ms = core::unix_seconds_now() / 60 * 60'000;

  ChartOptions options() {
    ChartOptions o{.rest_url = srv.url(""), .client = &client, .cache = &cache, .gate = &gate};
    // Shortens the retry pause so that the rate-limit test stays quick. The cache and gate are
    // passed by pointer, so successive fetches in one test share them.
    o.timing.retry_pause = 20ms;
    return o;
  }
  void note(const FakeRequest& r) {
    std::lock_guard lk(mu);
    seen.emplace_back(r.target, core::Clock::now());
  }
  void serve() {
    srv.route("GET", "/api/v5/market/candles", [this](const FakeRequest& r) {
      note(r);
      return FakeResponse::json(rows_json(newest_ms, bar_ms, static_cast<int>(std::min(*query_int(r.target, "limit"), available))));
    });
    srv.route("GET", "/api/v5/market/history-candles", [this](const FakeRequest& r) {
      note(r);
      const int64_t after = *query_int(r.target, "after");
      const int64_t older = after - bar_ms;
      // Subtracts the bars that are newer than this page. With 50 available, the first page ends
      // 49 bars back, so older is 50 bars back and 50 − 50 leaves 0. The clamp below turns
      // negative counts into an empty page and caps a page at 100 rows.
      const int64_t left = available - (newest_ms - older) / bar_ms;
      const int count = static_cast<int>(std::clamp<int64_t>(std::min(*query_int(r.target, "limit"), left), 0, 100));
      // Like OKX, the bars older than `after`.
      return FakeResponse::json(rows_json(older, bar_ms, count, false));
    });
  }
  std::expected<std::vector<ChartCandle>, std::string> fetch(CandleRequest req) {
    // Runs the coroutine on the runtime's threads and blocks the test thread until it ends. An
    // exception thrown inside would be rethrown by get().
    return asio::co_spawn(rt.make_strand(), fetch_candles(std::move(req), options()), asio::use_future).get();
  }
  std::vector<std::string> targets() {
    std::lock_guard lk(mu);
    // Copies the targets under the lock, so callers can inspect them without holding it.
    std::vector<std::string> out;
    for (auto& s : seen) out.push_back(s.first);
    return out;
  }
};

TEST(RequestGateTest, starts_keep_the_spacing_when_a_caller_wakes_late) {
  const auto spacing = ChartTiming{}.spacing;
  RequestGate gate{spacing};
  asio::io_context io;  // one thread: a caller that blocks it makes the next one wake late
  std::vector<core::Clock::time_point> starts;
  // The captures live in the lambda object, not in the coroutine frame, so caller has to stay
  // alive until io.run() returns.
  auto caller = [&](bool block) -> asio::awaitable<void> {
    co_await gate.wait_turn();
    starts.push_back(core::Clock::now());
    if (block) std::this_thread::sleep_for(spacing + spacing / 2);  // a busy thread
  };
  // Callers 0, 2 and 4 hold the only thread for one and a half spacings. If turns were merely
  // planned at 0, 1 and 2 spacings, caller 1 would wake at 1.5 and caller 2 could start at 2, only
  // half a spacing later. The gate must measure from the real start.
  for (int i = 0; i < 6; ++i) asio::co_spawn(io, caller(i % 2 == 0), asio::detached);
  io.run();
  ASSERT_EQ(starts.size(), 6u);
  std::ranges::sort(starts);
  for (size_t i = 1; i < starts.size(); ++i)
    EXPECT_GE(starts[i] - starts[i - 1], spacing) << "between starts " << i - 1 << " and " << i;
}

TEST_F(ChartFetchTest, argument_rules) {
  serve();
  // The interval is checked before the symbol, as the second case has both wrong and reports the
  // interval. Symbols are trimmed and upper-cased, and a limit of 0 is raised to 1. The market
  // type is case-sensitive: "SPOT" still gives the swap instrument, and only "spot" gives the
  // plain pair.
  struct Case {
    CandleRequest req;
    std::string expected;  // the error, or "ok <count> <first target>"
  } cases[] = {
      {{"BTC", "1H", 5, std::nullopt}, "unsupported interval 1H"},
      {{"BTC-USDT", "1H", 5, std::nullopt}, "unsupported interval 1H"},
      {{"BTC-USDT", "1h", 5, std::nullopt}, "bad symbol BTC-USDT"},
      {{"", "1h", 5, std::nullopt}, "bad symbol "},
      {{" btc ", "2h", 5, std::nullopt}, "ok 5 /api/v5/market/candles?instId=BTC-USDT-SWAP&bar=2H&limit=5"},
      {{"eth", "1d", 0, "SPOT"}, "ok 1 /api/v5/market/candles?instId=ETH-USDT-SWAP&bar=1Dutc&limit=1"},
      {{"eth", "1M", 7, "spot"}, "ok 7 /api/v5/market/candles?instId=ETH-USDT&bar=1Mutc&limit=7"},
  };
  for (auto& c : cases) {
    {
      std::lock_guard lk(mu);
      seen.clear();
    }
    auto r = fetch(c.req);
    // The first target is read only on success, because a rejected request may have recorded none.
    std::string got = r ? "ok " + std::to_string(r->size()) + " " + targets().at(0) : r.error();
    EXPECT_EQ(got, c.expected) << c.req.symbol << " " << c.req.interval;
  }
}

TEST_F(ChartFetchTest, pages_then_serves_from_cache_and_limits) {
  serve();
  // 450 bars take three requests: 300 from the candles endpoint, then history pages of 100 and 50.
  auto r = fetch({"BTC", "1m", 450, std::nullopt});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 450u);
  EXPECT_TRUE(std::ranges::is_sorted(*r, std::less<>(), &ChartCandle::time));
  EXPECT_EQ(std::ranges::adjacent_find(*r, {}, &ChartCandle::time), r->end());  // no duplicates across pages
  EXPECT_EQ(r->back().time, newest_ms / 1000);
  auto t = targets();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], "/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1m&limit=300");
  // The first page holds 300 bars, so its oldest is 299 bars before the newest. Passing that time
  // as "after" makes the next page start one bar earlier, without overlap.
  EXPECT_EQ(t[1], "/api/v5/market/history-candles?instId=BTC-USDT-SWAP&bar=1m&after=" +
                      std::to_string(newest_ms - 299 * bar_ms) + "&limit=100");
  EXPECT_TRUE(t[2].ends_with("&limit=50"));
  {
    // Request starts spaced by the gate; arrivals at the fake jitter by the transfer, so half a gate of slack.
    std::lock_guard lk(mu);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].second - seen[i - 1].second, 50ms);
  }

  auto again = fetch({"BTC", "1m", 400, std::nullopt});  // enough and fresh: no request
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 400u);
  EXPECT_EQ(again->back(), r->back());
  EXPECT_EQ(targets().size(), 3u);
  // The per-key locks taken during fetches must be released and removed, or the table would grow
  // with each new key.
  EXPECT_EQ(candle_lock_keys(), 0u);
}

TEST_F(ChartFetchTest, short_history_is_exhausted_and_served_from_cache) {
  available = 50;
  serve();
  auto r = fetch({"NEW", "1m", std::nullopt, std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 50u);
  EXPECT_EQ(targets().size(), 2u);  // 1,000 asked: 300 on the first page, then an empty history page
  EXPECT_EQ(targets()[0], "/api/v5/market/candles?instId=NEW-USDT-SWAP&bar=1m&limit=300");
  // Only 50 candles are cached against 1,000 wanted. The entry is marked complete, so the
  // shortfall is accepted and no request is sent.
  auto again = fetch({"NEW", "1m", std::nullopt, std::nullopt});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 50u);
  EXPECT_EQ(targets().size(), 2u);
  EXPECT_TRUE(cache.find("NEW-USDT-SWAP|1m")->complete);
}

TEST_F(ChartFetchTest, stale_entry_is_topped_up_or_refetched) {
  const int64_t bar15 = 900;
  const int64_t now = core::unix_seconds_now();
  std::vector<ChartCandle> old;
  // Rounding down to a bar start puts last between 20 and 35 minutes back, so the missing count
  // below is 1 or 2. With now at 9000, last is 7200 and missing is 1800 / 900 = 2.
  const int64_t last = (now - 20 * 60) / bar15 * bar15;  // opened about 20 minutes ago
  for (int i = 9; i >= 0; --i) old.push_back({last - i * bar15, 9, 9, 9, 9, 9});
  // Backdating the store by 10 seconds makes the entry stale. Its ten candles would cover the
  // three wanted, so age alone triggers the request.
  cache.store("BTC-USDT-SWAP|15m", old, false, core::Clock::now() - 10s);
  srv.route("GET", "/api/v5/market/candles", [&](const FakeRequest& r) {
    note(r);
    const int64_t n = *query_int(r.target, "limit");
    // The newest time is chosen so that the oldest of the n rows falls exactly on last, which
    // makes the answer overlap the cached series by one bar.
    return FakeResponse::json(rows_json((last + (n - 1) * bar15) * 1000, bar15 * 1000, static_cast<int>(n)));
  });
  auto r = fetch({"BTC", "15m", 3, std::nullopt});
  ASSERT_TRUE(r) << r.error();
  const int64_t missing = (now - last) / bar15;
  ASSERT_EQ(targets().size(), 1u);
  EXPECT_EQ(targets()[0], "/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=15m&limit=" + std::to_string(missing + 2));
  auto merged = cache.find("BTC-USDT-SWAP|15m")->candles;
  // Ten old candles plus n new ones share one time, giving 9 + n. With missing at 2, n is 4 and
  // the merged series has 13. Opens of 9 mark old candles and opens of 1 new ones, so index 9
  // shows that the fetched version won.
  EXPECT_EQ(merged.size(), 9 + static_cast<size_t>(missing + 2));  // the old last candle replaced by its new version
  EXPECT_EQ(merged[8].open, 9);
  EXPECT_EQ(merged[9].time, last);
  EXPECT_EQ(merged[9].open, 1);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ(r->back().time, merged.back().time);

  // Six hours behind on 1m bars: 362 > 300, so the whole series is paged again.
  std::vector<ChartCandle> far{{now - 6 * 3600, 1, 1, 1, 1, 1}};
  cache.store("BTC-USDT-SWAP|1m", far, false, core::Clock::now() - 10s);
  {
    std::lock_guard lk(mu);
    seen.clear();
  }
  ASSERT_TRUE(fetch({"BTC", "1m", 5, std::nullopt}));
  // The limit is the caller's 5 and not a top-up size. The route still answers with 15-minute
  // spacing, so only the target is checked here.
  EXPECT_EQ(targets().at(0), "/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1m&limit=5");
}

TEST_F(ChartFetchTest, rate_limit_is_retried_three_times_then_fails) {
  // Atomic because the route handler reads it while the test thread changes it.
  std::atomic<bool> limited{true};
  srv.route("GET", "/api/v5/market/candles", [&](const FakeRequest& r) {
    note(r);
    if (!limited) return FakeResponse::json(R"({"code":"51001","msg":"Instrument ID does not exist"})");
    return FakeResponse::json(R"({"code":"50011","msg":"Too Many Requests","data":[]})", 429);
  });
  const auto started = core::Clock::now();
  auto r = fetch({"BTC", "1m", 5, std::nullopt});
  EXPECT_EQ(r.error(), "rate limited");
  EXPECT_EQ(targets().size(), 3u);
  // The pause grows with each attempt, 20, 40 and 60 ms, which adds up to 120 ms. This is a lower
  // bound only, so a slow machine cannot fail it.
  EXPECT_GE(core::Clock::now() - started, 20ms + 40ms + 60ms);
  // A failed fetch must leave no entry behind, or a later call could be served an empty series
  // from the cache.
  EXPECT_FALSE(cache.find("BTC-USDT-SWAP|1m"));

  limited = false;
  // Other API errors reach the caller with their own code and message instead of the rate-limit
  // text.
  EXPECT_EQ(fetch({"XYZ", "1m", 5, std::nullopt}).error(), R"(OKX error "51001": "Instrument ID does not exist")");
}

TEST(ChartCandlesJson, fields_in_order) {
  // Whole-number prices keep their ".0" because they are doubles, while time is written as an
  // integer. No candles give an empty array, not null.
  EXPECT_EQ(core::json_write(chart_candles_json({{60, 1, 2, 0.5, 1.5, 3}})),
            R"([{"time":60,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":3.0}])");
  EXPECT_EQ(core::json_write(chart_candles_json({})), "[]");
}

}  // namespace
}  // namespace vorlan::market
