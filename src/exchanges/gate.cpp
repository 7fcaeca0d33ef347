/*
 * Reads Gate's spot tickers, trades and order books and converts them to feed messages. After
 * connecting, a session sends its subscriptions, then reads frames while pings built on demand
 * keep the stream alive. The frame parser accepts updates only and passes their result to the
 * reader for the channel. Books arrive as full snapshots, so nothing is remembered between frames.
 */
#include "exchanges/gate.h"

#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "core/time.h"
#include "exchanges/session_loop.h"
#include "exchanges/venue_frames.h"

#include <boost/json.hpp>

namespace vorlan::exchanges {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_f64;
using core::json_str;

namespace {

constexpr TickerFields kTickerFields{.price = "last",
                                     .bid = "highest_bid",
                                     .ask = "lowest_ask",
                                     .change_pct = "change_percentage",
                                     .volume = "base_volume"};

json::array all_pairs() {
  json::array pairs;
  for (const auto& row : kGatePairs) pairs.emplace_back(row.pair);
  return pairs;
}

// `id` numbers the request and `time` is the Unix second shared by one connection's subscriptions.
std::string subscription(int64_t id, std::string_view channel, json::array payload, int64_t time) {
  json::object sub{{"channel", channel}, {"event", "subscribe"}, {"id", id}, {"payload", std::move(payload)},
                   {"time", time}};
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

// A missing pair and one outside the table both give none, so callers need a single test.
std::optional<std::string_view> symbol_of(const json::object& o, std::string_view key) {
  auto pair = json_str(o, key);
  return pair ? gate_pair_symbol(*pair) : std::nullopt;
}

}  // namespace

std::optional<std::string_view> gate_pair_symbol(std::string_view pair) { return pair_symbol(kGatePairs, pair); }

std::vector<std::string> gate_subscriptions(int64_t unix_seconds) {
  std::vector<std::string> subs;
  subs.push_back(subscription(1, "spot.tickers", all_pairs(), unix_seconds));
  subs.push_back(subscription(2, "spot.trades", all_pairs(), unix_seconds));
  int64_t id = 3;
  // Order books take one frame per pair, unlike the two channels above that list all pairs at
  // once. Ids continue from 3, so the eleven pairs use 3 to 13.
  for (const auto& row : kGatePairs) subs.push_back(subscription(id++, "spot.order_book", {row.pair, "100", "1000ms"}, unix_seconds));
  return subs;
}

// Id 0 keeps pings apart from the subscriptions, which start at 1.
std::string gate_ping(int64_t unix_seconds) {
  json::object ping{{"channel", "spot.ping"}, {"id", 0}, {"time", unix_seconds}};
  return core::json_write(ping, {.keys = core::KeyOrder::sorted});
}

std::optional<FeedMessage> gate_ticker_update(const json::value& result) {
  const auto* o = result.if_object();
  if (!o) return std::nullopt;
  auto symbol = symbol_of(*o, "currency_pair");
  if (!symbol) return std::nullopt;
  return read_ticker(*o, kTickerFields, *symbol, kGateExchange);
}

// Accepts either one trade object or an array of them, through the same reader.
std::vector<FeedMessage> gate_trades_update(const json::value& result) {
  std::vector<FeedMessage> out;
  auto read_trade = [&](const json::value& v) {
    const auto* o = v.if_object();
    if (!o) return;
    auto symbol = symbol_of(*o, "currency_pair");
    auto amount = json_f64(*o, "amount");
    // Skips just this trade; the others in the array are still read.
    if (!symbol || !amount) return;
    auto side = json_str(*o, "side");
    // A missing side, or any text other than exactly "buy", counts as a sell.
    out.push_back({FeedMessage::Trade{std::string(*symbol), kGateExchange, *amount, side == "buy"}});
  };
  if (const auto* trades = result.if_array()) {
    for (const auto& t : *trades) read_trade(t);
  } else {
    read_trade(result);
  }
  return out;
}

std::vector<FeedMessage> gate_book_update(const json::value& result) {
  const auto* o = result.if_object();
  if (!o) return {};
  // Book results name their pair under "s", where tickers and trades use "currency_pair".
  auto symbol = symbol_of(*o, "s");
  if (!symbol) return {};
  return best_bid_ticker_and_book(*symbol, member_levels(o, "bids"), member_levels(o, "asks"), kGateExchange);
}

std::vector<FeedMessage> parse_gate_frame(std::string_view text) {
  const core::ParsedFrame doc(text);
  if (!doc) return {};
  const auto* o = doc->if_object();
  // Frames with another event, or none, stop here, before their result is read.
  if (!o || json_str(*o, "event") != "update") return {};
  auto channel = json_str(*o, "channel");
  if (!channel) return {};
  // Gives `result` something lasting to refer to when the member is absent. The readers see a null
  // and return nothing.
  static const json::value kNone;
  const auto* result_v = o->if_contains("result");
  const auto& result = result_v ? *result_v : kNone;
  if (*channel == "spot.tickers") {
    if (auto t = gate_ticker_update(result)) return {std::move(*t)};
    return {};
  }
  if (*channel == "spot.trades") return gate_trades_update(result);
  if (*channel == "spot.order_book") return gate_book_update(result);
  return {};
}

asio::awaitable<SessionResult> gate_session(FeedSender& feed, std::string url, GateTiming timing) {
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await open_stream(feed, kGateExchange, std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  // Stamped once the stream is open; each ping carries its own second.
  if (auto sent = co_await subscribe(*ws, gate_subscriptions(core::unix_seconds_now())); !sent) co_return sent;
  FrameReader read = [&feed](std::string_view text) { forward(feed, parse_gate_frame(text)); };
  // The text is built by a callback because a ping made in advance would carry an old second. The
  // interval defaults to 20 seconds.
  co_return co_await read_stream_kept_alive(*ws, std::move(read), timing.ping_interval,
                                            [] { return gate_ping(core::unix_seconds_now()); });
}

core::Task start_gate(StartArgs args) {
  // Passes no timing, so sessions started here use the GateTiming defaults.
  StreamSession session = [](FeedSender& feed, std::string url) { return gate_session(feed, std::move(url)); };
  return supervise_stream(args.start_delay, std::move(args.feed), kGateExchange, "gate", kGateUrl, std::move(session));
}

}  // namespace vorlan::exchanges
