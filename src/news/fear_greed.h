#pragma once
// The fear & greed index, hourly, as `fear-greed` {classification, timestamp, value}, kept in
// fear_greed_cache.json.
#include "news/cached_poller.h"

#include <boost/json/object.hpp>

namespace vorlan::news {

inline constexpr std::string_view kFearGreedEndpoint = "fear_greed";
inline constexpr std::string_view kFearGreedHost = "https://api.alternative.me";

std::filesystem::path fear_greed_cache_path(App& app);
// The first element of `data`: its `value` text as the integer, `value_classification` (else
// "Unknown"), `timestamp` seconds × 1000 (else 0). "empty data array" / "missing value".
std::expected<boost::json::object, std::string> parse_fear_greed_answer(const boost::json::value& answer);

CachedPoller fear_greed_poller();
boost::asio::awaitable<void> run_fear_greed_poller(App& app, std::chrono::nanoseconds start_delay,
                                                   CachedPollOptions opts = {});

}  // namespace vorlan::news
