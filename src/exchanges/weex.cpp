/*
 * Runs a WEEX stream: one subscription, then each text frame becomes feed messages or a reply.
 * weex_session owns the books and lends them to weex_frame through the read callback, which
 * forwards the messages and hands the reply back to read_stream. start_weex puts that session
 * under supervise_stream. A frame that is no JSON object, has another type or names an unlisted
 * symbol is dropped without an error.
 */
#include "exchanges/weex.h"

#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "exchanges/session_loop.h"
#include "exchanges/venue_frames.h"

#include <boost/json.hpp>

namespace vorlan::exchanges {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_str;

namespace {

// The first of "e", "event", "type" that holds a string.
std::optional<std::string_view> push_type(const json::object& o) {
  for (std::string_view key : {"e", "event", "type"})
    if (auto t = json_str(o, key)) return t;
  return std::nullopt;
}

std::string pong(const json::object& frame) {
  const auto* id = frame.if_contains("id");
  // The id goes back as it came, whatever its JSON type; a ping without one gets
  // {"id":null,"method":"PONG"}.
  json::object answer{{"id", id ? *id : json::value(nullptr)}, {"method", "PONG"}};
  return core::json_write(answer, {.keys = core::KeyOrder::sorted});
}

// For figures at the top level of the frame, where the change is already a percentage and passes
// unscaled.
constexpr TickerFields kTickerFields{.price = "c", .bid = "b", .ask = "a", .change_pct = "P", .volume = "v"};
// The venue's own ticker push lists its figures in "d", with the change as a fraction.
constexpr TickerFields kListedTickerFields{
    .price = "c", .bid = "b", .ask = "a", .change_pct = "P", .volume = "v", .change_is_fraction = true};

// The first element of "d" when it is an object; none for a push with top-level figures.
const json::object* ticker_fields(const json::object& frame) {
  const auto* d = frame.if_contains("d");
  if (!d || !d->is_array() || d->get_array().empty()) return nullptr;
  // Later elements are not read. The pointer leads into the frame and is valid only as long as
  // that is.
  return d->get_array().front().if_object();
}

}  // namespace

std::optional<std::string_view> weex_coin(std::string_view symbol) { return pair_symbol(kWeexSymbols, symbol); }

std::string weex_subscription() {
  json::array params;
  // Two streams a row: the eleven rows give 22 params, the first being "BTCUSDT@ticker".
  for (const auto& row : kWeexSymbols) {
    params.emplace_back(std::string(row.pair) + "@ticker");
    params.emplace_back(std::string(row.pair) + "@depth200");
  }
  json::object sub{{"id", "1"}, {"method", "SUBSCRIBE"}, {"params", std::move(params)}};
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

WeexFrame weex_frame(std::string_view text, WeexBooks& books) {
  WeexFrame out;
  const core::ParsedFrame doc(text);
  if (!doc) return out;
  const auto* o = doc->if_object();
  if (!o) return out;
  auto type = push_type(*o);
  if (!type) return out;
  // Handled before the symbol is looked up, because a ping is answered whether or not it names
  // one.
  if (*type == "ping") {
    out.reply = pong(*o);
    return out;
  }
  bool snapshot = *type == "depthSnapshot";
  if (*type != "ticker" && !snapshot && *type != "depth") return out;
  auto venue_symbol = json_str(*o, "s");
  auto symbol = venue_symbol ? weex_coin(*venue_symbol) : std::nullopt;
  if (!symbol) return out;

  if (*type == "ticker") {
    // Only the figures may come from the listed object; type and symbol are read from the frame
    // itself in both forms.
    const auto* listed = ticker_fields(*o);
    auto t = listed ? read_ticker(*listed, kListedTickerFields, *symbol, kWeexExchange)
                    : read_ticker(*o, kTickerFields, *symbol, kWeexExchange);
    if (t) out.messages.push_back(std::move(*t));
    return out;
  }
  // Creates an empty book on a coin's first push, so an update that precedes the snapshot has a
  // place to go.
  auto& book = books[std::string(*symbol)];
  // Without the clearing, levels that the snapshot no longer lists would survive in the book.
  if (snapshot) {
    book.bids.clear();
    book.asks.clear();
  }
  // No sequence numbers: updates apply in arrival order, before a snapshot too.
  if (const auto* bids = o->if_contains("b")) apply_book_levels(*bids, book.bids);
  // A side missing from an update keeps its levels; one missing from a snapshot stays empty after
  // the clearing above.
  if (const auto* asks = o->if_contains("a")) apply_book_levels(*asks, book.asks);
  if (auto m = book_message(*symbol, book, kWeexExchange)) out.messages.push_back(std::move(*m));
  return out;
}

asio::awaitable<SessionResult> weex_session(FeedSender& feed, std::string url, WeexTiming timing) {
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await open_stream(feed, kWeexExchange, std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  if (auto sent = co_await subscribe(*ws, weex_subscription()); !sent) co_return sent;
  // Outside the callback, so that updates add up from frame to frame. The callback's reference
  // stays valid because the coroutine waits for read_stream before it ends.
  WeexBooks books;
  AnsweringFrameReader read = [&feed, &books](std::string_view text) {
    auto frame = weex_frame(text, books);
    forward(feed, std::move(frame.messages));
    return std::move(frame.reply);
  };
  co_return co_await read_stream(*ws, std::move(read), "pong failed");
}

core::Task start_weex(StartArgs args) {
  // The lambda leaves the timing at its default, as the session is called with just the feed and
  // the URL.
  StreamSession session = [](FeedSender& feed, std::string url) { return weex_session(feed, std::move(url)); };
  return supervise_stream(args.start_delay, std::move(args.feed), kWeexExchange, "weex", kWeexUrl, std::move(session));
}

}  // namespace vorlan::exchanges
