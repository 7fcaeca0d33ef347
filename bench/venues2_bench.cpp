// Kraken book frames through parse, the local book and the feed channel: frames per second.
#include "exchanges/kraken.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <string>

namespace {

using namespace vorlan;
using namespace vorlan::exchanges::kraken;

std::string levels(double from, double step, int n) {
  std::string s;
  char buf[96];
  for (int i = 0; i < n; ++i) {
    // The comma goes before each level but the first. For the snapshot's bids, 25 levels run from
    // 64990.0 down to 64987.6.
    std::snprintf(buf, sizeof buf, "%s{\"price\":%.1f,\"qty\":%.8f}", i ? "," : "", from + i * step, 0.01 + i * 0.137);
    s += buf;
  }
  return s;
}

std::string snapshot_frame() {
  return R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[)" + levels(64990.0, -0.1, 25) +
         R"(],"asks":[)" + levels(64990.1, 0.1, 25) + R"(],"checksum":2439117997}]})";
}

// A typical change: one level per side moves.
std::string update_frame(int i) {
  // The filled-in text is just under 200 characters; snprintf would cut a longer one at the
  // buffer's end and leave broken JSON.
  char buf[256];
  // Prices cycle through ten steps inside the snapshot's range, bids from 64989.0 to 64988.1.
  // Every third frame sends a bid quantity of 0, Kraken's way of removing a level.
  std::snprintf(buf, sizeof buf,
                R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":%.1f,"qty":%s}],"asks":[{"price":%.1f,"qty":0.5}],"checksum":1,"timestamp":"2024-05-01T12:00:00.000000Z"}]})",
                64989.0 - (i % 10) * 0.1, i % 3 == 0 ? "0" : "0.25", 64991.0 + (i % 10) * 0.1);
  return buf;
}

void run_frames(benchmark::State& state, const std::vector<std::string>& frames) {
  boost::asio::io_context ctx;
  auto [tx, rx] = FeedChannel::make(ctx.get_executor());
  KrakenBooks books;
  // Kraken's updates carry only changes, so the full book goes in first, outside the timed loop.
  parse_frame(snapshot_frame(), books);
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    // Frames repeat in a cycle: with 64 of them, pass 64 replays frame 0. An empty list would
    // divide by zero.
    const auto& frame = frames[i++ % frames.size()];
    // Summed per pass because frames may differ in length.
    bytes += frame.size();
    for (auto& m : parse_frame(frame, books)) tx.send(std::move(m));
    while (auto m = rx.try_receive()) benchmark::DoNotOptimize(m->body.index());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_kraken_book_update_frame(benchmark::State& state) {
  std::vector<std::string> frames;
  for (int i = 0; i < 64; ++i) frames.push_back(update_frame(i));
  run_frames(state, frames);
}
BENCHMARK(BM_kraken_book_update_frame);

void BM_kraken_book_snapshot_frame(benchmark::State& state) { run_frames(state, {snapshot_frame()}); }
BENCHMARK(BM_kraken_book_snapshot_frame);

}  // namespace
