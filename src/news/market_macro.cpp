/*
 * Describes one endpoint to the shared cached poller and supplies the function that turns its
 * answer into a payload. The body is parsed by answer_json, then parse_market_macro_answer picks
 * five numbers out of "data" and adds the current time. A missing number becomes 0 and does not
 * fail the answer.
 */
#include "news/market_macro.h"

#include "app/cache_record.h"
#include "core/time.h"

#include <boost/json.hpp>

#include <initializer_list>

namespace vorlan::news {

namespace json = boost::json;

namespace {
// Follows the keys one object at a time: {"total_volume", "usd"} reads data.total_volume.usd. A
// missing key, a step that is not an object or an end value that is not a number gives 0, which
// looks the same as a real zero. Integers are converted to double.
double figure(const json::value& data, std::initializer_list<std::string_view> path) {
  const json::value* v = &data;
  for (auto key : path) {
    const json::object* obj = v->if_object();
    v = obj ? obj->if_contains(key) : nullptr;
    if (!v) return 0;
  }
  return v->is_number() ? v->to_number<double>() : 0;
}
}  // namespace

std::filesystem::path market_macro_cache_path(App& app) { return cache_path(app, "market_macro_cache.json"); }

std::expected<json::object, std::string> parse_market_macro_answer(const json::value& answer, int64_t now_ms) {
  const json::object* obj = answer.if_object();
  const json::value* data = obj ? obj->if_contains("data") : nullptr;
  // Only an absent key fails here: "data": null passes and gives five zeros.
  if (!data) return std::unexpected(std::string("missing \"data\" in response"));
  return json::object{{"btcDominancePct", figure(*data, {"market_cap_percentage", "btc"})},
                      {"ethDominancePct", figure(*data, {"market_cap_percentage", "eth"})},
                      {"marketCapChange24hPct", figure(*data, {"market_cap_change_percentage_24h_usd"})},
                      {"totalMarketCapUsd", figure(*data, {"total_market_cap", "usd"})},
                      {"totalVolume24hUsd", figure(*data, {"total_volume", "usd"})},
                      {"updatedAt", now_ms}};
}

CachedPoller market_macro_poller() {
  return {.source = "market_macro",
          .event = "market-macro",
          .cache_file = "market_macro_cache.json",
          .endpoint_key = kMarketMacroEndpoint,
          .default_base = kMarketMacroHost,
          .target = "/api/v3/global",
          .timing = {.success_pause = std::chrono::seconds(300)},
          .read_answer = [](std::string_view body) -> std::expected<json::value, std::string> {
            // A parse error and a missing "data" both leave here as error text, with no payload
            // built.
            auto doc = answer_json(body);
            if (!doc) return doc;
            auto payload = parse_market_macro_answer(*doc, core::unix_millis_now());
            if (!payload) return std::unexpected(std::move(payload.error()));
            return json::value(std::move(*payload));
          }};
}

boost::asio::awaitable<void> run_market_macro_poller(App& app, std::chrono::nanoseconds start_delay,
                                                     CachedPollOptions opts) {
  return run_cached_poller(app, start_delay, market_macro_poller(), std::move(opts));
}

}  // namespace vorlan::news
