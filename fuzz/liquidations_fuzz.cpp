// A liquidation stream frame: the channel test, then the order reader and the texts made of
// each order; also the REST answer's `data` read the same way.
#include "core/json_read.h"
#include "core/numbers.h"
#include "exchanges/okx_books.h"
#include "watchers/liquidations.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

#include <cmath>

using namespace vorlan;
namespace json = boost::json;

namespace {

void check_orders(std::span<const json::value> data) {
  for (const auto& o : watchers::read_liquidation_orders(data)) {
    fuzz::check(o.id.starts_with("liq-"));
    fuzz::check(fuzz::in_table(exchanges::okx::okx_swap_instruments, o.symbol));
    auto payload = core::parse_json_strict(watchers::liquidation_payload_json(o));
    fuzz::check(payload && payload->is_object() && payload->get_object().size() == 7);
    fuzz::check(watchers::liquidation_message(o).starts_with(std::string(o.symbol) + " "));
    for (double d : {o.price, o.size}) {
      if (!std::isfinite(d)) continue;
      // Plain positional notation that reads back as the same value.
      const auto plain = watchers::plain_decimal(d);
      auto back = core::parse_decimal(plain);
      fuzz::check(plain.find_first_of("eE") == std::string::npos && back && fuzz::same_bits(*back, d));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  if (auto frame = watchers::liquidation_frame_data(text)) check_orders(*frame);
  if (auto doc = core::parse_json(text); doc && doc->is_array()) check_orders(doc->get_array());
  return 0;
}
