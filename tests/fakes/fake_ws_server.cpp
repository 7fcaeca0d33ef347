#include "fakes/fake_ws_server.h"

#include "fakes/test_ca.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

// GCC 12 misreads Asio's coroutine frame allocator as a new/delete mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vorlan::testing {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr uint64_t kMaxFrameBytes = 256ull * 1024 * 1024;
// Loopback writes finish at once unless the client stopped reading; this only keeps a
// broken test from hanging.
constexpr auto kSendWait = std::chrono::seconds(10);
constexpr auto kTlsShutdownWait = std::chrono::milliseconds(500);
constexpr std::string_view kGarbage = "\xff\xff\xff\xff this is no websocket frame \r\n\r\n";

enum : uint8_t { kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA };

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Request {
  std::string method;
  std::string target;
  Headers headers;
};

// Takes the head without its final blank line. For "GET /chat HTTP/1.1" the spaces are at 3 and 9,
// so the target is the 9 - 3 - 1 = 5 characters from 4. The version is not checked.
std::optional<Request> parse_request(std::string_view head) {
  auto line_end = std::min(head.find("\r\n"), head.size());
  auto first = head.substr(0, line_end);
  auto sp1 = first.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  Request r{std::string(first.substr(0, sp1)), std::string(first.substr(sp1 + 1, sp2 - sp1 - 1)), {}};
  size_t pos = line_end + 2;
  while (pos < head.size()) {
    auto end = std::min(head.find("\r\n", pos), head.size());
    auto line = head.substr(pos, end - pos);
    pos = end + 2;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    r.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return r;
}

// The Sec-WebSocket-Accept value: SHA-1 over the key and the protocol's fixed GUID, in base64. 20
// digest bytes give 28 characters, so `out` has room for them and for the terminating zero that
// EVP_EncodeBlock adds but doesn't count.
std::string accept_key(std::string_view key) {
  std::string in = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(in.data(), in.size(), digest, &len, EVP_sha1(), nullptr);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

// Code 0 stands for a close frame without a code and drops the reason too. Otherwise the code goes
// first, high byte leading: 1000 gives 0x03 0xe8.
std::string close_payload(uint16_t code, std::string_view reason) {
  if (code == 0) return {};
  std::string out;
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xff));
  out.append(reason);
  return out;
}

struct WireFrame {
  bool fin = false;
  uint8_t opcode = 0;
  std::string payload;
};

enum class Parse { more, bad, frame };

// One client frame from in[pos...]; clients must mask, and no extension was agreed.
Parse parse_client_frame(const std::string& in, size_t& pos, WireFrame& f) {
  // pos moves only when a whole frame is there. On `more` the caller reads on and parses the same
  // frame again from its start, though f may be partly filled.
  size_t avail = in.size() - pos;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data()) + pos;
  if (avail < 2) return Parse::more;
  if (p[0] & 0x70) return Parse::bad;
  f.fin = p[0] & 0x80;
  f.opcode = p[0] & 0x0f;
  if (!(p[1] & 0x80)) return Parse::bad;
  // Lengths up to 125 stand in these seven bits. 126 means that the next two bytes hold the length
  // and 127 the next eight, high byte first: 0x01 0x00 is 256, and the whole frame then takes 4 +
  // 4 + 256 = 264 bytes.
  uint64_t len = p[1] & 0x7f;
  size_t head = 2;
  if (len == 126) {
    if (avail < 4) return Parse::more;
    len = (uint64_t{p[2]} << 8) | p[3];
    head = 4;
  } else if (len == 127) {
    if (avail < 10) return Parse::more;
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
    head = 10;
  }
  // Opcodes 3 to 7 and 11 to 15 are refused. Control frames, those with bit 0x8, must be whole and
  // carry at most 125 bytes. The size limit has to come before the next check, where an unlimited
  // 64-bit length could overflow the sum.
  bool known = f.opcode <= kBinary || (f.opcode >= kClose && f.opcode <= kPong);
  bool control = f.opcode & 0x8;
  if (!known || (control && (!f.fin || len > 125)) || len > kMaxFrameBytes) return Parse::bad;
  if (avail < head + 4 + len) return Parse::more;
  const unsigned char* key = p + head;
  f.payload.assign(reinterpret_cast<const char*>(p) + head + 4, static_cast<size_t>(len));
  for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ key[i % 4]);
  pos += head + 4 + static_cast<size_t>(len);
  return Parse::frame;
}

