#include "net/websocket.h"

#include "core/time.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// Error texts: connect failures are "websocket connect failed: " + the client's text,
// except the deadline, which is exactly "connection timed out". Read and send errors are
// the client's own text (Beast/Asio/OpenSSL), the first failure of the connection sticking.

namespace vorlan::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;
using core::Clock;

namespace {

constexpr std::string_view kConnectFailed = "websocket connect failed: ";
constexpr std::string_view kTimedOut = "connection timed out";
constexpr std::string_view kNotConnected = "websocket not connected";
constexpr std::string_view kClosedByUs = "websocket closed";
constexpr std::string_view kCancelled = "websocket operation cancelled";
// The peer ended the connection without a close frame: one text for plain and TLS streams.
constexpr std::string_view kStreamClosed = "stream closed";

std::string read_error_text(const error_code& ec) {
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || ec == websocket::error::closed)
    return std::string(kStreamClosed);
  return ec.message();
}
constexpr size_t kMaxPingPayload = 125;  // a control frame's limit
// A huge message must not pin its buffer for the rest of the connection.
constexpr size_t kKeepBufferBytes = 1 << 20;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Beast ops awaited with this never see the caller's cancellation: we handle it ourselves
// (by closing the socket), because a cancelled Beast read leaves the stream unusable.
auto unslotted() { return asio::bind_cancellation_slot(asio::cancellation_slot(), kTuple); }

using Result = std::expected<void, std::string>;

std::string connect_error(std::string_view what) { return std::string(kConnectFailed) + std::string(what); }

struct Target {
  bool tls = false;
  std::string host;  // for resolution, SNI and verification: no brackets, decoded
  bool host_is_ip = false;
  std::string port;
  std::string host_header;  // as written in the URL, with the port when one was given
  std::string request_target;  // path and query
};

std::expected<Target, std::string> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(connect_error("bad URL: " + parsed.error().message()));
  const auto& u = *parsed;
  Target t;
  if (u.scheme_id() == boost::urls::scheme::wss) {
    t.tls = true;
  } else if (u.scheme_id() != boost::urls::scheme::ws) {
    return std::unexpected(connect_error("unsupported scheme \"" + std::string(u.scheme()) + "\""));
  }
  switch (u.host_type()) {
    case boost::urls::host_type::name: t.host = u.host_name(); break;
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
      t.host = u.host_address();
      t.host_is_ip = true;
      break;
    default: break;
  }
  if (t.host.empty()) return std::unexpected(connect_error("URL has no host"));
  t.port = u.has_port() ? std::string(u.port()) : std::string(t.tls ? "443" : "80");
  t.host_header = std::string(u.encoded_host_and_port());
  t.request_target = std::string(u.encoded_target());
  if (t.request_target.empty() || t.request_target.front() != '/') t.request_target.insert(0, "/");
  return t;
}

std::expected<std::unique_ptr<ssl::context>, std::string> make_tls_context(const std::string& ca_file) {
  std::unique_ptr<ssl::context> ctx;
  try {
    ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception& e) {
    return std::unexpected(connect_error(e.what()));
  }
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  // Asio verifies nothing by default; every stream of ours verifies the peer.
  ctx->set_verify_mode(ssl::verify_peer);
  error_code ec;
  if (ca_file.empty())
    ctx->set_default_verify_paths(ec);
  else
    ctx->load_verify_file(ca_file, ec);
  if (ec) return std::unexpected(connect_error("cannot load trusted certificates: " + ec.message()));
  return ctx;
}

// SNI for names; the certificate must match the name, or the address for IP literals.
std::optional<std::string> set_peer_identity(SSL* ssl, const Target& t) {
  if (t.host_is_ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), t.host.c_str()) != 1)
      return connect_error("cannot verify address " + t.host);
    return std::nullopt;
  }
  if (SSL_set_tlsext_host_name(ssl, t.host.c_str()) != 1) return connect_error("cannot set SNI for " + t.host);
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, t.host.c_str()) != 1) return connect_error("cannot verify host " + t.host);
  return std::nullopt;
}

