/*
 * Supplies the fear & greed source to the shared polling loop. For each complete body the loop
 * calls the reader, which parses the JSON with answer_json and hands it to parse_fear_greed_answer
 * for the payload. Either step's error text goes back to the loop, which logs it and retries.
 */
#include "news/fear_greed.h"

#include "app/cache_record.h"
#include "core/time.h"

#include <boost/json.hpp>

namespace vorlan::news {

namespace json = boost::json;

// The file name is repeated in fear_greed_poller; the two must stay equal for this path to be the
// file the loop writes.
std::filesystem::path fear_greed_cache_path(App& app) { return cache_path(app, "fear_greed_cache.json"); }

std::expected<json::object, std::string> parse_fear_greed_answer(const json::value& answer) {
  const json::object* obj = answer.if_object();
  const json::value* data = obj ? obj->if_contains("data") : nullptr;
  if (!data || !data->is_array() || data->get_array().empty()) return std::unexpected(std::string("empty data array"));
  const json::object* first = data->get_array().front().if_object();
  const json::value* value = first ? first->if_contains("value") : nullptr;
  // The number has to arrive as a JSON string: "40" gives 40, while a bare 40 ends as "missing
  // value".
  auto index = value && value->is_string() ? decimal_integer_text(value->get_string()) : std::nullopt;
  if (!index) return std::unexpected(std::string("missing value"));

  // Safe to dereference without a check, since an index was found and so the first element is an
  // object.
  const json::value* label = first->if_contains("value_classification");
  const json::value* stamp = first->if_contains("timestamp");
  auto seconds = stamp && stamp->is_string() ? decimal_integer_text(stamp->get_string()) : std::nullopt;
  // Wraps on overflow rather than failing: the service's seconds only ever need a few digits.
  const int64_t ms = seconds ? static_cast<int64_t>(static_cast<uint64_t>(*seconds) * 1000u) : 0;
  return json::object{{"classification", label && label->is_string() ? json::value(label->get_string()) : json::value("Unknown")},
                      {"timestamp", ms},
                      {"value", *index}};
}

CachedPoller fear_greed_poller() {
  // The retry pause and request timeout are not set here and keep the CachedPollTiming defaults,
  // 20 s and 15 s.
  return {.source = "fear_greed",
          .event = "fear-greed",
          .cache_file = "fear_greed_cache.json",
          .endpoint_key = kFearGreedEndpoint,
          .default_base = kFearGreedHost,
          .target = "/fng/?limit=1",
          .timing = {.success_pause = std::chrono::seconds(3600)},
          .read_answer = [](std::string_view body) -> std::expected<json::value, std::string> {
            auto doc = answer_json(body);
            if (!doc) return doc;
            auto payload = parse_fear_greed_answer(*doc);
            if (!payload) return std::unexpected(std::move(payload.error()));
            return json::value(std::move(*payload));
          }};
}

boost::asio::awaitable<void> run_fear_greed_poller(App& app, std::chrono::nanoseconds start_delay,
                                                   CachedPollOptions opts) {
  return run_cached_poller(app, start_delay, fear_greed_poller(), std::move(opts));
}

}  // namespace vorlan::news