// Guarded by the State's mu. submit shares it with the queued write, because after a timeout
// submit returns while the writer may still set it.
struct WriteDone {
  bool finished = false;
  bool ok = false;
};

struct Write {
  // drop closes the socket at once, finish sends the TLS close_notify first. Both wait in the
  // queue behind earlier bytes.
  enum class Action { bytes, drop, finish };
  Action action = Action::bytes;
  std::string bytes;
  std::shared_ptr<WriteDone> done;  // null: nobody waits
};

void log_error(std::string_view what) { std::fprintf(stderr, "fake ws server: %.*s\n", int(what.size()), what.data()); }

void spawn(asio::io_context& ctx, asio::awaitable<void> task) {
  asio::co_spawn(ctx, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& err) {
      log_error(err.what());
    }
  });
}

}  // namespace

// Outlives the server if a test keeps a handle. `server` must not be used then, which is why
// submit checks `stopping` before it touches the pointer.
struct FakeWsConnection::State {
  State(FakeWsServer::Impl& s, size_t n, bool pings) : server(&s), number(n), answer_pings(pings) {}

  FakeWsServer::Impl* server;
  const size_t number;
  // Atomic because wait_connection reads it under the server's mutex, not this State's.
  std::atomic<bool> ready{false};  // handshake over (or stalled by the fault)

  // I/O thread only.
  std::unique_ptr<tcp::socket> socket;
  std::unique_ptr<ssl::stream<tcp::socket&>> tls;
  std::deque<Write> writes;
  bool writing = false;

  // Guarded by mu.
  mutable std::mutex mu;
  std::condition_variable cv;
  bool open = false;          // upgraded and not yet shut
  bool ended = false;         // the socket is closed
  bool client_close = false;  // the client's close frame arrived
  bool sent_close = false;
  bool stopping = false;
  bool answer_pings;
  bool answer_close = true;
  bool hold_after_close = false;
  std::string target;
  Headers headers;
  std::vector<FakeFrame> frames;
  std::array<size_t, 5> taken{};  // per kind: frames before this index were looked at
};

using State = FakeWsConnection::State;

struct FakeWsServer::Impl {
  explicit Impl(FakeWsOptions o) : opts(std::move(o)), fault(opts.fault), upgrade_delay(opts.upgrade_delay) {}

  FakeWsOptions opts;
  asio::io_context ctx;  // first member: it outlives every I/O object below
  asio::executor_work_guard<asio::io_context::executor_type> work{ctx.get_executor()};
  std::optional<ssl::context> tls_ctx;
  tcp::acceptor acceptor{ctx};
  uint16_t port = 0;
  std::thread io;

  // Guards the members below it. No code here holds it together with a State's mu, so the two need
  // no lock order; keep it that way.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  WsFault fault;
  std::chrono::milliseconds upgrade_delay;
  std::function<void(FakeWsConnection&)> script;
  std::vector<std::shared_ptr<State>> conns;
  std::vector<std::string> received;
  std::vector<std::thread> scripts;
  // Scripts that have returned; joined when the next one starts, so a long run keeps few threads.
  std::vector<std::thread::id> finished_scripts;
  size_t upgrades = 0;  // "101" answers written whole
  bool stopping = false;
};

using Server = FakeWsServer::Impl;

