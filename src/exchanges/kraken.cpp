/*
 * Follows Kraken's ticker and book channels over one connection for all pairs and turns their
 * frames into feed messages. kraken_session opens the stream, sends both subscriptions, then hands
 * each text frame to parse_frame with the connection's KrakenBooks. Tickers need no stored state,
 * while book frames edit the kept book of a coin before it is sent on, so they must be applied in
 * arrival order.
 */
#include "exchanges/kraken.h"

#include "app/start_args.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "exchanges/session_loop.h"
#include "exchanges/venue_frames.h"

#include <boost/json/value.hpp>

namespace vorlan::exchanges::kraken {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_f64;

namespace {

constexpr TickerFields kTickerFields{
    .price = "last", .bid = "bid", .ask = "ask", .change_pct = "change_pct", .volume = "volume"};

std::optional<FeedMessage> parse_ticker(const json::object& frame) {
  const auto* data_v = frame.if_contains("data");
  const auto* data = data_v ? data_v->if_array() : nullptr;
  // The empty test guards front(), which is undefined on an empty array; only the first element is
  // read.
  if (!data || data->empty()) return std::nullopt;
  const auto* t = data->front().if_object();
  if (!t) return std::nullopt;
  auto pair = core::json_str(*t, "symbol");
  auto symbol = pair ? kraken_pair_symbol(*pair) : std::nullopt;
  if (!symbol) return std::nullopt;
  return read_ticker(*t, kTickerFields, *symbol, kExchange);
}

void parse_book(const json::object& frame, KrakenBooks& books, std::vector<FeedMessage>& out) {
  const auto* data_v = frame.if_contains("data");
  const auto* data = data_v ? data_v->if_array() : nullptr;
  if (!data) return;
  auto type = core::json_str(frame, "type");
  // A frame without a type counts as a change and so edits the book in place.
  const bool snapshot = type && *type == "snapshot";
  for (const auto& entry_v : *data) {
    const auto* entry = entry_v.if_object();
    if (!entry) continue;
    auto pair = core::json_str(*entry, "symbol");
    auto symbol = pair ? kraken_pair_symbol(*pair) : std::nullopt;
    if (!symbol) continue;
    // Creates an empty book the first time a symbol is seen. The key is the coin symbol and not
    // the venue's pair, so BTC/USD is stored under BTC.
    auto& book = books[std::string(*symbol)];
    // A snapshot is the whole book, so old levels go first; otherwise a price missing from it
    // would linger as a false level.
    if (snapshot) {
      book.bids.clear();
      book.asks.clear();
    }
    if (const auto* bids = entry->if_contains("bids")) apply_kraken_levels(*bids, book.bids);
    if (const auto* asks = entry->if_contains("asks")) apply_kraken_levels(*asks, book.asks);
    // Built after both sides are applied, so a message never shows an entry half done.
    if (auto msg = book_message(*symbol, book, kExchange)) out.push_back(std::move(*msg));
  }
}

std::string subscription(std::string_view channel, std::optional<int> depth) {
  std::string out;
  core::JsonWriter w(out);
  // With a depth of 25 the text begins
  // {"method":"subscribe","params":{"channel":"book","depth":25,"symbol":["BTC/USD". Without a
  // depth the key is left out entirely, not written as null.
  w.begin_object().key("method").value("subscribe").key("params").begin_object().key("channel").value(channel);
  if (depth) w.key("depth").value(*depth);
  w.key("symbol").begin_array();
  for (const auto& row : kraken_pairs) w.value(row.pair);
  w.end_array().end_object().end_object();
  return out;
}

}  // namespace

std::optional<std::string_view> kraken_pair_symbol(std::string_view pair) { return pair_symbol(kraken_pairs, pair); }

void apply_kraken_levels(const json::value& levels, LevelMap& side) {
  const auto* arr = levels.if_array();
  if (!arr) return;
  for (const auto& entry_v : *arr) {
    const auto* entry = entry_v.if_object();
    if (!entry) continue;
    auto price = json_f64(*entry, "price");
    if (!price) continue;
    auto qty = json_f64(*entry, "qty");
    // A qty of 0.5 at price 100 sets that level, and a later qty of 0 at 100 removes it. NaN fails
    // the comparison and removes it too.
    if (qty && *qty > 0)
      side.set(*price, *qty);
    else
      side.erase(*price);
  }
}

std::string ticker_subscription_text() { return subscription("ticker", std::nullopt); }
std::string book_subscription_text() { return subscription("book", kBookDepth); }

std::vector<FeedMessage> parse_frame(std::string_view text, KrakenBooks& books) {
  std::vector<FeedMessage> out;
  const core::ParsedFrame doc(text);
  if (!doc) return out;
  const auto* frame = doc->if_object();
  if (!frame) return out;
  auto channel = core::json_str(*frame, "channel");
  if (!channel) return out;
  if (*channel == "ticker") {
    if (auto t = parse_ticker(*frame)) out.push_back(std::move(*t));
  } else if (*channel == "book") {
    parse_book(*frame, books, out);
  }
  return out;
}

asio::awaitable<SessionResult> kraken_session(FeedSender& feed, std::string url, Timing timing) {
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await open_stream(feed, kExchange, std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  std::vector<std::string> subscriptions{ticker_subscription_text(), book_subscription_text()};
  if (auto sent = co_await subscribe(*ws, std::move(subscriptions)); !sent) co_return sent;
  // Lives in this coroutine's frame, so the reader's reference holds while frames arrive, and the
  // next connection starts with empty books.
  KrakenBooks books;
  FrameReader read = [&feed, &books](std::string_view text) { forward(feed, parse_frame(text, books)); };
  co_return co_await read_stream(*ws, std::move(read));
}

asio::awaitable<void> start_kraken(StartArgs args) {
  StreamSession session = [](FeedSender& feed, std::string url) { return kraken_session(feed, std::move(url)); };
  return supervise_stream(args.start_delay, std::move(args.feed), kExchange, "kraken_ws", kWsUrl, std::move(session));
}

}  // namespace vorlan::exchanges::kraken
