/*
 * Fills in a poller's unset options and routes its pauses, log lines and notifications through
 * replaceable hooks, with the program's own service behind each. with_defaults has to run first,
 * because poll_pause and poll_client take the values as they stand.
 */
#include "watchers/poller.h"

#include "core/async.h"
#include "core/log.h"
#include "settings/notify.h"

#include <utility>

namespace vorlan::watchers {

PollerOptions with_defaults(PollerOptions opts, const PollerOptions& own) {
  if (opts.url.empty()) opts.url = own.url;
  // Zero means unset, so a caller cannot ask for no pause where the poller has a default. Where
  // both are zero the value stays zero, and poll_pause then returns at once.
  if (opts.request_timeout.count() == 0) opts.request_timeout = own.request_timeout;
  if (opts.pass_pause.count() == 0) opts.pass_pause = own.pass_pause;
  if (opts.step_pause.count() == 0) opts.step_pause = own.step_pause;
  if (opts.retry_pause.count() == 0) opts.retry_pause = own.retry_pause;
  return opts;
}

boost::asio::awaitable<void> poll_pause(const PollerOptions& opts, std::chrono::nanoseconds d) {
  // Zero and negative durations never reach the hook.
  if (d <= std::chrono::nanoseconds::zero()) co_return;
  if (opts.sleep) co_await opts.sleep(d);
  else co_await core::sleep_for(d);
}

void poll_log(const PollerOptions& opts, std::string_view source, std::string_view message) {
  if (opts.log) opts.log(source, message);
  else core::log_line(source, message);
}

void poll_notify(App& app, const PollerOptions& opts, std::string_view category, std::string text) {
  if (opts.notify) opts.notify(category, std::move(text));
  else send_notification(app, category, std::move(text));
}

std::expected<net::HttpClient, std::string> poll_client(const PollerOptions& opts, std::string_view user_agent,
                                                        size_t max_body_bytes) {
  net::HttpClientOptions client{.timeout = opts.request_timeout, .user_agent = std::string(user_agent),
                                .ca_file = opts.ca_file};
  // Zero leaves the client's own default cap in place.
  if (max_body_bytes > 0) client.max_body_bytes = max_body_bytes;
  return net::HttpClient::create(std::move(client));
}

}  // namespace vorlan::watchers
