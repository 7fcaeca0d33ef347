// The metaAndAssetCtxs answer after the fast JSON reader: at most one payload per coin, in coin
// order, with two clusters per leverage tier.
#include "core/json_read.h"
#include "core/json_write.h"
#include "watchers/hyperliquid_meta.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;
namespace json = boost::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc) return 0;
  auto payloads = watchers::hyperliquid_meta_payloads(*doc, 1);
  if (!payloads) {
    fuzz::check(payloads.error() == "missing universe" || payloads.error() == "missing asset ctxs");
    return 0;
  }
  // An empty payload list passes, since coins may be left out of the answer.
  fuzz::check(payloads->size() <= watchers::hyperliquid_meta_coins.size());
  // This position in the coin table only moves forward, which proves order and uniqueness in one
  // pass. With a table of A, B, C, payloads A then C pass, while C then B run off the end and
  // fail.
  size_t next_coin = 0;
  for (const auto& p : *payloads) {
    const auto sym = p.at("symbol").as_string();
    while (next_coin < watchers::hyperliquid_meta_coins.size() && watchers::hyperliquid_meta_coins[next_coin] != sym)
      ++next_coin;
    fuzz::check(next_coin < watchers::hyperliquid_meta_coins.size());
    ++next_coin;
    const double max_leverage = p.at("maxLeverage").as_double();
    // The tiers are worked out again from the leverage the payload itself carries, so three tiers
    // call for six clusters.
    const auto tiers = watchers::leverage_tiers(max_leverage);
    fuzz::check(!tiers.empty() && tiers.size() <= 5 && tiers.front() >= 1);
    fuzz::check(p.at("liquidationClusters").as_array().size() == 2 * tiers.size());
    // The strict reader also refuses a key given twice, which the fast one lets through.
    fuzz::check(core::parse_json_strict(core::json_write(p, {.keys = core::KeyOrder::sorted})).has_value());
  }
  return 0;
}
