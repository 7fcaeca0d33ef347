/*
 * Stores what the venues send and derives the page's events from it. run_aggregator passes each
 * message to handle, which files it under its symbol and, where the symbol's 200 ms spacing
 * allows, emits a composite price, a merged book or a CVD. BTC tickers also steer usdt_per_usd_,
 * the one rate that composites and merged books use to bring prices to USDT. The receiving loop,
 * the 15 s timer and the page's read changes all run on one strand, which is what keeps the shared
 * state consistent.
 */
#include "market/aggregator.h"

#include "app/read_gate.h"
#include "core/async.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "settings/alerts.h"
#include "settings/notify.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace vorlan {

namespace {

namespace asio = boost::asio;
using core::Clock;

// Due when never done, or at least 200 ms ago; a time the clock reports as later than now is not due.
bool due(const std::optional<Clock::time_point>& last, Clock::time_point now) {
  return !last || (*last <= now && now - *last >= kDerivedEventSpacing);
}

// A ticker may carry only some of its figures; an absent one must not wipe the value kept from an
// earlier ticker.
template <class T>
void replace_if_set(std::optional<T>& stored, const std::optional<T>& incoming) {
  if (incoming) stored = incoming;
}

}  // namespace

std::string alert_message(std::string_view symbol, std::string_view direction, double target, double price) {
  char numbers[160];
  // snprintf cuts the text to the buffer, so an enormous price shortens the message. With "BTC",
  // "above", 50000 and 50010.5 the result is "BTC crossed above $50000.00 — now $50010.50".
  std::snprintf(numbers, sizeof numbers, "$%.2f \xE2\x80\x94 now $%.2f", target, price);
  std::string out(symbol);
  out.append(" crossed ").append(direction).append(" ").append(numbers);
  return out;
}

namespace {

// Null both when the state is not registered and when it holds no page; book_read then treats
// every coin as read.
std::shared_ptr<PageReads> page_reads_of(App& app) {
  auto* state = app.try_state<PageReadsState>();
  return state ? state->page : nullptr;
}

}  // namespace

// The page is looked up once, here, so PageReadsState has to be filled before the aggregator is
// built.
Aggregator::Aggregator(App& app, Clock::time_point start) : app_(app), page_(page_reads_of(app)), cvd_reset_at_(start) {}

// Null for a symbol without state; unlike symbol_entry, this lookup does not create one.
const SymbolState* Aggregator::symbol(std::string_view s) const {
  auto it = symbols_.find(s);
  return it == symbols_.end() ? nullptr : &it->second;
}

// The reference stays valid while other symbols are added, since an unordered_map does not move
// its elements when it grows. Callers rely on the key in it as a name that outlasts the message.
Aggregator::SymbolMap::value_type& Aggregator::symbol_entry(std::string_view s) {
  auto it = symbols_.find(s);
  if (it == symbols_.end()) it = symbols_.emplace(std::string(s), SymbolState{}).first;
  return *it;
}

void Aggregator::handle(FeedMessage msg, Clock::time_point now) {
  // The CVD's day counts from the task's start, checked before every message.
  if (now - cvd_reset_at_ > kCvdResetAfter) {
    // Nothing is emitted here: the page learns of the reset with a symbol's next CVD event.
    for (auto& [_, s] : symbols_) s.cvd = 0;
    // The next day counts from this message, not from the exact 24 h mark.
    cvd_reset_at_ = now;
  }
  // The body is handed on as a mutable reference, so that on_book can move the levels into the
  // store instead of copying them.
  std::visit(
      [&](auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, FeedMessage::Ticker>) {
          on_ticker(body, now);
        } else if constexpr (std::is_same_v<T, FeedMessage::Book>) {
          on_book(body, now);
        } else if constexpr (std::is_same_v<T, FeedMessage::Trade>) {
          on_trade(body, now);
        } else if constexpr (std::is_same_v<T, FeedMessage::Connected>) {
          std::string out;
          core::JsonWriter w(out);
          w.begin_object().key("exchange").value(body.exchange).key("connected").value(true).end_object();
          app_.emit_event_text("exchange-status", std::move(out));
        } else {
          // Whatever has no branch above is taken as a disconnection, so a new message type needs
          // its own branch.
          on_disconnected(body);
        }
      },
      msg.body);
}

