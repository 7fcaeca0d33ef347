/*
 * Keeps a local order book for each Gemini connection and turns its update frames into trades,
 * tickers and books for the feed. start_gemini leads to run_gemini_feeds, which spawns a session
 * for each row of gemini_pairs; a session hands the supervisor a connection function, and that
 * connection passes its text frames to apply_gemini_frame. Since that function edits the book it
 * is given, frames must be applied in stream order. The sessions share an executor and send to the
 * same feed, but no book is shared between connections.
 */
#include "exchanges/gemini.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/numbers.h"
#include "exchanges/session_loop.h"
#include "exchanges/venue_frames.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <compare>

namespace vorlan::exchanges {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_f64;
using core::json_str;

namespace {

// The best `kGeminiBookDepth` levels of one side. A total order, so a "nan" price cannot break the sort.
std::vector<PriceLevel> best_levels(const LevelMap& side, bool highest_first) {
  auto levels = side.levels();
  auto better = [highest_first](const PriceLevel& a, const PriceLevel& b) {
    auto order = std::strong_order(a.price, b.price);
    return highest_first ? order > 0 : order < 0;
  };
  // Only the kept levels need ordering: of 120 levels the best 50 are sorted and the rest dropped,
  // while a side of 30 is sorted whole. The min also stops the middle iterator from passing the
  // end.
  auto keep = std::min(levels.size(), kGeminiBookDepth);
  std::partial_sort(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(keep), levels.end(), better);
  levels.resize(keep);
  return levels;
}

// True when the event was a readable change (and so was applied).
bool apply_change(const json::object& event, LocalBook& book) {
  auto price = json_f64(event, "price");
  auto remaining = json_f64(event, "remaining");
  auto side = json_str(event, "side");
  if (!price || !remaining || !side) return false;
  LevelMap* levels = *side == "bid" ? &book.bids : *side == "ask" ? &book.asks : nullptr;
  if (!levels) return false;
  // A remaining of 0 means the level is gone, so it is erased; a negative or NaN value fails the
  // test and takes the same path.
  if (*remaining > 0)
    levels->set(*price, *remaining);
  else
    levels->erase(*price);
  return true;
}

}  // namespace

std::string gemini_symbol_url(std::string_view base_url, std::string_view pair) {
  std::string url(base_url);
  url.append("/v1/marketdata/").append(pair).append("?trades=true");
  return url;
}

std::vector<FeedMessage> apply_gemini_frame(std::string_view text, std::string_view symbol, LocalBook& book) {
  std::vector<FeedMessage> out;
  const core::ParsedFrame doc(text);
  if (!doc) return out;
  const auto* root = doc->if_object();
  // json_str gives an optional, and an empty one compares unequal to the text, so a missing type
  // is refused here as well.
  if (!root || json_str(*root, "type") != "update") return out;
  const auto* events_value = root->if_contains("events");
  const auto* events = events_value ? events_value->if_array() : nullptr;
  if (!events) return out;

  bool changed = false;
  for (const auto& element : *events) {
    const auto* event = element.if_object();
    if (!event) continue;
    auto type = json_str(*event, "type");
    if (!type) continue;
    if (*type == "trade") {
      auto amount = json_f64(*event, "amount");
      auto maker_side = json_str(*event, "makerSide");
      if (!amount || !maker_side) continue;
      // The maker sat on the ask, so the taker bought.
      out.push_back({FeedMessage::Trade{std::string(symbol), kGeminiExchange, *amount, *maker_side == "ask"}});
    } else if (*type == "change") {
      // apply_change stands first so that it runs for every change event; with changed on the
      // left, || would skip each change after the first that applied.
      changed = apply_change(*event, book) || changed;
    }
  }

  // Once per frame, however many changes it held; a one-sided book says nothing yet.
  if (!changed || book.bids.empty() || book.asks.empty()) return out;
  for (auto& m : best_bid_ticker_and_book(symbol, best_levels(book.bids, /*highest_first=*/true),
                                          best_levels(book.asks, /*highest_first=*/false), kGeminiExchange))
    out.push_back(std::move(m));
  return out;
}

asio::awaitable<SessionResult> gemini_connection(FeedSender& feed, std::string_view symbol, std::string url,
                                                 GeminiTiming timing) {
  net::WsOptions opts{.connect_timeout = timing.connect_timeout};
  auto ws = co_await open_stream(feed, kGeminiExchange, std::move(url), std::move(opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  // A new connection starts from nothing, so levels left from a dropped one cannot mix with the
  // new stream. The reader below refers to this book, which stays alive in the coroutine frame
  // until read_stream finishes.
  LocalBook book;
  FrameReader read = [&feed, symbol, &book](std::string_view text) {
    forward(feed, apply_gemini_frame(text, symbol, book));
  };
  co_return co_await read_stream(*ws, std::move(read));
}

core::Task gemini_symbol_session(std::string_view symbol, std::string_view pair, FeedSender feed, std::string base_url,
                                 GeminiTiming timing) {
  // The supervisor may call this many times, so url is kept and copied into each connection.
  // symbol is only a view: its text must outlive the session, as the constant rows of gemini_pairs
  // do.
  FeedConnection connection = [symbol, url = gemini_symbol_url(base_url, pair), timing](FeedSender& tx) {
    return gemini_connection(tx, symbol, url, timing);
  };
  // run_gemini_feeds has already waited the start delay for all pairs, so none is added here.
  co_await run_feed_supervisor(std::chrono::nanoseconds::zero(), kGeminiExchange, std::move(connection),
                               std::move(feed), std::move(timing.supervisor));
}

core::Task run_gemini_feeds(std::chrono::nanoseconds start_delay, FeedSender feed, std::string base_url,
                            GeminiTiming timing) {
  co_await core::sleep_for(start_delay);
  // On this task's own executor (a strand): the sessions interleave but never run at once,
  // and cancelling this task reaches every one of them.
  auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, core::Task{}, asio::deferred));
  // Deferred operations do not start when built; the sessions begin when the group below is
  // awaited.
  std::vector<Op> sessions;
  sessions.reserve(gemini_pairs.size());
  for (const auto& row : gemini_pairs)
    sessions.push_back(
        asio::co_spawn(executor, gemini_symbol_session(row.symbol, row.pair, feed, base_url, timing), asio::deferred));
  // A session that ended by a failure is neither restarted nor reported: the others go on.
  co_await asio::experimental::make_parallel_group(std::move(sessions))
      .async_wait(asio::experimental::wait_for_all(), asio::deferred);
}

core::Task start_gemini(StartArgs args) {
  return run_gemini_feeds(args.start_delay, std::move(args.feed), core::endpoint("gemini", kGeminiUrl));
}

}  // namespace vorlan::exchanges
