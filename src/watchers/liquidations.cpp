/*
 * Turns OKX liquidation orders into app events by two routes that meet in emit_liquidations: a
 * websocket stream that reconnects after each session, and a REST poller that goes round the
 * coins. Both hand over a `data` array, which read_liquidation_orders flattens into
 * LiquidationOrder values before any event text is built. Only the stream asks for signals and
 * notifications. Neither route remembers orders from one frame or answer to the next.
 */
#include "watchers/liquidations.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/numbers.h"
#include "exchanges/okx.h"
#include "exchanges/okx_books.h"
#include "exchanges/session_loop.h"
#include "net/http_client.h"
#include "net/websocket.h"
#include "settings/notify.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorlan::watchers {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kSource = "liquidations";
constexpr std::string_view kChannel = "liquidation-orders";
constexpr std::string_view kSignalSource = "OKX liquidations";
constexpr std::string_view kUserAgent = "vorlan-terminal";

// A member that is a JSON string holding a decimal number; 0 otherwise.
double decimal_text_or_zero(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return 0;
  return core::parse_decimal(v->get_string()).value_or(0);
}

// Whole seconds read as seconds, anything else stays in milliseconds so that no fraction is lost:
// 60000 ms gives "60 s", 1500 ms gives "1500 ms".
std::string limit_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

void log_to(const std::function<void(std::string_view, std::string_view)>& log, std::string_view message) {
  if (log) log(kSource, message);
  else core::log_line(kSource, message);
}

}  // namespace

