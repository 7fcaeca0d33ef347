// The block-height answer: a countdown of 1 to 210,000 blocks for a non-negative height, or
// "unexpected response: " followed by the answer's beginning.
#include "core/utf8.h"
#include "news/halving.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto r = news::parse_halving_answer(text, 1'750'000'000'000);
  if (!r) {
    fuzz::check(r.error() == "unexpected response: " + excerpt(text));
    return 0;
  }
  const int64_t height = r->at("currentBlock").as_int64();
  const int64_t remaining = r->at("blocksRemaining").as_int64();
  if (height >= 0 && height < (int64_t{1} << 60)) {
    fuzz::check(remaining >= 1 && remaining <= news::kHalvingInterval);
    fuzz::check(r->at("nextHalvingBlock").as_int64() % news::kHalvingInterval == 0);
  }
  return 0;
}