struct WriteTurn {
  explicit WriteTurn(asio::any_io_executor ex) : wake(std::move(ex)) {}
  asio::steady_timer wake;
  bool granted = false;
};

struct Connection {
  // Over the bare socket: Beast's tcp_stream would add its timer and rate layers to every one of
  // the ops stacked on it (we keep our own deadlines), and triple this file's compile time.
  using PlainWs = websocket::stream<tcp::socket>;
  using TlsWs = websocket::stream<beast::ssl_stream<tcp::socket>>;

  explicit Connection(asio::any_io_executor executor) : ex(executor), resolver(executor) {}

  asio::any_io_executor ex;
  tcp::resolver resolver;
  std::unique_ptr<ssl::context> tls_ctx;  // outlives `tls`, declared before it
  std::optional<PlainWs> plain;
  std::optional<TlsWs> tls;
  std::chrono::milliseconds close_timeout{1000};
  std::optional<std::chrono::seconds> keep_alive_idle;

  beast::flat_buffer buffer;
  std::string spare;  // a handed-back message's storage, for the next message's text
  std::deque<WsMessage> pending;  // messages read, control frames included, in arrival order
  size_t pending_control = 0;     // how many of `pending` are pings and pongs
  std::optional<std::string> failure;  // set once: the connection is dead from then on
  // Beast's read runs on its own until a data message ends it (a cancelled one would break the
  // stream), while read() hands out each control frame as it arrives: a peer that only pings
  // is still talking.
  std::optional<asio::steady_timer> wake;  // the waiting read(), woken by whatever arrives
  bool read_in_flight = false;
  bool reading = false;
  bool peer_close_seen = false;
  bool close_started = false;
  bool writing = false;
  std::deque<std::shared_ptr<WriteTurn>> write_queue;

  void fail(std::string_view why) {
    if (!failure) failure = std::string(why);
  }

  void force_close() {
    resolver.cancel();
    error_code ignored;
    if (tls) beast::get_lowest_layer(*tls).close(ignored);
    if (plain) beast::get_lowest_layer(*plain).close(ignored);
  }

