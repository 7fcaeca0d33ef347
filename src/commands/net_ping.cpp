/*
 * Probes one URL in an endless loop and reports each round as a JSON event. A single HTTP client
 * serves all rounds; each round times one request, passes the result through ping_payload, emits
 * it and pauses. Failed rounds are emitted too, so listeners hear about an outage rather than
 * silence.
 */
#include "commands/net_ping.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/time.h"
#include "net/http_client.h"

#include <optional>

namespace vorlan {

namespace {
constexpr std::string_view kUserAgent = "vorlan-terminal";

// Both latencyMs and ok come from the same optional, so a null latency goes with ok false and a
// number with ok true.
std::string ping_payload(std::optional<uint64_t> latency_ms) {
  std::string out;
  core::JsonWriter w(out);
  w.begin_object().key("latencyMs");
  if (latency_ms) w.value(*latency_ms);
  else w.null();
  w.key("ok").value(latency_ms.has_value()).key("updatedAt").value(core::unix_millis_now()).end_object();
  return out;
}
}  // namespace

boost::asio::awaitable<void> run_network_ping(App& app, std::chrono::nanoseconds start_delay, NetPingOptions opts) {
  co_await core::sleep_for(start_delay);
  std::string url = opts.url.empty() ? core::endpoint("net_ping", kNetPingProbeUrl) : opts.url;

  auto client = net::HttpClient::create({.timeout = opts.timeout, .user_agent = std::string(kUserAgent),
                                         .ca_file = opts.ca_file});
  if (!client) {
    core::log_line("net_ping", "failed to build http client: " + client.error());
    co_return;
  }
  for (;;) {
    auto started = core::Clock::now();
    // Named, not braced in the co_await: g++ 12 destroys such temporaries twice.
    net::HttpRequest probe{.url = url, .head_only = true};
    auto answer = co_await client->send(std::move(probe));
    auto elapsed = core::Clock::now() - started;
    std::optional<uint64_t> latency;
    // An answer outside 2xx counts like no answer at all: latency stays empty.
    if (answer && answer->status >= 200 && answer->status <= 299) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
      latency = ms < 0 ? 0 : static_cast<uint64_t>(ms);
    }
    app.emit_event_text("network-ping", ping_payload(latency));
    // The pause starts after the answer, so a round lasts the request plus the pause: with the
    // defaults, 200 ms of request gives about 5.2 s between starts.
    co_await core::sleep_for(opts.pause);
  }
}

}  // namespace vorlan
