#include "exchanges/twelvedata.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/percent.h"
#include "net/http_client.h"
#include "redact.h"
#include "settings.h"

#include <boost/json.hpp>

#include <charconv>

namespace vorlan::exchanges::twelvedata {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {
constexpr std::string_view kSource = "twelvedata";
constexpr std::string_view kUserAgent = "vorlan-terminal";
// The answer is a few hundred bytes; a cap keeps a broken peer from filling memory.
constexpr size_t kMaxBodyBytes = 1 << 20;

std::string seconds_text(std::chrono::nanoseconds d) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, std::chrono::duration<double>(d).count());
  return std::string(buf, r.ptr);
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

asio::awaitable<std::expected<void, std::string>> poll_once(net::HttpClient& client, const std::string& url,
                                                          const FeedSender& feed) {
  auto answer = co_await fetch_json(client, url);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto tickers = parse_price_answer(*answer);
  if (!tickers) co_return std::unexpected(std::move(tickers.error()));
  for (auto& t : *tickers) feed.send(std::move(t));
  feed.send(FeedMessage::connected(kExchange));
  co_return std::expected<void, std::string>{};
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
    if (auto message = core::json_str(*obj, "message")) return std::unexpected("API error: " + std::string(*message));
  }
  std::vector<FeedMessage> tickers;
  for (auto symbol : kStocks) {
    if (!obj) break;
    const json::value* quote = obj->if_contains(symbol);
    if (!quote || !quote->is_object()) continue;
    auto price = core::json_f64(quote->get_object(), "price");
    if (!price) continue;
    tickers.push_back({FeedMessage::Ticker{.symbol = std::string(symbol), .exchange = kExchange, .price = *price}});
  }
  if (tickers.empty()) return std::unexpected("no symbols found in response");
  return tickers;
}

asio::awaitable<void> run_twelvedata(FeedSender feed, std::string key, Options opts) {
  auto log = [&](std::string_view message) {
    if (opts.log) opts.log(kSource, message);
    else core::log_line(kSource, message);
  };
  auto sleep = [&](std::chrono::nanoseconds d) {
    return opts.timing.sleep ? opts.timing.sleep(d) : core::sleep_for(d);
  };

  if (is_blank(key)) {
    log("no API key configured, skipping stocks feed");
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
  const std::string base = opts.base_url.empty() ? core::endpoint(kEndpointKey, kDefaultUrl) : opts.base_url;
  const std::string url = price_url(base, key);

  for (;;) {
    auto polled = co_await poll_once(*client, url, feed);
    if (polled) {
      co_await sleep(opts.timing.poll_interval);
      continue;
    }
    // The service may echo the key in its own messages too: every error text is redacted.
    auto error = redact_api_key(std::move(polled.error()), key);
    log("fetch failed: " + error + ", retrying in " + seconds_text(opts.timing.retry_after) + "s");
    feed.send(FeedMessage::disconnected(kExchange, std::move(error)));
    co_await sleep(opts.timing.retry_after);
  }
}

asio::awaitable<void> twelvedata_poll(App&, FeedSender feed, std::string key) {
  return run_twelvedata(std::move(feed), std::move(key), Options{});
}

}  // namespace vorlan::exchanges::twelvedata