namespace {

// `ready` is set without the lock. Taking it once before notifying means that a waiter has either
// seen the new value or is already asleep, so the wakeup can't be missed.
void notify_server(Server& s) {
  { std::lock_guard lk(s.mu); }
  s.cv.notify_all();
}

void mark_ready(Server& s, State& st) {
  st.ready = true;
  notify_server(s);
}

// Runs on the I/O thread and may be repeated. Closing the socket makes pending reads and writes
// finish with an error; `ended` then releases waiting test threads, and open = false makes submit
// refuse.
void hard_close(State& st) {
  error_code ec;
  if (st.socket) st.socket->close(ec);
  {
    std::lock_guard lk(st.mu);
    st.open = false;
    st.ended = true;
  }
  st.cv.notify_all();
}

void record(Server& s, State& st, FakeFrame f) {
  bool text = f.kind == FakeFrame::Kind::text;
  std::string copy = text ? f.data : std::string();
  {
    std::lock_guard lk(st.mu);
    st.frames.push_back(std::move(f));
  }
  st.cv.notify_all();
  if (text) {
    {
      std::lock_guard lk(s.mu);
      s.received.push_back(std::move(copy));
    }
    s.cv.notify_all();
  }
}

asio::awaitable<std::tuple<error_code, size_t>> read_some(State& st, asio::mutable_buffer b) {
  if (st.tls) co_return co_await st.tls->async_read_some(b, kTuple);
  co_return co_await st.socket->async_read_some(b, kTuple);
}

asio::awaitable<error_code> write_all(State& st, std::string_view bytes) {
  if (st.tls) {
    auto [ec, n] = co_await asio::async_write(*st.tls, asio::buffer(bytes), kTuple);
    co_return ec;
  }
  auto [ec, n] = co_await asio::async_write(*st.socket, asio::buffer(bytes), kTuple);
  co_return ec;
}

// Reads and drops whatever comes, until the peer or the server ends the connection.
asio::awaitable<void> drain(State& st) {
  std::array<char, 4096> buf;
  for (;;) {
    auto [ec, n] = co_await read_some(st, asio::buffer(buf));
    if (ec) break;
  }
  hard_close(st);
}

// TLS close_notify (bounded: the client may never answer), then the socket.
asio::awaitable<void> shut(Server& s, State& st) {
  if (st.tls) {
    // If the client doesn't answer within 500 ms the timer closes the socket, which ends
    // async_shutdown with an error. A cancelled timer reports an error code to its handler, which
    // then leaves the socket alone.
    asio::steady_timer guard(s.ctx, kTlsShutdownWait);
    guard.async_wait([sock = st.socket.get()](error_code ec) {
      if (!ec) sock->close(ec);
    });
    co_await st.tls->async_shutdown(kTuple);
    guard.cancel();
  }
  hard_close(st);
}

// One writer at a time runs per connection, marked by `writing`. After a failed write the socket
// is closed, and byte writes still queued fail in turn, so each waiting submit gets its result.
asio::awaitable<void> writer(Server& s, std::shared_ptr<State> st) {
  while (!st->writes.empty()) {
    Write w = std::move(st->writes.front());
    st->writes.pop_front();
    bool ok = true;
    if (w.action == Write::Action::bytes) {
      error_code ec = co_await write_all(*st, w.bytes);
      ok = !ec;
      if (ec) hard_close(*st);
    } else if (w.action == Write::Action::drop) {
      hard_close(*st);
    } else {
      co_await shut(s, *st);
    }
    if (w.done) {
      std::lock_guard lk(st->mu);
      w.done->finished = true;
      w.done->ok = ok;
    }
    st->cv.notify_all();
  }
  // No suspension lies between the empty check and this line, so enqueue, on the same thread,
  // can't add a write that nobody picks up.
  st->writing = false;
}

// On the I/O thread. Writes leave in queue order: the script's frames and the
// automatic pongs never interleave mid-frame.
void enqueue(Server& s, const std::shared_ptr<State>& st, Write w) {
  st->writes.push_back(std::move(w));
  if (!st->writing) {
    st->writing = true;
    spawn(s.ctx, writer(s, st));
  }
}

// From any thread but the I/O one: waits until the write is done.
bool submit(const std::shared_ptr<State>& st, Write::Action action, std::string bytes = {}) {
  auto done = std::make_shared<WriteDone>();
  std::unique_lock lk(st->mu);
  if (st->stopping || !st->open) return false;
  // Posted under the lock: the server cannot be torn down between the check and the post.
  asio::post(st->server->ctx, [st, w = Write{action, std::move(bytes), done}]() mutable {
    enqueue(*st->server, st, std::move(w));
  });
  // True means that the bytes were handed to the socket, not that the client read them. A timeout
  // gives false, yet the write stays queued and may still go out.
  st->cv.wait_for(lk, kSendWait, [&] { return done->finished || st->stopping; });
  return done->finished && done->ok;
}

// Runs on the I/O thread. Threads listed in finished_scripts have done their last work, so joining
// them here takes only as long as their exit.
void start_script(Server& s, const std::shared_ptr<State>& st) {
  std::vector<std::thread> done;
  {
    std::lock_guard lk(s.mu);
    if (s.stopping || !s.script) return;
    for (auto id : s.finished_scripts) {
      auto it = std::ranges::find(s.scripts, id, &std::thread::get_id);
      if (it == s.scripts.end()) continue;
      done.push_back(std::move(*it));
      s.scripts.erase(it);
    }
    s.finished_scripts.clear();
    // The thread has its own copy of the script, so on_connection may replace it meanwhile, and
    // its st keeps the State alive. The lock held here makes a very short script wait before it
    // reports its id, so its thread is already in `scripts`.
    s.scripts.emplace_back([&s, st, script = s.script] {
      FakeWsConnection c(st);
      try {
        script(c);
      } catch (const std::exception& e) {
        log_error(std::string("script: ") + e.what());
      }
      std::lock_guard lk(s.mu);
      s.finished_scripts.push_back(std::this_thread::get_id());
    });
  }
  for (auto& t : done) t.join();
}

// Leaves whatever followed the blank line in `in`; serve passes it on to reader, or early frames
// would be lost. nullopt stands for a read error, a head over 64 KiB without an end, or a bad
// request line.
asio::awaitable<std::optional<Request>> read_request(State& st, std::string& in) {
  std::array<char, 4096> buf;
  for (;;) {
    auto end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      auto request = parse_request(std::string_view(in).substr(0, end));
      in.erase(0, end + 4);
      co_return request;
    }
    if (in.size() > kMaxRequestBytes) co_return std::nullopt;
    auto [ec, n] = co_await read_some(st, asio::buffer(buf));
    if (ec) co_return std::nullopt;
    in.append(buf.data(), n);
  }
}

