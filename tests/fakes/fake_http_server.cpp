#include "fakes/fake_http_server.h"

#include "fakes/test_ca.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace vorlan::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Bodies go out in pieces of at most this size, which is also the largest chunk of a chunked
// response. A generated body is made piece by piece and not held whole.
constexpr size_t kPiece = 64 * 1024;
constexpr size_t kMaxRequestBody = 64 * 1024 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The letter depends on the position in the whole body, so pieces join into one unbroken a-to-z
// pattern. The piece at offset 65536 starts with 'q', since 65536 % 26 is 16.
std::string generated(size_t offset, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (offset + i) % 26);
  return s;
}

// chunked wins over declared_length. Otherwise declared_length replaces the real size, so a test
// can promise more or fewer bytes than serve sends.
std::string head_of(const FakeResponse& r, size_t body_size, bool keep_alive) {
  auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(r.status)));
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason) + "\r\n";
  for (const auto& h : r.headers) out += h.name + ": " + h.value + "\r\n";
  if (r.chunked) out += "Transfer-Encoding: chunked\r\n";
  else out += "Content-Length: " + std::to_string(r.declared_length.value_or(body_size)) + "\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  if (d <= std::chrono::milliseconds::zero()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Reads and drops whatever arrives until the peer closes (the read then throws).
template <class Stream>
asio::awaitable<void> hold(Stream& s) {
  char sink[4096];
  for (;;) co_await s.async_read_some(asio::buffer(sink), asio::use_awaitable);
}

}  // namespace

// Gives the first match when a header is repeated. The view points into this request and must not
// outlive it.
std::optional<std::string_view> FakeRequest::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

