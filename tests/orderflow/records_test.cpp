/*
 * Fixes the JSON text of bars and venue records, and the rules for reading a bar back from a line
 * of a day file. The writer's exact key order and number style are compared as text, since stored
 * lines and clients both depend on them. The reader is then tried on the writer's own output and
 * on hand-made lines that each bend one rule. It accepts an object or a positional array, and
 * gives nothing for a line it can't fully trust.
 */
#include "orderflow/records.h"

#include "core/json_write.h"
#include "orderflow/day_files.h"
#include "orderflow/state.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorlan::orderflow {
namespace {

namespace json = boost::json;

// Mixes whole and fractional values so that both number styles show up in the text. The volumes
// agree with each other: perp 3 plus spot 0.5 makes buy 3.5, and so do the two rows.
FpBar sample_bar() {
  FpBar b;
  b.t = 1700000040;
  b.o = 100;
  b.h = 101.5;
  b.l = 99;
  b.c = 100.25;
  b.buy = 3.5;
  b.sell = 0;
  b.perp_buy = 3;
  b.perp_sell = 0;
  b.spot_buy = 0.5;
  b.spot_sell = 0;
  b.max_d = 3.5;
  b.min_d = -0.25;
  b.n = 7;
  b.rows = {{99.0, 0.5, 0}, {100.0, 3, 0}};
  // Fields are time in ms, price, dollar value, side and venue index. The eight-decimal price
  // shows that no digits are lost in writing.
  b.big = {{1700000041000, 100.12345678, 312345, -1, 0}};
  return b;
}

// Doubles keep a decimal part even when whole (100.0), while t, n, ts, side and v are written as
// plain integers.
TEST(OrderFlowRecords, bar_json_keeps_declaration_order_whole_floats_and_null_for_non_finite) {
  std::string out;
  serialize_fpbar(sample_bar(), out);
  EXPECT_EQ(out,
            R"({"t":1700000040,"o":100.0,"h":101.5,"l":99.0,"c":100.25,"buy":3.5,"sell":0.0,"perpBuy":3.0,)"
            R"("perpSell":0.0,"spotBuy":0.5,"spotSell":0.0,"maxD":3.5,"minD":-0.25,"n":7,)"
            R"("rows":[[99.0,0.5,0.0],[100.0,3.0,0.0]],)"
            R"("big":[{"ts":1700000041000,"px":100.12345678,"usd":312345.0,"side":-1,"v":0}]})");

  // JSON has no NaN or infinity, so both become null. The untouched fields show that a default bar
  // is all zeros with empty lists, and that empty lists are written as [] rather than left out.
  FpBar odd;
  odd.o = std::numeric_limits<double>::quiet_NaN();
  odd.h = std::numeric_limits<double>::infinity();
  out.clear();
  serialize_fpbar(odd, out);
  EXPECT_EQ(out,
            R"({"t":0,"o":null,"h":null,"l":0.0,"c":0.0,"buy":0.0,"sell":0.0,"perpBuy":0.0,"perpSell":0.0,)"
            R"("spotBuy":0.0,"spotSell":0.0,"maxD":0.0,"minD":0.0,"n":0,"rows":[],"big":[]})");
}

TEST(OrderFlowRecords, initial_venue_list_reads_connecting_in_venue_order) {
  OrderFlowBook book;
  // A new book already counts as changed, so its first list gets published without waiting for a
  // status.
  EXPECT_TRUE(book.venues_dirty);
  EXPECT_EQ(core::json_write(venue_list_json(book.venues)),
            R"([{"name":"OKX perp","perp":true,"connected":false,"error":"connecting…","trades":0,"lastTs":0},)"
            R"({"name":"OKX spot","perp":false,"connected":false,"error":"connecting…","trades":0,"lastTs":0},)"
            R"({"name":"Bybit","perp":true,"connected":false,"error":"connecting…","trades":0,"lastTs":0},)"
            R"({"name":"Binance futures","perp":true,"connected":false,"error":"connecting…","trades":0,"lastTs":0},)"
            R"({"name":"Hyperliquid","perp":true,"connected":false,"error":"connecting…","trades":0,"lastTs":0},)"
            R"({"name":"Coinbase","perp":false,"connected":false,"error":"connecting…","trades":0,"lastTs":0}])");
}

// Compares whole bars with ==, so doubles must survive the trip through text bit for bit. This
// holds for finite values; a null written for NaN is refused by the reader.
TEST(OrderFlowRecords, a_written_bar_reads_back_the_same) {
  const FpBar bar = sample_bar();
  std::string line;
  serialize_fpbar(bar, line);
  auto back = read_day_line(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bar);
}

// Lines of a day file as the loader reads them: the strict JSON reader, then the bar reader.
TEST(OrderFlowRecords, bar_reader_takes_only_well_formed_bars) {
  // Holds the fields from h to minD, which stay valid throughout, so that a case can vary t, o or
  // the tail on its own.
  const std::string rest =
      R"("h":2,"l":0.5,"c":1,"buy":1,"sell":0,"perpBuy":1,"perpSell":0,"spotBuy":0,"spotSell":0,"maxD":1,"minD":0)";
  const std::string good_head = R"({"t":60,"o":1,)" + rest;
  struct Case {
    std::string line;
    // Integer fields must fit their type: n stops at 4294967295, v at 255, and side can't go below
    // -128. Floating fields take integer literals but not null or texts. A repeated known key
    // loses the line, an unknown key doesn't. Big prints may be absent but not null, while rows
    // must be there.
    bool read;
  } cases[] = {
      {good_head + R"(,"n":1,"rows":[[1,1,0]],"big":[]})", true},
      {good_head + R"(,"n":1,"rows":[]})", true},                                  // no big: no prints
      {good_head + R"(,"n":1})", false},                                           // rows required
      {good_head + R"(,"n":1,"rows":[],"big":null})", false},                      // big null
      {R"({"t":1.7e9,"o":1,)" + rest + R"(,"n":1,"rows":[]})", false},               // t a float
      {R"({"t":"60","o":1,)" + rest + R"(,"n":1,"rows":[]})", false},                // t a text
      {good_head + R"(,"n":12.0,"rows":[]})", false},                              // n a float
      {good_head + R"(,"n":-1,"rows":[]})", false},
      {good_head + R"(,"n":4294967295,"rows":[]})", true},
      {good_head + R"(,"n":4294967296,"rows":[]})", false},
      {R"({"t":60,"o":null,)" + rest + R"(,"n":1,"rows":[]})", false},               // null is no number
      {R"({"t":60,"t":60,"o":1,)" + rest + R"(,"n":1,"rows":[]})", false},           // a key twice
      {good_head + R"(,"n":1,"rows":[],"extra":{"x":[1]},"big":[]})", true},       // unknown key ignored
      {good_head + R"(,"n":1,"rows":[[1,2]]})", false},                            // a row of two
      {good_head + R"(,"n":1,"rows":[[1,2,3,4]]})", false},
      {good_head + R"(,"n":1,"rows":[["1",2,3]]})", false},
      {good_head + R"(,"n":1,"rows":[]} x)", false},                               // text after the record
      {good_head + R"(,"n":1,"rows":[],"big":[{"ts":5,"px":1,"usd":2,"side":2,"v":9,"w":0}]})", true},
      {good_head + R"(,"n":1,"rows":[],"big":[{"ts":5,"px":1,"usd":2,"side":1}]})", false},  // v missing
      {good_head + R"(,"n":1,"rows":[],"big":[{"ts":5,"px":1,"usd":2,"side":1,"v":256}]})", false},
      {good_head + R"(,"n":1,"rows":[],"big":[{"ts":5,"px":1,"usd":2,"side":-129,"v":0}]})", false},
      {good_head + R"(,"n":1,"rows":[],"big":[[5,1,2,-1,3]]})", true},             // a print as an array
      {R"([60,1,2,0.5,1,1,0,1,0,0,0,1,0,1,[[1,1,0]]])", true},                      // array form without big
      {R"([60,1,2,0.5,1,1,0,1,0,0,0,1,0,1,[[1,1,0]],[]])", true},
      {R"([60,1,2,0.5,1,1,0,1,0,0,0,1,0,1,[[1,1,0]],[],0])", false},                // seventeen values
      {R"([60,1,2,0.5,1,1,0,1,0,0,0,1,0,1])", false},
      {"", false},
      {"  " + good_head + R"(,"n":1,"rows":[]} )", true},                         // blanks around
  };
  // The line is streamed on failure because the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(read_day_line(c.line).has_value(), c.read) << c.line;

  // A print given as an array is read by position: time 5, price 1, dollars 2, side -1, venue 3.
  auto bar = read_day_line(good_head + R"(,"n":1,"rows":[],"big":[[5,1,2,-1,3]]})");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->o, 1.0);  // an integer literal for an f64
  EXPECT_EQ(bar->big, (std::vector<BigPrint>{{5, 1, 2, -1, 3}}));
}

}  // namespace
}  // namespace vorlan::orderflow
