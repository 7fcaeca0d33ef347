// Book frames of Binance (depth20) and Bitstamp (order_book) from text to the feed channel:
// what each connection does per frame, in frames per second.
#include "app/feed.h"
#include "exchanges/binance.h"
#include "exchanges/bitstamp.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <string>

namespace {

using namespace vorlan;

// Prices and sizes as texts, best first, as both venues send them.
std::string side(int levels, double best, double step) {
  std::string s = "[";
  for (int i = 0; i < levels; ++i) {
    if (i) s += ',';
    s += "[\"" + std::to_string(best + i * step) + "\",\"" + std::to_string(0.125 + i * 0.01) + "\"]";
  }
  return s + "]";
}

std::string binance_depth20() {
  return R"({"stream":"btcusdt@depth20@100ms","data":{"lastUpdateId":73416458213,"bids":)" + side(20, 64000.1, -0.1) +
         R"(,"asks":)" + side(20, 64000.2, 0.1) + "}}";
}

// The venue sends 100 levels a side; 50 are read.
std::string bitstamp_order_book() {
  return R"({"data":{"timestamp":"1714564800","microtimestamp":"1714564800123456","bids":)" + side(100, 64000, -1) +
         R"(,"asks":)" + side(100, 64001, 1) + R"(},"channel":"order_book_btcusd","event":"data"})";
}

template <class Parse>
void through_channel(benchmark::State& state, const std::string& frame, Parse parse) {
  boost::asio::io_context ctx;
  auto [tx, rx] = FeedChannel::make(ctx.get_executor());
  size_t queued = 0;
  for (auto _ : state) {
    parse(frame, tx, queued);
    // Keep the queue short, as the aggregator would.
    if (queued >= 1024) {
      while (rx.try_receive()) {
      }
      queued = 0;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void BM_binance_depth20_frame_to_channel(benchmark::State& state) {
  through_channel(state, binance_depth20(), [](const std::string& f, const FeedSender& tx, size_t& queued) {
    if (auto m = exchanges::parse_binance_frame(f, exchanges::kBinance)) {
      tx.send(std::move(*m));
      ++queued;
    }
  });
}
BENCHMARK(BM_binance_depth20_frame_to_channel);

void BM_bitstamp_order_book_frame_to_channel(benchmark::State& state) {
  through_channel(state, bitstamp_order_book(), [](const std::string& f, const FeedSender& tx, size_t& queued) {
    for (auto& m : exchanges::parse_bitstamp_frame(f)) {
      tx.send(std::move(m));
      ++queued;
    }
  });
}
BENCHMARK(BM_bitstamp_order_book_frame_to_channel);

}  // namespace