// Ends in one of two ways: after a close frame it returns and leaves the socket to the writer; on
// a read error or a protocol error it falls out of the loop to hard_close.
asio::awaitable<void> reader(Server& s, std::shared_ptr<State> st, std::string in) {
  std::array<char, 16384> buf;
  size_t pos = 0;
  // -1 when no message is open. Control frames may come between fragments and leave it alone: text
  // "Hel" without fin, a ping, then continuation "lo" with fin are recorded as the ping and the
  // text "Hello".
  int message_op = -1;  // opcode of the fragmented message being joined
  std::string message;
  for (;;) {
    WireFrame f;
    auto parsed = parse_client_frame(in, pos, f);
    if (parsed == Parse::bad) break;
    if (parsed == Parse::more) {
      in.erase(0, pos);
      pos = 0;
      auto [ec, n] = co_await read_some(*st, asio::buffer(buf));
      if (ec) break;
      in.append(buf.data(), n);
      continue;
    }
    if (f.opcode == kPing) {
      bool answer;
      {
        std::lock_guard lk(st->mu);
        answer = st->answer_pings;
      }
      record(s, *st, {FakeFrame::Kind::ping, f.payload});
      if (answer) enqueue(s, st, {Write::Action::bytes, FakeWsConnection::frame(kPong, f.payload), nullptr});
    } else if (f.opcode == kPong) {
      record(s, *st, {FakeFrame::Kind::pong, f.payload});
    } else if (f.opcode == kClose) {
      FakeFrame close{FakeFrame::Kind::close, {}, 0};
      if (f.payload.size() >= 2) {
        close.close_code = static_cast<uint16_t>((static_cast<unsigned char>(f.payload[0]) << 8) |
                                                 static_cast<unsigned char>(f.payload[1]));
        close.data = f.payload.substr(2);
      }
      bool reply, finish;
      {
        std::lock_guard lk(st->mu);
        // Decided in one step under the lock. If the server closed first, this frame is the
        // answer: no reply, only finish. If the client did, the reply and then finish are queued.
        // With answer_close off and nothing sent, neither happens and the socket stays open.
        reply = !st->sent_close && st->answer_close;
        finish = (st->sent_close || reply) && !st->hold_after_close;
        st->sent_close = st->sent_close || reply;
        st->client_close = true;
      }
      uint16_t code = close.close_code;
      record(s, *st, std::move(close));
      if (reply) {
        enqueue(s, st, {Write::Action::bytes, FakeWsConnection::frame(kClose, close_payload(code, {})), nullptr});
      }
      if (finish) enqueue(s, st, {Write::Action::finish, {}, nullptr});
      co_return;  // nothing may follow a close frame
    } else if (f.opcode == kContinuation) {
      if (message_op < 0) break;
      message += f.payload;
      if (f.fin) {
        record(s, *st, {message_op == kText ? FakeFrame::Kind::text : FakeFrame::Kind::binary, std::move(message)});
        message.clear();
        message_op = -1;
      }
    } else {
      if (message_op >= 0) break;
      if (f.fin) {
        record(s, *st, {f.opcode == kText ? FakeFrame::Kind::text : FakeFrame::Kind::binary, std::move(f.payload)});
      } else {
        message_op = f.opcode;
        message = std::move(f.payload);
      }
    }
  }
  hard_close(*st);
}

