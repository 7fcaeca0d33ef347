// The five venues' frame readers, as tables of frames and the trades they give.
#include "orderflow/binance_futures_feed.h"
#include "orderflow/bybit_feed.h"
#include "orderflow/coinbase_feed.h"
#include "orderflow/feed_harness.h"
#include "orderflow/hyperliquid_feed.h"
#include "orderflow/okx_feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace vorlan::orderflow {
namespace {

using ::testing::ElementsAreArray;

// One row of a table. `name` is printed when the row fails, `frame` is the raw text handed to the
// reader, and `want` holds the describe() line of each trade in order. An empty `want` means the
// reader must return normally with no trades, whether the frame is broken JSON, an acknowledgement
// or a trade in another market.
struct ParseCase {
  std::string name;
  std::string frame;
  std::vector<std::string> want;
};

void expect_cases(const std::function<std::vector<OrderFlowTrade>(std::string_view)>& parse,
                  const std::vector<ParseCase>& cases) {
  // Both count and order are compared, so a surplus trade fails a row just as a missing one does.
  // EXPECT rather than ASSERT lets the remaining rows run after a failure. Because the comparison
  // is on text, a price sent as "2.5" and one sent as 2.5 must come out the same.
  for (const auto& c : cases) EXPECT_THAT(describe_all(parse(c.frame)), ElementsAreArray(c.want)) << c.name;
}

// `data` is pasted in as raw JSON while `topic` is put between quotes, so a row can pass an object
// where the reader expects a list.
std::string bybit(std::string_view topic, std::string_view data) {
  return R"({"topic":")" + std::string(topic) + R"(","type":"snapshot","data":)" + std::string(data) + "}";
}

// The items carry no symbol of their own, so the topic alone decides it: publicTrade.ETHUSDT gives
// s1. Only the coin part may vary in case; the prefix and the USDT quote must match exactly. In
// the row of rejected items, the side "buy", a zero price, the size "abc" and the time 1.7e12,
// which is not written as an integer, each cost only their own item, and the last one still gives
// 5x1 at t=3.
TEST(BybitTrades, topic_picks_the_symbol_and_data_the_trades) {
  const std::string two = R"([{"S":"Buy","p":"3000.5","v":"0.2","T":7},{"S":"Sell","p":"3000","v":"1","T":8}])";
  const std::string one = R"([{"S":"Buy","p":"1","v":"1","T":1}])";
  expect_cases(parse_bybit_public_trades,
               {
                   {"two_trades_one_batch", bybit("publicTrade.ETHUSDT", two),
                    {"s1 v2 3000.5x0.2 t=7 buy", "s1 v2 3000x1 t=8 sell"}},
                   {"coin_in_any_case", bybit("publicTrade.ethUSDT", one), {"s1 v2 1x1 t=1 buy"}},
                   {"numbers_and_text_time", bybit("publicTrade.SOLUSDT", R"([{"S":"Sell","p":2.5,"v":3,"T":"9"}])"),
                    {"s2 v2 2.5x3 t=9 sell"}},
                   {"rejected_items_are_skipped",
                    bybit("publicTrade.BTCUSDT",
                          R"([{"S":"buy","p":"1","v":"1","T":1},{"S":"Buy","p":"0","v":"1","T":1},
                              {"S":"Buy","p":"1","v":"abc","T":1},{"S":"Buy","p":"1","v":"1","T":1.7e12},
                              {"S":"Buy","p":"5","v":"1","T":3}])"),
                    {"s0 v2 5x1 t=3 buy"}},
                   {"quote_usdc", bybit("publicTrade.ETHUSDC", one), {}},
                   {"quote_in_small_letters", bybit("publicTrade.ETHusdt", one), {}},
                   {"other_coin", bybit("publicTrade.XRPUSDT", one), {}},
                   {"longer_coin", bybit("publicTrade.1000PEPEUSDT", one), {}},
                   {"prefix_case", bybit("publictrade.BTCUSDT", one), {}},
                   {"no_topic", R"({"data":[{"S":"Buy","p":"1","v":"1","T":1}]})", {}},
                   {"data_object", bybit("publicTrade.BTCUSDT", R"({"S":"Buy","p":"1","v":"1","T":1})"), {}},
                   {"pong", R"({"success":true,"ret_msg":"pong","op":"ping"})", {}},
                   {"garbage", "{\"topic\":", {}},
               });
}

