#include "exchanges/eia_oil.h"

#include "cache_record.h"
#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/percent.h"
#include "core/time.h"
#include "net/http_client.h"
#include "redact.h"
#include "settings.h"

#include <boost/json.hpp>

#include <charconv>
#include <cmath>

namespace vorlan::exchanges::eia_oil {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {
constexpr std::string_view kSource = "eia_oil";
constexpr std::string_view kUserAgent = "vorlan-terminal";
constexpr std::string_view kPriceKey = "price";
// The answer is one row; a cap keeps a broken peer from filling memory.
constexpr size_t kMaxBodyBytes = 1 << 20;

std::string seconds_text(std::chrono::nanoseconds d) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, std::chrono::duration<double>(d).count());
  return std::string(buf, r.ptr);
}

FeedMessage oil_ticker(double price) {
  return {FeedMessage::Ticker{.symbol = std::string(kSymbol), .exchange = kExchange, .price = price}};
}

// The body as JSON, or an error text (not yet redacted).
asio::awaitable<std::expected<json::value, std::string>> fetch_json(net::HttpClient& client, std::string url) {
  net::HttpRequest req{.url = std::move(url)};
  auto res = co_await client.send(std::move(req));
  if (!res) co_return std::unexpected(std::move(res.error()));
  if (res->body_truncated) co_return std::unexpected("error decoding response body: response too large");
  auto doc = core::parse_json(res->body);
  if (!doc) co_return std::unexpected("error decoding response body: " + doc.error());
  co_return std::move(*doc);
}
}  // namespace

std::filesystem::path eia_oil_cache_path(App& app) { return cache_path(app, kCacheFile); }

std::string spot_price_url(std::string_view base_url, std::string_view key) {
  // Encoded so that no character of the key can change the query.
  return std::string(base_url) + "/v2/petroleum/pri/spt/data/?api_key=" + core::percent_encode(key) +
         "&frequency=daily&data[0]=value&facets[series][]=RWTC&sort[0][column]=period&sort[0][direction]=desc"
         "&offset=0&length=1";
}

std::expected<double, std::string> parse_spot_answer(const json::value& answer) {
  const json::object* obj = answer.if_object();
  if (obj) {
    if (auto error = core::json_str(*obj, "error")) return std::unexpected("API error: " + std::string(*error));
  }
  const json::value* response = obj ? obj->if_contains("response") : nullptr;
  const json::value* data = response && response->is_object() ? response->get_object().if_contains("data") : nullptr;
  if (data && data->is_array() && !data->get_array().empty()) {
    const json::value& row = data->get_array().front();
    if (const json::value* value = row.is_object() ? row.get_object().if_contains("value") : nullptr)
      if (auto price = core::json_number(*value)) return *price;
  }
  return std::unexpected("no value in response");
}

asio::awaitable<void> run_eia_oil(App& app, FeedSender feed, std::string key, Options opts) {
  auto log = [&](std::string_view message) {
    if (opts.log) opts.log(kSource, message);
    else core::log_line(kSource, message);
  };
  auto sleep = [&](std::chrono::nanoseconds d) {
    return opts.timing.sleep ? opts.timing.sleep(d) : core::sleep_for(d);
  };

  if (is_blank(key)) {
    log("no API key configured, skipping oil feed");
    co_return;
  }
  auto client = net::HttpClient::create({.timeout = opts.timing.request_timeout,
                                         .user_agent = std::string(kUserAgent),
                                         .max_body_bytes = kMaxBodyBytes,
                                         .ca_file = opts.ca_file});
  if (!client) {
    log("failed to build http client: " + redact_api_key(std::move(client.error()), key));
    co_return;
  }
  const auto cache_file = eia_oil_cache_path(app);
  // The last price goes out before the first request; no Connected for it.
  if (auto cached = read_fresh_cache_object(cache_file, kEiaOilCacheTtl, core::unix_millis_now())) {
    if (const json::value* price = cached->if_contains(kPriceKey); price && price->is_number())
      feed.send(oil_ticker(price->to_number<double>()));
  }

  const std::string base = opts.base_url.empty() ? core::endpoint(kEndpointKey, kDefaultUrl) : opts.base_url;
  const std::string url = spot_price_url(base, key);

  for (;;) {
    std::expected<double, std::string> price = std::unexpected(std::string());
    auto answer = co_await fetch_json(*client, url);
    if (answer) price = parse_spot_answer(*answer);
    else price = std::unexpected(std::move(answer.error()));

    if (price) {
      feed.send(oil_ticker(*price));
      feed.send(FeedMessage::connected(kExchange));
      const json::value stored = std::isfinite(*price) ? json::value(*price) : json::value(nullptr);
      (void)write_cache(cache_file, core::unix_millis_now(), kPriceKey, stored);  // a failed write only costs the replay
      co_await sleep(opts.timing.poll_interval);
      continue;
    }
    // The service may echo the key in its own messages too: every error text is redacted.
    auto error = redact_api_key(std::move(price.error()), key);
    log("fetch failed: " + error + ", retrying in " + seconds_text(opts.timing.retry_after) + "s");
    feed.send(FeedMessage::disconnected(kExchange, std::move(error)));
    co_await sleep(opts.timing.retry_after);
  }
}

asio::awaitable<void> eia_oil_poll(App& app, FeedSender feed, std::string key) {
  return run_eia_oil(app, std::move(feed), std::move(key), Options{});
}

}  // namespace vorlan::exchanges::eia_oil
