/*
 * One request asks for all listed stocks, and its answer becomes one ticker per symbol found. The
 * shared keyed poller drives the work: it is given price_url to build the request and send_prices
 * to read the answer, which passes through parse_price_answer before anything reaches the feed.
 */
#include "exchanges/twelvedata.h"

#include "core/json_read.h"
#include "core/numbers.h"
#include "core/percent.h"
#include "core/utf8.h"
#include "exchanges/keyed_poller.h"

#include <boost/json.hpp>

namespace vorlan::exchanges::twelvedata {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {
constexpr std::string_view kSource = "twelvedata";

// No cache: nothing is kept.
std::expected<json::value, std::string> send_prices(const json::value& answer, const FeedSender& feed) {
  auto tickers = parse_price_answer(answer);
  // Returned before the first send, so a failed poll puts nothing on the feed.
  if (!tickers) return std::unexpected(std::move(tickers.error()));
  for (auto& t : *tickers) feed.send(std::move(t));
  return json::value();
}
}  // namespace

std::string price_url(std::string_view base_url, std::string_view key) {
  std::string url(base_url);
  url += "/price?symbol=";
  for (size_t i = 0; i < kStocks.size(); ++i) {
    if (i) url += ',';
    url += kStocks[i];
  }
  // Encoded so that no character of the key can change the query.
  url += "&apikey=" + core::percent_encode(key);
  return url;
}

std::expected<std::vector<FeedMessage>, std::string> parse_price_answer(const json::value& answer) {
  const json::object* obj = answer.if_object();
  if (obj) {
    // Checked before any quote, so an answer with a top-level "message" text fails even if it
    // holds prices as well.
    if (auto message = core::json_str(*obj, "message")) return std::unexpected("API error: " + excerpt(*message));
  }
  std::vector<FeedMessage> tickers;
  for (auto symbol : kStocks) {
    // An answer that is not an object skips the table and ends in the same error as one without a
    // known symbol.
    if (!obj) break;
    const json::value* quote = obj->if_contains(symbol);
    // A symbol without a readable quote is passed over: four good quotes out of five give four
    // tickers, and only none at all is an error.
    if (!quote || !quote->is_object()) continue;
    auto price = core::json_f64(quote->get_object(), "price");
    if (!price) continue;
    tickers.push_back({FeedMessage::Ticker{.symbol = std::string(symbol), .exchange = kExchange, .price = *price}});
  }
  if (tickers.empty()) return std::unexpected("no symbols found in response");
  return tickers;
}

asio::awaitable<void> run_twelvedata(FeedSender feed, std::string key, Options opts) {
  KeyedPoller poller{.source = kSource,
                     .exchange = kExchange,
                     .no_key_line = "no API key configured, skipping stocks feed",
                     .endpoint_key = kEndpointKey,
                     .default_url = kDefaultUrl,
                     .url = price_url,
                     .read_answer = send_prices};
  auto keyed = keyed_poll_options(std::move(opts));
  co_await run_keyed_poller(std::move(poller), std::move(feed), std::move(key), std::move(keyed));
}

asio::awaitable<void> twelvedata_poll(App&, FeedSender feed, std::string key) {
  // A plain function that hands on the awaitable; run_twelvedata takes its arguments by value, so
  // nothing refers back to this call.
  return run_twelvedata(std::move(feed), std::move(key), Options{});
}

}  // namespace vorlan::exchanges::twelvedata