// Each way out calls mark_ready, also after a failure, so that wait_connection returns the
// connection and doesn't run into its timeout. What the test can then ask for, such as target,
// open or ended, is set before that call.
asio::awaitable<void> serve(Server& s, std::shared_ptr<State> st, WsFault fault, std::chrono::milliseconds delay) {
  if (fault == WsFault::silent) {
    mark_ready(s, *st);
    co_return;  // the socket stays open in `st` until the server stops
  }
  if (fault == WsFault::stall_tls_handshake) {
    mark_ready(s, *st);
    co_await drain(*st);
    co_return;
  }
  if (s.tls_ctx) {
    st->tls = std::make_unique<ssl::stream<tcp::socket&>>(*st->socket, *s.tls_ctx);
    auto [ec] = co_await st->tls->async_handshake(ssl::stream_base::server, kTuple);
    if (ec) {
      hard_close(*st);
      mark_ready(s, *st);
      co_return;
    }
  }
  std::string in;
  auto request = co_await read_request(*st, in);
  if (!request) {
    hard_close(*st);
    mark_ready(s, *st);
    co_return;
  }
  {
    std::lock_guard lk(st->mu);
    st->target = request->target;
    st->headers = request->headers;
  }
  if (fault == WsFault::stall_upgrade) {
    mark_ready(s, *st);
    co_await drain(*st);
    co_return;
  }
  if (delay > std::chrono::milliseconds::zero()) {
    asio::steady_timer timer(s.ctx, delay);
    co_await timer.async_wait(kTuple);
  }
  auto key = find_header(request->headers, "Sec-WebSocket-Key");
  auto upgrade = find_header(request->headers, "Upgrade");
  // A faulty request gets 400 even under reject_upgrade; 403 is for a good one that the fault
  // turns down.
  bool valid = request->method == "GET" && key && upgrade && iequals(*upgrade, "websocket");
  if (fault == WsFault::reject_upgrade || !valid) {
    co_await write_all(*st, valid ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                  : "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    co_await shut(s, *st);
    mark_ready(s, *st);
    co_return;
  }
  std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: " + accept_key(*key) + "\r\n\r\n";
  if (fault == WsFault::garbage_after_upgrade) answer += kGarbage;
  error_code ec = co_await write_all(*st, answer);
  if (!ec) {
    // Counted before mark_ready, so upgrade_count() already includes a connection that
    // wait_connection has returned. One that close_after_upgrade is about to end counts too.
    std::lock_guard lk(s.mu);
    ++s.upgrades;
  }
  if (ec || fault == WsFault::close_after_upgrade) {
    hard_close(*st);
    mark_ready(s, *st);
    co_return;
  }
  {
    std::lock_guard lk(st->mu);
    st->open = true;
  }
  mark_ready(s, *st);
  if (fault == WsFault::none) start_script(s, st);
  co_await reader(s, st, std::move(in));
}

asio::awaitable<void> accept_loop(Server& s) {
  for (;;) {
    auto [ec, socket] = co_await s.acceptor.async_accept(kTuple);
    if (ec) co_return;  // closed: refusing, or stopping
    std::shared_ptr<State> st;
    WsFault fault;
    std::chrono::milliseconds delay;
    {
      // Under one lock, so `number` is the place in conns plus one, as wait_connection expects.
      // Fault and delay are copied now: a later set_fault or set_upgrade_delay affects only
      // connections accepted after it.
      std::lock_guard lk(s.mu);
      if (s.stopping) break;
      st = std::make_shared<State>(s, s.conns.size() + 1, s.opts.answer_pings);
      st->socket = std::make_unique<tcp::socket>(std::move(socket));
      s.conns.push_back(st);
      fault = s.fault;
      delay = s.upgrade_delay;
    }
    s.cv.notify_all();
    spawn(s.ctx, serve(s, st, fault, delay));
  }
}

// With port 0 the system picks a port and s.port keeps it; set_fault passes it back in, so url()
// stays right after a reopening. Each step runs only if the last one worked, and a failure closes
// the acceptor so that is_open() is false for the next try.
error_code open_listener(Server& s, uint16_t port) {
  error_code ec;
  s.acceptor.open(tcp::v4(), ec);
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) s.port = s.acceptor.local_endpoint(ec).port();
  if (ec) {
    error_code ignored;
    s.acceptor.close(ignored);
  }
  return ec;
}

