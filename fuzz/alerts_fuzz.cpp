// price_alerts.json, read strictly: a list that reads and can be kept (finite targets) reads
// back the same from the file form; each alert fires at its own target and never at NaN.
#include "core/json_read.h"
#include "core/json_write.h"
#include "settings/alerts.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

#include <cmath>
#include <limits>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  auto alerts = read_price_alerts(text);
  if (!alerts) {
    fuzz::check(!alerts.error().empty());
    return 0;
  }
  fuzz::check(core::parse_json_strict(text).has_value());
  const bool finite = std::ranges::all_of(*alerts, [](const PriceAlert& a) { return std::isfinite(a.target_price); });
  if (finite) {
    auto again = read_price_alerts(core::json_write(alerts_to_json(*alerts), {.indent = true}));
    fuzz::check(again && *again == *alerts);
  }
  for (const auto& a : *alerts) {
    std::vector<PriceAlert> fired;
    fuzz::check(check_price_alert(a.symbol, std::numeric_limits<double>::quiet_NaN(), fired, a) && fired.empty());
    fuzz::check(!check_price_alert(a.symbol, a.target_price, fired, a) && fired.size() == 1 && fired[0] == a);
  }
  return 0;
}
