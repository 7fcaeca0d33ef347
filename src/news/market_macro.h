#pragma once
// Global market statistics every five minutes, as `market-macro`, kept in market_macro_cache.json.
#include "news/cached_poller.h"

#include <boost/json/object.hpp>

namespace vorlan::news {

inline constexpr std::string_view kMarketMacroEndpoint = "market_macro";
inline constexpr std::string_view kMarketMacroHost = "https://api.coingecko.com";

std::filesystem::path market_macro_cache_path(App& app);
// The five figures under `data` (0 where a step or the number is missing); "missing \"data\" in
// response" without `data`.
std::expected<boost::json::object, std::string> parse_market_macro_answer(const boost::json::value& answer,
                                                                          int64_t now_ms);

CachedPoller market_macro_poller();
boost::asio::awaitable<void> run_market_macro_poller(App& app, std::chrono::nanoseconds start_delay,
                                                     CachedPollOptions opts = {});

}  // namespace vorlan::news
