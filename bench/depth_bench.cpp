// The depth snapshot's bucketing of one venue's side and the chart module's reading of an OKX
// candle answer, at the sizes the commands meet: a 400-level book and a 300-row page.
#include "core/json_read.h"
#include "market/candle_rows.h"
#include "market/depth_levels.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vorlan::market;

// 400 bid levels of a BTC book 0.5 apart below a mid of 100,000 (range 10 %, step 25).
std::vector<DepthLevel> bid_book(double width) {
  std::vector<DepthLevel> out;
  for (int i = 0; i < 400; ++i) out.push_back({99999.5 - i * 0.5, 0.01 + (i % 7) * 0.1, width});
  return out;
}

void bucket_side_400(benchmark::State& state, double width) {
  const auto levels = bid_book(width);
  for (auto _ : state) {
    BucketMap buckets;
    auto s = bucket_side(buckets, levels, true, 3, true, 100000, 25, 0.10);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(buckets);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(levels.size()));
}
BENCHMARK_CAPTURE(bucket_side_400, single_price_levels, 0.0);
BENCHMARK_CAPTURE(bucket_side_400, aggregated_levels_width_100, 100.0);

std::string okx_answer(int rows) {
  std::string out = R"({"code":"0","msg":"","data":[)";
  const int64_t newest = 1765843200000;
  for (int i = 0; i < rows; ++i) {
    if (i) out += ',';
    out += "[\"" + std::to_string(newest - i * 60000LL) +
           R"(","104250.1","104310.7","104198.2","104277.9","35.51","3702911.43","3702911.43",")" +
           (i ? "1" : "0") + "\"]";
  }
  return out + "]}";
}

void parse_okx_candles_300(benchmark::State& state) {
  const std::string text = okx_answer(300);
  const auto doc = vorlan::core::parse_json(text).value();
  for (auto _ : state) {
    auto rows = parse_okx_candles(doc, true);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 300);
}
BENCHMARK(parse_okx_candles_300);

// The same with the JSON parse of the answer's text, as the command pays it.
void parse_okx_candles_300_with_json(benchmark::State& state) {
  const std::string text = okx_answer(300);
  state.SetBytesProcessed(0);
  for (auto _ : state) {
    auto doc = vorlan::core::parse_json(text);
    auto rows = parse_okx_candles(*doc, true);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * 300);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(parse_okx_candles_300_with_json);

}  // namespace
