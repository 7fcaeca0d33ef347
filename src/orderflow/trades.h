#pragma once
// The engine's arithmetic: a channel message applied to the locked book (price correction
// toward OKX perp, bar choice, delta, rows, print groups), the big-print rule, and the
// conversion of an open bar into an FpBar.
#include "core/time.h"
#include "orderflow/state.h"

namespace vorlan::orderflow {

// A trade stamped further than this ahead of its venue's clock is not booked at once: its bar
// would lie in the future and hold every present trade of its coin off until it rotated.
inline constexpr int64_t kMaxTradeAheadMs = 5'000;

// The caller holds the OrderFlowState lock. Messages naming a venue id above 5 are ignored,
// and so are trades whose symbol index is 3 or more (venue counters included). Every other
// trade counts for its venue. `now_ms` (the local wall clock, Unix ms) only measures the venues'
// clocks: a trade is judged by the one furthest ahead of those known (by the local clock before
// any), and one more than kMaxTradeAheadMs ahead of it waits for its venue's next batch: booked
// when that batch shows the same clock, dropped otherwise.
void apply_orderflow_msg(OrderFlowBook& book, OrderFlowMsg msg, int64_t now_ms = core::unix_millis_now());

// The big-print rule for a group taken out of venue slot `venue` of `symbol`'s book: a group
// worth at least the symbol's threshold becomes a BigPrint of the bar of its minute (an open
// bar, or the newest closed bar of that minute in history); otherwise it is dropped.
void judge_print_group(SymbolBook& book, const PrintGroup& group, uint8_t venue, size_t symbol);

// An open bar as an FpBar, rows at the symbol's step: prices to 8 decimals, volumes to 6.
FpBar snapshot_bar(const LiveBar& bar, double step);

// Closes a bar: its snapshot goes to history (cut to the newest 1440) and to pending_writes.
FpBar finish_bar(SymbolBook& book, LiveBar bar, double step);

// round(x / 0.000001) × 0.000001, halves away from zero.
double round_volume(double x);
// round(x × 10^8) / 10^8.
double round_price(double x);

}  // namespace vorlan::orderflow
