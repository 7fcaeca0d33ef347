/*
 * Books trades from several venues into one-minute bars per symbol. A message is either a venue
 * status or a batch of trades; each trade is first checked against the venues' clocks, and one too
 * far ahead is held until a later batch confirms it. A booked trade has its price shifted towards
 * OKX perp's level, picks one of two open bars and adds to its volumes, price rows and print
 * group. When a newer minute arrives, the older open bar is rounded into an FpBar and goes to the
 * history and the write queue. All state lives in the OrderFlowBook passed in.
 */
#include "orderflow/trades.h"

#include "core/saturating.h"

#include <algorithm>
#include <cmath>

namespace vorlan::orderflow {

namespace {

// Corrected prices of other venues may sit within 1 % of OKX perp's and must be close in time.
constexpr int64_t kReferenceWindowMs = 1000;
constexpr double kMaxGapRatio = 0.01;
// Weight of the newest gap in the running average: an average of 10 and a new gap of 20 give 10.2.
constexpr double kGapWeight = 0.02;
// A venue clock's offset is the highest seen over about this long.
constexpr int64_t kClockWindowMs = 60'000;
// Per venue: groups of trades ahead of its clock, and trades in one group (a frame's worth).
constexpr size_t kMaxHeldGroups = 3;
constexpr size_t kMaxHeldTrades = 1024;

void widen(std::optional<Ohlc>& ohlc, double price) {
  if (!ohlc) {
    ohlc = Ohlc{price, price, price, price};
    return;
  }
  // fmax/fmin ignore a NaN operand.
  ohlc->h = std::fmax(ohlc->h, price);
  ohlc->l = std::fmin(ohlc->l, price);
  ohlc->c = price;
}

// A status that changes nothing returns early, so repeated reports do not mark the venues dirty.
void apply_status(OrderFlowBook& book, OrderFlowMsg::VenueStatus& status) {
  if (status.venue >= kVenueCount) return;
  auto& rec = book.venues[status.venue];
  if (rec.connected == status.connected && rec.error == status.error) return;
  rec.connected = status.connected;
  rec.error = std::move(status.error);
  book.venues_dirty = true;
}

// Returns the trade's price plus the venue's average gap to OKX perp. With OKX at 100, a first
// trade at 99.5 sets the gap to 0.5 and is booked at 100. A non-finite average means no gap has
// been learned yet, and the price stays as it is.
double corrected_price(SymbolBook& sb, const OrderFlowTrade& trade) {
  if (trade.venue == kOkxPerp) {
    sb.okx_perp_px = trade.price;
    sb.okx_perp_ts = trade.ts;
    return trade.price;
  }
  double& gap_avg = sb.price_gap[trade.venue];
  const int64_t apart = core::saturating_sub(trade.ts, sb.okx_perp_ts);
  if (sb.okx_perp_px > 0 && apart <= kReferenceWindowMs && apart >= -kReferenceWindowMs) {
    const double gap = sb.okx_perp_px - trade.price;
    // An outlying gap is not learned, but the average learned before is still applied to the
    // trade.
    if (std::fabs(gap / trade.price) < kMaxGapRatio)
      gap_avg = std::isfinite(gap_avg) ? gap * kGapWeight + gap_avg * (1 - kGapWeight) : gap;
  }
  return std::isfinite(gap_avg) ? trade.price + gap_avg : trade.price;
}

// The bar a trade of minute `t` goes to, rolling the bars over for a newer minute; none when
// the trade is too late for both open bars.
LiveBar* bar_for(SymbolBook& sb, int64_t t, double step) {
  // Two minutes stay open so that slightly late trades still count. With 12:00 and 12:01 open, a
  // trade of 12:02 finishes 12:00, makes 12:01 the previous bar and opens 12:02.
  if (sb.current && t > sb.current->t) {
    if (sb.previous) finish_bar(sb, std::move(*sb.previous), step);
    sb.previous = std::move(sb.current);
    // A moved-from optional still holds a value, so without the reset the old bar would pass for
    // the current one.
    sb.current.reset();
  }
  if (sb.current) {
    if (sb.current->t == t) return &*sb.current;
    if (sb.previous && sb.previous->t == t) return &*sb.previous;
    return nullptr;
  }
  if (sb.previous && sb.previous->t == t) return &*sb.previous;
  sb.current.emplace();
  sb.current->t = t;
  return &*sb.current;
}

// Both directions are tested with saturating subtraction, since extreme timestamps could overflow
// a plain difference or its absolute value.
bool offsets_agree(int64_t a, int64_t b) {
  return core::saturating_sub(a, b) <= kMaxTradeAheadMs && core::saturating_sub(b, a) <= kMaxTradeAheadMs;
}

// Keeps the highest offset of the running window and of the one before it. If the window's high is
// 40 and an offset of 25 arrives 60 s after its start, prior_high becomes 40 and window_high 25. A
// local clock set back also starts a new window.
void note_offset(VenueClock& clock, int64_t offset, int64_t now_ms) {
  const bool new_window = !clock.known || now_ms < clock.window_start ||
                          core::saturating_sub(now_ms, clock.window_start) >= kClockWindowMs;
  if (new_window) {
    clock.prior_high = clock.known ? clock.window_high : offset;
    clock.window_high = offset;
    clock.window_start = now_ms;
    clock.known = true;
  } else if (offset > clock.window_high) {
    clock.window_high = offset;
  }
}

// What a batch's trades are judged by: the clock furthest ahead of the venues known (they keep
// close to one another, and a stale first trade of one must not hold its present ones back),
// else the local clock. Taken before the batch, whose trades all arrived at once.
int64_t reference_offset(const OrderFlowBook& book) {
  std::optional<int64_t> furthest;
  for (const auto& clock : book.clocks)
    if (clock.known && (!furthest || clock.offset() > *furthest)) furthest = clock.offset();
  return furthest.value_or(0);
}

// Indexes by venue and symbol unchecked: apply_trade has tested both, for held trades too, before
// they get here.
void book_trade(OrderFlowBook& book, const OrderFlowTrade& trade) {
  auto& rec = book.venues[trade.venue];
  if (trade.ts > rec.last_ts) rec.last_ts = trade.ts;

  const size_t symbol = trade.symbol;
  const double step = ORDERFLOW_TICKS[symbol];
  SymbolBook& sb = book.books[symbol];
  const double w = corrected_price(sb, trade);
  // Milliseconds to the minute's start in seconds: 1700000030000 becomes 1699999980.
  const int64_t t = core::floor_div(trade.ts, 60'000) * 60;

  LiveBar* bar = bar_for(sb, t, step);
  // A trade too late for both bars adds no volume, yet it has already updated the venue's last
  // time and the price gap.
  if (!bar) return;

  if (trade.venue == kOkxPerp) widen(bar->perp_ohlc, trade.price);
  widen(bar->all_ohlc, w);

  const bool spot = is_spot_venue(trade.venue);
  if (trade.is_buy) {
    bar->buy += trade.size;
    bar->delta += trade.size;
    (spot ? bar->spot_buy : bar->perp_buy) += trade.size;
  } else {
    bar->sell += trade.size;
    bar->delta -= trade.size;
    (spot ? bar->spot_sell : bar->perp_sell) += trade.size;
  }
  bar->max_d = std::fmax(bar->max_d, bar->delta);
  bar->min_d = std::fmin(bar->min_d, bar->delta);
  ++bar->n;

  // The key is the row's index, not its price: at a step of 0.5, a price of 100.37 falls in row
  // 200, whose lower edge is 100.
  auto& row = bar->rows[core::saturating_i64(std::floor(w / step))];
  (trade.is_buy ? row.first : row.second) += trade.size;

  const double value = w * trade.size;
  const Side side = trade.is_buy ? Side::buy : Side::sell;
  // Trades of one venue in a row with the same side and timestamp count as one print. A group is
  // judged here only once a different trade follows it, since until then it may still grow.
  PrintGroup& group = sb.print_groups[trade.venue];
  if (!group.empty() && group.side == side && group.ts == trade.ts) {
    group.size += trade.size;
    group.usd += value;
  } else {
    const PrintGroup old = group;
    group = PrintGroup{trade.ts, trade.size, value, t, side};
    if (!old.empty()) judge_print_group(sb, old, trade.venue, symbol);
  }
  sb.dirty = true;
}

// Counts the trade for its venue, then books it unless it lies ahead of the venues' clocks.
// `message` numbers the batch it came in, `reference` is the batch's reference_offset.
void apply_trade(OrderFlowBook& book, const OrderFlowTrade& trade, int64_t now_ms, uint64_t message,
                 int64_t reference) {
  // Guards every array access that follows, including those in book_trade.
  if (trade.symbol >= kSymbolCount || trade.venue >= kVenueCount) return;
  auto& rec = book.venues[trade.venue];
  ++rec.trades;
  if (!rec.connected) {
    rec.connected = true;
    rec.error.clear();
    book.venues_dirty = true;
  }

  VenueClock& clock = book.clocks[trade.venue];
  const int64_t offset = core::saturating_sub(trade.ts, now_ms);
  // Only a group from an earlier message can confirm: trades of one batch arrived together, so
  // their agreement proves nothing about the venue's clock.
  auto confirmed = std::ranges::find_if(clock.held, [&](const VenueClock::Held& h) {
    return h.message < message && offsets_agree(offset, h.offset);
  });
  if (confirmed != clock.held.end()) {
    // Taken out before the clear, which would destroy them; they are booked ahead of the present
    // trade to keep arrival order.
    std::vector<OrderFlowTrade> earlier = std::move(confirmed->trades);
    clock.held.clear();
    note_offset(clock, offset, now_ms);
    for (const auto& t : earlier) book_trade(book, t);
    book_trade(book, trade);
    return;
  }
  // A trade within the limit also drops whatever the venue had on hold, unbooked.
  if (offset <= core::saturating_add(reference, kMaxTradeAheadMs)) {
    clock.held.clear();
    note_offset(clock, offset, now_ms);
    book_trade(book, trade);
    return;
  }
  auto group = std::ranges::find_if(clock.held, [&](const VenueClock::Held& h) {
    return h.message == message && offsets_agree(offset, h.offset);
  });
  if (group == clock.held.end()) {
    if (clock.held.size() >= kMaxHeldGroups) clock.held.erase(clock.held.begin());
    clock.held.push_back({{}, offset, message});
    // push_back may reallocate, so the iterator is taken anew.
    group = clock.held.end() - 1;
  }
  if (group->trades.size() < kMaxHeldTrades) group->trades.push_back(trade);
}

}  // namespace

// Snaps to six decimals, so sums such as 0.1 + 0.2 lose their floating-point tail.
double round_volume(double x) { return std::round(x / 0.000001) * 0.000001; }
double round_price(double x) { return std::round(x * 100'000'000.0) / 100'000'000.0; }

void apply_orderflow_msg(OrderFlowBook& book, OrderFlowMsg msg, int64_t now_ms) {
  if (auto* status = std::get_if<OrderFlowMsg::VenueStatus>(&msg.body)) {
    apply_status(book, *status);
    return;
  }
  const uint64_t message = ++book.trade_messages;
  const int64_t reference = reference_offset(book);
  for (const auto& trade : std::get<OrderFlowMsg::TradeBatch>(msg.body).trades)
    apply_trade(book, trade, now_ms, message, reference);
}

// Turns a group into a BigPrint at its average price: sizes 2 at 100 and 1 at 103 give 303 USD
// over 3, so 101. The size test also keeps the division from a zero divisor.
void judge_print_group(SymbolBook& sb, const PrintGroup& group, uint8_t venue, size_t symbol) {
  if (group.usd < BIG_PRINT_MIN_USD[symbol] || group.size <= 0) return;
  const BigPrint print{group.ts, round_price(group.usd / group.size), std::round(group.usd),
                       static_cast<int8_t>(group.side == Side::buy ? 1 : -1), venue};
  // The group's minute may have been closed since its trades came in, so the history is searched
  // too, newest first.
  std::vector<BigPrint>* target = nullptr;
  if (sb.current && sb.current->t == group.t) {
    target = &sb.current->big;
  } else if (sb.previous && sb.previous->t == group.t) {
    target = &sb.previous->big;
  } else {
    for (auto it = sb.history.rbegin(); it != sb.history.rend(); ++it) {
      if (it->t == group.t) {
        target = &it->big;
        break;
      }
    }
  }
  if (!target || target->size() >= kMaxBigPrintsPerBar) return;
  target->push_back(print);
}

// Prices come from OKX perp when it traded in the minute, else from the corrected prices of all
// venues. The live bar is left unchanged, so this can be called while it is still filling.
FpBar snapshot_bar(const LiveBar& bar, double step) {
  const Ohlc prices = bar.perp_ohlc ? *bar.perp_ohlc : bar.all_ohlc ? *bar.all_ohlc : Ohlc{};
  FpBar out;
  out.t = bar.t;
  out.o = prices.o;
  out.h = prices.h;
  out.l = prices.l;
  out.c = prices.c;
  // Rows hold other venues' trades as well and can reach beyond the perp range, so high and low
  // are stretched to cover them: a top row at 101.5 lifts a high of 101.2.
  if (!bar.rows.empty()) {
    const double low_row = round_price(static_cast<double>(bar.rows.begin()->first) * step);
    const double high_row = round_price(static_cast<double>(bar.rows.rbegin()->first) * step);
    out.h = std::fmax(out.h, high_row);
    // A low of 0 means no price was set; fmin would keep that 0.
    out.l = out.l > 0 ? std::fmin(out.l, low_row) : low_row;
  }
  out.buy = round_volume(bar.buy);
  out.sell = round_volume(bar.sell);
  out.perp_buy = round_volume(bar.perp_buy);
  out.perp_sell = round_volume(bar.perp_sell);
  out.spot_buy = round_volume(bar.spot_buy);
  out.spot_sell = round_volume(bar.spot_sell);
  out.max_d = round_volume(bar.max_d);
  out.min_d = round_volume(bar.min_d);
  out.n = bar.n;
  out.rows.reserve(bar.rows.size());
  for (const auto& [k, sizes] : bar.rows)
    out.rows.push_back({round_price(static_cast<double>(k) * step), round_volume(sizes.first),
                        round_volume(sizes.second)});
  out.big = bar.big;
  return out;
}

// Stores separate copies in the history and the write queue. Bars must be finished oldest first,
// since the history is trimmed from the front and merge_loaded_history takes its front as the
// oldest bar.
FpBar finish_bar(SymbolBook& book, LiveBar bar, double step) {
  FpBar closed = snapshot_bar(bar, step);
  book.history.push_back(closed);
  while (book.history.size() > kHistoryCap) book.history.pop_front();
  book.pending_writes.push_back(closed);
  return closed;
}

}  // namespace vorlan::orderflow
