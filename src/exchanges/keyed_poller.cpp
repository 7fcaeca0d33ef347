/*
 * Runs the polling loop for a price service that needs a key, with the service's own parts
 * supplied through KeyedPoller. After the key check and client setup, a cached answer may be
 * replayed; then each round fetches JSON, lets read_answer send the tickers, and reports Connected
 * or Disconnected before pausing. Within the loop, errors from the request, the decoding and
 * read_answer meet in one value, so a single place redacts, logs and reports them.
 */
#include "exchanges/keyed_poller.h"

#include "app/cache_record.h"
#include "app/redact.h"
#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/time.h"
#include "core/utf8.h"
#include "net/http_client.h"

#include <boost/json.hpp>

#include <charconv>

namespace vorlan::exchanges {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kUserAgent = "vorlan-terminal";
// Every answer is a few KB at most; a cap keeps a broken peer from filling memory.
constexpr size_t kMaxBodyBytes = 1 << 20;

// to_chars writes the shortest text that reads back to the same value: 30 s gives 30 and 1500 ms
// gives 1.5. Such text for a double fits in 32 characters.
std::string seconds_text(std::chrono::nanoseconds d) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, std::chrono::duration<double>(d).count());
  return std::string(buf, r.ptr);
}

// The body as JSON, or an error text (not yet redacted).
asio::awaitable<std::expected<json::value, std::string>> fetch_json(net::HttpClient& client, std::string url) {
  net::HttpRequest req{.url = std::move(url)};
  auto res = co_await client.send(std::move(req));
  if (!res) co_return std::unexpected(std::move(res.error()));
  // Tested before parsing, so a cut body is reported as too large and not as a JSON syntax error.
  if (res->body_truncated) co_return std::unexpected("error decoding response body: response too large");
  auto doc = core::parse_json(res->body);
  if (!doc) co_return std::unexpected("error decoding response body: " + doc.error());
  co_return std::move(*doc);
}

}  // namespace

asio::awaitable<void> run_keyed_poller(KeyedPoller poller, FeedSender feed, std::string key, KeyedPollOptions opts) {
  auto log = [&](std::string_view message) {
    if (opts.log) opts.log(poller.source, message);
    else core::log_line(poller.source, message);
  };
  auto sleep = [&](std::chrono::nanoseconds d) { return opts.sleep ? opts.sleep(d) : core::sleep_for(d); };

  // Without a key the task ends here and sends the feed neither Connected nor Disconnected.
  if (is_blank(key)) {
    log(poller.no_key_line);
    co_return;
  }
  auto client = net::HttpClient::create({.timeout = opts.request_timeout,
                                         .user_agent = std::string(kUserAgent),
                                         .max_body_bytes = kMaxBodyBytes,
                                         .ca_file = opts.ca_file});
  if (!client) {
    log("failed to build http client: " + redact_api_key(std::move(client.error()), key));
    co_return;
  }
  std::filesystem::path cache_file;
  if (poller.cache) {
    cache_file = poller.cache->path();
    auto cached = read_fresh_cache_object(cache_file, poller.cache->ttl, core::unix_millis_now());
    // When no record or no such member is found, the replay is skipped and polling starts as
    // usual.
    const json::value* member = cached ? cached->if_contains(poller.cache->member) : nullptr;
    if (member && !member->is_null()) poller.cache->replay(feed, *member);
  }

  const std::string base =
      opts.base_url.empty() ? core::endpoint(poller.endpoint_key, poller.default_url) : opts.base_url;
  const std::string url = poller.url(base, key);

  for (;;) {
    // Starts as an error because a default expected would hold a null value and count as success;
    // both branches below overwrite it.
    std::expected<json::value, std::string> kept = std::unexpected(std::string());
    auto answer = co_await fetch_json(*client, url);
    if (answer) kept = poller.read_answer(*answer, feed);
    else kept = std::unexpected(std::move(answer.error()));

    if (kept) {
      feed.send(FeedMessage::connected(poller.exchange));
      if (poller.cache)  // a failed write only costs the replay
        save_cache(*poller.cache->files, cache_file, core::unix_millis_now(), poller.cache->member, *kept);
      co_await sleep(opts.poll_interval);
      continue;
    }
    // The service may echo the key in its own messages too: every error text is redacted.
    auto error = redact_api_key(std::move(kept.error()), key);
    // Logged before the next line moves the text into the message.
    log("fetch failed: " + error + ", retrying in " + seconds_text(opts.retry_after) + "s");
    feed.send(FeedMessage::disconnected(poller.exchange, std::move(error)));
    co_await sleep(opts.retry_after);
  }
}

}  // namespace vorlan::exchanges
