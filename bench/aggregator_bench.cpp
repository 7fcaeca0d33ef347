// A recorded mix of venue frames (tickers, 20- and 50-level books, 11 coins) through each
// venue's parser and the aggregator, on one core, with every event written to JSON.
#include "core/files.h"
#include "exchanges/binance.h"
#include "exchanges/bitstamp.h"
#include "exchanges/coinbase.h"
#include "market/aggregator.h"
#include "market/merged_book.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace vorlan;
using namespace std::chrono_literals;

// Wants every event and keeps only their sizes, as if the page read them all.
struct MeasuringSink : EventSink {
  void emit(std::string_view name, std::string json) override {
    bytes += json.size();
    ++events;
    if (name == "orderbook-aggregate") last_aggregate_bytes = json.size();
  }
  uint64_t bytes = 0, events = 0, last_aggregate_bytes = 0;
};

std::string fixture(const char* path) {
  auto text = core::read_file(std::string(VORLAN_FIXTURES_DIR) + "/" + path);
  return text ? *text : std::string();
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

enum class Venue { binance, coinbase, bitstamp };
struct Frame {
  Venue venue;
  std::string text;
};

// Per coin and round: two Binance tickers, a Coinbase ticker, a Binance depth20 and a Bitstamp 50-level book.
std::vector<Frame> recorded_mix() {
  const char* coins[] = {"BTC", "ETH", "SOL", "ADA", "DOGE", "PEPE", "BNB", "XRP", "TRX", "HYPE", "ZEC"};
  const std::string ticker = fixture("binance/ticker_btcusdt.json");
  const std::string depth = fixture("binance/depth20_btcusdt.json");
  const std::string coinbase = fixture("coinbase/ticker_btc_usd.json");
  const std::string bitstamp = fixture("bitstamp/order_book_btcusd.json");
  std::vector<Frame> out;
  for (const char* coin : coins) {
    const std::string c = coin, l = lower(coin);
    out.push_back({Venue::binance, replace_all(replace_all(ticker, "btcusdt", l + "usdt"), "BTCUSDT", c + "USDT")});
    out.push_back({Venue::coinbase, replace_all(coinbase, "BTC-USD", c + "-USD")});
    out.push_back({Venue::binance, replace_all(depth, "btcusdt", l + "usdt")});
    out.push_back({Venue::binance, replace_all(replace_all(ticker, "btcusdt", l + "usdt"), "BTCUSDT", c + "USDT")});
    out.push_back({Venue::bitstamp, replace_all(bitstamp, "btcusd", l + "usd")});
  }
  return out;
}

void parse_into(const Frame& f, std::vector<FeedMessage>& out) {
  switch (f.venue) {
    case Venue::binance:
      if (auto m = exchanges::parse_binance_frame(f.text, exchanges::kBinance)) out.push_back(std::move(*m));
      break;
    case Venue::coinbase:
      if (auto m = exchanges::parse_coinbase_frame(f.text)) out.push_back(std::move(*m));
      break;
    case Venue::bitstamp:
      for (auto& m : exchanges::parse_bitstamp_frame(f.text)) out.push_back(std::move(m));
      break;
  }
}

// The clock advances `step` per frame: 500 µs is 2,000 frames/s, a busy live rate, so the
// 200 ms throttles fire as they would live.
void run_mix(benchmark::State& state, core::Clock::duration step) {
  const auto frames = recorded_mix();
  auto sink = std::make_shared<MeasuringSink>();
  core::Runtime rt(1, 1);
  App app(rt, sink, {.data_dir = "/nonexistent", .resource_dir = "."});
  Aggregator aggregator(app, core::Clock::time_point{});
  auto now = core::Clock::time_point{} + 1h;
  std::vector<FeedMessage> parsed;
  size_t i = 0;
  for (auto _ : state) {
    parsed.clear();
    parse_into(frames[i], parsed);
    for (auto& m : parsed) aggregator.handle(std::move(m), now);
    now += step;
    if (++i == frames.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["events"] = benchmark::Counter(static_cast<double>(sink->events), benchmark::Counter::kIsRate);
  state.counters["event_MB"] =
      benchmark::Counter(static_cast<double>(sink->bytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["aggregate_bytes"] = static_cast<double>(sink->last_aggregate_bytes);
}

// The aggregator alone, on messages parsed beforehand.
void BM_aggregator_only_live_rate(benchmark::State& state) {
  std::vector<FeedMessage> parsed;
  for (const auto& f : recorded_mix()) parse_into(f, parsed);
  auto sink = std::make_shared<MeasuringSink>();
  core::Runtime rt(1, 1);
  App app(rt, sink, {.data_dir = "/nonexistent", .resource_dir = "."});
  Aggregator aggregator(app, core::Clock::time_point{});
  auto now = core::Clock::time_point{} + 1h;
  size_t i = 0;
  for (auto _ : state) {
    FeedMessage m = parsed[i];
    aggregator.handle(std::move(m), now);
    now += 500us;
    if (++i == parsed.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_aggregator_only_live_rate);

void BM_aggregator_recorded_mix_live_rate(benchmark::State& state) { run_mix(state, 500us); }
BENCHMARK(BM_aggregator_recorded_mix_live_rate);

// Every frame 20 ms apart: far more composites and book passes per frame than live.
void BM_aggregator_recorded_mix_dense_passes(benchmark::State& state) { run_mix(state, 20ms); }
BENCHMARK(BM_aggregator_recorded_mix_dense_passes);

// A BTC-sized merged book written out: 14 venues of 40 levels a side, prices near 90,000, as the
// book pass writes its three merges of every read coin.
void BM_merged_book_json(benchmark::State& state) {
  const ExchangeId venues[] = {"binance", "okx", "kucoin", "bitget", "gate", "weex", "lbank", "crypto_com",
                               "coinbase", "kraken", "bitstamp", "gemini", "binance_us", "hyperliquid"};
  std::vector<VenueBook> books;
  for (size_t v = 0; v < std::size(venues); ++v) {
    VenueBook b{"BTC", {}, {}, venues[v], v + 1 == std::size(venues) ? kPerp : kSpot};
    for (int i = 0; i < 40; ++i) {
      const double step = 0.1 + 0.37 * static_cast<double>(i) + 0.013 * static_cast<double>(v);
      b.bids.push_back({90000.0 - step, 0.001 + 0.0137 * static_cast<double>((i * 7 + v) % 23)});
      b.asks.push_back({90000.5 + step, 0.002 + 0.0219 * static_cast<double>((i * 5 + v) % 19)});
    }
    books.push_back(std::move(b));
  }
  std::vector<const VenueBook*> all;
  for (const auto& b : books) all.push_back(&b);
  const MergedBook merged = merge_books(all);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = merged_book_json(merged);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_merged_book_json);

}  // namespace
