/*
 * These coroutines carry a venue's stream from connecting to its end, with the reader, the
 * keep-alive and the silence watch racing each other where a session asks for them. Text frames go
 * from the socket to a callback, and the reason for an end travels back as the error text of a
 * SessionResult. Silence is shared between the reader, which moves the deadline, and the watch,
 * which sleeps on it; it has no lock, so both must run on one thread or strand. supervise_stream
 * puts such a session under the reconnect supervisor.
 */
#include "exchanges/session_loop.h"

#include "core/async.h"
#include "core/endpoints.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

namespace vorlan::exchanges {

namespace asio = boost::asio;

asio::awaitable<std::expected<net::WebSocket, std::string>> open_stream(FeedSender& feed, ExchangeId exchange,
                                                                        std::string url, net::WsOptions opts) {
  auto ws = co_await net::WebSocket::connect(std::move(url), std::move(opts));
  // Sent only after the connect succeeded, so a failed attempt never shows up as Connected on the
  // feed.
  if (ws) feed.send(FeedMessage::connected(exchange));
  co_return ws;
}

asio::awaitable<SessionResult> subscribe(net::WebSocket& ws, std::vector<std::string> texts) {
  for (auto& text : texts) {
    // Each send is awaited before the next starts, which keeps the order and never has two writes
    // under way. An empty list succeeds without sending.
    auto sent = co_await ws.send_text(std::move(text));
    if (!sent) co_return sent;
  }
  co_return SessionResult{};
}

asio::awaitable<SessionResult> subscribe(net::WebSocket& ws, std::string text) {
  co_return co_await ws.send_text(std::move(text));
}

Silence::Silence(asio::any_io_executor ex, std::chrono::nanoseconds limit) : timer_(std::move(ex)), limit_(limit) {
  // The clock starts at construction, so the wait for the very first message is limited too.
  restart();
}

// Only the deadline moves; the pending timer is left alone, which keeps this cheap enough to call
// for every message. The watch notices the new deadline when it wakes.
void Silence::restart() { deadline_ = std::chrono::steady_clock::now() + limit_; }

asio::awaitable<SessionResult> Silence::watch(std::string text) {
  for (;;) {
    // With a limit of 30 s and a message at 20 s, the timer wakes at 30 s, finds the deadline at
    // 50 s and sleeps again until then.
    timer_.expires_at(deadline_);
    // When the session ends first, cancellation makes this wait throw, and that is how the endless
    // loop is left.
    co_await timer_.async_wait(asio::use_awaitable);
    if (std::chrono::steady_clock::now() >= deadline_) co_return std::unexpected(std::move(text));
  }
}

asio::awaitable<SessionResult> until_silent(Silence& silence, asio::awaitable<SessionResult> session,
                                           std::string silent) {
  using namespace asio::experimental::awaitable_operators;
  // One group of two, the watch in it: had the watch a group of its own inside the session's,
  // its end would wait there for the reader to wind down while the keep-alive's failed write
  // ended the outer group first.
  auto ended = co_await (std::move(session) || silence.watch(std::move(silent)));
  // A SessionResult that holds an error is still a normal completion for the || operator, which
  // waits on only past exceptions, so the first side to return decides. Both alternatives have the
  // same type, and the visit takes whichever is set.
  co_return std::visit([](auto& r) { return std::move(r); }, ended);
}

asio::awaitable<SessionResult> read_stream(net::WebSocket& ws, AnsweringFrameReader read,
                                           std::string_view answer_failed, Silence* silence) {
  for (;;) {
    auto msg = co_await ws.read();
    if (silence) silence->restart();
    if (!msg) co_return std::unexpected(std::move(msg.error()));
    if (msg->kind == net::WsMessage::Kind::close) co_return std::unexpected(std::string("stream closed"));
    if (msg->kind != net::WsMessage::Kind::text) continue;
    // The reader's view is good only during this call, as the buffer goes back to the socket on
    // the next line. A reader that needs the text later must copy it; the answer is a string of
    // its own.
    auto answer = read(msg->data);
    ws.recycle(std::move(msg->data));
    if (!answer) continue;
    if (!co_await ws.send_text(std::move(*answer))) co_return std::unexpected(std::string(answer_failed));
  }
}

asio::awaitable<SessionResult> read_stream(net::WebSocket& ws, FrameReader read, Silence* silence) {
  // Wraps the plain reader so that both kinds share one loop. It returns no answer, so the empty
  // failure text passed below is never used.
  AnsweringFrameReader never_answers = [read = std::move(read)](std::string_view text) -> std::optional<std::string> {
    read(text);
    return std::nullopt;
  };
  co_return co_await read_stream(ws, std::move(never_answers), std::string_view(), silence);
}

asio::awaitable<SessionResult> keep_alive(net::WebSocket& ws, std::chrono::milliseconds period,
                                          std::function<std::string()> ping) {
  core::Interval timer(co_await asio::this_coro::executor, period, /*first_tick_immediate=*/false);
  for (;;) {
    co_await timer.tick();
    // ping() is called anew for each tick, so its text may change from one ping to the next.
    if (!co_await ws.send_text(ping())) co_return std::unexpected(std::string("ping failed"));
  }
}

namespace {

asio::awaitable<SessionResult> read_kept_alive(net::WebSocket& ws, FrameReader read, std::chrono::milliseconds period,
                                               std::function<std::string()> ping, Silence* silence) {
  using namespace asio::experimental::awaitable_operators;
  // The plain reader sends no answers, so keep_alive is the only side that writes here, next to
  // one side that reads.
  auto ended = co_await (read_stream(ws, std::move(read), silence) || keep_alive(ws, period, std::move(ping)));
  co_return std::visit([](auto& r) { return std::move(r); }, ended);
}

}  // namespace

asio::awaitable<SessionResult> read_stream_kept_alive(net::WebSocket& ws, FrameReader read,
                                                      std::chrono::milliseconds period,
                                                      std::function<std::string()> ping) {
  co_return co_await read_kept_alive(ws, std::move(read), period, std::move(ping), nullptr);
}

asio::awaitable<SessionResult> read_stream_kept_alive(net::WebSocket& ws, FrameReader read,
                                                      std::chrono::milliseconds period,
                                                      std::function<std::string()> ping,
                                                      std::chrono::nanoseconds silence_limit, std::string silent) {
  // Lives in this coroutine's frame while the reader and the watch point to it. The co_await below
  // keeps the frame alive until both have ended; handing the awaitable back unawaited would leave
  // them with a dangling pointer.
  Silence silence(co_await asio::this_coro::executor, silence_limit);
  co_return co_await until_silent(silence, read_kept_alive(ws, std::move(read), period, std::move(ping), &silence),
                                  std::move(silent));
}

asio::awaitable<void> supervise_stream(std::chrono::nanoseconds start_delay, FeedSender feed, ExchangeId exchange,
                                       std::string_view endpoint_key, std::string_view default_url,
                                       StreamSession session) {
  // The URL is looked up once and copied into each session, so every reconnect goes to the same
  // address. This runs when the coroutine is first resumed, not when it is called, so the text
  // behind both views must last until then.
  FeedConnection connection = [url = core::endpoint(endpoint_key, default_url),
                               session = std::move(session)](FeedSender& tx) { return session(tx, url); };
  co_await run_feed_supervisor(start_delay, exchange, std::move(connection), std::move(feed));
}

void forward(const FeedSender& feed, std::vector<FeedMessage> messages) {
  for (auto& m : messages) feed.send(std::move(m));
}

void forward(const FeedSender& feed, std::optional<FeedMessage> message) {
  // No message means nothing is sent.
  if (message) feed.send(std::move(*message));
}

}  // namespace vorlan::exchanges
