/*
 * Checks how order books from several venues become one book, and how that book is written as
 * JSON. Median, conversion to USDT and ticker freshness are tried on their own first. Then small
 * venue books go by pointer into the merge, and the tops, spread and pressure figures are compared
 * with values worked out by hand. The JSON tests hold the writer's text against two references: a
 * generic object built from the same book, and parts written without copying rows from the whole
 * book. The tests share helpers but no state.
 */
#include "market/merged_book.h"

#include "core/json_write.h"

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorlan {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Optional;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Non-finite values are dropped before the middle is taken, so {1, NaN, 3} has the median 2 and a
// list of nothing but NaN and infinity has none. An even count averages the two middle values of
// the sorted list: 11 and 12 give 11.5, whatever the outlier 100 does.
TEST(MedianOf, middle_of_finite_values) {
  struct Case {
    std::vector<double> values;
    std::optional<double> median;
  } cases[] = {
      {{1, kNaN, 3}, 2}, {{4, 1, 3, 2}, 2.5}, {{5}, 5}, {{}, std::nullopt}, {{kNaN, kInf}, std::nullopt},
      {{10, 11, 12, 100}, 11.5}, {{3, 1, 2}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(median_of(c.values), c.median) << ::testing::PrintToString(c.values);
}

// Venue names match by exact case, so "Kraken" keeps its price of 100 while "kraken" is multiplied
// by the rate: 100 × 1.001 = 100.1. The converted price is compared with a rounding tolerance, the
// untouched one exactly.
TEST(UsdtConversion, only_usd_venues_and_hyperliquid_are_converted) {
  for (auto ex : {"kraken", "gemini", "coinbase", "bitstamp", "binance_us", "hyperliquid"})
    EXPECT_DOUBLE_EQ(to_usdt_price(ex, 100, 1.001), 100.1) << ex;
  for (auto ex : {"okx", "binance", "twelvedata", "metals", "eia", "Kraken"})
    EXPECT_EQ(to_usdt_price(ex, 100, 1.001), 100) << ex;
}

TEST(UsdtConversion, convert_drops_unusable_levels_and_keeps_order) {
  // Two of the eight levels survive. The others have a zero, negative, NaN or infinite price, or a
  // zero or NaN size.
  std::vector<PriceLevel> levels{{100, 1}, {0, 1}, {-1, 1}, {99, 0}, {kNaN, 1}, {98, kNaN}, {kInf, 1}, {97, 2}};
  // okx is not a converted venue, so the rate of 1.5 must leave its prices as they are while the
  // filter still applies.
  EXPECT_THAT(convert_book_levels(levels, "okx", 1.5), ElementsAre(PriceLevel{100, 1}, PriceLevel{97, 2}));
  auto kraken = convert_book_levels(levels, "kraken", 1.001);
  ASSERT_EQ(kraken.size(), 2u);
  EXPECT_DOUBLE_EQ(kraken[0].price, 100.1);
  EXPECT_EQ(kraken[1].size, 2);
}

TEST(FreshVenuePrices, listed_venues_younger_than_a_minute) {
  // A fixed now keeps the ages exact and free of the real clock.
  const auto now = core::Clock::time_point{} + 1h;
  std::vector<TickerEntry> tickers{
      {.received_at = now - 59s, .exchange = "okx", .price = 1},
      {.received_at = now - 60s, .exchange = "gate", .price = 2},       // 60 s old: stale
      {.received_at = now + 5s, .exchange = "binance", .price = 3},     // clock says later: fresh
      {.received_at = now, .exchange = "kraken", .price = 4},           // not listed
  };
  // The age must be strictly under 60 s. A time ahead of now gives a negative age, which passes.
  // The result keeps the order of the tickers.
  EXPECT_THAT(fresh_venue_prices(tickers, kUsdtQuotedVenues, now), ElementsAre(1, 3));
}

// The aggregate takes the sides before the venue and market, unlike this helper's parameters. The
// symbol is BTC in every book.
VenueBook book(ExchangeId ex, MarketKind market, std::vector<PriceLevel> bids, std::vector<PriceLevel> asks) {
  return {"BTC", std::move(bids), std::move(asks), ex, market};
}

// Copies the pointers, not the books, so the books must live until the merge returns.
MergedBook merge(std::initializer_list<const VenueBook*> books) {
  std::vector<const VenueBook*> list(books);
  return merge_books(list);
}

// The mid is (100 + 101) / 2 = 100.5 and the spread 101 - 100 = 1, given as a percentage of the
// mid: about 0.995. Pressure weighs each side by price × size: bids give 100 × 2 + 99 × 1 = 299,
// asks 101, so buying holds 74.75 % of 400.
TEST(MergeBooks, one_book_gives_its_own_tops) {
  auto a = book("okx", kSpot, {{100, 2}, {99, 1}}, {{101, 1}});
  auto m = merge({&a});
  EXPECT_THAT(m.best_bid, Optional(100.0));
  EXPECT_THAT(m.best_ask, Optional(101.0));
  EXPECT_THAT(m.mid_price, Optional(100.5));
  EXPECT_THAT(m.spread, Optional(1.0));
  EXPECT_NEAR(*m.spread_pct, 1 / 100.5 * 100, 1e-12);
  EXPECT_THAT(m.per_exchange, ElementsAre(VenueTop{"okx", kSpot, 100.0, 101.0}));
  EXPECT_THAT(m.sources, ElementsAre("okx"));
  // B = 299, A = 101
  EXPECT_NEAR(m.buy_pressure_pct, 299.0 / 400 * 100, 1e-12);
  EXPECT_NEAR(m.sell_pressure_pct, 101.0 / 400 * 100, 1e-12);
}

TEST(MergeBooks, sorts_across_venues_keeping_equal_prices_in_input_order) {
  auto a = book("okx", kPerp, {{99, 1}, {98, 1}}, {{102, 1}});
  // These bids are out of order on purpose: the merge has to sort and can't rely on sorted input.
  // At 99 both venues have a bid, and okx stays first because its book was passed first.
  auto b = book("binance", kSpot, {{99, 2}, {100, 1}}, {{101, 1}, {102, 2}});
  auto m = merge({&a, &b});
  EXPECT_THAT(m.bids, ElementsAre(MergedLevel{100, 1, "binance", kSpot}, MergedLevel{99, 1, "okx", kPerp},
                                  MergedLevel{99, 2, "binance", kSpot}, MergedLevel{98, 1, "okx", kPerp}));
  EXPECT_THAT(m.asks, ElementsAre(MergedLevel{101, 1, "binance", kSpot}, MergedLevel{102, 1, "okx", kPerp},
                                  MergedLevel{102, 2, "binance", kSpot}));
  // per exchange by name, sources in input order
  EXPECT_EQ(m.per_exchange[0].exchange, "binance");
  EXPECT_EQ(m.per_exchange[1].exchange, "okx");
  EXPECT_THAT(m.sources, ElementsAre("okx", "binance"));
}

// The best bid, 102, is on okx and the best ask, 100, on gate. The spread is 100 - 102 = -2 and is
// neither clamped to zero nor dropped, and the mid is still (102 + 100) / 2 = 101.
TEST(MergeBooks, crossed_venues_give_a_negative_spread) {
  auto a = book("okx", kSpot, {{102, 1}}, {{103, 1}});
  auto b = book("gate", kSpot, {{99, 1}}, {{100, 1}});
  auto m = merge({&a, &b});
  EXPECT_THAT(m.spread, Optional(-2.0));
  EXPECT_THAT(m.mid_price, Optional(101.0));
  EXPECT_LT(*m.spread_pct, 0);
}

// With one side missing there is no mid, so whatever is derived from it is absent rather than
// zero. Overall pressure needs no mid: the only side with volume takes 100 %.
TEST(MergeBooks, empty_sides) {
  auto only_bids = book("okx", kSpot, {{100, 1}}, {});
  auto m = merge({&only_bids});
  EXPECT_EQ(m.best_ask, std::nullopt);
  EXPECT_EQ(m.mid_price, std::nullopt);
  EXPECT_EQ(m.spread, std::nullopt);
  EXPECT_EQ(m.spread_pct, std::nullopt);
  EXPECT_EQ(m.near_buy_pressure_pct, std::nullopt);
  EXPECT_EQ(m.buy_pressure_pct, 100);
  EXPECT_EQ(m.sell_pressure_pct, 0);
  EXPECT_THAT(m.per_exchange, ElementsAre(VenueTop{"okx", kSpot, 100.0, std::nullopt}));

  // With no volume at all the shares would be 0 / 0, so both are set to an even 50.
  auto empty = book("okx", kSpot, {}, {});
  auto e = merge({&empty});
  EXPECT_EQ(e.buy_pressure_pct, 50);
  EXPECT_EQ(e.sell_pressure_pct, 50);
}

TEST(MergeBooks, near_mid_band_is_inclusive_and_empty_when_the_spread_is_wide) {
  // mid 100, band 0.5: a bid at 99.5 and an ask at 100.5 count; 99.4 does not.
  auto a = book("okx", kSpot, {{99.5, 2}, {99.4, 100}}, {{100.5, 1}});
  // The bid at 99.5 weighs 99.5 × 2 = 199 and the ask 100.5, so buying holds 199 / 299.5, about
  // 66.4 %. The bid of size 100 at 99.4 would swamp that if it were let into the band.
  auto m = merge({&a});
  ASSERT_THAT(m.mid_price, Optional(100.0));
  EXPECT_NEAR(*m.near_buy_pressure_pct, 199.0 / (199 + 100.5) * 100, 1e-9);
  EXPECT_NEAR(*m.near_sell_pressure_pct, 100.5 / (199 + 100.5) * 100, 1e-9);

  // The mid is 100.05, so the band runs from about 99.55 to 100.55. Neither 99 nor 101.1 lies in
  // it, and with no volume near the mid the figures are absent, not the 50 that an empty book gets
  // overall.
  auto wide = book("okx", kSpot, {{99, 1}}, {{101.1, 1}});
  auto w = merge({&wide});
  EXPECT_EQ(w.near_buy_pressure_pct, std::nullopt);
  EXPECT_EQ(w.near_sell_pressure_pct, std::nullopt);
}

// A level is a wall when its price × size reaches the limit, the limit included: 50,000 × 10 is
// exactly 500,000 and counts, 49,999 × 1 does not.
TEST(MergeBooks, json_names_every_key_and_marks_walls) {
  auto a = book("okx", kSpot, {{50'000, 10}, {49'999, 1}}, {{50'001, 1}});
  auto v = boost::json::parse(merged_book_json(merge({&a}))).as_object();
  for (auto key : {"bids", "asks", "bestBid", "bestAsk", "midPrice", "spread", "spreadPct", "buyPressurePct",
                   "sellPressurePct", "nearMidBandPct", "nearBuyPressurePct", "nearSellPressurePct", "perExchange",
                   "sources"})
    EXPECT_TRUE(v.contains(key)) << key;
  EXPECT_EQ(v.at("nearMidBandPct").as_double(), 0.5);
  const auto& bids = v.at("bids").as_array();
  EXPECT_TRUE(bids[0].at("wall").as_bool());  // exactly 500,000
  EXPECT_FALSE(bids[1].at("wall").as_bool());
  EXPECT_EQ(bids[0].at("exchange").as_string(), "okx");
  EXPECT_EQ(bids[0].at("market").as_string(), "spot");
  // as_double takes nothing but a floating-point value, so this also shows that a whole price is
  // written in a form that parses as a double and not as an integer.
  EXPECT_EQ(v.at("perExchange").as_array()[0].at("bestAsk").as_double(), 50'001);

  // Only the ask side has a level here. The missing best bid must be written as null with its key
  // still present, and so must the near pressure, which has no mid to work from.
  auto empty = book("okx", kSpot, {}, {{1, 1}});
  auto e = boost::json::parse(merged_book_json(merge({&empty}))).as_object();
  EXPECT_TRUE(e.at("bestBid").is_null());
  EXPECT_TRUE(e.at("nearBuyPressurePct").is_null());
}

// The book's text, key for key as the generic writer puts the same object: the page and the
// notes' snapshots read these bytes.
boost::json::object expected_book(const MergedBook& m) {
  // JSON has no NaN or infinity, so a non-finite number becomes null just as an absent one does.
  auto number = [](std::optional<double> d) { return d && std::isfinite(*d) ? boost::json::value(*d) : nullptr; };
  // The wall flag is taken from the raw numbers. A NaN price makes the comparison false, so such a
  // row has a null price and a wall of false.
  auto rows = [&](const std::vector<MergedLevel>& side) {
    boost::json::array out;
    for (const auto& r : side)
      out.push_back({{"price", number(r.price)}, {"qty", number(r.qty)}, {"exchange", r.exchange},
                     {"market", r.market}, {"wall", r.price * r.qty >= kWallUsdt}});
    return out;
  };
  boost::json::array tops, sources;
  for (const auto& t : m.per_exchange)
    tops.push_back({{"exchange", t.exchange}, {"market", t.market}, {"bestBid", number(t.best_bid)},
                    {"bestAsk", number(t.best_ask)}});
  for (auto s : m.sources) sources.push_back(boost::json::string(s));
  // A Boost.JSON object keeps its keys in insertion order, so the order of this list is part of
  // the expected bytes. Moving a key here changes the text even though the object would mean the
  // same.
  return {{"bids", rows(m.bids)},
          {"asks", rows(m.asks)},
          {"bestBid", number(m.best_bid)},
          {"bestAsk", number(m.best_ask)},
          {"midPrice", number(m.mid_price)},
          {"spread", number(m.spread)},
          {"spreadPct", number(m.spread_pct)},
          {"buyPressurePct", number(m.buy_pressure_pct)},
          {"sellPressurePct", number(m.sell_pressure_pct)},
          {"nearMidBandPct", kNearMidBandPct},
          {"nearBuyPressurePct", number(m.near_buy_pressure_pct)},
          {"nearSellPressurePct", number(m.near_sell_pressure_pct)},
          {"perExchange", tops},
          {"sources", sources}};
}

TEST(MergeBooks, json_is_the_text_the_generic_writer_gives_for_the_same_keys) {
  auto okx = book("okx", kSpot, {{50'000, 10}, {49'999.5, 0.125}}, {{50'001, 1e-7}, {50'002, 3}});
  auto perp = book("binance", kPerp, {{50'000, 2}}, {});
  // A quote that needs escaping and a byte that is not valid UTF-8: both writers must treat them
  // alike.
  auto odd = book("we\"ird\xff", kSpot, {{49'990, 1}}, {{50'010, 2}});
  MergedBook with_nan = merge({&okx});
  // Added after the merge, so the NaN row reaches the writer directly and the figures already
  // worked out stay as they were.
  with_nan.bids.push_back({kNaN, 1, "kraken", kSpot});
  const std::pair<const char*, MergedBook> cases[] = {
      {"two venues, a wall, an empty side", merge({&okx, &perp})},
      {"one side only", merge({&perp})},
      {"a name to escape", merge({&odd, &okx})},
      {"a price that is no number", with_nan},
      {"nothing", MergedBook{}},
  };
  for (const auto& [name, m] : cases)
    EXPECT_EQ(merged_book_json(m), core::json_write(expected_book(m))) << name;
}

// The whole book, then each part, into one text: parts written afresh, or copied from the whole's rows.
std::string whole_and_parts(const MergedBook& whole, std::initializer_list<const MergedBook*> parts, bool copy) {
  std::string out;
  core::JsonWriter w(out);
  // Filled while the whole book is written and then used to copy its rows, so the whole must be
  // written first and into the same text.
  RowSpans spans;
  w.begin_array().begin_object();
  write_merged_book_fields(w, whole, &spans);
  w.end_object();
  for (const auto* part : parts) {
    w.begin_object();
    // The flag changes how the parts are written and nothing else, so the two texts can be
    // compared byte for byte.
    if (copy)
      write_merged_part_fields(w, *part, whole, spans);
    else
      write_merged_book_fields(w, *part);
    w.end_object();
  }
  w.end_array();
  return out;
}

// The top bid of okx, kraken and binance has the same price and size, 50,000 × 10. A row can
// therefore be matched only with its venue taken into account; price and size alone would copy the
// wrong name.
TEST(MergeBooks, a_part_copied_from_the_whole_books_rows_reads_as_written_afresh) {
  auto okx = book("okx", kSpot, {{50'000, 10}, {49'999.5, 0.125}, {49'990, 1}}, {{50'001, 1e-7}, {50'002, 3}});
  auto kraken = book("kraken", kSpot, {{50'000, 10}, {49'998, 2}}, {{50'001.5, 1}});
  auto binance = book("binance", kPerp, {{50'000, 10}, {49'999, 4}}, {{50'001, 2}, {50'003, 1}});
  auto gate = book("gate", kSpot, {{49'997, 1}}, {{50'004, 1}});
  const MergedBook whole = merge({&okx, &kraken, &binance});
  const MergedBook spot = merge({&okx, &kraken});
  const MergedBook perp = merge({&binance});
  // A row the whole book does not have, and one whose size differs only in its sign bit.
  const MergedBook stranger = merge({&okx, &gate});
  MergedBook signed_zero = whole;
  // -0.0 == 0.0 is true, so a plain comparison would take this row for the whole book's row. The
  // case requires the text that a fresh write of -0.0 gives.
  signed_zero.bids[1].qty = -0.0;
  MergedBook zero = whole;
  zero.bids[1].qty = 0.0;
  // The rows hold a reference and a list by view. Brace initialisation of this named array keeps
  // the temporary MergedBook and the lists' arrays alive as long as the array; rows handed over
  // from a function would be left dangling.
  const struct {
    const char* name;
    const MergedBook& whole;
    std::initializer_list<const MergedBook*> parts;
  } cases[] = {
      {"spot and perp of three venues", whole, {&spot, &perp}},
      {"a part with a venue the whole lacks", whole, {&stranger, &spot}},
      {"0.0 in the whole, -0.0 in the part", zero, {&signed_zero}},
      {"a part of an empty whole", MergedBook{}, {&perp}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(whole_and_parts(c.whole, c.parts, true), whole_and_parts(c.whole, c.parts, false)) << c.name;
}

// NaN compares false with everything under <, which would break a sort. This order makes it
// definite: non-finite prices come before finite ones, and two NaNs are equal.
TEST(MergeBooks, row_price_order_puts_non_finite_first) {
  EXPECT_LT(compare_row_price(kNaN, 1), 0);
  EXPECT_GT(compare_row_price(1, kInf), 0);
  EXPECT_EQ(compare_row_price(kNaN, kNaN), 0);
  EXPECT_LT(compare_row_price(1, 2), 0);
  EXPECT_EQ(compare_row_price(2, 2), 0);
}

}  // namespace
}  // namespace vorlan