// `m` says whether the buyer was the maker, so the taker's side is its opposite: true reads as a
// sell, false as a buy. It has to be a JSON boolean, since the text "true" gives no trade. The
// event may sit under `data` or be the frame itself; when `data` is a list, the fields are read
// from the top level. A time may be the number 7 or the text "7", but 1.5, "1.0" and 0 are
// refused.
TEST(BinanceFuturesTrades, one_agg_trade_wrapped_or_bare) {
  // The prefix ends in a comma, so `fields` must be a non-empty member list without a leading
  // comma. Symbol and event name are fixed here, which is why rows about another coin, quote or
  // event spell out the whole frame.
  auto event = [](std::string_view fields) {
    return R"({"e":"aggTrade","E":1,"s":"BTCUSDT",)" + std::string(fields) + "}";
  };
  auto wrapped = [](const std::string& e) { return R"({"stream":"btcusdt@aggTrade","data":)" + e + "}"; };
  expect_cases(parse_binance_agg_trade,
               {
                   {"maker_buyer_is_a_taker_sell", wrapped(event(R"("p":"2.5","q":"0.4","m":true,"T":7)")),
                    {"s0 v3 2.5x0.4 t=7 sell"}},
                   {"maker_seller_is_a_taker_buy", wrapped(event(R"("p":"2.5","q":"0.4","m":false,"T":7)")),
                    {"s0 v3 2.5x0.4 t=7 buy"}},
                   {"bare_event", event(R"("p":2.5,"q":0.4,"m":false,"T":"7")"), {"s0 v3 2.5x0.4 t=7 buy"}},
                   {"coin_in_any_case", R"({"e":"aggTrade","s":"ethUSDT","p":"1","q":"1","m":true,"T":1})",
                    {"s1 v3 1x1 t=1 sell"}},
                   {"data_list_judged_by_the_top", R"({"data":[1],"e":"aggTrade","s":"SOLUSDT","p":"1","q":"1","m":true,"T":1})",
                    {"s2 v3 1x1 t=1 sell"}},
                   {"data_text_without_event", R"({"stream":"x","data":"aggTrade"})", {}},
                   {"nan_price", event(R"("p":"NaN","q":"1","m":true,"T":1)"), {}},
                   {"inf_size", event(R"("p":"1","q":"inf","m":true,"T":1)"), {}},
                   {"zero_size", event(R"("p":"1","q":"0","m":true,"T":1)"), {}},
                   {"negative_price", event(R"("p":"-1","q":"1","m":true,"T":1)"), {}},
                   {"fractional_time", event(R"("p":"1","q":"1","m":true,"T":1.5)"), {}},
                   {"text_time_with_point", event(R"("p":"1","q":"1","m":true,"T":"1.0")"), {}},
                   {"zero_time", event(R"("p":"1","q":"1","m":true,"T":0)"), {}},
                   {"maker_as_text", event(R"("p":"1","q":"1","m":"true","T":1)"), {}},
                   {"quote_case", R"({"e":"aggTrade","s":"ETHusdt","p":"1","q":"1","m":true,"T":1})", {}},
                   {"usdc", R"({"e":"aggTrade","s":"BTCUSDC","p":"1","q":"1","m":true,"T":1})", {}},
                   {"other_coin", R"({"e":"aggTrade","s":"XRPUSDT","p":"1","q":"1","m":true,"T":1})", {}},
                   {"bare_usdt", R"({"e":"aggTrade","s":"USDT","p":"1","q":"1","m":true,"T":1})", {}},
                   {"other_event", R"({"e":"trade","s":"BTCUSDT","p":"1","q":"1","m":true,"T":1})", {}},
                   {"not_json", "aggTrade", {}},
               });
}

