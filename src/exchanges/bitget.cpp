/*
 * Subscribes to three channels for every instrument over one socket and turns the pushes into feed
 * messages. A session opens the stream, sends the subscription, then reads frames while pinging at
 * a fixed interval. The frame parser finds the coin and channel in "arg" and passes "data" to the
 * reader for that channel; what it returns is forwarded to the feed. Reconnecting is left to the
 * supervisor that start_bitget sets up.
 */
#include "exchanges/bitget.h"

#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "exchanges/session_loop.h"
#include "exchanges/venue_frames.h"

#include <boost/json.hpp>

namespace vorlan::exchanges {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_f64;
using core::json_str;

namespace {

// The venue gives the change as a fraction.
constexpr TickerFields kTickerFields{.price = "lastPr",
                                     .bid = "bidPr",
                                     .ask = "askPr",
                                     .change_pct = "change24h",
                                     .volume = "baseVolume",
                                     .change_is_fraction = true};

}  // namespace

std::optional<std::string_view> bitget_inst_symbol(std::string_view inst_id) {
  return pair_symbol(kBitgetInstruments, inst_id);
}

// Eleven instruments with three channels each make 33 entries in "args".
std::string bitget_subscription() {
  json::array args;
  for (const auto& row : kBitgetInstruments)
    for (std::string_view channel : {"ticker", "books15", "trade"})
      args.push_back(json::object{{"instType", "SPOT"}, {"channel", channel}, {"instId", row.pair}});
  json::object sub{{"op", "subscribe"}, {"args", std::move(args)}};
  // Sorted keys make the text independent of the order in which the members were added above.
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

std::optional<FeedMessage> bitget_ticker_update(std::string_view symbol, const json::value& data) {
  const auto* o = data.if_object();
  if (!o) return std::nullopt;
  return read_ticker(*o, kTickerFields, symbol, kBitgetExchange);
}

// The pointer is null when data is not an object and goes on unchecked, so member_levels has to
// accept null.
std::vector<FeedMessage> bitget_book_update(std::string_view symbol, const json::value& data) {
  const auto* o = data.if_object();
  return best_bid_ticker_and_book(symbol, member_levels(o, "bids"), member_levels(o, "asks"), kBitgetExchange);
}

// Every element becomes its own trade. One that is not an object, or has no numeric size, is
// skipped without losing the others.
std::vector<FeedMessage> bitget_trade_update(std::string_view symbol, const json::array& data) {
  std::vector<FeedMessage> out;
  for (const auto& item : data) {
    const auto* o = item.if_object();
    if (!o) continue;
    auto size = json_f64(*o, "size");
    if (!size) continue;
    // Only the exact text "buy" gives true; any other side, or a missing one, gives false.
    out.push_back({FeedMessage::Trade{std::string(symbol), kBitgetExchange, *size, json_str(*o, "side") == "buy"}});
  }
  return out;
}

std::vector<FeedMessage> parse_bitget_frame(std::string_view text) {
  const core::ParsedFrame doc(text);
  // Not every text is JSON on this socket, as the keep-alive is plain text; what does not parse
  // gives no messages.
  if (!doc) return {};
  const auto* o = doc->if_object();
  if (!o) return {};
  const auto* arg_v = o->if_contains("arg");
  const auto* arg = arg_v ? arg_v->if_object() : nullptr;
  if (!arg) return {};
  auto channel = json_str(*arg, "channel");
  auto inst_id = json_str(*arg, "instId");
  if (!channel || !inst_id) return {};
  auto symbol = bitget_inst_symbol(*inst_id);
  if (!symbol) return {};
  const auto* data_v = o->if_contains("data");
  const auto* data = data_v ? data_v->if_array() : nullptr;
  // A frame that names a channel but carries no data array, such as a subscription reply, ends
  // here.
  if (!data) return {};
  // Trades go first because their reader walks the whole array, and an empty one simply gives no
  // messages. The book and ticker branches read only the first element, so the empty test must
  // stay ahead of their front() calls.
  if (*channel == "trade") return bitget_trade_update(*symbol, *data);
  if (data->empty()) return {};
  if (*channel == "books15") return bitget_book_update(*symbol, data->front());
  if (*channel == "ticker") {
    if (auto t = bitget_ticker_update(*symbol, data->front())) return {std::move(*t)};
  }
  return {};
}

// The feed must outlive the session, since both the coroutine and its frame reader hold it by
// reference.
asio::awaitable<SessionResult> bitget_session(FeedSender& feed, std::string url, BitgetTiming timing) {
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await open_stream(feed, kBitgetExchange, std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  // Subscribing comes before reading, as the URL selects no channels; if the send fails, its error
  // ends the session.
  if (auto sent = co_await subscribe(*ws, bitget_subscription()); !sent) co_return sent;
  FrameReader read = [&feed](std::string_view text) { forward(feed, parse_bitget_frame(text)); };
  // The ping text is built anew on each call; the default interval is 20 seconds.
  co_return co_await read_stream_kept_alive(*ws, std::move(read), timing.ping_interval,
                                            [] { return std::string(kBitgetPing); });
}

core::Task start_bitget(StartArgs args) {
  // Adapts bitget_session to the two-argument session form, which leaves its timing at the
  // defaults. The URL is moved into the session's own frame, so it stays valid after the lambda
  // returns.
  StreamSession session = [](FeedSender& feed, std::string url) { return bitget_session(feed, std::move(url)); };
  return supervise_stream(args.start_delay, std::move(args.feed), kBitgetExchange, "bitget", kBitgetUrl, std::move(session));
}

}  // namespace vorlan::exchanges