  template <class Ws>
  void configure(Ws& ws, const WsOptions& opts) {
    ws.read_message_max(opts.max_message_bytes);
    // One frame per message: some venues mishandle fragmented client frames.
    ws.auto_fragment(false);
    // Our own deadlines bound connect and close; keep-alive belongs to the venue code.
    const auto none = websocket::stream_base::none();
    ws.set_option(websocket::stream_base::timeout{none, none, false});
    ws.set_option(websocket::stream_base::decorator(
        [headers = opts.headers, agent = opts.user_agent](websocket::request_type& req) {
          if (agent.empty())
            req.erase(beast::http::field::user_agent);
          else
            req.set(beast::http::field::user_agent, agent);
          for (const auto& h : headers) req.set(h.name, h.value);
        }));
    // Beast answers pings itself during the read; we only note them for read().
    ws.control_callback([this, &ws](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping)
        push_control({WsMessage::Kind::ping, std::string(payload)});
      else if (kind == websocket::frame_type::pong)
        push_control({WsMessage::Kind::pong, std::string(payload)});
      else
        peer_closed(ws.reason());
    });
  }

  // The peer's close is handed on as it arrives: Beast's read goes on to answer it and then
  // waits for the peer to end the TCP connection, which a peer may put off for as long as it
  // likes. The reader is woken through the executor, after Beast has started its answer.
  void peer_closed(const websocket::close_reason& reason) {
    peer_close_seen = true;
    if (failure) return;
    pending.push_back({WsMessage::Kind::close, std::string(reason.reason.data(), reason.reason.size()),
                       static_cast<uint16_t>(reason.code)});
    fail(kStreamClosed);
    signal();
  }

  static bool is_control(const WsMessage& m) { return m.kind == WsMessage::Kind::ping || m.kind == WsMessage::Kind::pong; }

  void signal() {
    if (wake) wake->cancel();
  }

  // A peer that pings while nobody reads keeps only its newest control frames waiting: each
  // says no more than that the peer is there.
  void push_control(WsMessage m) {
    if (pending_control >= kWsMaxPendingControl) {
      auto oldest = std::ranges::find_if(pending, is_control);
      if (oldest != pending.end()) {
        pending.erase(oldest);
        --pending_control;
      }
    }
    pending.push_back(std::move(m));
    ++pending_control;
    signal();
  }

  std::optional<WsMessage> take_pending() {
    if (pending.empty()) return std::nullopt;
    WsMessage m = std::move(pending.front());
    pending.pop_front();
    if (is_control(m)) --pending_control;
    return m;
  }

  // Routes the caller's cancellation to closing the socket: the connection dies
  // cleanly instead of leaving a half-read stream behind.
  struct CancelGuard {
    asio::cancellation_slot slot;
    ~CancelGuard() {
      if (slot.is_connected()) slot.clear();
    }
  };
  CancelGuard guard_cancellation(asio::cancellation_slot slot) {
    if (slot.is_connected()) {
      slot.assign([this](asio::cancellation_type) {
        fail(kCancelled);
        force_close();
        signal();
      });
    }
    return CancelGuard{slot};
  }

  // Beast's read, until the next data message, the peer's close or an error; whatever it
  // yields goes to `pending` or `failure`.
  template <class Ws>
  static asio::awaitable<void> pump(std::shared_ptr<Connection> self, Ws& ws) {
    self->buffer.clear();
    auto [ec, n] = co_await ws.async_read(self->buffer, unslotted());
    self->read_in_flight = false;
    if (!ec && !self->failure) {
      const auto data = self->buffer.data();
      std::string text = std::move(self->spare);
      text.assign(static_cast<const char*>(data.data()), data.size());
      self->pending.push_back({ws.got_text() ? WsMessage::Kind::text : WsMessage::Kind::binary, std::move(text)});
      self->buffer.clear();
      if (self->buffer.capacity() > kKeepBufferBytes) self->buffer.shrink_to_fit();
      self->signal();
      co_return;
    }
    // A close frame was handed on when it came; whatever the teardown after it reports (TLS
    // without close_notify, say) changes nothing.
    self->fail(ec ? read_error_text(ec) : std::string(kCancelled));
    // The reader first: a write cut short by the close below must not report the end before it.
    self->signal();
    self->force_close();
  }

  template <class Ws>
  asio::awaitable<std::expected<WsMessage, std::string>> read_from(std::shared_ptr<Connection> self, Ws& ws) {
    if (auto m = take_pending()) co_return std::move(*m);
    if (failure) co_return std::unexpected(*failure);
    if (reading) co_return std::unexpected(std::string("websocket read already in progress"));
    reading = true;
    if (!read_in_flight) {
      read_in_flight = true;
      asio::co_spawn(ex, pump(self, ws), [](std::exception_ptr) {});
    }
    if (!wake) wake.emplace(ex);
    auto cs = co_await asio::this_coro::cancellation_state;
    {
      auto guard = guard_cancellation(cs.slot());
      while (pending.empty() && !failure) {
        wake->expires_at(Clock::time_point::max());
        co_await wake->async_wait(unslotted());
      }
    }
    reading = false;
    if (auto m = take_pending()) co_return std::move(*m);
    co_return std::unexpected(*failure);
  }

  // One writer at a time, first come first served; the waiting list is the write queue.
  asio::awaitable<bool> acquire_write() {
    if (!writing) {
      writing = true;
      co_return true;
    }
    auto turn = std::make_shared<WriteTurn>(ex);
    turn->wake.expires_at(Clock::time_point::max());
    write_queue.push_back(turn);
    co_await turn->wake.async_wait(kTuple);
    if (turn->granted) co_return true;
    std::erase(write_queue, turn);  // the caller was cancelled while waiting
    co_return false;
  }

  void release_write() {
    if (write_queue.empty()) {
      writing = false;
      return;
    }
    auto next = std::move(write_queue.front());
    write_queue.pop_front();
    next->granted = true;
    next->wake.cancel();
  }

  template <class Ws>
  asio::awaitable<Result> write_to(Ws& ws, WsMessage::Kind kind, const std::string& payload) {
    if (failure) co_return std::unexpected(*failure);
    auto cs = co_await asio::this_coro::cancellation_state;
    error_code ec;
    {
      auto guard = guard_cancellation(cs.slot());
      if (kind == WsMessage::Kind::text || kind == WsMessage::Kind::binary) {
        ws.text(kind == WsMessage::Kind::text);
        auto [write_ec, n] = co_await ws.async_write(asio::buffer(payload), unslotted());
        ec = write_ec;
      } else if (kind == WsMessage::Kind::close) {
        auto [close_ec] = co_await ws.async_close(websocket::close_code::normal, unslotted());
        ec = close_ec;
      } else {
        websocket::ping_data data;
        data.assign(payload.data(), payload.size());
        if (kind == WsMessage::Kind::ping) {
          auto [ping_ec] = co_await ws.async_ping(data, unslotted());
          ec = ping_ec;
        } else {
          auto [pong_ec] = co_await ws.async_pong(data, unslotted());
          ec = pong_ec;
        }
      }
    }
    if (peer_close_seen && kind != WsMessage::Kind::close) {
      // The peer closed while we wrote: what was written went out, and the reader reports the end.
      if (!ec) co_return Result{};
      co_return co_await ended();
    }
    if (failure) co_return std::unexpected(*failure);
    if (ec) {
      // A connection whose writes fail is dead: let the reader see it too.
      fail(ec.message());
      force_close();
      co_return std::unexpected(*failure);
    }
    co_return Result{};
  }

  // A connection the peer closed is reported to a writer only once the waiting reader took what
  // the read left (the close): the reader's view of the end is the one that counts, as it was
  // when reads and writes failed in one order.
  asio::awaitable<Result> ended() {
    // Until the waiting reader took its message: its wake-up and ours reach the strand by
    // different queues, so one turn is not enough.
    for (int turn = 0; turn < 1000 && reading && !pending.empty(); ++turn) co_await asio::post(ex, asio::use_awaitable);
    co_return std::unexpected(failure ? *failure : std::string(kStreamClosed));
  }

  asio::awaitable<Result> send(WsMessage::Kind kind, std::string payload) {
    if (failure || (peer_close_seen && kind != WsMessage::Kind::close)) co_return co_await ended();
    if ((kind == WsMessage::Kind::ping || kind == WsMessage::Kind::pong) && payload.size() > kMaxPingPayload)
      co_return std::unexpected(std::string("websocket control payload longer than 125 bytes"));
    bool turn = co_await acquire_write();
    if (!turn) co_return std::unexpected(std::string(kCancelled));
    Result r;
    if (tls)
      r = co_await write_to(*tls, kind, payload);
    else
      r = co_await write_to(*plain, kind, payload);
    release_write();
    co_return r;
  }
};

