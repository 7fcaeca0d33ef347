// The open-interest and funding-rate answers of one row, separated by 0xFF, after the fast JSON
// reader; then the payload and the funding-flip memory.
#include "core/json_read.h"
#include "core/json_write.h"
#include "watchers/open_interest.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

#include <cmath>

using namespace vorlan;
namespace json = boost::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  const size_t cut = text.find(fuzz::kFrameSeparator);
  auto oi = core::parse_json(text.substr(0, cut));
  // Without a separator the first reading takes the whole text and funding becomes an empty
  // object, so such an input still reaches the open-interest reader.
  auto funding = core::parse_json(cut == std::string_view::npos ? std::string_view("{}") : text.substr(cut + 1));
  if (!oi || !funding) return 0;
  auto r = watchers::read_open_interest(*oi, *funding);
  if (!r) {
    const auto& e = r.error();
    fuzz::check(e == "empty open-interest data" || e == "missing oiCcy" || e == "missing oiUsd" ||
                e == "empty funding-rate data");
    return 0;
  }
  auto payload = core::parse_json_strict(core::json_write(watchers::open_interest_payload("BTC", *r, 1)));
  fuzz::check(payload && payload->is_object() && payload->get_object().size() == 6);
  // The memory starts with a negative sign for BTC, so a flip is due exactly when the new rate is
  // positive: 0.0001 reports one, -0.0001 does not.
  watchers::FundingSigns signs{{"BTC", -1.0}};
  auto flip = watchers::funding_flip(signs, "BTC", r->funding_rate);
  // NaN compares false with zero, so a NaN rate, like a zero one, must report no flip.
  fuzz::check(flip.has_value() == (r->funding_rate > 0));
  // The call updates signs in place. Zero and NaN have no sign to store, so nothing is asked of
  // the memory after them.
  if (r->funding_rate != 0 && !std::isnan(r->funding_rate)) fuzz::check(signs.at("BTC") == (r->funding_rate > 0 ? 1.0 : -1.0));
  return 0;
}