FakeResponse FakeResponse::json(std::string body, int status) {
  return FakeResponse{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

FakeResponse FakeResponse::redirect(std::string location, int status) {
  return FakeResponse{.status = status, .headers = {{"Location", std::move(location)}}};
}

struct FakeHttpServer::Impl {
  FakeHttpOptions opts;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, FakeHandler> routes;
  std::vector<FakeRequest> log;
  std::set<int> open;
  int accepted = 0;

  // Destroyed by hand in ~Impl, before the members above that its coroutines use.
  std::unique_ptr<asio::io_context> ctx = std::make_unique<asio::io_context>();
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  uint16_t port = 0;
  std::thread thread;

  explicit Impl(FakeHttpOptions o) : opts(o) {
    if (opts.tls) {
      tls.emplace(ssl::context::tls_server);
      tls->use_certificate_chain_file(test_ca().cert_file.string());
      tls->use_private_key_file(test_ca().key_file.string(), ssl::context::pem);
    }
    // Port 0 lets the system pick a free port. It is read back before the thread starts and not
    // changed later, so port() and url() need no lock.
    acceptor.emplace(*ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = acceptor->local_endpoint().port();
    work.emplace(ctx->get_executor());
    asio::co_spawn(*ctx, accept_loop(), asio::detached);
    thread = std::thread([this] { ctx->run(); });
  }

  ~Impl() {
    // After the join no coroutine runs, so the rest can be taken down from here. The acceptor and
    // the work guard both refer to ctx and must be gone before it.
    ctx->stop();
    thread.join();
    acceptor.reset();
    work.reset();
    ctx.reset();  // destroys the coroutines of stalled connections with their sockets
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (!acceptor->is_open()) co_return;
        continue;
      }
      int id;
      {
        // The first id is 1. It enters `open` together with the count, so wait_closed can't take a
        // connection that is accepted but not yet served for a closed one.
        std::lock_guard lock(mu);
        id = ++accepted;
        open.insert(id);
      }
      asio::co_spawn(*ctx, connection(std::move(sock), id), asio::detached);
    }
  }

  asio::awaitable<void> connection(tcp::socket sock, int id) {
    try {
      if (tls) {
        ssl::stream<tcp::socket> s(std::move(sock), *tls);
        co_await s.async_handshake(ssl::stream_base::server, asio::use_awaitable);
        co_await serve(s, id);
      } else {
        co_await serve(sock, id);
      }
    } catch (const std::exception&) {
      // The peer went away or sent garbage: either way the connection is over.
    }
    {
      std::lock_guard lock(mu);
      open.erase(id);
    }
    changed.notify_all();
  }

  // Matches the method and the path without its query: GET /a?x=1 looks up GET /a. HEAD falls back
  // to the GET handler, and serve then leaves out the body.
  FakeResponse answer(const FakeRequest& req) {
    std::string path = req.target.substr(0, req.target.find('?'));
    FakeHandler handler;
    {
      std::lock_guard lock(mu);
      auto it = routes.find({req.method, path});
      if (it == routes.end() && req.method == "HEAD") it = routes.find({"GET", path});
      if (it != routes.end()) handler = it->second;
    }
    if (!handler) return FakeResponse{.status = 404, .headers = {{"Content-Type", "text/plain"}}, .body = "not found"};
    // Runs on the I/O thread with the lock released, so a handler may use route() or requests(),
    // but one that blocks holds up every connection. If it throws a std::exception, connection()
    // ends the connection with no answer.
    return handler(req);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& s, int id) {
    // Lives across requests: bytes read past the end of one request are the start of the next.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxRequestBody);
      co_await http::async_read(s, buffer, parser, asio::use_awaitable);
      auto& msg = parser.get();
      FakeRequest req{.method = std::string(msg.method_string()),
                      .target = std::string(msg.target()),
                      .body = msg.body(),
                      .connection_id = id};
      for (const auto& f : msg) req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
      {
        // Logged before the handler runs, so a test sees the request even when the answer is
        // delayed, stalled or never sent.
        std::lock_guard lock(mu);
        log.push_back(req);
      }
      changed.notify_all();

      FakeResponse resp = answer(req);
      co_await pause(resp.delay);
      if (resp.close_without_answer) {
        beast::get_lowest_layer(s).close();
        co_return;
      }
      if (resp.stall) {
        co_await hold(s);
        co_return;
      }

      bool keep_alive = msg.keep_alive();
      bool with_body = req.method != "HEAD";
      // body_bytes asks for a generated body of that size and overrides `body`. A HEAD answer
      // still declares this size.
      size_t body_size = resp.body_bytes.value_or(resp.body.size());
      co_await asio::async_write(s, asio::buffer(head_of(resp, body_size, keep_alive)), asio::use_awaitable);
      if (with_body) {
        co_await pause(resp.body_delay);
        // 150000 bytes leave as 65536, 65536 and 18928. An empty body skips the loop and, if
        // chunked, sends just the closing zero chunk.
        for (size_t off = 0; off < body_size; off += kPiece) {
          size_t n = std::min(kPiece, body_size - off);
          std::string piece = resp.body_bytes ? generated(off, n) : resp.body.substr(off, n);
          if (resp.chunked) {
            char size_line[32];
            auto len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
            piece = std::string(size_line, static_cast<size_t>(len)) + piece + "\r\n";
          }
          co_await asio::async_write(s, asio::buffer(piece), asio::use_awaitable);
        }
        if (resp.chunked)
          co_await asio::async_write(s, asio::buffer(std::string_view("0\r\n\r\n")), asio::use_awaitable);
      }
      if (resp.stall_after_body) {
        co_await hold(s);
        co_return;
      }
      if (!keep_alive) {
        beast::get_lowest_layer(s).close();
        co_return;
      }
    }
  }
};

FakeHttpServer::FakeHttpServer(FakeHttpOptions opts) : impl_(std::make_unique<Impl>(opts)) {}
FakeHttpServer::~FakeHttpServer() = default;

uint16_t FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::url(std::string_view target) const {
  return std::string(impl_->opts.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) +
         std::string(target);
}

void FakeHttpServer::route(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

bool FakeHttpServer::wait_for_requests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->log.size() >= count; });
}

int FakeHttpServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

bool FakeHttpServer::wait_closed(int connection_id, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] {
    // An id not handed out yet is also missing from `open`; the first test keeps it from passing
    // as closed.
    return connection_id <= impl_->accepted && !impl_->open.contains(connection_id);
  });
}

// Closes the listening port; connections already accepted go on. The acceptor belongs to the I/O
// thread, so it is closed there, and the wait keeps `done` alive until then. Calling this from a
// handler would block the very thread that has to run the posted work.
void FakeHttpServer::refuse() {
  std::promise<void> done;
  asio::post(*impl_->ctx, [&] {
    boost::system::error_code ec;
    impl_->acceptor->close(ec);
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace vorlan::testing
