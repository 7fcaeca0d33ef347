#include "exchanges/metals.h"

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
#include <optional>

namespace vorlan::exchanges::metals {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {
constexpr std::string_view kSource = "metals";
constexpr std::string_view kUserAgent = "vorlan-terminal";
// The answer is a few KB; a cap keeps a broken peer from filling memory.
constexpr size_t kMaxBodyBytes = 1 << 20;

struct Metal {
  std::string_view member;  // in the answer's "metals" and in the payload
  std::string_view symbol;
};
constexpr Metal kMetals[] = {{"gold", "GOLD"}, {"silver", "SILVER"}};

std::string seconds_text(std::chrono::nanoseconds d) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, std::chrono::duration<double>(d).count());
  return std::string(buf, r.ptr);
}

// Only real JSON numbers count here, never numeric texts.
std::optional<double> json_number_only(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_number<double>();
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

std::filesystem::path metals_cache_path(App& app) { return cache_path(app, kCacheFile); }

std::string latest_url(std::string_view base_url, std::string_view key) {
  // Encoded so that no character of the key can change the query.
  return std::string(base_url) + "/v1/latest?api_key=" + core::percent_encode(key) + "&currency=USD&unit=toz";
}

std::expected<json::object, std::string> parse_latest_answer(const json::value& answer) {
  const json::object* obj = answer.if_object();
  auto status = obj ? core::json_str(*obj, "status") : std::nullopt;
  if (!status || *status != "success") {
    std::string_view why = "unknown error";
    if (obj) {
      if (auto m = core::json_str(*obj, "error_message")) why = *m;
      else if (auto m2 = core::json_str(*obj, "message")) why = *m2;
    }
    return std::unexpected("API error: " + std::string(why));
  }
  json::object payload;
  bool any = false;
  const json::value* metals = obj->if_contains("metals");
  for (const auto& metal : kMetals) {
    std::optional<double> price;
    if (metals && metals->is_object()) price = json_number_only(metals->get_object(), metal.member);
    any = any || price.has_value();
    payload[metal.member] = price ? json::value(*price) : json::value(nullptr);
  }
  if (!any) return std::unexpected("response had neither gold nor silver");
  return payload;
}

void send_metal_tickers(const FeedSender& feed, const json::value& payload) {
  const json::object* obj = payload.if_object();
  if (!obj) return;
  for (const auto& metal : kMetals) {
    if (auto price = json_number_only(*obj, metal.member))
      feed.send({FeedMessage::Ticker{.symbol = std::string(metal.symbol), .exchange = kExchange, .price = *price}});
  }
}

asio::awaitable<void> run_metals(App& app, FeedSender feed, std::string key, Options opts) {
  auto log = [&](std::string_view message) {
    if (opts.log) opts.log(kSource, message);
    else core::log_line(kSource, message);
  };
  auto sleep = [&](std::chrono::nanoseconds d) {
    return opts.timing.sleep ? opts.timing.sleep(d) : core::sleep_for(d);
  };

  if (is_blank(key)) {
    log("no API key configured, skipping gold/silver feed");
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
  const auto cache_file = metals_cache_path(app);
  // The last good prices go out before the first request; no Connected for them.
  if (auto cached = read_fresh_cache(cache_file, kMetalsCacheTtl, core::unix_millis_now()); cached && cached->payload)
    send_metal_tickers(feed, *cached->payload);

  const std::string base = opts.base_url.empty() ? core::endpoint(kEndpointKey, kDefaultUrl) : opts.base_url;
  const std::string url = latest_url(base, key);

  for (;;) {
    std::expected<json::object, std::string> payload = std::unexpected(std::string());
    auto answer = co_await fetch_json(*client, url);
    if (answer) payload = parse_latest_answer(*answer);
    else payload = std::unexpected(std::move(answer.error()));

    if (payload) {
      json::value stored(std::move(*payload));
      send_metal_tickers(feed, stored);
      feed.send(FeedMessage::connected(kExchange));
      (void)write_cache_record(cache_file, core::unix_millis_now(), stored);  // a failed write only costs the replay
      co_await sleep(opts.timing.poll_interval);
      continue;
    }
    // The service may echo the key in its own messages too: every error text is redacted.
    auto error = redact_api_key(std::move(payload.error()), key);
    log("fetch failed: " + error + ", retrying in " + seconds_text(opts.timing.retry_after) + "s");
    feed.send(FeedMessage::disconnected(kExchange, std::move(error)));
    co_await sleep(opts.timing.retry_after);
  }
}

asio::awaitable<void> metals_poll(App& app, FeedSender feed, std::string key) {
  return run_metals(app, std::move(feed), std::move(key), Options{});
}

}  // namespace vorlan::exchanges::metals
