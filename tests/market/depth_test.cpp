// Depth snapshot: venue readers, bucketing and rows, the step and mid rules, and the nine-venue
// fetch and snapshot reuse against loopback fakes.
#include "market/depth.h"

#include "core/json_write.h"
#include "core/runtime.h"
#include "fakes/fake_http_server.h"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <thread>

namespace vorlan::market {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

// Without a format or precision std::to_chars writes the shortest text that reads back as the same
// double, so 100.0 becomes "100" and 0.001 stays "0.001". That keeps the expected strings short
// and exact, and 64 characters are more than such a text needs.
std::string num(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// "price x size [~width]" per level, joined by ","; or the error text.
std::string levels_text(const std::vector<DepthLevel>& ls) {
  std::string out;
  for (const auto& l : ls) {
    if (!out.empty()) out += ',';
    out += num(l.price) + "x" + num(l.size);
    // A zero width adds no suffix, so an expected "105x1" also asserts that the reader set no
    // width.
    if (l.width != 0) out += "~" + num(l.width);
  }
  return out;
}

// Turns success and failure alike into one string, so a table row can state either outcome in the
// same column. On success the bids come before the bar and the asks after it.
std::string book_text(const BookResult& b) {
  if (!b) return "error: " + b.error();
  return levels_text(b->bids) + " | " + levels_text(b->asks);
}

TEST(DepthLevels, pair_and_object_readers_skip_unusable_items) {
  // Three items survive. Dropped are a zero and a negative size, an unreadable price, a missing
  // size, "nan" and "inf", which parse as doubles but aren't finite, and an object among the
  // arrays. Numbers may come as text or as JSON numbers, and the third element of 105 is ignored.
  EXPECT_EQ(levels_text(read_level_pairs(json::parse(R"([["100.5","2"],[101,0],["x",1],[102],["103","1e-3"],
      [104,-1],["nan",1],["inf",1],[105,"2",9],{"price":1}])"))),
            "100.5x2,103x0.001,105x2");
  // An object in place of the array gives no levels instead of throwing.
  EXPECT_EQ(levels_text(read_level_pairs(json::parse(R"({"bids":[]})"))), "");
  // Only the first item counts: the second has price zero, the third uses other key names and the
  // fourth has no amount.
  EXPECT_EQ(levels_text(collect_price_amount_levels(json::parse(
                R"([{"price":"10","amount":"1.5"},{"price":"0","amount":"1"},{"px":"1","sz":"1"},{"price":11}])"))),
            "10x1.5");
  // The mirror case: this reader takes px and sz and passes over price and amount.
  EXPECT_EQ(levels_text(collect_px_sz_levels(json::parse(R"([{"px":"10","sz":2,"n":3},{"price":"1","amount":"1"}])"))),
            "10x2");
}

TEST(DepthLevels, hyperliquid_width_is_the_smallest_nonzero_gap) {
  // The gaps are 1 (105 to 104) and 2 (104 to 102). The smaller one becomes the width of every
  // level on the side, also of 102, whose own gap is 2.
  EXPECT_EQ(levels_text(read_hyperliquid_levels(json::parse(
                R"([{"px":"105","sz":"1"},{"px":"104","sz":"1"},{"px":"102","sz":"1"}])"))),
            "105x1~1,104x1~1,102x1~1");
  // One level has no neighbour to measure against, so the width stays 0.
  EXPECT_EQ(levels_text(read_hyperliquid_levels(json::parse(R"([{"px":"105","sz":"1"}])"))), "105x1");
  // Two equal prices have only a zero gap, which doesn't count, so there is no width here either.
  EXPECT_EQ(levels_text(read_hyperliquid_levels(json::parse(R"([{"px":"5","sz":"1"},{"px":"5","sz":"2"}])"))),
            "5x1,5x2");
  // The zero gap between the two 5s is skipped and 5 - 4.5 = 0.5 is used, for the duplicates too.
  EXPECT_EQ(levels_text(read_hyperliquid_levels(json::parse(R"([{"px":"5","sz":"1"},{"px":"5","sz":"2"},
      {"px":"4.5","sz":"1"}])"))),
            "5x1~0.5,5x2~0.5,4.5x1~0.5");
}

TEST(DepthBooks, venue_answers_table) {
  using Reader = BookResult (*)(const json::value&);
  // Binds the coin amount per contract, 0.01, so that 10 contracts read as size 0.1 and 20 as 0.2.
  // The lambda captures nothing, which is what lets it convert to the plain function pointer
  // Reader.
  auto okx = [](const json::value& v) { return read_okx_book(v, 0.01); };
  // The rows fix how strictly each venue's status is read. OKX succeeds only on the text "0", so
  // the number 0 is an error, while Bybit accepts the integer 0 but neither 0.0 nor "0". A text
  // message beats any levels beside it; a numeric one is ignored. Gemini prefers reason, then
  // message, then result.
  struct Case {
    const char* name;
    Reader read;
    std::string_view answer;
    // In the form book_text writes. OKX errors carry the code and msg as JSON, hence the quotes
    // around "51001" and the null for a missing field. Bitfinex puts both sides in one list, where
    // the sign of the amount decides: -2 is an ask of 2, 0.5 a bid.
    std::string expected;
  } cases[] = {
      {"coinbase", read_bids_asks, R"({"bids":[["99","1",3]],"asks":[["101","2",1]]})", "99x1 | 101x2"},
      {"coinbase message", read_bids_asks, R"({"message":"NotFound","bids":[["99","1"]]})", "error: NotFound"},
      {"bitstamp reason", read_bids_asks, R"({"reason":"bad pair"})", "error: bad pair"},
      {"numeric message", read_bids_asks, R"({"message":5,"bids":[["99","1"]],"asks":[["101","1"]]})", "99x1 | 101x1"},
      {"no asks", read_bids_asks, R"({"bids":[["99","1"]],"asks":[]})", "error: empty book"},
      {"not an object", read_bids_asks, R"([1])", "error: empty book"},
      {"okx perp", okx, R"({"code":"0","data":[{"bids":[["100","10"]],"asks":[["101","20"]]}]})", "100x0.1 | 101x0.2"},
      {"okx empty data", okx, R"({"code":"0","data":[]})", "error: empty book"},
      {"okx numeric code", okx, R"({"code":0,"data":[]})", "error: OKX 0: null"},
      {"okx no code", okx, R"({"data":[]})", "error: OKX null: null"},
      {"okx code", okx, R"({"code":"51001","msg":"Instrument ID does not exist"})",
       R"(error: OKX "51001": "Instrument ID does not exist")"},
      {"kraken", read_kraken_book,
       R"({"error":[],"result":{"XXBTZUSD":{"bids":[["99","1",1700000000]],"asks":[["101","2",1700000000]]}}})",
       "99x1 | 101x2"},
      {"kraken error", read_kraken_book, R"({"error":["EQuery:Unknown asset pair"]})", "error: EQuery:Unknown asset pair"},
      {"kraken no result", read_kraken_book, R"({"error":[],"result":{}})", "error: no result"},
      {"gemini", read_gemini_book,
       R"({"bids":[{"price":"99","amount":"1","timestamp":"1"}],"asks":[{"price":"101","amount":"3"}]})", "99x1 | 101x3"},
      {"gemini reason", read_gemini_book, R"({"result":"error","reason":"InvalidSymbol","message":"m"})",
       "error: InvalidSymbol"},
      {"gemini message", read_gemini_book, R"({"result":"error","message":"m"})", "error: m"},
      {"gemini bare", read_gemini_book, R"({"result":"error"})", "error: error"},
      {"bitfinex", read_bitfinex_book, R"([[100,3,-2],[99,1,0.5],[100,3,0],[0,1,1],["98",1,"1"],[97,1]])",
       "99x0.5,98x1 | 100x2"},
      {"bitfinex error", read_bitfinex_book, R"(["error",10020,"symbol: invalid"])", "error: symbol: invalid"},
      {"bitfinex empty error", read_bitfinex_book, R"(["error",10020,""])", "error: "},
      {"bitfinex bare error", read_bitfinex_book, R"(["error"])", "error: error"},
      {"bitfinex object", read_bitfinex_book, R"({"x":1})", "error: unexpected response"},
      {"bybit", read_bybit_book, R"({"retCode":0,"result":{"b":[["99","1"]],"a":[["101","1"]]}})", "99x1 | 101x1"},
      {"bybit float code", read_bybit_book, R"({"retCode":0.0,"retMsg":"OK","result":{"b":[["99","1"]],"a":[["101","1"]]}})",
       "error: OK"},
      {"bybit failure", read_bybit_book, R"({"retCode":10001,"retMsg":"params error"})", "error: params error"},
      {"bybit bare", read_bybit_book, R"({"retCode":"0"})", "error: error"},
      {"hyperliquid", read_hyperliquid_book,
       R"({"coin":"BTC","levels":[[{"px":"100","sz":"1","n":1},{"px":"99","sz":"1","n":1}],[{"px":"101","sz":"2","n":1}]]})",
       "100x1~1,99x1~1 | 101x2"},
      {"hyperliquid one side", read_hyperliquid_book, R"({"levels":[[{"px":"100","sz":"1"}]]})", "error: empty book"},
      {"hyperliquid none", read_hyperliquid_book, R"({"levels":{}})", "error: no levels"},
  };
  // The case name is streamed into the failure text, because every row fails at this same line.
  for (const auto& c : cases) EXPECT_EQ(book_text(c.read(json::parse(c.answer))), c.expected) << c.name;
}

// Kraken has its own codes for two of these coins, XBT and XDG, and passes ETH through. Bitfinex
// sets a colon between DOGE and USD but none after the three-letter BTC.
TEST(DepthBooks, venue_symbol_names) {
  EXPECT_EQ(kraken_pair("BTC"), "XBTUSD");
  EXPECT_EQ(kraken_pair("DOGE"), "XDGUSD");
  EXPECT_EQ(kraken_pair("ETH"), "ETHUSD");
  EXPECT_EQ(bitfinex_symbol("BTC"), "tBTCUSD");
  EXPECT_EQ(bitfinex_symbol("DOGE"), "tDOGE:USD");
}

TEST(DepthBucketing, mid_filter_range_and_reach) {
  BucketMap bids;
  // With mid 100, the bid at 100.2 lies 0.2 % past the mid and is still counted, while 100.4 lies
  // 0.4 % past it and is dropped. 75 is below the 10 % range, whose lower bound is 90.
  std::vector<DepthLevel> levels = {{100.2, 1, 0}, {100.4, 1, 0}, {99.99, 1, 0}, {75, 2, 0}, {90, 1, 0}};
  // After the levels come the side (true for bids), the venue index, whether the venue is a spot
  // market, then mid, step and range as a fraction.
  auto s = bucket_side(bids, levels, true, 2, true, 100, 0.025, 0.10);
  EXPECT_TRUE(s.seen);
  EXPECT_EQ(s.extreme, 75);  // outside the range but considered
  EXPECT_EQ(s.levels, 3u);   // 100.2, 99.99 and 90 (the lower bound is inside)
  EXPECT_DOUBLE_EQ(s.usd, 100.2 + 99.99 + 90);
  // Bid rows come back from the highest price down, so index 0 is the bucket of 100.2 and index 1
  // that of 99.99.
  auto rows = bucket_rows(bids, 0.025, true);
  ASSERT_EQ(rows.size(), 3u);
  // 99.99 / 0.025 = 3999.6, which rounds down to bucket 3999, and 3999 * 0.025 = 99.975. The row
  // shows the bucket's price, while usd keeps the real 99.99 * 1.
  EXPECT_DOUBLE_EQ(rows[1].p, 99.975);
  EXPECT_DOUBLE_EQ(rows[1].usd, 99.99);
  // The whole amount counts as spot because the venue was passed as a spot market.
  EXPECT_DOUBLE_EQ(rows[1].spot, 99.99);
  // v holds one bit per venue that put money in the row: venue 2 gives 1 << 2 = 4. top is the
  // plain index of the venue with the largest amount.
  EXPECT_EQ(rows[1].v, 4);
  EXPECT_EQ(rows[1].top, 2);
  EXPECT_GT(rows[0].p, rows[1].p);

  BucketMap asks;
  // An ask 1 % below the mid is too far across it to be considered at all. Unlike the bid at 75
  // above, it therefore doesn't move extreme, which keeps its 0 and means nothing while seen is
  // false.
  auto none = bucket_side(asks, std::vector<DepthLevel>{{99, 1, 0}}, false, 0, false, 100, 0.025, 0.1);
  EXPECT_FALSE(none.seen);
  EXPECT_EQ(none.extreme, 0);
  EXPECT_TRUE(asks.empty());
}

TEST(DepthBucketing, boundaries_and_spread_levels) {
  EXPECT_EQ(bucket_index(40.0), 40);
  // A division such as price / step can land a hair under a whole number. Without this slack the
  // level would fall one bucket too low.
  EXPECT_EQ(bucket_index(40.0 - 1e-10), 40);
  // Converting NaN or a value beyond int64_t to an integer is undefined in C++, so both are caught
  // first: NaN gives 0 and 1e300 the largest index.
  EXPECT_EQ(bucket_index(NAN), 0);
  EXPECT_EQ(bucket_index(1e300), std::numeric_limits<int64_t>::max());

  // An aggregated ask at 100.4 of width 0.4 with mid 100.1 covers [100.1, 100.4]: three steps of 0.1.
  BucketMap asks;
  // The width alone would reach down to 100.0; the mid cuts it off at 100.1. The amount of 301.2
  // is then shared equally, 100.4 for each of the three buckets.
  bucket_side(asks, std::vector<DepthLevel>{{100.4, 3, 0.4}}, false, 8, false, 100.1, 0.1, 0.1);
  auto rows = bucket_rows(asks, 0.1, false);
  ASSERT_EQ(rows.size(), 3u);
  const double total = 100.4 * 3;
  for (size_t i = 0; i < 3; ++i) {
    // Compared by index and not by price, since a product such as 1002 * 0.1 need not equal the
    // literal 100.2 exactly.
    EXPECT_EQ(bucket_index(rows[i].p / 0.1), 1001 + static_cast<int64_t>(i));
    EXPECT_NEAR(rows[i].usd, total / 3, total * 1e-6);
    // The venue was passed as not spot, so usd is filled and spot stays 0. Its index 8 gives v = 1
    // << 8 = 256.
    EXPECT_EQ(rows[i].spot, 0);
    EXPECT_EQ(rows[i].v, 256);
    EXPECT_EQ(rows[i].top, 8);
  }

  // Equal amounts from two venues: the lower index is on top.
  BucketMap tie;
  // Venue 5 goes in first, so the expected 3 can't come from the order of arrival.
  bucket_side(tie, std::vector<DepthLevel>{{99, 1, 0}}, true, 5, true, 100, 1, 0.1);
  bucket_side(tie, std::vector<DepthLevel>{{99, 1, 0}}, true, 3, true, 100, 1, 0.1);
  auto t = bucket_rows(tie, 1, true);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].top, 3);
  // Both venues keep their bit, 8 + 32 = 40, although only one of them is on top.
  EXPECT_EQ(t[0].v, (1 << 3) | (1 << 5));
}

TEST(DepthSnapshotRules, step_median_and_range) {
  // Each step is mid / 4000 or a round figure near it: 100000 gives 25 exactly, 3000 gives 0.75
  // and takes 1, and 650 gives 0.1625 and takes 0.2.
  struct StepCase {
    double mid;
    double step;
  } steps[] = {{100000, 25}, {3000, 1}, {650, 0.2}, {100, 0.025}, {0.00001, 0.0000000025}};
  // The tolerance scales with the step because the steps run from 25 down to 0.0000000025. One
  // fixed tolerance wide enough for the first would accept anything for the last.
  for (auto c : steps) EXPECT_NEAR(*depth_step(c.mid), c.step, c.step * 1e-9) << c.mid;
  EXPECT_EQ(depth_step(0).error(), "bad price");
  EXPECT_EQ(depth_step(NAN).error(), "bad price");
  EXPECT_EQ(median_of_finite({100, 100.01, 100.4}), 100.01);
  // An even count takes the mean of the two middle values; an odd count, as above, takes the
  // middle one itself.
  EXPECT_EQ(median_of_finite({100, 100.01}), 100.005);
  // Values that aren't finite are left out, and with none remaining there is no median.
  EXPECT_EQ(median_of_finite({NAN, INFINITY}), std::nullopt);
  // The range is held between 1 and 30 percent. A missing value and NaN both mean the default of
  // 10.
  EXPECT_EQ(clamp_range_pct(0.5), 1);
  EXPECT_EQ(clamp_range_pct(50), 30);
  EXPECT_EQ(clamp_range_pct(std::nullopt), 10);
  EXPECT_EQ(clamp_range_pct(NAN), 10);
  // The range is written in its shortest form, so 10 and 10.0 share one key.
  EXPECT_EQ(depth_cache_key("BTC", 10), "BTC|10");
  EXPECT_EQ(depth_cache_key("ETH", 2.5), "ETH|2.5");
  EXPECT_EQ(normalize_coin_symbol(" btc ").value(), "BTC");
  // Trimming covers Unicode spaces too: here a no-break space in front and an em space behind.
  EXPECT_EQ(normalize_coin_symbol("\u00a0eth\u2003").value(), "ETH");
  EXPECT_EQ(normalize_coin_symbol("BTC-USD").error(), "bad symbol BTC-USD");
  // The message quotes the input as it came, before trimming, which is why it ends in two spaces.
  EXPECT_EQ(normalize_coin_symbol(" ").error(), "bad symbol  ");
  // Twenty characters is the longest symbol accepted, so 21 is the first length refused.
  EXPECT_EQ(normalize_coin_symbol(std::string(21, 'A')).error(), "bad symbol " + std::string(21, 'A'));
  EXPECT_TRUE(normalize_coin_symbol(std::string(20, 'a')));
}

// A default-constructed BookResult holds a value, an empty book, and not an error. Every slot has
// to be overwritten to stand for a failed venue.
std::array<BookResult, kDepthVenueCount> all_failed(std::string_view why) {
  std::array<BookResult, kDepthVenueCount> out;
  for (auto& r : out) r = std::unexpected(std::string(why));
  return out;
}

// One level a side with width 0. At size 1 the dollar amount of a side equals its price.
DepthBook book_at(double bid, double ask, double size = 1) { return {{{bid, size, 0}}, {{ask, size, 0}}}; }

TEST(DepthSnapshotRules, venue_reports_off_market_and_failures) {
  auto books = all_failed("timed out");
  // With no book at all the snapshot itself fails, and the error lists every venue with its market
  // in index order. The indexes used below follow that order: 2 is Coinbase, 3 Kraken and 7 Bybit.
  EXPECT_EQ(snapshot_from_books("BTC", 10, books, 1).error(),
            "no venue returned a book (OKX spot: timed out; OKX perp: timed out; Coinbase spot: timed out; Kraken spot: "
            "timed out; Gemini spot: timed out; Bitstamp spot: timed out; Bitfinex spot: timed out; Bybit perp: timed "
            "out; Hyperliquid perp: timed out)");

  books[2] = book_at(99.9, 100.1);    // mid 100
  books[3] = book_at(99.99, 100.03);  // mid 100.01
  books[7] = book_at(102.3, 102.5);   // mid 102.4: 2.4 % away
  auto s = snapshot_from_books("BTC", 10, books, 42);
  ASSERT_TRUE(s);
  // The median of 100, 100.01 and 102.4. It isn't taken again once Bybit is ruled out, as that
  // would give 100.005.
  EXPECT_DOUBLE_EQ(s->mid, 100.01);
  EXPECT_EQ(s->ts, 42);
  // 100.01 / 4000 = 0.0250025, and the step still comes out as the round 0.025.
  EXPECT_DOUBLE_EQ(s->step, 0.025);
  ASSERT_EQ(s->venues.size(), 9u);
  EXPECT_TRUE(s->venues[2].ok && s->venues[3].ok);
  EXPECT_FALSE(s->venues[7].ok);
  EXPECT_EQ(s->venues[7].error, "price doesn't match the other venues (different contract unit)");
  // A venue ruled out for its price reports no levels, just like one that failed to answer.
  EXPECT_EQ(s->venues[7].levels, 0u);
  EXPECT_EQ(s->venues[0].error, "timed out");
  // One bid and one ask, both within the range.
  EXPECT_EQ(s->venues[3].levels, 2u);
  EXPECT_DOUBLE_EQ(s->venues[3].bid_usd, 99.99);
  // Bit 7 is Bybit's, so none of its money may appear in a bid row.
  for (const auto& row : s->bids) EXPECT_EQ(row.v & (1 << 7), 0);

  auto text = core::json_write(depth_snapshot_json(*s));
  EXPECT_TRUE(text.starts_with(R"({"symbol":"BTC","ts":42,"mid":)")) << text;
  // Doubles keep a decimal point even when whole (10.0), while integers such as ts don't.
  EXPECT_NE(text.find(R"(,"step":0.025,"rangePct":10.0,"bids":[{"p":)"), std::string::npos) << text;
  // A row fed by Kraken alone: bit 3 makes v = 8 and top is the index 3.
  EXPECT_NE(text.find(R"("v":8,"top":3},{"p":)"), std::string::npos) << text;
  // A failed venue reports its amounts as 0.0 but its reach as null, so "no reach known" can't be
  // mistaken for a reach of zero percent.
  EXPECT_NE(text.find(R"({"name":"OKX","market":"spot","ok":false,"error":"timed out","levels":0,"bidUsd":0.0,)"
                      R"("askUsd":0.0,"reachDownPct":null,"reachUpPct":null})"),
            std::string::npos)
      << text;
}

// ---- against the fakes ----

struct Venues {
  // Eight servers stand for nine venues, since OKX answers for both its spot and its perp market.
  FakeHttpServer okx, coinbase, kraken, gemini, bitstamp, bitfinex, bybit, hyperliquid;
  DepthEndpoints endpoints() const {
    // The fields are filled by position, so this order must match the declaration of
    // DepthEndpoints. A swap would still compile and send requests to the wrong fake.
    return {okx.url(""),      coinbase.url(""), kraken.url(""), gemini.url(""),
            bitstamp.url(""), bitfinex.url(""), bybit.url(""),  hyperliquid.url("")};
  }
  size_t requests() const {
    size_t n = 0;
    for (const auto* s : {&okx, &coinbase, &kraken, &gemini, &bitstamp, &bitfinex, &bybit, &hyperliquid})
      n += s->requests().size();
    return n;
  }
};

std::string book_json(double bid, double ask) {
  return R"({"bids":[[")" + num(bid) + R"(","1"]],"asks":[[")" + num(ask) + R"(","1"]]})";
}

// Only Coinbase can be slowed, so a test can let one venue miss its deadline while the others
// answer at once.
void serve_all(Venues& v, std::chrono::milliseconds coinbase_delay = 0ms) {
  // 0.01 * 1 = 0.01 coin per contract, the factor that turns the perp's sizes into coins.
  v.okx.route("GET", "/api/v5/public/instruments", [](const FakeRequest&) {
    return FakeResponse::json(R"({"code":"0","data":[{"ctVal":"0.01","ctMult":"1"}]})");
  });
  // The full book is refused with 429, which makes both OKX markets fall back to the smaller books
  // request below.
  v.okx.route("GET", "/api/v5/market/books-full", [](const FakeRequest&) {
    return FakeResponse::json(R"({"code":"50011","msg":"Too Many Requests"})", 429);
  });
  // Spot and perp get the same answer. The 100 stays 100 coins on spot and becomes 100 * 0.01 = 1
  // on the perp, which shows that the factor is applied to one market only.
  v.okx.route("GET", "/api/v5/market/books", [](const FakeRequest&) {
    return FakeResponse::json(R"({"code":"0","data":[{"bids":[["99.9","100"]],"asks":[["100.1","100"]]}]})");
  });
  v.coinbase.route("GET", "/products/BTC-USD/book", [coinbase_delay](const FakeRequest&) {
    auto r = FakeResponse::json(book_json(99.95, 100.05));
    r.delay = coinbase_delay;
    return r;
  });
  v.kraken.route("GET", "/0/public/Depth", [](const FakeRequest&) {
    return FakeResponse::json(R"({"error":[],"result":{"XXBTZUSD":)" + book_json(99.9, 100.1) + "}}");
  });
  v.gemini.route("GET", "/v1/book/btcusd", [](const FakeRequest&) {
    return FakeResponse::json(R"({"bids":[{"price":"99.9","amount":"1"}],"asks":[{"price":"100.1","amount":"1"}]})");
  });
  // The body isn't a book, so the expected error has to come from the status: "HTTP 500".
  v.bitstamp.route("GET", "/api/v2/order_book/btcusd/", [](const FakeRequest&) {
    return FakeResponse::json("Internal Server Error", 500);
  });
  v.bitfinex.route("GET", "/v2/book/tBTCUSD/P1", [](const FakeRequest&) {
    return FakeResponse::json("[[99.9,1,1],[100.1,1,-1]]");
  });
  v.bybit.route("GET", "/v5/market/orderbook", [](const FakeRequest&) {
    return FakeResponse::json(R"({"retCode":0,"result":{"b":[["99.9","1"]],"a":[["100.1","1"]]}})");
  });
  v.hyperliquid.route("POST", "/info", [](const FakeRequest&) {
    return FakeResponse::json(R"({"levels":[[{"px":"99.9","sz":"1"}],[{"px":"100.1","sz":"1"}]]})");
  });
}

class DepthFetchTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the runtime declared first outlives the client, the
  // fakes and the cache that its coroutines use.
  core::Runtime rt{4, 1};
  Venues venues;
  // Longer than either venue deadline used here, so a slow venue ends by its deadline and not by
  // the client's own timeout.
  net::HttpClient client = net::HttpClient::create({.timeout = 5s}).value();
  // One cache per test, so a contract looked up in one test can't spare another its request.
  exchanges::okx::OkxContractCache contracts;

  DepthFetchOptions options(std::chrono::milliseconds deadline = 2000ms) {
    // client and contracts are handed over as pointers into the fixture, so an operation must be
    // finished before the test ends.
    return {.client = &client, .endpoints = venues.endpoints(), .venue_deadline = deadline, .contract_cache = &contracts};
  }
  template <class T>
  T run(asio::awaitable<T> op) {
    // Blocks the test thread until the coroutine ends on the runtime's threads, and get() rethrows
    // whatever it threw. Calling it from one of those threads could wait for itself.
    return asio::co_spawn(rt.make_strand(), std::move(op), asio::use_future).get();
  }
  // Snapshots are kept outside the fixture, so without this a test could be given the snapshot of
  // the one before.
  void SetUp() override { clear_depth_snapshots(); }
};

TEST_F(DepthFetchTest, nine_venues_each_under_its_deadline_with_their_requests) {
  // 1500 ms is well past the 400 ms deadline below, so Coinbase times out while the other venues'
  // results still arrive.
  serve_all(venues, 1500ms);
  auto results = run(fetch_all_venue_books("BTC", options(400ms)));
  std::vector<std::string> got;
  for (const auto& r : results) got.push_back(book_text(r));
  // Results stand in venue index order whatever the order of arrival: the slow Coinbase keeps
  // place 2 and the failing Bitstamp place 5.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "99.9x100 | 100.1x100", "99.9x1 | 100.1x1", "error: timed out", "99.9x1 | 100.1x1",
                     "99.9x1 | 100.1x1", "error: HTTP 500", "99.9x1 | 100.1x1", "99.9x1 | 100.1x1",
                     "99.9x1 | 100.1x1"}));

  std::vector<std::string> okx_targets;
  for (const auto& r : venues.okx.requests()) okx_targets.push_back(r.target);
  // The spot and perp requests may arrive interleaved, so the list is sorted before it is
  // compared.
  std::ranges::sort(okx_targets);
  // Each market asks for the full book and then falls back. Only the perp looks up its contract,
  // which makes five requests.
  EXPECT_EQ(okx_targets, (std::vector<std::string>{
                             "/api/v5/market/books-full?instId=BTC-USDT&sz=5000",
                             "/api/v5/market/books-full?instId=BTC-USDT-SWAP&sz=5000",
                             "/api/v5/market/books?instId=BTC-USDT&sz=400",
                             "/api/v5/market/books?instId=BTC-USDT-SWAP&sz=400",
                             "/api/v5/public/instruments?instType=SWAP&instId=BTC-USDT-SWAP"}));
  EXPECT_EQ(venues.coinbase.requests().at(0).target, "/products/BTC-USD/book?level=2");
  EXPECT_EQ(venues.kraken.requests().at(0).target, "/0/public/Depth?pair=XBTUSD&count=500");
  EXPECT_EQ(venues.gemini.requests().at(0).target, "/v1/book/btcusd?limit_bids=0&limit_asks=0");
  EXPECT_EQ(venues.bitfinex.requests().at(0).target, "/v2/book/tBTCUSD/P1?len=250");
  EXPECT_EQ(venues.bybit.requests().at(0).target, "/v5/market/orderbook?category=linear&symbol=BTCUSDT&limit=500");
  // The body is compared as text, so the order of its keys matters as well.
  EXPECT_EQ(venues.hyperliquid.requests().at(0).body, R"({"coin":"BTC","nSigFigs":3,"type":"l2Book"})");
}

