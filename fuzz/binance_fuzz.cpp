// Binance combined-stream frames.
#include "binance_frames.h"

// Runs the shared checks with kBinance's own exchange and pairs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vorlan::fuzz::check_binance_frame(data, size, vorlan::exchanges::kBinance);
}
