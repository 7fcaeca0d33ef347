#pragma once
// A poller's last good result kept on disk, so that a restart shows something before
// its first fetch: {"cachedAt": <Unix ms>, "payload": <any JSON>}, compact, keys sorted.
// The same rules (time stamp, freshness, whole rewrite) serve files whose result member
// has another name, such as the oil price's {"cachedAt", "price"}.
#include "app/app.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan {

inline constexpr std::chrono::milliseconds kCacheTtlDay{86'400'000};        // fear & greed, halving, market stats
inline constexpr std::chrono::milliseconds kMetalsCacheTtl{172'800'000};    // 48 h
inline constexpr std::chrono::milliseconds kEiaOilCacheTtl{432'000'000};    // 120 h
inline constexpr std::string_view kCachePayloadKey = "payload";

struct CacheRecord {
  int64_t cached_at = 0;  // Unix milliseconds
  // None when the member is absent or null: such a record replays nothing.
  std::optional<boost::json::value> payload;
};

// The data folder (created with its parents; a failure shows at the read or write) joined with `file_name`.
std::filesystem::path cache_path(App& app, std::string_view file_name);

// now − cached_at ≤ ttl on signed 64-bit arithmetic: a time stamp in the future is fresh;
// a difference too large to represent is stale.
bool cache_is_fresh(int64_t cached_at, int64_t now_ms, std::chrono::milliseconds ttl);

// The file's object when it is JSON whose "cachedAt" is an integer in the signed 64-bit
// range and fresh at `now_ms`; none for anything else (missing, unreadable, a fraction
// or exponent, out of range, stale). Never prints.
std::optional<boost::json::object> read_fresh_cache_object(const std::filesystem::path& path,
                                                           std::chrono::milliseconds ttl, int64_t now_ms);

// A fresh CacheRecord of the file, payload included when there is one.
std::optional<CacheRecord> read_fresh_cache(const std::filesystem::path& path, std::chrono::milliseconds ttl,
                                            int64_t now_ms);

// The file's text: {"cachedAt":<cached_at>,"<member>":<value>}, compact, keys of every
// object sorted, floats with a fraction part.
std::string cache_text(int64_t cached_at, std::string_view member, const boost::json::value& value);
// A record's text read back: the record wraps its value in one more object, so it may nest one
// level deeper than anything a reader took in.
std::expected<boost::json::value, std::string> parse_cache_text(std::string_view text);

// Rewrites the file whole through a temporary file in the same folder, on the calling thread.
std::expected<void, std::string> write_cache(const std::filesystem::path& path, int64_t cached_at,
                                             std::string_view member, const boost::json::value& value);
inline std::expected<void, std::string> write_cache_record(const std::filesystem::path& path, int64_t cached_at,
                                                           const boost::json::value& payload) {
  return write_cache(path, cached_at, kCachePayloadKey, payload);
}

// The same text handed to `files` (a poller's task never waits on the disk); a failure only
// costs the replay at the next start.
void save_cache(core::FileWriter& files, std::filesystem::path path, int64_t cached_at, std::string_view member,
                const boost::json::value& value);
inline void save_cache_record(App& app, std::filesystem::path path, int64_t cached_at,
                              const boost::json::value& payload) {
  save_cache(app.runtime().file_writer(), std::move(path), cached_at, kCachePayloadKey, payload);
}

}  // namespace vorlan