// fn and done are captured by reference, which works because the caller waits. It needs a running
// I/O thread and must not be called on it, or the wait would never end.
void run_on_io(Server& s, const std::function<void()>& fn) {
  std::promise<void> done;
  auto finished = done.get_future();
  asio::post(s.ctx, [&] {
    fn();
    done.set_value();
  });
  finished.wait();
}

}  // namespace

// FakeWsConnection

FakeWsConnection::FakeWsConnection(std::shared_ptr<State> state) : s_(std::move(state)) {}

size_t FakeWsConnection::number() const { return s_->number; }

std::string FakeWsConnection::target() const {
  std::lock_guard lk(s_->mu);
  return s_->target;
}

std::optional<std::string> FakeWsConnection::header(std::string_view name) const {
  std::lock_guard lk(s_->mu);
  return find_header(s_->headers, name);
}

Headers FakeWsConnection::headers() const {
  std::lock_guard lk(s_->mu);
  return s_->headers;
}

// Server frames go out unmasked. The length takes one byte below 126, the marker 126 and two bytes
// up to 65535, and 127 and eight bytes above that: 300 gives 126, 0x01, 0x2c.
std::string FakeWsConnection::frame(uint8_t opcode, std::string_view payload, bool fin) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0f)));
  uint64_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xffff) {
    out.push_back(126);
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  } else {
    out.push_back(127);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  }
  out.append(payload);
  return out;
}

bool FakeWsConnection::send_text(std::string_view text) { return submit(s_, Write::Action::bytes, frame(kText, text)); }
bool FakeWsConnection::send_binary(std::string_view data) {
  return submit(s_, Write::Action::bytes, frame(kBinary, data));
}
bool FakeWsConnection::send_ping(std::string_view payload) {
  return submit(s_, Write::Action::bytes, frame(kPing, payload));
}
bool FakeWsConnection::send_pong(std::string_view payload) {
  return submit(s_, Write::Action::bytes, frame(kPong, payload));
}
bool FakeWsConnection::send_raw(std::string_view bytes) {
  return submit(s_, Write::Action::bytes, std::string(bytes));
}

bool FakeWsConnection::send_close(uint16_t code, std::string_view reason) {
  {
    std::lock_guard lk(s_->mu);
    // Set before the frame is queued: a client close that arrives meanwhile must not get a second
    // close frame from reader.
    s_->sent_close = true;
  }
  return submit(s_, Write::Action::bytes, frame(kClose, close_payload(code, reason)));
}

// Uses `wait` up to twice, first for the client's close frame and then for the socket's end. True
// means that the client answered, even if the socket is still open, as with hold_after_close. A
// socket that ended without a close frame gives false.
bool FakeWsConnection::close(uint16_t code, std::string_view reason, std::chrono::milliseconds wait) {
  if (!send_close(code, reason)) return false;
  // The reader shuts the connection once the client's close frame is in.
  std::unique_lock lk(s_->mu);
  bool answered = s_->cv.wait_for(lk, wait, [&] { return s_->client_close || s_->ended || s_->stopping; }) &&
                  s_->client_close;
  if (answered) {
    s_->cv.wait_for(lk, wait, [&] { return s_->ended || s_->stopping; });
    return true;
  }
  // drop() locks the same mutex through submit, so it must be free here.
  lk.unlock();
  drop();
  return false;
}