// `side` names the resting order, so "sell" means the taker bought. Times become whole
// milliseconds: the digits of .123456789 after 123 leave no trace, and 02:00:00.5+02:00 is
// 00:00:00.5 UTC, hence 1704067200500. The epoch itself converts to 0, which is refused like any
// time that is not positive. The product must end in exactly -USD, so BTC-USDT and BTC-usd give
// nothing although their coin is known.
TEST(CoinbaseMatches, side_is_the_makers_and_time_is_rfc3339) {
  // `px` brings its own quotes, as the default shows, so one helper can send a price as text, as
  // the bare number 3 or as the text "NaN". The size is the same in each frame it builds.
  auto match = [](std::string_view product, std::string_view side, std::string_view time, std::string_view px = R"("2.5")") {
    return R"({"type":"match","trade_id":1,"product_id":")" + std::string(product) + R"(","side":")" +
           std::string(side) + R"(","time":")" + std::string(time) + R"(","price":)" + std::string(px) +
           R"(,"size":"0.4"})";
  };
  // Seven milliseconds after the epoch, so the expected lines can say t=7 instead of a 13-digit
  // time.
  const std::string t7 = "1970-01-01T00:00:00.007Z";
  expect_cases(parse_coinbase_match,
               {
                   {"sell_is_a_taker_buy", match("BTC-USD", "sell", t7), {"s0 v5 2.5x0.4 t=7 buy"}},
                   {"buy_is_a_taker_sell", match("BTC-USD", "buy", t7), {"s0 v5 2.5x0.4 t=7 sell"}},
                   {"number_price", match("ETH-USD", "buy", t7, "3"), {"s1 v5 3x0.4 t=7 sell"}},
                   {"coin_in_any_case", match("btc-USD", "buy", t7), {"s0 v5 2.5x0.4 t=7 sell"}},
                   {"nanoseconds_dropped", match("SOL-USD", "buy", "2024-01-01T00:00:00.123456789Z"),
                    {"s2 v5 2.5x0.4 t=1704067200123 sell"}},
                   {"offset_applied", match("SOL-USD", "buy", "2024-01-01T02:00:00.5+02:00"),
                    {"s2 v5 2.5x0.4 t=1704067200500 sell"}},
                   {"side_case", match("BTC-USD", "Buy", t7), {}},
                   {"side_upper", match("BTC-USD", "SELL", t7), {}},
                   {"quote_case", match("BTC-usd", "buy", t7), {}},
                   {"usdt", match("BTC-USDT", "buy", t7), {}},
                   {"eur", match("BTC-EUR", "buy", t7), {}},
                   {"other_coin", match("DOGE-USD", "buy", t7), {}},
                   {"epoch_is_zero", match("BTC-USD", "buy", "1970-01-01T00:00:00Z"), {}},
                   {"not_rfc3339", match("BTC-USD", "buy", "2024-01-01 00:00"), {}},
                   {"nan_price", match("BTC-USD", "buy", t7, R"("NaN")"), {}},
                   {"zero_price", match("BTC-USD", "buy", t7, "0"), {}},
                   {"time_number", R"({"type":"match","product_id":"BTC-USD","side":"buy","time":7,"price":"1","size":"1"})", {}},
                   {"other_type",
                    R"({"type":"last_match","product_id":"BTC-USD","side":"buy","time":"2024-01-01T00:00:00Z","price":"1","size":"1"})", {}},
                   {"array", "[1]", {}},
                   {"no_type", R"({"product_id":"BTC-USD"})", {}},
               });
}