using ConnectionPtr = std::shared_ptr<Connection>;

struct Race {
  explicit Race(asio::any_io_executor ex) : signal(std::move(ex)) {}
  asio::steady_timer signal;
  std::optional<Result> result;
};

asio::awaitable<void> settle(std::shared_ptr<Race> race, asio::awaitable<Result> op) {
  try {
    race->result = co_await std::move(op);
  } catch (const std::exception& e) {
    race->result = std::unexpected(std::string(e.what()));
  }
  race->signal.cancel();
}

// Runs `op` beside the caller, who resumes when it ends or at `deadline`, whichever is
// first. A name lookup cannot be cancelled, so waiting for `op` to notice would overrun
// the deadline: instead `abort` closes the sockets and `op` winds down on its own, owning
// what it captured.
asio::awaitable<Result> run_until(Clock::time_point deadline, asio::awaitable<Result> op,
                                  std::function<void(std::string_view)> abort, std::string_view timeout_error) {
  auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<Race>(ex);
  race->signal.expires_at(deadline);
  asio::co_spawn(ex, settle(race, std::move(op)), [](std::exception_ptr) {});
  auto [ec] = co_await race->signal.async_wait(kTuple);
  if (race->result) co_return std::move(*race->result);
  // Woken without a result: the deadline passed, or the caller was cancelled.
  std::string why = ec ? std::string(kCancelled) : std::string(timeout_error);
  abort(why);
  co_return std::unexpected(why);
}

