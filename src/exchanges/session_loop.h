#pragma once
// The steps a venue's stream connection is made of: open it and announce it, subscribe,
// read until it ends, keep it alive. Each venue's session calls them in its own order,
// so it still reads top to bottom; what differs between venues stays in their files.
#include "app/feed.h"
#include "net/websocket.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::exchanges {

using SessionResult = std::expected<void, std::string>;

// Connects, then sends Connected for `exchange`; the client's error text when it cannot.
boost::asio::awaitable<std::expected<net::WebSocket, std::string>> open_stream(FeedSender& feed, ExchangeId exchange,
                                                                               std::string url, net::WsOptions opts);

// Sends the texts in order; the first failed send ends it with the client's text.
boost::asio::awaitable<SessionResult> subscribe(net::WebSocket& ws, std::vector<std::string> texts);
boost::asio::awaitable<SessionResult> subscribe(net::WebSocket& ws, std::string text);

// Takes one text frame of the stream.
using FrameReader = std::function<void(std::string_view text)>;
// The same for venues that answer some frames (pings, heartbeats): a text it returns goes
// back to the venue before the next read.
using AnsweringFrameReader = std::function<std::optional<std::string>(std::string_view text)>;

// The deadline of a stream's wait for its next message; whoever takes a message moves it on.
class Silence {
 public:
  Silence(boost::asio::any_io_executor ex, std::chrono::nanoseconds limit);
  void restart();
  // Ends with `text` once the limit passed without a restart.
  boost::asio::awaitable<SessionResult> watch(std::string text);

 private:
  boost::asio::steady_timer timer_;
  std::chrono::nanoseconds limit_;
  std::chrono::steady_clock::time_point deadline_;
};

// Runs `session` (a stream's reader and keep-alive) until it ends, or until `silence` passes,
// which ends it with `silent`. A passed deadline is the end at once, whatever it then cuts short:
// the socket it shuts fails a keep-alive's write too, and that write must not name the end.
boost::asio::awaitable<SessionResult> until_silent(Silence& silence, boost::asio::awaitable<SessionResult> session,
                                                   std::string silent);

// Reads until the stream ends, which is always an error: "stream closed" for a close frame,
// the client's text for a read error. Pings were answered by the client itself; pongs and
// binary frames carry nothing. A failed answer ends it with `answer_failed`.
// With a `silence`, every message read (control frames too) restarts it.
boost::asio::awaitable<SessionResult> read_stream(net::WebSocket& ws, FrameReader read, Silence* silence = nullptr);
boost::asio::awaitable<SessionResult> read_stream(net::WebSocket& ws, AnsweringFrameReader read,
                                                  std::string_view answer_failed, Silence* silence = nullptr);

// Sends ping() every `period`, the first one a period after the start; "ping failed" ends it.
boost::asio::awaitable<SessionResult> keep_alive(net::WebSocket& ws, std::chrono::milliseconds period,
                                                 std::function<std::string()> ping);

// read_stream and keep_alive side by side on one stream: whichever ends first ends both.
boost::asio::awaitable<SessionResult> read_stream_kept_alive(net::WebSocket& ws, FrameReader read,
                                                             std::chrono::milliseconds period,
                                                             std::function<std::string()> ping);
// The same with a silence limit: no message for `silence_limit` ends it with `silent`. The pings
// sent do not count as messages.
boost::asio::awaitable<SessionResult> read_stream_kept_alive(net::WebSocket& ws, FrameReader read,
                                                             std::chrono::milliseconds period,
                                                             std::function<std::string()> ping,
                                                             std::chrono::nanoseconds silence_limit,
                                                             std::string silent);

// One connection of a venue to `url`, with the venue's own timing.
using StreamSession = std::function<boost::asio::awaitable<SessionResult>(FeedSender& feed, std::string url)>;

// A venue's task: after `start_delay`, its connections to the endpoint `endpoint_key` (the real
// `default_url` unless the endpoint table names another), one after another under the reconnect
// supervisor with its default back-off.
boost::asio::awaitable<void> supervise_stream(std::chrono::nanoseconds start_delay, FeedSender feed,
                                              ExchangeId exchange, std::string_view endpoint_key,
                                              std::string_view default_url, StreamSession session);

// What a frame reader gave, to the feed in order.
void forward(const FeedSender& feed, std::vector<FeedMessage> messages);
void forward(const FeedSender& feed, std::optional<FeedMessage> message);

}  // namespace vorlan::exchanges