TEST_F(DepthFetchTest, failed_contract_lookup_sends_no_book_request) {
  venues.okx.route("GET", "/api/v5/public/instruments", [](const FakeRequest&) {
    return FakeResponse::json(R"({"code":"51001","msg":"no such instrument","data":[]})");
  });
  // Sizes can't be turned into coins without the contract, so the lookup's own error becomes the
  // venue's result.
  auto r = run(fetch_venue_book(DepthVenue::okx_perp, "BTC", options()));
  EXPECT_EQ(book_text(r), R"(error: OKX "51001": "no such instrument")");
  // The single request is the lookup itself; neither book address was tried.
  EXPECT_EQ(venues.okx.requests().size(), 1u);
}

TEST_F(DepthFetchTest, concurrent_calls_share_one_batch_and_a_later_one_fetches_again) {
  serve_all(venues);
  // Each call runs on a strand of its own, so the two can overlap. The spaces and lower case show
  // that the symbol is normalised on the way in.
  auto call = [&] { return asio::co_spawn(rt.make_strand(), build_depth_snapshot(" btc ", 10.0, options()), asio::use_future); };
  auto a = call();
  auto b = call();
  auto sa = a.get(), sb = b.get();
  ASSERT_TRUE(sa && sb) << (sa ? sb.error() : sa.error());
  EXPECT_EQ(sa->symbol, "BTC");
  // The same timestamp on both, and the count of a single batch below, show that the second caller
  // got the first one's snapshot.
  EXPECT_EQ(sa->ts, sb->ts);
  const size_t one_batch = venues.requests();
  EXPECT_EQ(one_batch, 12u);  // OKX: the contract lookup and two books per market; one each for the other seven
  // No lock entry for a key is left once its callers are done, so the table doesn't grow with each
  // new symbol and range.
  EXPECT_EQ(depth_lock_keys(), 0u);
  // One failing venue is reported in its own slot and doesn't stop the snapshot.
  EXPECT_EQ(sa->venues[5].error, "HTTP 500");
  EXPECT_DOUBLE_EQ(sa->mid, 100);

  clear_depth_snapshots();  // stands for the 4 s of reuse running out
  auto again = run(build_depth_snapshot("BTC", 10.0, options()));
  ASSERT_TRUE(again);
  // Asks only for more requests, not for another 12: the contract cache isn't emptied here, so the
  // second batch need not repeat the lookup.
  EXPECT_GT(venues.requests(), one_batch);
}

TEST_F(DepthFetchTest, bad_symbol_is_refused_before_any_request) {
  // No routes are set up, since the symbol has to be refused before any venue is contacted.
  auto r = run(build_depth_snapshot("BTC-USD", std::nullopt, options()));
  EXPECT_EQ(r.error(), "bad symbol BTC-USD");
  EXPECT_EQ(venues.requests(), 0u);
}

}  // namespace
}  // namespace vorlan::market
