/*
 * Runs a venue's WebSocket connection and reconnects it until the trade channel closes. The outer
 * loop starts one session at a time; a session connects, subscribes, reports the venue connected,
 * then reads frames, with a keep-alive sender beside the reader if the feed has one. Both share
 * the socket and one Silence timer. How a session ends steers the loop: an error is reported as
 * the venue's status and waited out, while success means the channel is closed and ends the feed.
 */
#include "orderflow/trade_feed.h"

#include "core/async.h"
#include "exchanges/session_loop.h"
#include "net/websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <variant>

namespace vorlan::orderflow {

namespace asio = boost::asio;
using core::Clock;

namespace {

// The wait for the next frame; a frame read or a keep-alive sent moves it on.
using exchanges::Silence;

// Leaves the loop with an error when a read fails or the stream closes, and with success only when
// a batch could not be sent. Frames without trades send nothing, so a closed channel goes
// unnoticed until a frame brings some.
asio::awaitable<TradeSessionResult> read_frames(net::WebSocket& ws, Silence& s, OrderFlowSender& tx,
                                                const TradeParser& parser) {
  for (;;) {
    auto msg = co_await ws.read();
    s.restart();
    if (!msg) co_return std::unexpected(std::move(msg.error()));
    switch (msg->kind) {
      case net::WsMessage::Kind::close:
        co_return std::unexpected(std::string("stream closed"));
      case net::WsMessage::Kind::text: {
        auto trades = parser(msg->data);
        if (!trades.empty() && !tx.send(OrderFlowMsg::trades(std::move(trades)))) co_return TradeSessionResult{};
        break;
      }
      default:
        // Pings were answered by the client; pongs and binary frames carry nothing.
        break;
    }
  }
}

// Ends only when a send fails, and then with that send's error, so it can never be mistaken for a
// closed channel.
asio::awaitable<TradeSessionResult> send_keep_alive(net::WebSocket& ws, Silence& s, KeepAlive keep_alive) {
  // The first text goes one period after the connection was reported.
  core::Interval timer(co_await asio::this_coro::executor, keep_alive.period, /*first_tick_immediate=*/false);
  for (;;) {
    co_await timer.tick();
    // Each send consumes its string, so the original stays behind for the next tick.
    std::string text = keep_alive.text;
    auto sent = co_await ws.send_text(std::move(text));
    if (!sent) co_return sent;
    s.restart();
  }
}

// Runs reader and sender side by side; the first to end cancels the other. Both return their
// failures as values instead of throwing, so a failed send ends the wait just as a failed read
// does.
asio::awaitable<TradeSessionResult> read_kept_alive(net::WebSocket& ws, Silence& s, OrderFlowSender& tx,
                                                    const TradeParser& parser, KeepAlive keep_alive) {
  using namespace asio::experimental::awaitable_operators;
  auto ended = co_await (read_frames(ws, s, tx, parser) || send_keep_alive(ws, s, std::move(keep_alive)));
  co_return std::visit([](auto& v) { return std::move(v); }, ended);
}

}  // namespace

asio::awaitable<TradeSessionResult> trade_feed_session(TradeFeedParams params, OrderFlowSender& tx,
                                                       TradeFeedTiming timing) {
  net::WsOptions opts;
  opts.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timing.connect_timeout);
  auto ws = co_await net::WebSocket::connect(std::move(params.url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  // A subscription that cannot be sent ends the session before the connected status goes out.
  for (auto& text : params.subscriptions) {
    auto sent = co_await ws->send_text(std::move(text));
    if (!sent) co_return sent;
  }
  // A closed channel is found by the next batch; the connection goes on until then.
  tx.send(OrderFlowMsg::status(params.venue, true));

  Silence silence(co_await asio::this_coro::executor, timing.silence_limit);
  std::string silent(kNoData);
  if (!params.keep_alive) {
    co_return co_await exchanges::until_silent(silence, read_frames(*ws, silence, tx, params.parser), std::move(silent));
  }
  KeepAlive keep_alive = std::move(*params.keep_alive);
  if (timing.keep_alive) keep_alive.period = *timing.keep_alive;
  co_return co_await exchanges::until_silent(
      silence, read_kept_alive(*ws, silence, tx, params.parser, std::move(keep_alive)), std::move(silent));
}

// With the default timing, attempts that keep failing early wait 2, 4, 8 and so on up to 256 s,
// then 300 s each time. After an attempt of 130 s the wait is 2 s again and the next one 4 s,
// whatever `current` had reached.
Backoff next_backoff(std::chrono::nanoseconds current, std::chrono::nanoseconds lasted, const TradeFeedTiming& timing) {
  const auto wait = lasted > timing.reset_after ? timing.initial_backoff : current;
  return {wait, std::min(wait * 2, timing.max_backoff)};
}

asio::awaitable<void> run_trade_feed(uint8_t venue, OrderFlowSender tx, TradeSessionStarter start,
                                     TradeFeedTiming timing) {
  auto sleep = timing.sleep ? timing.sleep : [](std::chrono::nanoseconds d) { return core::sleep_for(d); };
  auto now = timing.now ? timing.now : [] { return Clock::now(); };
  auto backoff = timing.initial_backoff;
  for (;;) {
    const auto started = now();
    std::string error;
    {
      // The connection and all it held is gone before the pause.
      auto result = co_await start(tx);
      if (result) co_return;
      error = std::move(result.error());
    }
    // A failed send means the engine is gone: the feed ends without reconnecting.
    if (!tx.send(OrderFlowMsg::status(venue, false, std::move(error)))) co_return;
    // The attempt's length is taken before the pause, so time spent waiting never counts towards
    // the reset.
    const auto step = next_backoff(backoff, now() - started, timing);
    co_await sleep(step.wait);
    backoff = step.next;
  }
}

asio::awaitable<void> run_trade_feed(OrderFlowSender tx, uint8_t venue, std::string url,
                                     std::vector<std::string> subscriptions, std::optional<KeepAlive> keep_alive,
                                     TradeParser parser, TradeFeedTiming timing) {
  TradeFeedParams params{std::move(url), std::move(subscriptions), std::move(keep_alive), venue, std::move(parser)};
  // The session takes its parameters by value and moves out of them, so the captured set stays
  // whole for the next attempt.
  TradeSessionStarter start = [params = std::move(params), timing](OrderFlowSender& out) {
    return trade_feed_session(params, out, timing);
  };
  co_await run_trade_feed(venue, std::move(tx), std::move(start), std::move(timing));
}

}  // namespace vorlan::orderflow
