/*
 * Polls one JSON source for as long as the coroutine lives, with a CachedPoller supplying the
 * address, event name, cache file and answer reader. After the start delay it replays the cached
 * payload, then loops over request, read_answer, emit, save and pause. Transport errors, oversized
 * bodies and rejected answers meet in one std::expected, so a single path logs and retries them.
 * Failure to build the client ends the coroutine before the cache is read.
 */
#include "news/cached_poller.h"

#include "app/cache_record.h"
#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/time.h"
#include "net/http_client.h"

#include <boost/json.hpp>

#include <charconv>

namespace vorlan::news {

namespace asio = boost::asio;
namespace json = boost::json;

std::expected<json::value, std::string> answer_json(std::string_view body) {
  auto doc = core::parse_json(body);
  if (!doc) return std::unexpected("error decoding response body: " + doc.error());
  return std::move(*doc);
}

// std::from_chars takes a minus but no plus, so a plus is stripped here and "+-5" is refused. The
// digit loop rejects "", "-" and " 7"; "9223372036854775808" passes it but fails the range check
// below.
std::optional<int64_t> decimal_integer_text(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const char* digits = first != last && *first == '-' ? first + 1 : first;
  if (digits == last) return std::nullopt;
  for (const char* p = digits; p != last; ++p)
    if (*p < '0' || *p > '9') return std::nullopt;
  int64_t v = 0;
  auto r = std::from_chars(first, last, v);
  if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
  return v;
}

asio::awaitable<void> run_cached_poller(App& app, std::chrono::nanoseconds start_delay, CachedPoller poller,
                                        CachedPollOptions opts) {
  // An override replaces the whole timing, not single fields: a success_pause left unset in it is
  // zero, even if the poller has one.
  const CachedPollTiming timing = opts.timing ? *opts.timing : poller.timing;
  auto log = [&](std::string_view message) {
    if (opts.log) opts.log(poller.source, message);
    else core::log_line(poller.source, message);
  };
  auto sleep = [&](std::chrono::nanoseconds d) { return timing.sleep ? timing.sleep(d) : core::sleep_for(d); };

  if (start_delay > std::chrono::nanoseconds::zero()) co_await sleep(start_delay);
  auto client = net::HttpClient::create({.timeout = timing.request_timeout,
                                         .user_agent = std::string(kContextUserAgent),
                                         .max_body_bytes = kMaxAnswerBytes,
                                         .ca_file = opts.ca_file});
  if (!client) {
    log("failed to build http client: " + client.error());
    co_return;
  }
  if (auto cached = read_fresh_cache_object(cache_path(app, poller.cache_file), kCacheTtlDay, core::unix_millis_now()))
    if (const auto* payload = cached->if_contains(kCachePayloadKey)) app.emit_event(poller.event, *payload);

  const std::string base =
      opts.base_url.empty() ? core::endpoint(poller.endpoint_key, poller.default_base) : opts.base_url;
  const std::string url = base + std::string(poller.target);
  for (;;) {
    // Built anew on each turn because send takes the request by move.
    net::HttpRequest req{.url = url};
    auto res = co_await client->send(std::move(req));
    // The empty error is a placeholder; one of the three branches below overwrites it. The HTTP
    // status is not looked at, so read_answer must reject an error page by its content.
    std::expected<json::value, std::string> payload = std::unexpected(std::string());
    if (!res) payload = std::unexpected(std::move(res.error()));
    else if (res->body_truncated) payload = std::unexpected(std::string("response body larger than 32 MiB"));
    else payload = poller.read_answer(res->body);

    if (payload) {
      const std::string text = core::json_write(*payload, {.keys = core::KeyOrder::sorted});
      if (app.wants_event(poller.event)) app.emit_event_text(poller.event, text);
      save_cache_record(app, cache_path(app, poller.cache_file), core::unix_millis_now(), *payload);
      co_await sleep(timing.success_pause);
      continue;
    }
    // The cast drops fractions: a 1500 ms pause is logged as "1s".
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timing.retry_after).count();
    log("fetch failed: " + payload.error() + ", retrying in " + std::to_string(secs) + "s");
    co_await sleep(timing.retry_after);
  }
}

}  // namespace vorlan::news
