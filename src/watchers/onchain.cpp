/*
 * Fetches JSON answers and writes sorted event payloads for the on-chain watchers. Failures come
 * back as error texts, so the caller decides whether to log, redact or retry. An HTTP error whose
 * body is valid JSON arrives as an ordinary value, and the caller has to recognise it.
 */
#include "watchers/onchain.h"

#include "core/async.h"
#include "core/json_read.h"
#include "core/json_write.h"

namespace vorlan::watchers::onchain {

namespace asio = boost::asio;
namespace json = boost::json;

asio::awaitable<void> pause(const SleepFn& sleep, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) co_return;
  if (sleep) co_await sleep(d);
  else co_await core::sleep_for(d);
}

void emit_sorted(App& app, std::string_view name, const json::value& payload) {
  // Asked first, so an event nobody wants costs no serialization.
  if (!app.wants_event(name)) return;
  app.emit_event_text(name, core::json_write(payload, {.keys = core::KeyOrder::sorted}));
}

asio::awaitable<std::expected<json::value, std::string>> get_answer(net::HttpClient& client, std::string url) {
  net::HttpRequest req{.url = std::move(url)};
  auto res = co_await client.send(std::move(req));
  if (!res) co_return std::unexpected(std::move(res.error()));
  // Tested before parsing, since a cut-off body would otherwise be reported as a decoding error.
  if (res->body_truncated) co_return std::unexpected(std::string("response body larger than 32 MiB"));
  auto doc = core::parse_json(res->body);
  if (!doc) co_return std::unexpected("error decoding response body: " + doc.error());
  co_return std::move(*doc);
}

}  // namespace vorlan::watchers::onchain
