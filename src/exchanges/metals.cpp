/*
 * Polls gold and silver prices and sends them as tickers. run_metals only fills in a KeyedPoller:
 * latest_url builds the request, send_latest handles an answer, and send_metal_tickers replays a
 * cached one. Live and cached data share the same payload shape, produced by parse_latest_answer,
 * so both reach the feed through the same function.
 */
#include "exchanges/metals.h"

#include "app/cache_record.h"
#include "core/json_read.h"
#include "core/numbers.h"
#include "core/percent.h"
#include "core/utf8.h"
#include "exchanges/keyed_poller.h"

#include <boost/json.hpp>

#include <optional>

namespace vorlan::exchanges::metals {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {
constexpr std::string_view kSource = "metals";

struct Metal {
  std::string_view member;  // in the answer's "metals" and in the payload
  std::string_view symbol;
};
constexpr Metal kMetals[] = {{"gold", "GOLD"}, {"silver", "SILVER"}};

// Only real JSON numbers count here, never numeric texts.
std::optional<double> json_number_only(const json::object& o, std::string_view key) {
  // An integer such as 2400 counts too and is converted to 2400.0, while the text "2400" gives
  // nothing.
  const json::value* v = o.if_contains(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_number<double>();
}

// The payload is what the cache keeps.
std::expected<json::value, std::string> send_latest(const json::value& answer, const FeedSender& feed) {
  // On an error nothing is sent and no payload is returned; otherwise the tickers go out before
  // the payload is handed back.
  auto payload = parse_latest_answer(answer);
  if (!payload) return std::unexpected(std::move(payload.error()));
  json::value stored(std::move(*payload));
  send_metal_tickers(feed, stored);
  return stored;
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
  // A null obj leaves status empty and so returns here, which is what makes the plain use of obj
  // further down valid.
  if (!status || *status != "success") {
    std::string_view why = "unknown error";
    if (obj) {
      // A string "error_message" wins over "message"; if neither is a string, the default text
      // stays.
      if (auto m = core::json_str(*obj, "error_message")) why = *m;
      else if (auto m2 = core::json_str(*obj, "message")) why = *m2;
    }
    return std::unexpected("API error: " + excerpt(why));
  }
  json::object payload;
  // One readable price is enough for success: {"gold": 2400} inside "metals" yields {"gold":
  // 2400.0, "silver": null}, and only the gold ticker is sent.
  bool any = false;
  const json::value* metals = obj->if_contains("metals");
  for (const auto& metal : kMetals) {
    std::optional<double> price;
    if (metals && metals->is_object()) price = json_number_only(metals->get_object(), metal.member);
    any = any || price.has_value();
    // Both members are always written, with null for an unreadable price, so the payload keeps a
    // fixed shape.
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
  KeyedPoller poller{.source = kSource,
                     .exchange = kExchange,
                     .no_key_line = "no API key configured, skipping gold/silver feed",
                     .endpoint_key = kEndpointKey,
                     .default_url = kDefaultUrl,
                     .url = latest_url,
                     .read_answer = send_latest,
                     .cache = PollCache{.path = [&app] { return metals_cache_path(app); },
                                        .files = &app.runtime().file_writer(),
                                        .member = kCachePayloadKey,
                                        .ttl = kMetalsCacheTtl,
                                        .replay = send_metal_tickers}};
  // opts is spent by this call; the poller's settings come from keyed from here on.
  auto keyed = keyed_poll_options(std::move(opts));
  co_await run_keyed_poller(std::move(poller), std::move(feed), std::move(key), std::move(keyed));
}

// Not a coroutine itself: it moves feed and key into run_metals and returns that awaitable, with
// default options.
asio::awaitable<void> metals_poll(App& app, FeedSender feed, std::string key) {
  return run_metals(app, std::move(feed), std::move(key), Options{});
}

}  // namespace vorlan::exchanges::metals
