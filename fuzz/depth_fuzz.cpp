// The depth venues' REST answers after the fast JSON reader: one input goes to every venue's
// book reader, and the books read are bucketed around their own mid.
#include "core/json_read.h"
#include "market/depth_levels.h"

#include "fuzz_support.h"

#include <cmath>

using namespace vorlan;
using namespace vorlan::market;

namespace {

void check_levels(const std::vector<DepthLevel>& levels) {
  for (const auto& l : levels)
    fuzz::check(std::isfinite(l.price) && l.price > 0 && std::isfinite(l.size) && l.size > 0 && l.width >= 0);
}

void check_book(const BookResult& b) {
  if (!b) return;
  fuzz::check(!b->bids.empty() && !b->asks.empty());
  check_levels(b->bids);
  check_levels(b->asks);
  // Bucketing around the first bid must stay within the venue bits and give positive rows.
  const double mid = b->bids.front().price;
  auto step = depth_step(mid);
  if (!step) return;
  BucketMap bids, asks;
  auto sb = bucket_side(bids, b->bids, true, 0, true, mid, *step, 0.3);
  auto sa = bucket_side(asks, b->asks, false, 8, false, mid, *step, 0.3);
  fuzz::check(sb.levels <= b->bids.size() && sa.levels <= b->asks.size());
  for (const auto* m : {&bids, &asks})
    for (const auto& row : bucket_rows(*m, *step, m == &bids)) fuzz::check(row.usd > 0 && (row.v & ~0x101u) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc) return 0;
  check_book(read_bids_asks(*doc));
  check_book(read_okx_book(*doc, 0.01));
  check_book(read_kraken_book(*doc));
  check_book(read_gemini_book(*doc));
  check_book(read_bitfinex_book(*doc));
  check_book(read_bybit_book(*doc));
  auto hl = read_hyperliquid_book(*doc);
  check_book(hl);
  if (hl) {
    // One width per side, the smallest gap between neighbours.
    for (const auto* side : {&hl->bids, &hl->asks})
      for (const auto& l : *side) fuzz::check(l.width == side->front().width);
  }
  return 0;
}