// Best effort: a socket that refuses the options still works, only without the probes.
void set_tcp_keep_alive(tcp::socket& socket, std::chrono::seconds idle) {
  constexpr int kProbeInterval = 10;
  constexpr int kProbes = 3;
  error_code ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  const int idle_s = static_cast<int>(std::max<std::chrono::seconds::rep>(1, idle.count()));
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &kProbeInterval, sizeof kProbeInterval);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &kProbes, sizeof kProbes);
}

template <class Ws>
asio::awaitable<Result> establish_on(Connection& impl, Ws& ws, const Target& t,
                                     const tcp::resolver::results_type& endpoints) {
  auto step_failed = [&](const error_code& ec) -> std::optional<std::string> {
    if (impl.failure) return *impl.failure;
    if (ec) return connect_error(ec.message());
    return std::nullopt;
  };
  tcp::socket& socket = beast::get_lowest_layer(ws);
  auto [connect_ec, endpoint] = co_await asio::async_connect(socket, endpoints, unslotted());
  if (auto bad = step_failed(connect_ec)) co_return std::unexpected(*bad);
  // Pings and subscriptions are small: send them now rather than wait on Nagle.
  error_code opt_ec;
  socket.set_option(tcp::no_delay(true), opt_ec);
  if (impl.keep_alive_idle) set_tcp_keep_alive(socket, *impl.keep_alive_idle);

  if constexpr (std::is_same_v<Ws, Connection::TlsWs>) {
    if (auto bad = set_peer_identity(ws.next_layer().native_handle(), t)) co_return std::unexpected(*bad);
    auto [tls_ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, unslotted());
    if (auto bad = step_failed(tls_ec)) {
      long verify = SSL_get_verify_result(ws.next_layer().native_handle());
      if (!impl.failure && verify != X509_V_OK) *bad += std::string(": ") + X509_verify_cert_error_string(verify);
      co_return std::unexpected(*bad);
    }
  }

  websocket::response_type response;
  auto [ws_ec] = co_await ws.async_handshake(response, t.host_header, t.request_target, unslotted());
  if (auto bad = step_failed(ws_ec)) {
    if (!impl.failure && ws_ec == websocket::error::upgrade_declined)
      *bad += " (HTTP " + std::to_string(response.result_int()) + ")";
    co_return std::unexpected(*bad);
  }
  co_return Result{};
}

asio::awaitable<Result> establish(ConnectionPtr impl, Target t) {
  auto [ec, endpoints] = co_await impl->resolver.async_resolve(t.host, t.port, unslotted());
  if (impl->failure) co_return std::unexpected(*impl->failure);
  if (ec) co_return std::unexpected(connect_error(ec.message()));
  if (impl->tls) co_return co_await establish_on(*impl, *impl->tls, t, endpoints);
  co_return co_await establish_on(*impl, *impl->plain, t, endpoints);
}

