// One stream message of the whale watcher after the fast JSON reader: nothing, or a whale of
// 50 BTC or more with one of the three tags, whose payloads can be written.
#include "core/json_read.h"
#include "core/json_write.h"
#include "watchers/whale_watcher.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;
using namespace vorlan::watchers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc) return 0;
  auto whale = classify_whale_tx(*doc);
  if (!whale) return 0;
  fuzz::check(whale->value_btc >= kWhaleMinBtc && whale->output_count >= 1);
  fuzz::check(whale->tag == kExchangeDeposit || whale->tag == kExchangeWithdrawal || whale->tag == kWalletToWallet);
  fuzz::check(whale->ts % 1000 == 0);
  const std::string message = whale_message(*whale);
  fuzz::check(message.find(" BTC moved \u2014 ") != std::string::npos);
  auto tx = core::json_write(whale_tx_payload(*whale), {.keys = core::KeyOrder::sorted});
  auto signal = core::json_write(whale_signal_payload(*whale), {.keys = core::KeyOrder::sorted});
  fuzz::check(core::parse_json_strict(tx).has_value() && core::parse_json_strict(signal).has_value());
  return 0;
}
