/*
 * Turns a plain-text block height into a countdown to the next multiple of kHalvingInterval. The
 * shared polling loop fetches the text and calls the reader, which passes it on with the current
 * time, so the estimate counts from when the answer is read. The arithmetic on the height wraps,
 * while the estimated time saturates.
 */
#include "news/halving.h"

#include "app/cache_record.h"
#include "core/time.h"
#include "core/utf8.h"
#include "news/rss.h"

#include <boost/json.hpp>

#include <cmath>
#include <limits>

namespace vorlan::news {

namespace json = boost::json;

namespace {
// Added as unsigned because signed overflow is undefined behaviour.
int64_t wrapping_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// The limits sit just inside the 64-bit range, so the sum is tested as a double before the integer
// addition. The negated comparison also sends NaN to the maximum.
int64_t saturating_add(int64_t now, double add) {
  const double sum = static_cast<double>(now) + add;
  if (!(sum < 9.2e18)) return std::numeric_limits<int64_t>::max();
  if (sum < -9.2e18) return std::numeric_limits<int64_t>::min();
  return now + static_cast<int64_t>(add);
}
}  // namespace

std::filesystem::path halving_cache_path(App& app) { return cache_path(app, "halving_cache.json"); }

std::expected<json::object, std::string> parse_halving_answer(std::string_view text, int64_t now_ms) {
  // Trimmed first, as decimal_integer_text accepts no white space and a trailing newline would
  // fail the answer.
  auto height = decimal_integer_text(utf8::trim_white_space(text));
  if (!height) return std::unexpected("unexpected response: " + excerpt(text));
  // Heights far beyond any real chain wrap instead of overflowing.
  const int64_t next = wrapping_add(*height / kHalvingInterval * kHalvingInterval, kHalvingInterval);
  // A height exactly on a multiple counts towards the following one, so a full interval remains,
  // not zero.
  const int64_t remaining = static_cast<int64_t>(static_cast<uint64_t>(next) - static_cast<uint64_t>(*height));
  // Ten minutes a block, in milliseconds: 100 blocks give 60,000,000.
  const double ahead = std::trunc(static_cast<double>(remaining) * 10.0 * 60000.0);
  return json::object{{"blocksRemaining", remaining},
                      {"currentBlock", *height},
                      {"estimatedAtMs", saturating_add(now_ms, ahead)},
                      {"nextHalvingBlock", next}};
}

CachedPoller halving_poller() {
  return {.source = "halving",
          .event = "halving",
          .cache_file = "halving_cache.json",
          .endpoint_key = kHalvingEndpoint,
          .default_base = kHalvingHost,
          .target = "/q/getblockcount",
          .timing = {.success_pause = std::chrono::seconds(600)},
          .read_answer = [](std::string_view body) -> std::expected<json::value, std::string> {
            auto payload = parse_halving_answer(utf8_lossy(body), core::unix_millis_now());
            if (!payload) return std::unexpected(std::move(payload.error()));
            return json::value(std::move(*payload));
          }};
}

boost::asio::awaitable<void> run_halving_poller(App& app, std::chrono::nanoseconds start_delay, CachedPollOptions opts) {
  return run_cached_poller(app, start_delay, halving_poller(), std::move(opts));
}

}  // namespace vorlan::news