asio::awaitable<Result> close_handshake(ConnectionPtr impl) {
  co_return co_await impl->send(WsMessage::Kind::close, {});
}

}  // namespace

struct WebSocket::Impl : Connection {
  using Connection::Connection;
};

asio::awaitable<std::expected<WebSocket, std::string>> WebSocket::connect(std::string url, WsOptions opts) {
  auto target = parse_target(url);
  if (!target) co_return std::unexpected(target.error());
  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_shared<Impl>(ex);
  impl->close_timeout = opts.close_timeout;
  impl->keep_alive_idle = opts.tcp_keep_alive_idle;
  if (target->tls) {
    auto ctx = make_tls_context(opts.ca_file);
    if (!ctx) co_return std::unexpected(ctx.error());
    impl->tls_ctx = std::move(*ctx);
    try {
      impl->tls.emplace(ex, *impl->tls_ctx);
    } catch (const std::exception& e) {
      co_return std::unexpected(connect_error(e.what()));
    }
    impl->configure(*impl->tls, opts);
  } else {
    impl->plain.emplace(ex);
    impl->configure(*impl->plain, opts);
  }
  auto deadline = Clock::now() + opts.connect_timeout;
  auto abort = [impl](std::string_view why) {
    impl->fail(why);
    impl->force_close();
  };
  auto r = co_await run_until(deadline, establish(impl, std::move(*target)), abort, kTimedOut);
  if (!r) co_return std::unexpected(r.error());
  co_return WebSocket(std::move(impl));
}

asio::awaitable<std::expected<WsMessage, std::string>> WebSocket::read() {
  auto impl = impl_;  // a writer beside us must not be left holding a dead object
  if (!impl) co_return std::unexpected(std::string(kNotConnected));
  if (impl->tls) co_return co_await impl->read_from(impl, *impl->tls);
  co_return co_await impl->read_from(impl, *impl->plain);
}

void WebSocket::recycle(std::string text) {
  if (!impl_ || text.capacity() > kKeepBufferBytes || text.capacity() <= impl_->spare.capacity()) return;
  impl_->spare = std::move(text);
}

asio::awaitable<Result> WebSocket::send_text(std::string text) {
  auto impl = impl_;
  if (!impl) co_return std::unexpected(std::string(kNotConnected));
  co_return co_await impl->send(WsMessage::Kind::text, std::move(text));
}

asio::awaitable<Result> WebSocket::send_ping(std::string payload) {
  auto impl = impl_;
  if (!impl) co_return std::unexpected(std::string(kNotConnected));
  co_return co_await impl->send(WsMessage::Kind::ping, std::move(payload));
}

asio::awaitable<Result> WebSocket::send_pong(std::string payload) {
  auto impl = impl_;
  if (!impl) co_return std::unexpected(std::string(kNotConnected));
  co_return co_await impl->send(WsMessage::Kind::pong, std::move(payload));
}

asio::awaitable<void> WebSocket::close() {
  auto impl = impl_;
  if (!impl || impl->close_started) co_return;
  impl->close_started = true;
  if (!impl->failure) {
    auto abort = [impl](std::string_view why) {
      impl->fail(why);
      impl->force_close();
    };
    co_await run_until(Clock::now() + impl->close_timeout, close_handshake(impl), abort, "websocket close timed out");
  }
  // Whatever ended the connection before, from now on it is closed by us.
  impl->failure = std::string(kClosedByUs);
  impl->force_close();
}

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;
WebSocket& WebSocket::operator=(WebSocket&& other) noexcept {
  if (this != &other) {
    WebSocket gone(std::move(*this));  // closed as it is destroyed
    impl_ = std::move(other.impl_);
  }
  return *this;
}
// The read left running for the next read() holds the connection: closing the socket ends it.
WebSocket::~WebSocket() {
  if (!impl_) return;
  impl_->fail(kClosedByUs);
  impl_->force_close();
  impl_->signal();
}

}  // namespace vorlan::net