// Trades check the volume as well; this turn also reaches symbols whose trades have paused.
void Aggregator::on_tick(Clock::time_point now) {
  for (auto& [symbol, s] : symbols_) check_volume_spike(app_, symbol, s.volume, now);
}

void Aggregator::on_ticker(FeedMessage::Ticker& t, Clock::time_point now) {
  // Not held to the 200 ms spacing. The event carries this message's own figures: a missing one is
  // not filled in from the stored entry.
  if (app_.wants_event("price-tick")) {
    std::string out;
    core::JsonWriter w(out);
    w.begin_object();
    w.key("symbol").value(t.symbol);
    w.key("exchange").value(t.exchange);
    w.key("price").value(t.price);
    w.key("changePct").value(t.change_pct_24h);
    w.key("volume24h").value(t.volume_24h);
    w.end_object();
    app_.emit_event_text("price-tick", std::move(out));
  }

  auto& [symbol, s] = symbol_entry(t.symbol);
  auto entry = std::ranges::find(s.tickers, t.exchange, &TickerEntry::exchange);
  if (entry != s.tickers.end()) {
    entry->received_at = now;
    entry->price = t.price;
    replace_if_set(entry->bid, t.bid);
    replace_if_set(entry->ask, t.ask);
    replace_if_set(entry->change_pct_24h, t.change_pct_24h);
    replace_if_set(entry->volume_24h, t.volume_24h);
  } else {
    s.tickers.push_back({now, t.bid, t.ask, t.change_pct_24h, t.volume_24h, t.symbol, t.exchange, t.price});
  }

  const bool composite_due = due(s.last_composite, now);
  // The rate moves on every BTC ticker, even when no composite is due, and before the composite,
  // which then already uses it.
  if (symbol == "BTC") update_usdt_per_usd(s, now);
  if (composite_due) emit_composite(symbol, s, now);
}

void Aggregator::update_usdt_per_usd(const SymbolState& btc, Clock::time_point now) {
  auto usdt = median_of(fresh_venue_prices(btc.tickers, kUsdtQuotedVenues, now));
  auto usd = median_of(fresh_venue_prices(btc.tickers, kUsdQuotedVenues, now));
  // Written as !(x > 0) so that a NaN median is turned away along with zero and negative ones.
  if (!usdt || !usd || !(*usdt > 0) || !(*usd > 0)) return;
  const double ratio = std::clamp(*usdt / *usd, 0.99, 1.01);
  // Each ticker closes a fifth of the gap: with medians 60060 and 60000 the ratio is 1.001, and a
  // rate of 1.0 goes to 1.0002, then 1.00036. A ratio of 1.05 counts as 1.01, so one outlier moves
  // 1.0 no further than 1.002.
  usdt_per_usd_ += (ratio - usdt_per_usd_) * 0.2;
}

void Aggregator::emit_composite(std::string_view symbol, SymbolState& s, Clock::time_point now) {
  // Stamped before the work, so a pass that ends without a price also uses up its 200 ms.
  s.last_composite = now;
  std::vector<double> converted, changes;
  converted.reserve(s.tickers.size());
  size_t fresh = 0;
  for (const auto& t : s.tickers) {
    if (!is_fresh(t, now)) continue;
    ++fresh;
    converted.push_back(to_usdt_price(t.exchange, t.price, usdt_per_usd_));
    if (t.change_pct_24h) changes.push_back(*t.change_pct_24h);
  }
  auto composite = median_of(std::move(converted));
  if (!composite) return;
  // A change held as NaN is no value: like a missing one, it leaves the median null.
  auto change = median_of(std::move(changes));

  std::string out;
  core::JsonWriter w(out);
  w.begin_object();
  w.key("symbol").value(symbol);
  w.key("price").value(*composite);
  // These are the prices as each venue quotes them, while "price" is the median after conversion
  // to USDT.
  w.key("byExchange").begin_object();
  for (const auto& t : s.tickers)
    if (is_fresh(t, now)) w.key(t.exchange).value(t.price);
  w.end_object();
  w.key("sourceCount").value(static_cast<uint64_t>(fresh));
  w.key("change24hPct").value(change);
  w.key("quote").value("USDT");
  w.end_object();
  // Only a coin a view reads crosses to the page; the latest of the others waits for a reader.
  read_gate(app_, "price-composite", 1).offer(symbol, "", std::move(out));

  // Outside the gate's decision: alerts are checked on every composite, also for coins that no
  // view reads.
  fire_alerts(symbol, *composite);
}

