/*
 * Writes and reads small JSON files that pair one result with the time it was stored. Both ways of
 * writing take their text from cache_text; one reports the outcome to the caller, the other queues
 * the write. Reading goes through size limit, parse, object check, time stamp and age, and a
 * failure at one of these steps gives the same empty result.
 */
#include "app/cache_record.h"

#include "core/files.h"
#include "core/json_read.h"
#include "core/json_write.h"

#include <limits>

namespace vorlan {

namespace json = boost::json;

namespace {
// Caches hold one small result; anything bigger is not ours.
constexpr size_t kMaxCacheBytes = 4 << 20;
constexpr std::string_view kCachedAtKey = "cachedAt";

std::optional<int64_t> cached_at_of(const json::object& o) {
  const json::value* v = o.if_contains(kCachedAtKey);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // A stamp may be held as unsigned; it is accepted up to the signed maximum, since the cast would
  // turn a larger one negative.
  if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(v->get_uint64());
  return std::nullopt;  // a double (fraction, exponent, beyond 64 bits), a string, ...
}
}  // namespace

std::filesystem::path cache_path(App& app, std::string_view file_name) { return app.data_dir() / file_name; }

bool cache_is_fresh(int64_t cached_at, int64_t now_ms, std::chrono::milliseconds ttl) {
  int64_t age;
  // On overflow the true difference is beyond the range: far past is stale, far future fresh.
  if (__builtin_sub_overflow(now_ms, cached_at, &age)) return cached_at > 0;
  // The limit itself still counts as fresh. With a ttl of 1000 and now at 5000, a stamp of 4000
  // passes, 3999 does not, and 6000 passes with an age of -1000.
  return age <= ttl.count();
}

std::optional<json::object> read_fresh_cache_object(const std::filesystem::path& path, std::chrono::milliseconds ttl,
                                                    int64_t now_ms) {
  auto text = core::read_file(path, kMaxCacheBytes);
  if (!text) return std::nullopt;
  auto doc = parse_cache_text(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto cached_at = cached_at_of(doc->get_object());
  if (!cached_at || !cache_is_fresh(*cached_at, now_ms, ttl)) return std::nullopt;
  return std::move(doc->get_object());
}

std::optional<CacheRecord> read_fresh_cache(const std::filesystem::path& path, std::chrono::milliseconds ttl,
                                            int64_t now_ms) {
  auto obj = read_fresh_cache_object(path, ttl, now_ms);
  if (!obj) return std::nullopt;
  // The dereference relies on read_fresh_cache_object having already read a stamp from this same
  // object.
  CacheRecord rec{.cached_at = *cached_at_of(*obj)};
  if (auto* p = obj->if_contains(kCachePayloadKey); p && !p->is_null()) rec.payload = std::move(*p);
  return rec;
}

std::string cache_text(int64_t cached_at, std::string_view member, const json::value& value) {
  json::object o;
  o[kCachedAtKey] = cached_at;
  // `member` must differ from "cachedAt", or the value would replace the stamp just set.
  o[member] = value;
  return core::json_write(o, {.keys = core::KeyOrder::sorted});
}

std::expected<json::value, std::string> parse_cache_text(std::string_view text) {
  return core::parse_json_strict(text, core::kJsonMaxDepth + 1);
}

std::expected<void, std::string> write_cache(const std::filesystem::path& path, int64_t cached_at,
                                             std::string_view member, const json::value& value) {
  return core::write_file_atomic(path, cache_text(cached_at, member, value));
}

void save_cache(core::FileWriter& files, std::filesystem::path path, int64_t cached_at, std::string_view member,
                const json::value& value) {
  // The text is built here, before the handover, so `value` need not outlive this call.
  files.write(std::move(path), cache_text(cached_at, member, value));
}

}  // namespace vorlan
