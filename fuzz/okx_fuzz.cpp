// OKX stream frames: a spot ticker or the trades of a push; books never come this way.
#include "exchanges/okx.h"

#include "fuzz_support.h"

using namespace vorlan;
namespace okx = vorlan::exchanges::okx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ms = okx::parse_frame(fuzz::as_text(data, size));
  fuzz::check_messages(ms, {okx::kExchange, okx::okx_spot_instruments});
  for (const auto& m : ms) fuzz::check(!std::holds_alternative<FeedMessage::Book>(m.body));
  const bool ticker = !ms.empty() && std::holds_alternative<FeedMessage::Ticker>(ms[0].body);
  fuzz::check(!ticker || ms.size() == 1);
  return 0;
}