void Aggregator::fire_alerts(std::string_view symbol, double price) {
  auto* alerts = app_.try_state<AlertsState>();
  if (!alerts) return;
  std::vector<PriceAlert> fired = fire_price_alerts(app_, *alerts, symbol, price);
  for (const auto& alert : fired) {
    std::string message = alert_message(alert.symbol, direction_text(alert.direction), alert.target_price, price);
    std::string out;
    core::JsonWriter w(out);
    w.begin_object();
    // Already JSON text, hence raw; value() would write it as a quoted string.
    w.key("alert").raw(core::json_write(alert_to_json(alert)));
    w.key("price").value(price);
    w.key("message").value(message);
    w.end_object();
    app_.emit_event_text("alert-fired", std::move(out));
    // The message is moved away here, so this has to follow the event text that also contains it.
    send_notification(app_, "price_alert", std::move(message));
  }
}

void Aggregator::on_book(FeedMessage::Book& b, Clock::time_point now) {
  auto& [symbol, s] = symbol_entry(b.symbol);
  auto entry = std::ranges::find_if(
      s.books, [&](const BookEntry& e) { return e.book.exchange == b.exchange && e.book.market == b.market; });
  // Either branch moves b into the store, so the code below takes the name from the map's key and
  // not from b.
  if (entry != s.books.end())
    *entry = {now, std::move(b)};
  else
    s.books.push_back({now, std::move(b)});

  // A coin nobody reads is only kept: no pass, no text, until a view reads it.
  s.book_read = book_read(symbol);
  // A book that comes too early is kept and goes out with the next pass; no timer follows up for
  // it.
  if (!s.book_read || !due(s.last_book, now)) return;
  s.last_book = now;
  emit_aggregate(symbol, s, now);
}

void Aggregator::on_reads_changed(Clock::time_point now) {
  for (auto& [symbol, s] : symbols_) {
    // Only a turn from unread to read starts a pass; a coin that was read already goes on at the
    // pace of its own books.
    const bool was = s.book_read;
    s.book_read = book_read(symbol);
    // Within the pace: a coin read again less than 200 ms after its last pass waits for its next book.
    if (!s.book_read || was || s.books.empty() || !due(s.last_book, now)) continue;
    s.last_book = now;
    emit_aggregate(symbol, s, now);
  }
}