void FakeWsConnection::drop() { submit(s_, Write::Action::drop); }

void FakeWsConnection::answer_pings(bool on) {
  std::lock_guard lk(s_->mu);
  s_->answer_pings = on;
}

void FakeWsConnection::answer_close(bool on) {
  std::lock_guard lk(s_->mu);
  s_->answer_close = on;
}

void FakeWsConnection::hold_after_close(bool on) {
  std::lock_guard lk(s_->mu);
  s_->hold_after_close = on;
}

// Each kind has its own cursor into frames, kept in State and so shared by all handles. With text
// A, ping, text B, two text calls give A and B and leave that cursor at 3, while a ping call
// starts from 0 and finds the ping.
std::optional<FakeFrame> FakeWsConnection::next_frame(FakeFrame::Kind kind, std::chrono::milliseconds timeout) {
  std::unique_lock lk(s_->mu);
  auto& taken = s_->taken[static_cast<size_t>(kind)];
  std::optional<FakeFrame> out;
  auto take = [&] {
    for (; taken < s_->frames.size(); ++taken) {
      if (s_->frames[taken].kind == kind) {
        out = s_->frames[taken++];
        return true;
      }
    }
    return false;
  };
  // take() comes first, so frames recorded before the connection ended are still delivered. The
  // predicate has a side effect: it fills `out` and moves the cursor.
  s_->cv.wait_for(lk, timeout, [&] { return take() || s_->ended || s_->stopping; });
  return out;
}

std::optional<std::string> FakeWsConnection::read_text(std::chrono::milliseconds timeout) {
  auto f = next_frame(FakeFrame::Kind::text, timeout);
  if (!f) return std::nullopt;
  return std::move(f->data);
}

std::vector<FakeFrame> FakeWsConnection::frames() const {
  std::lock_guard lk(s_->mu);
  return s_->frames;
}

std::vector<std::string> FakeWsConnection::texts() const {
  std::lock_guard lk(s_->mu);
  std::vector<std::string> out;
  for (const auto& f : s_->frames)
    if (f.kind == FakeFrame::Kind::text) out.push_back(f.data);
  return out;
}

// The client's close frame is enough; the socket may still be open. Server shutdown by itself only
// ends the wait.
bool FakeWsConnection::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lk(s_->mu);
  s_->cv.wait_for(lk, timeout, [&] { return s_->client_close || s_->ended || s_->stopping; });
  return s_->client_close || s_->ended;
}

bool FakeWsConnection::open() const {
  std::lock_guard lk(s_->mu);
  return s_->open && !s_->ended;
}

// FakeWsServer

FakeWsServer::FakeWsServer(FakeWsOptions opts) : impl_(std::make_unique<Impl>(std::move(opts))) {
  auto& s = *impl_;
  if (s.opts.tls) {
    const auto& ca = test_ca();
    auto cert = s.opts.cert_file.empty() ? ca.cert_file : s.opts.cert_file;
    auto key = s.opts.key_file.empty() ? ca.key_file : s.opts.key_file;
    s.tls_ctx.emplace(ssl::context::tls_server);
    s.tls_ctx->use_certificate_chain_file(cert.string());
    s.tls_ctx->use_private_key_file(key.string(), ssl::context::pem);
  }
  // Listening even under refuse fixes the port, so url() names a real one and set_fault can reopen
  // it. The I/O thread isn't running yet, so this needs no run_on_io, and a throw leaves no thread
  // to join.
  if (auto ec = open_listener(s, 0)) throw std::runtime_error("fake ws server: cannot listen: " + ec.message());
  if (s.fault == WsFault::refuse) {
    error_code ec;
    s.acceptor.close(ec);
  } else {
    spawn(s.ctx, accept_loop(s));
  }
  s.io = std::thread([&s] { s.ctx.run(); });
}

