#pragma once
// A WebSocket server on 127.0.0.1 (ephemeral port) for tests: it records what the
// client sends, plays scripted frames and fails on demand. Its framing is written here
// rather than taken from the client's library, so the client is never tested against
// itself. One I/O thread serves every connection; each upgraded connection runs the
// test's script on a thread of its own, with blocking calls and time-outs.
//
//   FakeWsServer srv({.tls = true});
//   srv.on_connection([](FakeWsConnection& c) {
//     auto sub = c.read_text(500ms);
//     c.send_text(R"({"ok":true})");
//     c.send_ping("p");
//     c.close(1000, "bye");
//   });
//   ... connect to srv.url("/ws?x=1") ...
//   auto c = srv.wait_connection(1, 2s);   // c->target(), c->header("User-Agent"), c->frames()
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlan::testing {

enum class WsFault {
  none,
  refuse,                 // no listener: connects are refused
  silent,                 // TCP accepted; nothing is ever read or sent
  stall_tls_handshake,    // TCP accepted; the client's bytes are read, never answered (TLS or not)
  stall_upgrade,          // TLS done; the upgrade request is read and recorded, never answered
  reject_upgrade,         // the upgrade is answered "403 Forbidden"
  close_after_upgrade,    // "101", then the TCP connection is dropped
  garbage_after_upgrade,  // "101", then bytes that are no WebSocket frame
};

struct FakeWsOptions {
  bool tls = false;
  WsFault fault = WsFault::none;
  std::chrono::milliseconds upgrade_delay{0};  // wait before answering the upgrade
  bool answer_pings = true;                    // default of each new connection
  // TLS identity; empty: the test CA's certificate for 127.0.0.1 and localhost.
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

struct FakeFrame {
  enum class Kind { text, binary, ping, pong, close };
  Kind kind = Kind::text;
  std::string data;         // whole message (fragments joined); the reason for `close`
  uint16_t close_code = 0;  // `close` only; 0 when the frame carried none
};

// A handle on one connection; copies share it. Usable from the script and the test.
class FakeWsConnection {
 public:
  struct State;
  explicit FakeWsConnection(std::shared_ptr<State> state);

  size_t number() const;  // 1 for the server's first connection
  // The upgrade request (empty until it was read).
  std::string target() const;  // path and query
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive, first match
  std::vector<std::pair<std::string, std::string>> headers() const;

  // Each send returns once the bytes are written to the socket, in call order;
  // false when the connection is gone.
  bool send_text(std::string_view text);
  bool send_binary(std::string_view data);
  bool send_ping(std::string_view payload = {});
  bool send_pong(std::string_view payload = {});
  bool send_close(uint16_t code = 1000, std::string_view reason = {});
  bool send_raw(std::string_view bytes);  // garbage, or frames made with frame()
  // A close frame, then up to `wait` for the client's answer, then the connection is shut.
  bool close(uint16_t code = 1000, std::string_view reason = {},
             std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
  void drop();  // the TCP connection is closed at once: no close frame, no TLS close_notify

  void answer_pings(bool on);
  void answer_close(bool on);  // off: the client's close frame is recorded, never answered
  // On: the TCP connection stays open after the close frames, until drop() or the server's end.
  void hold_after_close(bool on);

  // The next frame of that kind the caller has not taken yet; nullopt on time-out or
  // when the connection ended first.
  std::optional<FakeFrame> next_frame(FakeFrame::Kind kind, std::chrono::milliseconds timeout);
  std::optional<std::string> read_text(std::chrono::milliseconds timeout);
  std::vector<FakeFrame> frames() const;  // everything the client sent, in order
  std::vector<std::string> texts() const;
  // True once the client's close frame arrived or the connection is gone.
  bool wait_closed(std::chrono::milliseconds timeout);
  bool open() const;

  // An unmasked server frame, for send_raw (fragments, reserved opcodes...).
  static std::string frame(uint8_t opcode, std::string_view payload, bool fin = true);

 private:
  std::shared_ptr<State> s_;
};

class FakeWsServer {
 public:
  explicit FakeWsServer(FakeWsOptions opts = {});
  // Shuts every connection, stalled or not, and joins the threads (scripts included:
  // their calls return at once from then on).
  ~FakeWsServer();
  FakeWsServer(const FakeWsServer&) = delete;
  FakeWsServer& operator=(const FakeWsServer&) = delete;

  uint16_t port() const;
  // "ws://127.0.0.1:PORT" + target (or "wss://..." with TLS).
  std::string url(std::string_view target = "/") const;

  // Runs for each connection upgraded from now on, on its own thread.
  void on_connection(std::function<void(FakeWsConnection&)> script);
  // For connections accepted from now on. `refuse` closes the listener; any other fault
  // reopens it on the same port.
  void set_fault(WsFault fault);
  void set_upgrade_delay(std::chrono::milliseconds delay);

  size_t connection_count() const;  // TCP connections accepted so far
  size_t upgrade_count() const;     // upgrades answered with "101" so far
  // The n-th connection (1-based) once its handshake is over (or stalled by the fault).
  std::optional<FakeWsConnection> wait_connection(size_t n, std::chrono::milliseconds timeout);
  std::vector<FakeWsConnection> connections() const;
  // Every text frame of every connection, in arrival order.
  std::vector<std::string> received() const;
  bool wait_received(size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorlan::testing