// Each element names its own coin, so one frame can give trades of several symbols, and an unknown
// coin such as HYPE drops out without disturbing its neighbours. "B" is a buy and "A" a sell, in
// exactly that case: "b" and "Buy" are refused. "BTCX" and "BT " check that the coin is compared
// whole, not by prefix or length. In the list of bad elements only the last is valid, which proves
// that reading goes on to the end.
TEST(HyperliquidTrades, trades_channel_elements_in_order) {
  auto msg = [](std::string_view data) { return R"({"channel":"trades","data":)" + std::string(data) + "}"; };
  expect_cases(parse_hyperliquid_trades_message,
               {
                   {"buy_sell_and_other_coin",
                    msg(R"([{"coin":"BTC","side":"B","px":"100","sz":"0.5","time":10,"tid":1},
                            {"coin":"ETH","side":"A","px":"10","sz":"2","time":11},
                            {"coin":"HYPE","side":"B","px":"1","sz":"1","time":12}])"),
                    {"s0 v4 100x0.5 t=10 buy", "s1 v4 10x2 t=11 sell"}},
                   {"small_letters_and_numbers", msg(R"([{"coin":"btc","side":"B","px":100,"sz":1,"time":"5"}])"),
                    {"s0 v4 100x1 t=5 buy"}},
                   {"bad_elements_skipped_rest_kept",
                    msg(R"([{"coin":"BTCX","side":"B","px":"1","sz":"1","time":1},{"coin":"BT ","side":"B","px":"1","sz":"1","time":1},
                            {"coin":"SOL","side":"b","px":"1","sz":"1","time":1},{"coin":"SOL","side":"Buy","px":"1","sz":"1","time":1},
                            {"coin":"SOL","side":"A","px":"0","sz":"1","time":1},{"coin":"SOL","side":"A","px":"1","sz":"-1","time":1},
                            {"coin":"SOL","side":"A","px":"x","sz":"1","time":1},{"coin":"SOL","side":"A","px":"1","sz":"1","time":1.5},
                            {"coin":"SOL","side":"A","px":"1","sz":"1","time":0},{"coin":"SOL","side":"A","px":"3","sz":"1","time":2}])"),
                    {"s2 v4 3x1 t=2 sell"}},
                   {"other_channel", R"({"channel":"pong"})", {}},
                   {"no_data", R"({"channel":"trades"})", {}},
                   {"data_object", R"({"channel":"trades","data":{"coin":"BTC"}})", {}},
                   {"not_json", "Websocket connection established.", {}},
               });
}

// Swap sizes count contracts and are multiplied by the coin's contract value: 3 contracts of BTC
// at 0.01 make 0.03 coins, and 2 of ETH at 0.1 make 0.2. Spot sizes are coins already and pass
// unchanged. The same coin keeps its symbol number in both markets but gets venue 0 for the swap
// and 1 for spot, so a mix-up of the two would show in the venue as well as in the size.
TEST(OkxTrades, swaps_in_coins_at_the_contract_value_spot_as_sent) {
  // Indexed by symbol number: BTC, ETH, SOL. The values differ, so picking the wrong coin's entry
  // changes the expected size; BTC's 3 contracts would read 0.3 with ETH's value.
  const ContractValues values = {0.01, 0.1, 1.0};
  // The table runner calls a reader with the frame alone, so the contract values are bound here.
  // Capturing by reference is enough because the runner finishes before this test returns.
  auto parse = [&](std::string_view text) { return parse_okx_trades_message(text, values); };
  // `inst` goes into `arg`, which is where the instrument is read from; several rows leave instId
  // out of their elements and still give trades.
  auto msg = [](std::string_view inst, std::string_view data) {
    return R"({"arg":{"channel":"trades","instId":")" + std::string(inst) + R"("},"data":)" + std::string(data) + "}";
  };
  expect_cases(parse,
               {
                   {"swap_contracts_to_coins",
                    msg("BTC-USDT-SWAP", R"([{"instId":"BTC-USDT-SWAP","px":"64000","sz":"3","side":"buy","ts":"5"}])"),
                    {"s0 v0 64000x0.03 t=5 buy"}},
                   {"spot_as_sent", msg("BTC-USDT", R"([{"px":"64000","sz":"0.5","side":"sell","ts":"5"}])"),
                    {"s0 v1 64000x0.5 t=5 sell"}},
                   {"numbers_read_alike", msg("ETH-USDT-SWAP", R"([{"px":3000,"sz":2,"side":"sell","ts":6}])"),
                    {"s1 v0 3000x0.2 t=6 sell"}},
                   // Only the instruments subscribed: the coin's other markets are not its USDT pair.
                   {"coin_margined_dated_future",
                    msg("BTC-USD-220527", R"([{"instId":"BTC-USD-220527","tradeId":"130639474","px":"42219.9","sz":"1",)"
                                          R"("side":"buy","ts":"1630048897897","count":"3"}])"),
                    {}},
                   {"coin_margined_swap", msg("BTC-USD-SWAP", R"([{"px":"64000","sz":"3","side":"buy","ts":"5"}])"), {}},
                   {"usdt_dated_future", msg("ETH-USDT-250627", R"([{"px":"3000","sz":"3","side":"buy","ts":"5"}])"), {}},
                   {"usdc_pair", msg("SOL-USDC", R"([{"px":"150","sz":"2","side":"buy","ts":"7"}])"), {}},
                   {"lower_case_ids_were_not_subscribed", msg("sol-usdt-swap", R"([{"px":"150","sz":"2","side":"buy","ts":"7"}])"), {}},
                   {"bare_coin", msg("BTC", R"([{"px":"150","sz":"2","side":"buy","ts":"7"}])"), {}},
                   {"bad_elements_skipped_rest_in_order",
                    msg("SOL-USDT",
                        R"([{"px":"1","sz":"1","side":"Buy","ts":"1"},{"sz":"1","side":"buy","ts":"1"},
                            {"px":"0","sz":"1","side":"buy","ts":"1"},{"px":"1","sz":"-1","side":"buy","ts":"1"},
                            {"px":"1","sz":"1","side":"buy","ts":1.5},{"px":"1","sz":"1","side":"buy","ts":"1.5"},
                            {"px":"2","sz":"1","side":"sell","ts":"3"},{"px":"4","sz":"1","side":"buy","ts":"4"}])"),
                    {"s2 v1 2x1 t=3 sell", "s2 v1 4x1 t=4 buy"}},
                   {"other_coin", msg("XRP-USDT", R"([{"px":"1","sz":"1","side":"buy","ts":"1"}])"), {}},
                   {"other_channel",
                    R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"px":"1","sz":"1","side":"buy","ts":"1"}]})", {}},
                   {"subscription_ack", R"({"event":"subscribe","arg":{"channel":"trades","instId":"BTC-USDT"},"connId":"a"})", {}},
                   {"error_event", R"({"event":"error","code":"60012","msg":"Invalid request"})", {}},
                   {"keep_alive_reply", "pong", {}},
               });
}

