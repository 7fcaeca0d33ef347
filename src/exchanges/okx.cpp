/*
 * Streams spot tickers and trades into the feed. start_okx gives the supervisor a callback that
 * runs okx_session, which opens the stream, sends one subscription text for all pairs, then reads
 * with a periodic "ping". parse_frame checks the channel and instrument of a text and passes its
 * data to parse_ticker or parse_trades; the session forwards whatever comes back.
 */
#include "exchanges/okx.h"

#include "app/start_args.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "exchanges/session_loop.h"

#include <boost/json/value.hpp>

namespace vorlan::exchanges::okx {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_f64;

namespace {

// Reads just the first entry of the push. "last" is required, since a ticker must carry a price;
// bid, ask, change and volume may each be absent.
std::optional<FeedMessage> parse_ticker(std::string_view symbol, const json::array& data) {
  if (data.empty()) return std::nullopt;
  const auto* t = data.front().if_object();
  if (!t) return std::nullopt;
  auto price = json_f64(*t, "last");
  if (!price) return std::nullopt;
  return FeedMessage{FeedMessage::Ticker{.bid = json_f64(*t, "bidPx"),
                                         .ask = json_f64(*t, "askPx"),
                                         .change_pct_24h = okx_change_pct(*t),
                                         .volume_24h = json_f64(*t, "vol24h"),
                                         .symbol = std::string(symbol),
                                         .exchange = kExchange,
                                         .price = *price}};
}

// Appends to out in the order of the push. An entry without a readable size or side is skipped and
// the rest still count; any side text other than "buy" is reported as a sell.
void parse_trades(std::string_view symbol, const json::array& data, std::vector<FeedMessage>& out) {
  for (const auto& entry : data) {
    const auto* t = entry.if_object();
    if (!t) continue;
    auto size = json_f64(*t, "sz");
    auto side = core::json_str(*t, "side");
    if (!size || !side) continue;
    out.push_back({FeedMessage::Trade{.symbol = std::string(symbol), .exchange = kExchange, .size = *size,
                                      .is_buy = *side == "buy"}});
  }
}

}  // namespace

// One frame holds both channels of all pairs, so 11 instruments give 22 entries in "args". The
// writer emits keys in call order, which is why "args" comes before "op".
std::string subscription_text() {
  std::string out;
  core::JsonWriter w(out);
  w.begin_object().key("args").begin_array();
  for (const auto& row : okx_spot_instruments)
    for (std::string_view channel : {"tickers", "trades"})
      w.begin_object().key("channel").value(channel).key("instId").value(row.pair).end_object();
  w.end_array().key("op").value("subscribe").end_object();
  return out;
}

std::vector<PriceLevel> parse_okx_levels(const json::value& levels) { return parse_price_levels(levels); }

std::optional<double> okx_change_pct(const json::object& ticker) {
  auto last = json_f64(ticker, "last");
  auto open = json_f64(ticker, "open24h");
  // The zero test guards the division below. With last 110 and open24h 100 the result is 10; with
  // last 95 it is -5.
  if (!last || !open || *open == 0) return std::nullopt;
  return (*last - *open) / *open * 100;
}

std::vector<FeedMessage> parse_frame(std::string_view text) {
  std::vector<FeedMessage> out;
  // The answer to the session's "ping" is this bare word and not JSON, so it is dropped before
  // parsing.
  if (text == "pong") return out;
  const core::ParsedFrame doc(text);
  if (!doc) return out;
  const auto* frame = doc->if_object();
  if (!frame) return out;
  const auto* arg_v = frame->if_contains("arg");
  const auto* arg = arg_v ? arg_v->if_object() : nullptr;
  if (!arg) return out;
  auto channel = core::json_str(*arg, "channel");
  auto inst = core::json_str(*arg, "instId");
  if (!channel || !inst) return out;
  // The symbol comes from the table, so instruments outside it are dropped here whatever their
  // channel.
  auto symbol = pair_symbol(okx_spot_instruments, *inst);
  if (!symbol) return out;
  const auto* data_v = frame->if_contains("data");
  const auto* data = data_v ? data_v->if_array() : nullptr;
  // Frames that name a channel but carry no data array produce no messages.
  if (!data) return out;
  if (*channel == "trades") {
    parse_trades(*symbol, *data, out);
  } else if (*channel == "tickers") {
    if (auto t = parse_ticker(*symbol, *data)) out.push_back(std::move(*t));
  }
  return out;
}

asio::awaitable<SessionResult> okx_session(FeedSender& feed, std::string url, Timing timing) {
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await open_stream(feed, kExchange, std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  if (auto sent = co_await subscribe(*ws, subscription_text()); !sent) co_return sent;
  // feed is held by reference while the stream is read, so it must outlive this coroutine.
  FrameReader read = [&feed](std::string_view text) { forward(feed, parse_frame(text)); };
  // The lambda supplies the keep-alive text, sent at the timing.keep_alive period, 20 s by
  // default.
  co_return co_await read_stream_kept_alive(*ws, std::move(read), timing.keep_alive,
                                            [] { return std::string("ping"); });
}

asio::awaitable<void> start_okx(StartArgs args) {
  // timing is not passed on, so supervised sessions run with the default Timing values.
  StreamSession session = [](FeedSender& feed, std::string url) { return okx_session(feed, std::move(url)); };
  return supervise_stream(args.start_delay, std::move(args.feed), kExchange, "okx_ws", kWsUrl, std::move(session));
}

}  // namespace vorlan::exchanges::okx
