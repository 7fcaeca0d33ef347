// Core JSON and number helpers on the shapes venues send and the page receives.
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <array>
#include <string>
#include <string_view>

namespace {

using namespace vorlan::core;
namespace json = boost::json;

// The mix covers plain decimals, bare integers, both signs, upper- and lower-case exponents,
// trailing zeros and a text of 17 significant digits, so one pass takes the parser through short
// and long forms alike.
constexpr std::string_view kVenueNumbers[] = {
    "67321.45", "0.00012345", "1.25e-5", "3000", "-0.5", "12345678.12345678", "0.0", "99999.99",
    "0.015",    "2650.1",     "1e3",     "+7.5", "4.2E-8", "101325", "0.30000000000000004", "42.000",
};

void BM_parse_decimal(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    for (auto text : kVenueNumbers) {
      benchmark::DoNotOptimize(parse_decimal(text));
      bytes += static_cast<int64_t>(text.size());
    }
  }
  // An item is one number and not one pass: the table has 16 texts, so 1,000 iterations count as
  // 16,000 items.
  state.SetItemsProcessed(state.iterations() * std::size(kVenueNumbers));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_parse_decimal);

struct Level {
  double price;
  double size;
};

struct BookEvent {
  std::array<Level, 20> bids;
  std::array<Level, 20> asks;
};

// Both sides run best first: bids fall from 67321.45 to 67319.55 and asks rise from 67321.55 to
// 67323.45. Ask sizes such as 1.5 / 7 have no short decimal form, so the writers also meet numbers
// that need many digits.
BookEvent make_book() {
  BookEvent b;
  for (int i = 0; i < 20; ++i) {
    b.bids[i] = {67321.45 - i * 0.1, 0.125 + i * 0.377};
    b.asks[i] = {67321.55 + i * 0.1, 1.5 / (i + 1)};
  }
  return b;
}

// Fields and their order match what BM_json_writer_book writes by hand; change both together, or
// the two no longer write the same book. The fixed mid, 67321.5, lies halfway between the best
// prices, 67321.45 and 67321.55.
json::value book_dom(const BookEvent& b) {
  json::object o;
  o["symbol"] = "BTCUSDT";
  o["exchange"] = "example";
  o["ts"] = std::int64_t{1700000000123};
  auto side = [](const std::array<Level, 20>& levels) {
    json::array a;
    for (const auto& l : levels) a.push_back(json::object{{"price", l.price}, {"size", l.size}});
    return a;
  };
  o["bids"] = side(b.bids);
  o["asks"] = side(b.asks);
  o["mid"] = 67321.5;
  o["spread"] = 0.1;
  return o;
}

void BM_json_write_book(benchmark::State& state) {
  const json::value dom = book_dom(make_book());
  std::string out;
  for (auto _ : state) {
    // clear() leaves the buffer's capacity in place, so passes after the first measure writing and
    // not string growth.
    out.clear();
    json_write_to(out, dom);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_json_write_book);

// Baseline only: Boost.JSON's own serializer (which writes 1E0 forms we do not want).
void BM_boost_serialize_book(benchmark::State& state) {
  const json::value dom = book_dom(make_book());
  size_t size = 0;
  for (auto _ : state) {
    // A fresh string comes back on each pass, so its allocation is part of this time, while
    // BM_json_write_book reuses one buffer.
    auto out = json::serialize(dom);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_boost_serialize_book);

// Walks the plain struct with no DOM in between; the DOM benchmarks build theirs before timing, so
// neither figure includes that cost.
void BM_json_writer_book(benchmark::State& state) {
  const BookEvent book = make_book();
  std::string out;
  // Adds only the array, so the caller must write the key just before calling it.
  auto side = [](JsonWriter& w, const std::array<Level, 20>& levels) {
    w.begin_array();
    for (const auto& l : levels) w.begin_object().key("price").value(l.price).key("size").value(l.size).end_object();
    w.end_array();
  };
  for (auto _ : state) {
    out.clear();
    JsonWriter w(out);
    w.begin_object().key("symbol").value("BTCUSDT").key("exchange").value("example");
    w.key("ts").value(std::int64_t{1700000000123});
    w.key("bids");
    side(w, book.bids);
    w.key("asks");
    side(w, book.asks);
    w.key("mid").value(67321.5).key("spread").value(0.1).end_object();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_json_writer_book);

// A depth frame as venues send it: numbers as strings, about 1 KB.
std::string venue_frame() {
  std::string f = R"({"arg":{"channel":"books5","instId":"BTC-USDT"},"action":"snapshot","data":[{"asks":[)";
  // Ask prices climb from 67321.50 to 67321.61. The size is pasted together as text, so i = 0
  // gives 0.01 but i = 9 gives 0.010: lengths vary and sizes do not rise steadily.
  for (int i = 0; i < 12; ++i) {
    if (i) f += ',';
    f += R"(["67321.)" + std::to_string(50 + i) + R"(","0.0)" + std::to_string(i + 1) + R"(","0","3"])";
  }
  f += R"(],"bids":[)";
  for (int i = 0; i < 12; ++i) {
    if (i) f += ',';
    f += R"(["67320.)" + std::to_string(90 - i) + R"(","1.)" + std::to_string(i + 1) + R"(5","0","7"])";
  }
  f += R"(],"ts":"1700000000123","checksum":-123456789,"seqId":123456789012,"prevSeqId":123456789011}]})";
  return f;
}

void BM_parse_json_frame(benchmark::State& state) {
  const std::string frame = venue_frame();
  for (auto _ : state) {
    auto v = parse_json(frame);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_parse_json_frame);

// The same frame read the way the frame readers do: parsed into the thread's arena, then dropped.
void BM_parsed_frame(benchmark::State& state) {
  const std::string frame = venue_frame();
  for (auto _ : state) {
    const ParsedFrame v(frame);
    benchmark::DoNotOptimize(&*v);
    // DoNotOptimize is handed only a pointer here; the clobber makes the compiler treat the memory
    // behind it as read, so the parse's writes must stay.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_parsed_frame);

// Baseline only: plain boost::json::parse with the default resource.
void BM_boost_parse_frame(benchmark::State& state) {
  const std::string frame = venue_frame();
  for (auto _ : state) {
    // This overload throws on malformed text, so venue_frame must stay valid JSON.
    auto v = json::parse(frame);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_boost_parse_frame);

// Reads the same text as BM_parse_json_frame, so the two figures can be compared directly.
void BM_parse_json_strict_frame(benchmark::State& state) {
  const std::string frame = venue_frame();
  for (auto _ : state) {
    auto v = parse_json_strict(frame);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_parse_json_strict_frame);

}  // namespace