// These strings are compared byte for byte, so a change in key order, spacing or coin order fails
// even where the JSON would mean the same.
TEST(TradeFeedTexts, subscriptions_and_keep_alives_are_compact_with_sorted_keys) {
  EXPECT_EQ(bybit_trade_subscription(),
            R"({"args":["publicTrade.BTCUSDT","publicTrade.ETHUSDT","publicTrade.SOLUSDT"],"op":"subscribe"})");
  // The reply to this text appears as the "pong" row of the Bybit table, where it must give no
  // trades.
  EXPECT_EQ(bybit_keep_alive_text(), R"({"op":"ping"})");
  EXPECT_EQ(coinbase_match_subscription(),
            R"({"channels":["matches"],"product_ids":["BTC-USD","ETH-USD","SOL-USD"],"type":"subscribe"})");
  // Each coin asks for its swap and then its spot pair, six entries in one message. The ids are in
  // capitals, and the reader's table refuses the lower-case form.
  EXPECT_EQ(okx_trade_subscription(),
            R"({"args":[{"channel":"trades","instId":"BTC-USDT-SWAP"},{"channel":"trades","instId":"BTC-USDT"},)"
            R"({"channel":"trades","instId":"ETH-USDT-SWAP"},{"channel":"trades","instId":"ETH-USDT"},)"
            R"({"channel":"trades","instId":"SOL-USDT-SWAP"},{"channel":"trades","instId":"SOL-USDT"}],"op":"subscribe"})");
  // One message per coin, not one list for all three, so the function returns several texts and
  // their order is checked too.
  EXPECT_THAT(hyperliquid_trade_subscriptions(),
              ::testing::ElementsAre(R"({"method":"subscribe","subscription":{"coin":"BTC","type":"trades"}})",
                                     R"({"method":"subscribe","subscription":{"coin":"ETH","type":"trades"}})",
                                     R"({"method":"subscribe","subscription":{"coin":"SOL","type":"trades"}})"));
  EXPECT_EQ(hyperliquid_keep_alive_text(), R"({"method":"ping"})");
  // The streams are named in the address itself, with the coins in small letters and joined by
  // slashes. The caller gives only scheme and host; path and query are appended to it.
  EXPECT_EQ(binance_futures_stream_url("wss://h"),
            "wss://h/stream?streams=btcusdt@aggTrade/ethusdt@aggTrade/solusdt@aggTrade");
}

}  // namespace
}  // namespace vorlan::orderflow
