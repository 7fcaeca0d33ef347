/*
 * Follows Crypto.com tickers and order books over one socket and answers the venue's heartbeats.
 * Frames pass through a parser that returns feed messages and, for a heartbeat, a reply for the
 * read loop to send. Books are the one state kept between frames: snapshots replace them, updates
 * change them, and they belong to a single connection. A supervisor loop opens the connections.
 */
#include "exchanges/crypto_com.h"

#include "core/endpoints.h"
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
using core::json_str;

namespace {

// Becomes the last part of the book channel name, as in "book.BTC_USDT.50".
constexpr int kBookDepth = 50;

// Echoes the frame's id unchanged, whatever its JSON type, and uses null when there is none.
std::string heartbeat_answer(const json::object& frame) {
  const auto* id = frame.if_contains("id");
  json::object answer{{"id", id ? *id : json::value(nullptr)}, {"method", "public/respond-heartbeat"}};
  return core::json_write(answer, {.keys = core::KeyOrder::sorted});
}

// The venue gives the change as a fraction.
constexpr TickerFields kTickerFields{
    .price = "a", .bid = "b", .ask = "k", .change_pct = "c", .volume = "v", .change_is_fraction = true};

std::optional<FeedMessage> ticker(std::string_view symbol, const json::value& data) {
  const auto* o = data.if_object();
  if (!o) return std::nullopt;
  return read_ticker(*o, kTickerFields, symbol, kCryptoComExchange);
}

// Applies the "bids" and "asks" of `sides` (when it is an object) to the book.
void apply_sides(const json::value* sides, LocalBook& book) {
  const auto* o = sides ? sides->if_object() : nullptr;
  if (!o) return;
  if (const auto* bids = o->if_contains("bids")) apply_book_levels(*bids, book.bids);
  if (const auto* asks = o->if_contains("asks")) apply_book_levels(*asks, book.asks);
}

}  // namespace

std::optional<std::string_view> crypto_com_coin(std::string_view instrument) {
  return pair_symbol(kCryptoComInstruments, instrument);
}

// Two channels per instrument, so the eight rows give sixteen names, starting "ticker.BTC_USDT",
// "book.BTC_USDT.50".
std::string crypto_com_subscription(int64_t nonce_unix_ms) {
  json::array channels;
  for (const auto& row : kCryptoComInstruments) {
    channels.emplace_back("ticker." + std::string(row.pair));
    channels.emplace_back("book." + std::string(row.pair) + "." + std::to_string(kBookDepth));
  }
  json::object sub{{"id", 1},
                   {"method", "subscribe"},
                   {"nonce", nonce_unix_ms},
                   {"params", json::object{{"channels", std::move(channels)}}}};
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

CryptoComFrame crypto_com_frame(std::string_view text, CryptoComBooks& books) {
  CryptoComFrame out;
  const core::ParsedFrame doc(text);
  if (!doc) return out;
  const auto* o = doc->if_object();
  if (!o) return out;
  // Handled before "result" is looked at: a heartbeat yields a reply and no messages, and leaves
  // the books alone.
  if (json_str(*o, "method") == "public/heartbeat") {
    out.reply = heartbeat_answer(*o);
    return out;
  }
  const auto* result_v = o->if_contains("result");
  const auto* result = result_v ? result_v->if_object() : nullptr;
  if (!result) return out;
  auto channel = json_str(*result, "channel");
  // Channel names are matched bare here, without the instrument that the subscription appends; the
  // instrument is read from its own member.
  if (!channel || (*channel != "ticker" && *channel != "book" && *channel != "book.update")) return out;
  auto instrument = json_str(*result, "instrument_name");
  auto symbol = instrument ? crypto_com_coin(*instrument) : std::nullopt;
  if (!symbol) return out;
  const auto* data_v = result->if_contains("data");
  const auto* data = data_v ? data_v->if_array() : nullptr;
  // Must come before front(), which needs a non-empty array. An empty snapshot therefore leaves
  // the stored book as it was.
  if (!data || data->empty()) return out;
  const auto& first = data->front();

  if (*channel == "ticker") {
    if (auto t = ticker(*symbol, first)) out.messages.push_back(std::move(*t));
    return out;
  }
  // The first book frame for a coin creates an empty book, which is what an early update is
  // applied to.
  auto& book = books[std::string(*symbol)];
  if (*channel == "book") {
    // A snapshot replaces the whole book.
    book.bids.clear();
    // Both sides are cleared before either is filled, so a side absent from the snapshot ends up
    // empty instead of keeping old levels.
    book.asks.clear();
    apply_sides(&first, book);
  } else {
    // No sequence numbers: updates apply in arrival order, before a snapshot too.
    const auto* element = first.if_object();
    // Updates nest their sides under "update", while snapshots hold them directly in the element.
    // A missing "update" changes nothing, yet the book is still offered for sending below.
    apply_sides(element ? element->if_contains("update") : nullptr, book);
  }
  if (auto m = book_message(*symbol, book, kCryptoComExchange)) out.messages.push_back(std::move(*m));
  return out;
}

asio::awaitable<SessionResult> crypto_com_connection(FeedSender& feed, std::string url,
                                                     std::chrono::milliseconds connect_timeout) {
  net::WsOptions opts{.connect_timeout = connect_timeout};
  auto ws = co_await open_stream(feed, kCryptoComExchange, std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  if (auto sent = co_await subscribe(*ws, crypto_com_subscription(core::unix_millis_now())); !sent) co_return sent;
  // Local to the connection, so levels from a dropped stream cannot mix with the next one. The
  // reader refers to it, and it lives in this coroutine until reading ends.
  CryptoComBooks books;
  AnsweringFrameReader read = [&feed, &books](std::string_view text) {
    auto frame = crypto_com_frame(text, books);
    // Messages are forwarded first, then any heartbeat answer is returned to the read loop.
    forward(feed, std::move(frame.messages));
    return std::move(frame.reply);
  };
  co_return co_await read_stream(*ws, std::move(read), "heartbeat ack failed");
}

core::Task crypto_com_session(FeedSender feed, std::string url, CryptoComTiming timing) {
  if (url.empty()) url = core::endpoint("crypto_com", kCryptoComUrl);
  // Copied out so that the callable carries the timeout alone and `timing.reconnect` can be moved
  // below.
  auto connect_timeout = timing.connect_timeout;
  FeedConnection connection = [url, connect_timeout](FeedSender& f) {
    return crypto_com_connection(f, url, connect_timeout);
  };
  // The task's own start delay is waited before this loop begins.
  co_await run_feed_supervisor(std::chrono::nanoseconds::zero(), kCryptoComExchange, std::move(connection),
                               std::move(feed), std::move(timing.reconnect));
}

// Passes no URL, so the session looks up the endpoint itself.
core::Task start_crypto_com(StartArgs args) {
  return start_after_delay(args.start_delay, crypto_com_session(std::move(args.feed)));
}

}  // namespace vorlan::exchanges