// Converts each usable venue book to USDT, drops those whose mid strays from the median, then
// merges the rest as a whole and once more by market. Stale, crossed and off-market books are
// listed with their reason, while a book with an empty side is passed over unlisted. Callers check
// the spacing and stamp last_book beforehand, so a pass that sends nothing still counts.
void Aggregator::emit_aggregate(std::string_view symbol, SymbolState& s, Clock::time_point now) {
  if (!app_.wants_event(kBookEvent)) return;
  struct Candidate {
    VenueBook book;
    double mid;
  };
  std::vector<BookExclusion> excluded;
  std::vector<Candidate> candidates;
  candidates.reserve(s.books.size());
  for (const auto& e : s.books) {
    const auto& b = e.book;
    // Exactly 15 s is already stale; a book stamped later than now is not.
    if (e.received_at <= now && now - e.received_at >= kBookStaleAfter) {
      excluded.push_back({b.exchange, b.market, "stale"});
      continue;
    }
    auto bids = convert_book_levels(b.bids, b.exchange, usdt_per_usd_);
    auto asks = convert_book_levels(b.asks, b.exchange, usdt_per_usd_);
    if (bids.empty() || asks.empty()) continue;
    // Equal prices count as crossed too: bid 100 against ask 100 is left out. The first levels
    // must be the best ones for this to hold.
    if (bids.front().price >= asks.front().price) {
      excluded.push_back({b.exchange, b.market, "crossed"});
      continue;
    }
    const double mid = (bids.front().price + asks.front().price) * 0.5;
    candidates.push_back({{symbol, std::move(bids), std::move(asks), b.exchange, b.market}, mid});
  }

  std::vector<double> mids;
  mids.reserve(candidates.size());
  for (const auto& c : candidates) mids.push_back(c.mid);
  auto reference = median_of(std::move(mids));
  if (!reference) return;

  // These point into candidates, which must not grow or be reordered from here on.
  std::vector<const VenueBook*> all, spot, perp;
  for (auto& c : candidates) {
    // With mids 100, 100.2 and 104 the median is 100.2: 104 lies about 3.8 % away and is dropped,
    // 100 lies 0.2 % away and stays.
    if (std::abs(c.mid / *reference - 1) * 100 > kOffMarketPct) {
      excluded.push_back({c.book.exchange, c.book.market, "off-market"});
      continue;
    }
    const double floor = 0.9 * *reference, ceiling = 1.1 * *reference;
    // Around a reference of 100, bids below 90 and asks above 110 go. The negated comparison also
    // removes a level whose price is NaN.
    std::erase_if(c.book.bids, [&](const PriceLevel& l) { return !(l.price >= floor); });
    std::erase_if(c.book.asks, [&](const PriceLevel& l) { return !(l.price <= ceiling); });
    all.push_back(&c.book);
    if (c.book.market == kSpot) spot.push_back(&c.book);
    if (c.book.market == kPerp) perp.push_back(&c.book);
  }
  // When every book was excluded no event goes out, so the reasons are not sent either.
  if (all.empty()) return;

  const MergedBook whole = merge_books(all);
  // Index 0 is spot and 1 is perp, matching the order of names below.
  std::optional<MergedBook> by_market[2];
  if (!spot.empty()) by_market[0] = merge_books(spot);
  if (!perp.empty()) by_market[1] = merge_books(perp);
  // Sized once up front: a text grown by doubling is copied again at every step.
  size_t bytes = 512 + 96 * excluded.size() + merged_book_json_bytes(whole);
  for (const auto& m : by_market)
    if (m) bytes += merged_book_json_bytes(*m);
  std::string out;
  out.reserve(bytes);
  core::JsonWriter w(out);
  w.begin_object();
  RowSpans spans;
  // The whole book has to be written first: this call fills spans, which the market parts below
  // draw on.
  write_merged_book_fields(w, whole, &spans);
  w.key("symbol").value(symbol);
  const char* names[] = {"spot", "perp"};
  for (size_t k = 0; k < 2; ++k) {
    w.key(names[k]);
    // A market without books is written as null, so both keys are present in every event.
    if (!by_market[k]) {
      w.null();
      continue;
    }
    // Each of the market's rows is one of the whole book's, already written.
    w.begin_object();
    write_merged_part_fields(w, *by_market[k], whole, spans);
    w.end_object();
  }
  w.key("excluded").begin_array();
  for (const auto& x : excluded)
    w.begin_object().key("exchange").value(x.exchange).key("market").value(x.market).key("reason").value(x.reason)
        .end_object();
  w.end_array();
  w.key("quote").value("USDT");
  w.key("usdtPerUsd").value(usdt_per_usd_);
  w.end_object();
  app_.emit_event_text(kBookEvent, std::move(out));
}

