#pragma once
// WebSocket client on Beast: ws:// and wss://, with SNI, peer and host-name
// verification on every TLS stream. One reader at a time; writes are queued, so a
// keep-alive coroutine may send beside the reader without racing it.
#include "net/http_client.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlan::net {

struct WsMessage {
  enum class Kind { text, binary, ping, pong, close };
  Kind kind = Kind::text;
  std::string data;  // payload; the close reason for `close`
  uint16_t close_code = 0;  // `close` only: the peer's close code, 0 when it sent none
};

inline constexpr size_t kWsMaxPendingControl = 16;

struct WsOptions {
  // One deadline over name resolution, TCP, TLS and the upgrade.
  std::chrono::milliseconds connect_timeout{12000};
  std::vector<Header> headers;  // extra upgrade-request headers
  std::string user_agent;
  size_t max_message_bytes = 64 * 1024 * 1024;
  std::string ca_file;  // as HttpClientOptions::ca_file
  // Cap on close(): the close handshake is abandoned and the socket shut after it.
  std::chrono::milliseconds close_timeout{1000};
  // TCP keep-alive probes after this much silence (then every 10 s, 3 unanswered end the
  // connection with a read error), for streams that send no pings of their own; none: off.
  std::optional<std::chrono::seconds> tcp_keep_alive_idle;
};

class WebSocket {
 public:
  // Error "connection timed out" when the deadline passes; otherwise the client's own text
  // after "websocket connect failed: ". Must be awaited on a strand (or a one-thread context):
  // the connection's sockets and timers live on the awaiting coroutine's executor.
  static boost::asio::awaitable<std::expected<WebSocket, std::string>> connect(std::string url, WsOptions opts = {});

  // The next message, control frames included, each handed out as it arrives (so a peer that
  // only pings is seen to be there). Pings are answered with a pong of the same payload by the
  // client itself before they are handed out; of pings and pongs not yet read, only the newest
  // kWsMaxPendingControl wait. A close frame from the peer is returned as a `close` message;
  // the end of the stream as an error. Destroying the WebSocket closes the connection.
  boost::asio::awaitable<std::expected<WsMessage, std::string>> read();
  // Hands a read message's text back once done with it: the next message is copied into its
  // storage instead of a new allocation.
  void recycle(std::string text);

  boost::asio::awaitable<std::expected<void, std::string>> send_text(std::string text);
  boost::asio::awaitable<std::expected<void, std::string>> send_ping(std::string payload = {});
  boost::asio::awaitable<std::expected<void, std::string>> send_pong(std::string payload);
  // Sends a close frame (best effort) and shuts the stream.
  boost::asio::awaitable<void> close();

  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

 private:
  struct Impl;
  explicit WebSocket(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace vorlan::net
