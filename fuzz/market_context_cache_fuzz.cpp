// A fear & greed, halving or market statistics cache file at start: replayed only when it is an
// object whose cachedAt is an integer no more than a day old.
#include "app/cache_record.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("vorlan-cache-fuzz-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  constexpr int64_t now = 1'750'000'000'000;
  auto obj = read_fresh_cache_object(file, kCacheTtlDay, now);
  if (!obj) return 0;
  const auto& at = obj->at("cachedAt");
  fuzz::check(at.is_int64() || at.is_uint64());
  if (at.is_int64()) fuzz::check(now - at.get_int64() <= kCacheTtlDay.count() || at.get_int64() > now);
  return 0;
}
