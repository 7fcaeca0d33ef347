#pragma once
// The Bitcoin halving countdown from the block height, every ten minutes, as `halving`
// {blocksRemaining, currentBlock, estimatedAtMs, nextHalvingBlock}, kept in halving_cache.json.
#include "news/cached_poller.h"

#include <boost/json/object.hpp>

namespace vorlan::news {

inline constexpr std::string_view kHalvingEndpoint = "halving";
inline constexpr std::string_view kHalvingHost = "https://blockchain.info";
inline constexpr int64_t kHalvingInterval = 210'000;

std::filesystem::path halving_cache_path(App& app);
// The trimmed answer must be a decimal integer (the height); "unexpected response: <answer>" otherwise.
std::expected<boost::json::object, std::string> parse_halving_answer(std::string_view text, int64_t now_ms);

CachedPoller halving_poller();
boost::asio::awaitable<void> run_halving_poller(App& app, std::chrono::nanoseconds start_delay,
                                                CachedPollOptions opts = {});

}  // namespace vorlan::news
