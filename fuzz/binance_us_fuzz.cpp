// Binance US frames: the Binance reader with the US pairs.
#include "exchanges/binance_us.h"

#include "binance_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vorlan::fuzz::check_binance_frame(data, size, vorlan::exchanges::kBinanceUs);
}
