/*
 * Supplies the keyed poller with what it needs to fetch an oil price and publish it as a ticker.
 * The URL builder asks for one row, the answer reader extracts its price, sends it and returns the
 * value to cache, and the replay hook turns a cached value back into a ticker. The polling loop
 * itself is run_keyed_poller's; this code adds the request, the parsing and the cache settings.
 */
#include "exchanges/eia_oil.h"

#include "app/cache_record.h"
#include "core/json_read.h"
#include "core/numbers.h"
#include "core/percent.h"
#include "core/utf8.h"
#include "exchanges/keyed_poller.h"

#include <boost/json.hpp>

#include <cmath>

namespace vorlan::exchanges::eia_oil {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {
constexpr std::string_view kSource = "eia_oil";
constexpr std::string_view kPriceKey = "price";

FeedMessage oil_ticker(double price) {
  return {FeedMessage::Ticker{.symbol = std::string(kSymbol), .exchange = kExchange, .price = price}};
}

// A price that is no finite number is kept as null.
std::expected<json::value, std::string> send_spot(const json::value& answer, const FeedSender& feed) {
  // A parse error is returned before anything is sent, so a bad answer produces neither a ticker
  // nor a value to cache.
  auto price = parse_spot_answer(answer);
  if (!price) return std::unexpected(std::move(price.error()));
  feed.send(oil_ticker(*price));
  return std::isfinite(*price) ? json::value(*price) : json::value(nullptr);
}

// The null that send_spot stores for a non-finite price is skipped here. to_number also converts a
// price stored as an integer, such as 71.
void replay_price(const FeedSender& feed, const json::value& price) {
  if (price.is_number()) feed.send(oil_ticker(price.to_number<double>()));
}
}  // namespace

std::filesystem::path eia_oil_cache_path(App& app) { return cache_path(app, kCacheFile); }

// Descending order with a length of 1 puts the newest day in the first row, the one
// parse_spot_answer reads. In the key, "a&b" becomes "a%26b".
std::string spot_price_url(std::string_view base_url, std::string_view key) {
  // Encoded so that no character of the key can change the query.
  return std::string(base_url) + "/v2/petroleum/pri/spt/data/?api_key=" + core::percent_encode(key) +
         "&frequency=daily&data[0]=value&facets[series][]=RWTC&sort[0][column]=period&sort[0][direction]=desc"
         "&offset=0&length=1";
}

std::expected<double, std::string> parse_spot_answer(const json::value& answer) {
  const json::object* obj = answer.if_object();
  if (obj) {
    // Checked first, so an error text wins even if the answer also carries data.
    if (auto error = core::json_str(*obj, "error")) return std::unexpected("API error: " + excerpt(*error));
  }
  const json::value* response = obj ? obj->if_contains("response") : nullptr;
  const json::value* data = response && response->is_object() ? response->get_object().if_contains("data") : nullptr;
  // The emptiness test guards front(). {"response":{"data":[{"value":71.5}]}} gives 71.5; later
  // rows are not tried.
  if (data && data->is_array() && !data->get_array().empty()) {
    const json::value& row = data->get_array().front();
    if (const json::value* value = row.is_object() ? row.get_object().if_contains("value") : nullptr)
      if (auto price = core::json_number(*value)) return *price;
  }
  // Any missing or wrongly typed level on the way to the price ends in this one error.
  return std::unexpected("no value in response");
}

asio::awaitable<void> run_eia_oil(App& app, FeedSender feed, std::string key, Options opts) {
  // The path callback keeps a reference to `app`, so `app` must outlive the polling coroutine.
  KeyedPoller poller{.source = kSource,
                     .exchange = kExchange,
                     .no_key_line = "no API key configured, skipping oil feed",
                     .endpoint_key = kEndpointKey,
                     .default_url = kDefaultUrl,
                     .url = spot_price_url,
                     .read_answer = send_spot,
                     .cache = PollCache{.path = [&app] { return eia_oil_cache_path(app); },
                                        .files = &app.runtime().file_writer(),
                                        .member = kPriceKey,
                                        .ttl = kEiaOilCacheTtl,
                                        .replay = replay_price}};
  auto keyed = keyed_poll_options(std::move(opts));
  co_await run_keyed_poller(std::move(poller), std::move(feed), std::move(key), std::move(keyed));
}

// Starts the poller with default options; they are passed by value, so the temporary does not
// dangle.
asio::awaitable<void> eia_oil_poll(App& app, FeedSender feed, std::string key) {
  return run_eia_oil(app, std::move(feed), std::move(key), Options{});
}

}  // namespace vorlan::exchanges::eia_oil
