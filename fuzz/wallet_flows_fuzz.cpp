// The two exchange-wallet balance answers after the fast JSON reader: a total or one of the
// readers' error texts, and the direction rule over the totals read.
#include "core/json_read.h"
#include "core/utf8.h"
#include "watchers/btc_flows.h"
#include "watchers/eth_flows.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;
using namespace vorlan::watchers;
namespace json = boost::json;

// Both readers get the same parsed document and feed one WalletFlowState, Etherscan first, so the
// order of the two blocks decides which reading counts as the first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc) return 0;
  WalletFlowState state;
  if (auto eth = read_etherscan_balances(*doc)) {
    auto r = apply_flow_reading(state, *eth, eth_flow_chain().threshold);
    // A fresh state has no earlier total to compare with, so a first reading must stay flat,
    // whatever its size.
    fuzz::check(r.direction == kFlat && !r.notify && r.delta == 0);
    (void)flow_payload(eth_flow_chain(), r, *eth, 1);
  } else {
    // The document may be any JSON value, so the message is looked up only in an object; a null m
    // leaves just the two fixed texts allowed.
    const json::object* o = doc->if_object();
    const json::value* m = o ? o->if_contains("message") : nullptr;
    fuzz::check(eth.error() == "unknown Etherscan error" || eth.error() == "missing result array" ||
                (m && m->is_string() && eth.error() == excerpt(m->get_string())));
  }
  if (auto btc = read_explorer_balances(*doc)) {
    fuzz::check(doc->is_object() && !doc->get_object().empty());
    // If the Etherscan total was applied above, this is the second reading and may notify.
    auto r = apply_flow_reading(state, *btc, btc_flow_chain().threshold);
    fuzz::check(state.has_previous && state.last_direction == r.direction);
    if (r.notify) fuzz::check(!flow_notification(btc_flow_chain(), r.direction, r.delta).empty());
  } else {
    fuzz::check(btc.error() == "unexpected response shape" || btc.error() == "empty balance response");
  }
  return 0;
}
