#pragma once
// HTTP client on libcurl's multi interface, driven by one network thread;
// completions resume on the caller's executor. No curl header leaks from here.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::net {

struct Header {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<Header> headers;
  // Finish as soon as the status line and headers are in; the body is never read.
  bool head_only = false;
};

struct HttpResponse {
  int status = 0;
  std::vector<Header> headers;  // in arrival order, names as sent
  std::string body;
  // The body cap was reached: `body` holds the first cap + 1 bytes and the rest was not read.
  bool body_truncated = false;
  // Case-insensitive header lookup; the first match.
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class Redirects { none, follow };

struct HttpClientOptions {
  // Whole-request limit, from the start of the transfer to its last byte.
  std::chrono::milliseconds timeout{30000};
  std::string user_agent;  // empty: no User-Agent header
  // A service that moved answers 3xx on every attempt: the client's usual behaviour is to
  // follow, to http or https only. The page's proxy checks each hop itself (none).
  Redirects redirects = Redirects::follow;
  long max_redirects = 10;
  std::optional<size_t> max_body_bytes;
  std::vector<Header> default_headers;
  // Trust this PEM bundle instead of the system store. Tests use it for their own CA;
  // verification itself is never switched off.
  std::string ca_file;
  // Tests only: curl CONNECT_TO entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", so a
  // request keeps its real host name (TLS name, Host header) but reaches a loopback fake.
  std::vector<std::string> connect_to;
};

class HttpClient {
 public:
  static std::expected<HttpClient, std::string> create(HttpClientOptions opts = {});

  // The error text names the request's URL (callers redact keys from it).
  // Honours cancellation of the awaiting task: the transfer is stopped at once and the
  // co_await throws boost::system::system_error(asio::error::operation_aborted), so a
  // cancelled task unwinds like one whose timer was cancelled.
  // Request headers follow the client's default headers; one with the same name
  // (any case) replaces the default.
  // Inside a coroutine, pass a named request (`co_await c.send(std::move(req))`): g++ 12
  // destroys a braced temporary (`co_await c.send({.url = u})`) twice.
  boost::asio::awaitable<std::expected<HttpResponse, std::string>> send(HttpRequest req);

  const HttpClientOptions& options() const;

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

 private:
  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorlan::net
