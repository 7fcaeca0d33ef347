/*
 * Sends a GET or POST and turns the reply into a JSON value or an error text. The overloads
 * without a client fetch the shared one and delegate to those that take one, which build the
 * request, await it and pass the outcome to a single judging function.
 */
#include "net/json_requests.h"

#include "core/json_read.h"
#include "core/json_write.h"

namespace vorlan::net {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kDecodeError = "error decoding response body";
constexpr std::string_view kClientTimeout = "operation timed out";

bool is_2xx(int status) { return status >= 200 && status < 300; }

std::string http_status_error(int status) { return "HTTP " + std::to_string(status); }

}  // namespace

std::expected<net::HttpClient*, std::string> depth_http_client() {
  // Initialised once, and a failed creation is kept too: later calls return the same error rather
  // than trying again.
  static auto client = net::HttpClient::create(
      {.timeout = kDepthRequestTimeout, .user_agent = std::string(kDepthUserAgent)});
  if (!client) return std::unexpected(client.error());
  return &*client;
}

std::expected<json::value, std::string> read_json_response(std::expected<net::HttpResponse, std::string> reply) {
  if (!reply) {
    // Matched as a suffix, so text the client puts before it doesn't matter.
    if (reply.error().ends_with(kClientTimeout)) return std::unexpected(std::string("timed out"));
    return std::unexpected(std::move(reply.error()));
  }
  auto doc = core::parse_json(reply->body);
  if (!doc) {
    if (is_2xx(reply->status)) return std::unexpected(std::string(kDecodeError));
    return std::unexpected(http_status_error(reply->status));
  }
  // A 404 with {"code":1} is returned as a value, so callers must look for error objects
  // themselves; a 500 with [] falls through to "HTTP 500".
  if (doc->is_object() || is_2xx(reply->status)) return std::move(*doc);
  return std::unexpected(http_status_error(reply->status));
}

// The client is held by reference across the suspension and must outlive the request; the URL is
// owned by the coroutine.
asio::awaitable<std::expected<json::value, std::string>> get_json(net::HttpClient& client, std::string url) {
  net::HttpRequest req{.url = std::move(url), .headers = {{"accept", "application/json"}}};
  auto reply = co_await client.send(std::move(req));
  co_return read_json_response(std::move(reply));
}

asio::awaitable<std::expected<json::value, std::string>> post_json(net::HttpClient& client, std::string url,
                                                                   json::value body) {
  net::HttpRequest req{.method = "POST",
                       .url = std::move(url),
                       .body = core::json_write(body),
                       .headers = {{"content-type", "application/json"}}};
  auto reply = co_await client.send(std::move(req));
  co_return read_json_response(std::move(reply));
}

asio::awaitable<std::expected<json::value, std::string>> get_json(std::string url) {
  auto client = depth_http_client();
  if (!client) co_return std::unexpected(client.error());
  co_return co_await get_json(**client, std::move(url));
}

asio::awaitable<std::expected<json::value, std::string>> post_json(std::string url, json::value body) {
  auto client = depth_http_client();
  // Nothing has been sent yet, so the creation error goes back unchanged, without the time-out
  // rewording.
  if (!client) co_return std::unexpected(client.error());
  co_return co_await post_json(**client, std::move(url), std::move(body));
}

}  // namespace vorlan::net