void Aggregator::on_trade(const FeedMessage::Trade& t, Clock::time_point now) {
  SymbolState& s = symbol_entry(t.symbol).second;
  // One total per symbol across all exchanges: a buy of 2 and a sale of 0.5 leave 1.5. The
  // exchange in the event is only that of the latest trade.
  s.cvd += t.is_buy ? t.size : -t.size;
  // The total grows with every trade; only the event is spaced. While nobody wants it last_cvd
  // stays as it is, so the pause does not delay the first event afterwards.
  if (due(s.last_cvd, now) && app_.wants_event("cvd")) {
    s.last_cvd = now;
    std::string out;
    core::JsonWriter w(out);
    w.begin_object().key("symbol").value(t.symbol).key("exchange").value(t.exchange).key("cvd").value(s.cvd);
    w.end_object();
    // Only a coin a view reads crosses to the page; the latest of the others waits for a reader.
    read_gate(app_, "cvd", 1).offer(t.symbol, "", std::move(out));
  }
  // Added before the check, so that the check sees this trade too.
  s.volume.samples.push_back({now, t.size});
  check_volume_spike(app_, t.symbol, s.volume, now);
}

void Aggregator::on_disconnected(const FeedMessage::Disconnected& d) {
  // The venue's old figures must not feed later medians and merges. No new composite or book is
  // sent here; the next ticker or book brings one without the venue. CVD and volume keep what its
  // trades added.
  for (auto& [_, s] : symbols_) {
    std::erase_if(s.books, [&](const BookEntry& e) { return e.book.exchange == d.exchange; });
    std::erase_if(s.tickers, [&](const TickerEntry& e) { return e.exchange == d.exchange; });
  }
  std::string out;
  core::JsonWriter w(out);
  w.begin_object().key("exchange").value(d.exchange).key("connected").value(false).key("reason").value(d.error);
  w.end_object();
  app_.emit_event_text("exchange-status", std::move(out));
}

namespace {

// The 15 s timer runs beside the receiving loop on the same strand, so the state needs no lock.
core::Task run_ticks(std::shared_ptr<Aggregator> aggregator) {
  auto ex = co_await asio::this_coro::executor;
  core::Interval tick(ex, kAggregatorTick);
  for (;;) {
    // The loop has no exit of its own; the cancellation emitted by StopTicks is what ends it.
    co_await tick.tick();
    aggregator->on_tick(Clock::now());
  }
}

}  // namespace

core::Task run_aggregator(App& app, FeedReceiver feed) {
  auto ex = co_await asio::this_coro::executor;
  // Shared with the timer task, which may hold it a little longer than this coroutine does.
  auto aggregator = std::make_shared<Aggregator>(app, Clock::now());
  auto stop = std::make_shared<asio::cancellation_signal>();
  // The completion handler holds stop, so the signal lives at least as long as the task bound to
  // its slot.
  asio::co_spawn(ex, run_ticks(aggregator), asio::bind_cancellation_slot(stop->slot(), [stop](std::exception_ptr) {}));
  // A change of what the page reads comes from the window's thread: it is taken up on this strand.
  auto page = page_reads_of(app);
  // The weak pointer lets a change posted just before the end find no aggregator and do nothing,
  // rather than keep it alive.
  const uint64_t watch = !page ? 0 : page->watch([ex, weak = std::weak_ptr<Aggregator>(aggregator)] {
    asio::post(ex, [weak] {
      if (auto a = weak.lock()) a->on_reads_changed(Clock::now());
    });
  });
  // The timer and the watch stop with the loop, however the loop ends (channel closed or task aborted).
  struct StopTicks {
    std::shared_ptr<PageReads> page;
    uint64_t watch;
    std::shared_ptr<asio::cancellation_signal> stop;
    ~StopTicks() {
      // Without a page nothing was registered and watch is just a placeholder 0.
      if (page) page->unwatch(watch);
      stop->emit(asio::cancellation_type::terminal);
    }
  } stop_ticks{page, watch, stop};

  while (auto msg = co_await feed.receive()) aggregator->handle(std::move(*msg), Clock::now());
}

}  // namespace vorlan