FakeWsServer::~FakeWsServer() {
  auto& s = *impl_;
  std::vector<std::shared_ptr<State>> conns;
  {
    std::lock_guard lk(s.mu);
    // From here accept_loop adds no connection and start_script no thread, so the copy of conns is
    // complete.
    s.stopping = true;
    conns = s.conns;
  }
  s.cv.notify_all();
  for (auto& st : conns) {
    {
      // Wakes scripts blocked in a connection call and makes later submits refuse. Otherwise the
      // join below could last as long as their timeouts.
      std::lock_guard lk(st->mu);
      st->stopping = true;
    }
    st->cv.notify_all();
  }
  // Sockets live on the I/O thread: close them there so every pending operation ends.
  run_on_io(s, [&] {
    error_code ec;
    s.acceptor.close(ec);
    for (auto& st : conns)
      if (st->socket) st->socket->close(ec);
  });
  s.work.reset();
  s.ctx.stop();
  if (s.io.joinable()) s.io.join();
  std::vector<std::thread> scripts;
  {
    std::lock_guard lk(s.mu);
    scripts = std::move(s.scripts);
  }
  // A script that blocks on something of its own holds up the destructor here.
  for (auto& t : scripts) t.join();
  // I/O objects go before the io_context; handles a test still holds keep only the records.
  for (auto& st : conns) {
    // The TLS stream holds a reference to the socket, so it goes first.
    st->tls.reset();
    st->socket.reset();
  }
}

uint16_t FakeWsServer::port() const { return impl_->port; }

std::string FakeWsServer::url(std::string_view target) const {
  return std::string(impl_->opts.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->port) +
         std::string(target);
}

void FakeWsServer::on_connection(std::function<void(FakeWsConnection&)> script) {
  std::lock_guard lk(impl_->mu);
  impl_->script = std::move(script);
}

void FakeWsServer::set_fault(WsFault fault) {
  auto& s = *impl_;
  {
    // Stored before the port reopens, so the first client accepted meets the new fault.
    // Connections already accepted keep theirs.
    std::lock_guard lk(s.mu);
    s.fault = fault;
  }
  error_code failed;
  run_on_io(s, [&] {
    if (fault == WsFault::refuse) {
      s.acceptor.close(failed);
    } else if (!s.acceptor.is_open()) {
      failed = open_listener(s, s.port);
      if (!failed) spawn(s.ctx, accept_loop(s));
    }
  });
  if (failed) throw std::runtime_error("fake ws server: cannot reopen port: " + failed.message());
}

void FakeWsServer::set_upgrade_delay(std::chrono::milliseconds delay) {
  std::lock_guard lk(impl_->mu);
  impl_->upgrade_delay = delay;
}

size_t FakeWsServer::upgrade_count() const {
  std::lock_guard lk(impl_->mu);
  return impl_->upgrades;
}

size_t FakeWsServer::connection_count() const {
  std::lock_guard lk(impl_->mu);
  // conns never shrinks, so closed connections count too and their numbers stay valid.
  return impl_->conns.size();
}

std::optional<FakeWsConnection> FakeWsServer::wait_connection(size_t n, std::chrono::milliseconds timeout) {
  auto& s = *impl_;
  std::unique_lock lk(s.mu);
  // Numbers start at 1; n >= 1 keeps n - 1 from wrapping, and 0 simply times out.
  bool ok = s.cv.wait_for(lk, timeout, [&] { return n >= 1 && s.conns.size() >= n && s.conns[n - 1]->ready; });
  if (!ok) return std::nullopt;
  return FakeWsConnection(s.conns[n - 1]);
}

std::vector<FakeWsConnection> FakeWsServer::connections() const {
  std::lock_guard lk(impl_->mu);
  std::vector<FakeWsConnection> out;
  for (const auto& st : impl_->conns) out.emplace_back(st);
  return out;
}

std::vector<std::string> FakeWsServer::received() const {
  std::lock_guard lk(impl_->mu);
  return impl_->received;
}

bool FakeWsServer::wait_received(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  // Counts texts from all connections since the start. Server shutdown ends the wait early, so the
  // count is checked again afterwards.
  impl_->cv.wait_for(lk, timeout, [&] { return impl_->received.size() >= count || impl_->stopping; });
  return impl_->received.size() >= count;
}

}  // namespace vorlan::testing
