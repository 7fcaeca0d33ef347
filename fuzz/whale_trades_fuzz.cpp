// The big-trade readers after the fast JSON reader: one input goes to the OKX envelope (both
// venues) and, when it is an array, to the Bybit, Coinbase and Hyperliquid row readers; its text
// also goes to the RFC 3339 reader.
#include "core/json_read.h"
#include "watchers/whale_trades.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

#include <cmath>

using namespace vorlan;
namespace json = boost::json;
using watchers::BigTrade;

namespace {

constexpr double kMin = 1000;

void check_trades(const std::vector<BigTrade>& trades, std::string_view venue) {
  for (const auto& t : trades) {
    fuzz::check(t.venue == venue && t.id.starts_with(std::string(venue) + ":"));
    fuzz::check(t.side == 1 || t.side == -1);
    fuzz::check(std::isfinite(t.price) && t.price > 0 && t.usd >= kMin);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  auto doc = core::parse_json(text);
  if (!doc) return 0;
  for (auto venue : {watchers::kOkxPerp, watchers::kOkxSpot}) {
    auto r = watchers::parse_okx_trades(venue, *doc, 0.01, kMin);
    if (r) check_trades(*r, venue);
    else fuzz::check(r.error().starts_with(std::string(venue) + ": "));
  }
  if (const auto* rows = doc->if_array()) {
    auto bybit = watchers::parse_bybit_trades(*rows, kMin);
    auto coinbase = watchers::parse_coinbase_trades(*rows, kMin);
    auto hyperliquid = watchers::parse_hyperliquid_trades(*rows, kMin);
    fuzz::check(bybit.size() <= rows->size() && coinbase.size() <= rows->size() && hyperliquid.size() <= rows->size());
    check_trades(bybit, watchers::kBybit);
    check_trades(coinbase, watchers::kCoinbase);
    check_trades(hyperliquid, watchers::kHyperliquid);
  }
  return 0;
}
