// Order-flow day files: the text of one file through the line reader. Every bar read is one
// line when written again and, when its numbers are finite, reads back as itself.
#include "orderflow/day_files.h"

#include "fuzz_support.h"

#include <cmath>
#include <limits>
#include <sstream>

using namespace vorlan;
using namespace vorlan::orderflow;

namespace {

bool finite_bar(const FpBar& b) {
  for (double d : {b.o, b.h, b.l, b.c, b.buy, b.sell, b.perp_buy, b.perp_sell, b.spot_buy, b.spot_sell, b.max_d, b.min_d})
    if (!std::isfinite(d)) return false;
  for (const auto& r : b.rows)
    for (double d : r)
      if (!std::isfinite(d)) return false;
  for (const auto& p : b.big)
    if (!std::isfinite(p.px) || !std::isfinite(p.usd)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in{std::string(fuzz::as_text(data, size))};
  std::vector<FpBar> bars;
  read_day_file(in, std::numeric_limits<int64_t>::min(), bars);
  for (const auto& bar : bars) {
    std::string line;
    serialize_fpbar(bar, line);
    fuzz::check(line.find('\n') == std::string::npos);
    auto again = read_day_line(line);
    if (finite_bar(bar)) fuzz::check(again && *again == bar);
  }
  return 0;
}