std::string liquidation_subscription() {
  json::object arg;
  arg.emplace("channel", kChannel);
  arg.emplace("instType", "SWAP");
  json::array args;
  args.emplace_back(std::move(arg));
  json::object sub;
  sub.emplace("op", "subscribe");
  sub.emplace("args", std::move(args));
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

// Malformed input is passed over at its own level: a bad record loses its orders, a bad order only
// itself, and the rest is still read.
std::vector<LiquidationOrder> read_liquidation_orders(std::span<const json::value> data) {
  std::vector<LiquidationOrder> out;
  for (const auto& item : data) {
    const auto* record = item.if_object();
    if (!record) continue;
    auto inst_id = core::json_str(*record, "instId");
    if (!inst_id) continue;
    auto symbol = pair_symbol(exchanges::okx::okx_swap_instruments, *inst_id);
    if (!symbol) continue;
    const auto* details = record->if_contains("details");
    if (!details || !details->is_array()) continue;
    const auto& orders = details->get_array();
    // k counts every entry of `details`, also those skipped below, so a skipped order does not
    // shift the ids of its neighbours: with entry 0 unreadable, the next one still ends in "-1".
    for (size_t k = 0; k < orders.size(); ++k) {
      const auto* order = orders[k].if_object();
      if (!order) continue;
      auto side = core::json_str(*order, "posSide");
      if (!side) continue;
      const auto* ts_v = order->if_contains("ts");
      const int64_t ts = ts_v && ts_v->is_string() ? core::json_i64(*ts_v).value_or(0) : 0;
      out.push_back({.id = "liq-" + std::string(*inst_id) + "-" + std::to_string(ts) + "-" + std::to_string(k),
                     .symbol = *symbol,
                     .side = std::string(*side),
                     .price = decimal_text_or_zero(*order, "bkPx"),
                     .size = decimal_text_or_zero(*order, "sz"),
                     .ts = ts});
    }
  }
  return out;
}

namespace {

// The `data` array of a frame on the channel, const or not as the frame is.
template <class Value>
auto* liquidation_data(Value& doc) {
  // Each step passes a null on, so a frame that lacks `arg`, names another channel or has no
  // `data` array ends as nullptr.
  auto* frame = doc.if_object();
  const auto* arg_v = frame ? frame->if_contains("arg") : nullptr;
  const auto* arg = arg_v ? arg_v->if_object() : nullptr;
  auto channel = arg ? core::json_str(*arg, "channel") : std::nullopt;
  auto* data = channel && *channel == kChannel ? frame->if_contains("data") : nullptr;
  return data ? data->if_array() : nullptr;
}

}  // namespace

std::optional<json::array> liquidation_frame_data(std::string_view text) {
  auto doc = core::parse_json(text);
  if (!doc) return std::nullopt;
  auto* data = liquidation_data(*doc);
  if (!data) return std::nullopt;
  // doc is not const, so the array found in it can be moved out instead of copied.
  return std::move(*data);
}

std::string liquidation_payload_json(const LiquidationOrder& o) {
  std::string out;
  core::JsonWriter w(out);
  w.begin_object();
  w.key("exchange").value("okx");
  w.key("id").value(o.id);
  w.key("price").value(o.price);
  w.key("side").value(o.side);
  w.key("size").value(o.size);
  w.key("symbol").value(o.symbol);
  w.key("ts").value(o.ts);
  w.end_object();
  return out;
}

std::string plain_decimal(double d) {
  // Fixed notation of the shortest round trip: at most 309 digits before the point (DBL_MAX) and
  // 324 after it (the smallest subnormal).
  char buf[400];
  // Only one of the two parts can be long, as a huge value has no fraction and a tiny one has a
  // single 0 before the point, so buf holds any finite double. to_chars writes no terminating
  // zero, hence the length from r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string liquidation_message(const LiquidationOrder& o) {
  std::string out(o.symbol);
  out.append(" ").append(o.side).append(" position liquidated \u2014 size ").append(plain_decimal(o.size));
  out.append(" @ $").append(plain_decimal(o.price));
  return out;
}

namespace {

std::string liquidation_signal_json(const LiquidationOrder& o, std::string_view message) {
  std::string out;
  core::JsonWriter w(out);
  w.begin_object();
  w.key("id").value(o.id);
  w.key("kind").value("liquidation");
  w.key("message").value(message);
  w.key("source").value(kSignalSource);
  w.key("symbol").value(o.symbol);
  w.key("ts").value(o.ts);
  w.end_object();
  return out;
}

}  // namespace

void emit_liquidations(std::span<const json::value> data, App& app, bool notify, const NotifyFn& notify_fn) {
  for (const auto& order : read_liquidation_orders(data)) {
    if (app.wants_event("liquidation")) app.emit_event_text("liquidation", liquidation_payload_json(order));
    if (!notify) continue;
    std::string message = liquidation_message(order);
    if (app.wants_event("signal")) app.emit_event_text("signal", liquidation_signal_json(order, message));
    // The notification does not depend on wants_event and goes out even when the `signal` event is
    // not wanted. The message is moved last, after the signal has used it.
    if (notify_fn) notify_fn("liquidation", std::move(message));
    else send_notification(app, "liquidation", std::move(message));
  }
}

// ---- the stream ----

using exchanges::SessionResult;

// A failed connect or subscribe returns its error before any frame is read. app and opts are held
// by reference across suspensions, so both must outlive the session.
asio::awaitable<SessionResult> liquidation_session(App& app, const LiquidationStreamOptions& opts) {
  const std::string url = opts.url.empty() ? core::endpoint("okx_ws", exchanges::okx::kWsUrl) : opts.url;
  net::WsOptions ws_opts{.connect_timeout = opts.connect_timeout, .ca_file = opts.ca_file};
  auto ws = co_await net::WebSocket::connect(url, std::move(ws_opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  if (auto sent = co_await ws->send_text(liquidation_subscription()); !sent) co_return sent;
  exchanges::FrameReader read = [&app, &opts](std::string_view text) {
    // "pong" answers the "ping" given to read_stream_kept_alive and is not JSON, so it is dropped
    // before parsing.
    if (text == "pong") return;
    // Read in place: the orders are copied out of the frame, which goes with this call.
    const core::ParsedFrame doc(text);
    if (const json::array* data = doc ? liquidation_data(*doc) : nullptr) emit_liquidations(*data, app, true, opts.notify);
  };
  // A connection that stays open but says nothing is ended and opened again.
  std::string silent = "no message for " + limit_text(opts.silence_limit);
  co_return co_await exchanges::read_stream_kept_alive(*ws, std::move(read), opts.keep_alive,
                                                       [] { return std::string("ping"); }, opts.silence_limit,
                                                       std::move(silent));
}

// Runs sessions one after another with a pause after each; without opts.sessions the loop has no
// end. opts is taken by value, so timing and the sessions can refer to it across suspensions.
asio::awaitable<void> run_liquidation_stream(App& app, std::chrono::nanoseconds start_delay,
                                             LiquidationStreamOptions opts) {
  const auto& timing = opts.reconnect;
  auto sleep = timing.sleep ? timing.sleep : [](std::chrono::nanoseconds d) { return core::sleep_for(d); };
  auto now = timing.now ? timing.now : [] { return std::chrono::steady_clock::now(); };

  if (start_delay > std::chrono::nanoseconds::zero()) co_await sleep(start_delay);
  auto backoff = timing.initial_backoff;
  for (size_t n = 0; !opts.sessions || n < *opts.sessions; ++n) {
    const auto started = now();
    {
      auto result = co_await liquidation_session(app, opts);
      log_to(opts.log, result ? std::string("stream closed") : result.error());
    }
    const auto ended = now();
    // A session that lasted at least reset_after clears the earlier doublings. With a first
    // backoff of 1 s and a cap of 30 s, short sessions are followed by waits of 1, 2, 4, 8, 16, 30
    // and 30 s; after a long one the wait is 1 s again. The first test covers a supplied clock
    // that runs backwards.
    if (ended >= started && ended - started >= timing.reset_after) backoff = timing.initial_backoff;
    co_await sleep(backoff);
    backoff = std::min(backoff * 2, timing.max_backoff);
  }
}

// ---- the poller ----

asio::awaitable<void> run_liquidation_poller(App& app, std::chrono::nanoseconds start_delay,
                                             PollerOptions opts) {
  opts = with_defaults(std::move(opts), {.url = core::endpoint("okx_rest", exchanges::okx::kRestUrl),
                                         .request_timeout = std::chrono::milliseconds(10000),
                                         .pass_pause = std::chrono::seconds(60),
                                         .step_pause = std::chrono::milliseconds(150)});
  co_await poll_pause(opts, start_delay);
  auto client = poll_client(opts, kUserAgent);
  // Without a client no request can be made, so this failure ends the poller, unlike a failed
  // request below.
  if (!client) {
    log_to(opts.log, "rest poll client build failed: " + client.error());
    co_return;
  }
  const std::string& base = opts.url;
  for (;;) {
    // The spot table supplies the pair for `uly`; the answer is still filtered by the swap table
    // in read_liquidation_orders.
    for (const auto& coin : exchanges::okx::okx_spot_instruments) {
      net::HttpRequest req{.url = base + "/api/v5/public/liquidation-orders?instType=SWAP&uly=" +
                                  std::string(coin.pair) + "&state=filled&limit=100"};
      auto resp = co_await client->send(std::move(req));
      const std::string prefix = "rest poll " + std::string(coin.symbol);
      // A failure costs this coin its turn only: it is logged, the step pause still applies, and
      // the next coin follows.
      if (!resp) {
        log_to(opts.log, prefix + " request failed: " + resp.error());
      } else if (auto doc = core::parse_json(resp->body); !doc) {
        // The status is not examined: an error page fails here, a JSON error object below.
        log_to(opts.log, prefix + " parse failed: " + doc.error());
      } else if (const auto* o = doc->if_object()) {
        // notify is false because nothing is remembered between passes: an order that the next
        // answer still lists is emitted again, and would otherwise notify again too.
        if (const auto* data = o->if_contains("data"); data && data->is_array())
          emit_liquidations(data->get_array(), app, false);
      }
      co_await poll_pause(opts, opts.step_pause);
    }
    co_await poll_pause(opts, opts.pass_pause);
  }
}

}  // namespace vorlan::watchers
