// Error texts that quote what a service or a file sent carry only its beginning: a reader fed
// megabytes must not hand megabytes on, to the page and the log, on every cycle.
#include "core/json_read.h"
#include "core/utf8.h"
#include "exchanges/eia_oil.h"
#include "exchanges/metals.h"
#include "exchanges/okx_books.h"
#include "exchanges/twelvedata.h"
#include "market/candle_rows.h"
#include "market/depth_levels.h"
#include "news/halving.h"
#include "news/rss.h"
#include "watchers/eth_flows.h"
#include "watchers/whale_trades.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vorlan {
namespace {

namespace json = boost::json;

TEST(Excerpt, keeps_short_texts_and_cuts_long_ones_between_characters) {
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  } cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9…"},  // é is two bytes, one character
      {"a\xFF\xFE" "bc", 3, "a\xFF\xFE…"},                                    // a malformed byte counts as one
      {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80…"},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.text, c.max), c.want) << c.text;
  EXPECT_EQ(excerpt(std::string(kExcerptChars, 'x')), std::string(kExcerptChars, 'x'));
}

TEST(QuotedInput, error_texts_keep_their_words_and_the_quote_beginning) {
  const std::string big(4'000'000, 'Q');  // what a hostile or broken service sends
  const json::value big_text(big.c_str());
  auto message = [&](std::string_view key) { return json::value(json::object{{key, big_text}}); };
  auto error_of = [](const auto& result) { return result ? std::string("no error") : std::string(result.error()); };
  struct Case {
    const char* name;
    std::function<std::string()> error;
    std::string prefix;  // the system's own words before the quote
  } cases[] = {
      {"RSS: an encoding name",
       [&] { return error_of(news::parse_rss("<?xml version=\"1.0\" encoding=\"x" + big + "\"?><rss/>")); },
       "unsupported encoding: xQQ"},
      {"halving: the answer", [&] { return error_of(news::parse_halving_answer(big, 0)); }, "unexpected response: QQ"},
      {"whale trades: OKX's msg",
       [&] { return error_of(watchers::parse_okx_trades("OKX", message("msg"), 1, 0)); }, "OKX: QQ"},
      {"EIA: error", [&] { return error_of(exchanges::eia_oil::parse_spot_answer(message("error"))); }, "API error: QQ"},
      {"metals: message",
       [&] { return error_of(exchanges::metals::parse_latest_answer(message("message"))); }, "API error: QQ"},
      {"Twelve Data: message",
       [&] { return error_of(exchanges::twelvedata::parse_price_answer(message("message"))); }, "API error: QQ"},
      {"OKX contract value: code and msg",
       [&] { return error_of(exchanges::okx::contract_value_from_answer(json::object{{"code", big_text}, {"msg", big_text}})); },
       "OKX \"QQ"},
      {"OKX candles: msg",
       [&] { return error_of(market::parse_okx_candles(json::object{{"code", "1"}, {"msg", big_text}}, false)); },
       "OKX error \"1\": \"QQ"},
      {"depth: OKX", [&] { return error_of(market::read_okx_book(json::object{{"code", big_text}}, 1)); }, "OKX \"QQ"},
      {"depth: message", [&] { return error_of(market::read_bids_asks(message("message"))); }, "QQ"},
      {"depth: Kraken",
       [&] { return error_of(market::read_kraken_book(json::object{{"error", json::array{big_text}}})); }, "QQ"},
      {"depth: Gemini",
       [&] { return error_of(market::read_gemini_book(json::object{{"result", "error"}, {"reason", big_text}})); },
       "QQ"},
      {"depth: Bitfinex", [&] { return error_of(market::read_bitfinex_book(json::array{"error", 1, big_text})); }, "QQ"},
      {"depth: Bybit",
       [&] { return error_of(market::read_bybit_book(json::object{{"retCode", 1}, {"retMsg", big_text}})); }, "QQ"},
      {"Etherscan: message",
       [&] { return error_of(watchers::read_etherscan_balances(json::object{{"status", "0"}, {"message", big_text}})); },
       "QQ"},
      {"JSON: a key given twice",
       [&] { return error_of(core::parse_json_strict("{\"" + big + "\":1,\"" + big + "\":2}")); },
       "duplicate field `QQ"},
      {"JSON: a text of the wrong type", [&] { return core::invalid_type_error(big_text, "a number"); },
       "invalid type: string \"QQ"},
  };
  for (const auto& c : cases) {
    const std::string error = c.error();
    EXPECT_TRUE(error.starts_with(c.prefix)) << c.name << ": " << error.substr(0, 80);
    EXPECT_LT(error.size(), 500u) << c.name;  // two quotes at most
    EXPECT_NE(error.find("QQ…"), std::string::npos) << c.name << ": " << error.substr(0, 80);
  }
}

}  // namespace
}  // namespace vorlan
