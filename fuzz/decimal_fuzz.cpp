// The decimal reader takes any venue's number text.
#include "core/numbers.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)vorlan::core::parse_decimal(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
