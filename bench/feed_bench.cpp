/*
 * Times the reading of a 20-level order book whose prices and sizes are JSON strings. One
 * benchmark parses the text and reads both sides on each pass; the other parses once before timing
 * and reads only the bids. Both take their input from the same frame builder, so a change there
 * moves both figures.
 */
#include "app/feed.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

namespace {

std::string book_frame(int levels) {
  std::string s = R"({"lastUpdateId":160,"bids":[)";
  for (int i = 0; i < levels; ++i) {
    if (i) s += ',';
    // to_string writes six decimals, so 64999.500000 is cut to 64999.5; seven characters suit
    // prices with five digits before the point.
    s += "[\"" + std::to_string(65000.0 - i * 0.5).substr(0, 7) + "\",\"" + std::to_string(0.125 + i) + "\"]";
  }
  s += R"(],"asks":[)";
  for (int i = 0; i < levels; ++i) {
    if (i) s += ',';
    s += "[\"" + std::to_string(65000.5 + i * 0.5).substr(0, 7) + "\",\"" + std::to_string(0.25 + i) + "\"]";
  }
  return s + "]}";
}

// Parse of the frame plus both sides' levels: what a venue connection does per book frame.
void BM_parse_book_frame_20_levels(benchmark::State& state) {
  auto frame = book_frame(20);
  for (auto _ : state) {
    auto v = boost::json::parse(frame);
    auto bids = vorlan::parse_price_levels(v.at("bids"));
    auto asks = vorlan::parse_price_levels(v.at("asks"));
    benchmark::DoNotOptimize(bids.data());
    benchmark::DoNotOptimize(asks.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_parse_book_frame_20_levels);

// The level reader alone, on an already parsed side.
void BM_parse_price_levels_20(benchmark::State& state) {
  auto v = boost::json::parse(book_frame(20));
  const auto& bids = v.at("bids");
  for (auto _ : state) {
    auto levels = vorlan::parse_price_levels(bids);
    benchmark::DoNotOptimize(levels.data());
  }
}
BENCHMARK(BM_parse_price_levels_20);

}  // namespace
