// The mempool readers. The input is a chain of frames split at 0xFF: each is read as a Bitcoin
// statistics answer and a recent-transactions answer (one seen set for the chain), and handed to
// one EVM connection's reader at one instant, so its lookup budget of four must hold.
#include "core/json_read.h"
#include "core/json_write.h"
#include "watchers/mempool_watcher.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;
using namespace vorlan::watchers;

namespace {

std::string hex_digits(unsigned __int128 q) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdef"[static_cast<unsigned>(q & 15)]);
    q >>= 4;
  } while (q);
  return out;
}

// The digits a quantity text stands for: prefixes and sign gone, leading zeros dropped, lower case.
std::string significant_digits(std::string_view s) {
  while (s.starts_with("0x")) s.remove_prefix(2);
  if (s.starts_with('+')) s.remove_prefix(1);
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto t0 = std::chrono::steady_clock::now();
  EvmMempoolReader reader("ETH", EvmTiming{}, t0);
  std::unordered_set<std::string> seen;
  size_t lookups = 0;
  fuzz::for_each_frame(fuzz::as_text(data, size), [&](std::string_view frame) {
    auto out = reader.on_text(frame, t0, 1);
    if (out.lookup) {
      ++lookups;
      auto request = core::parse_json_strict(*out.lookup);
      fuzz::check(request && request->at("id").as_int64() >= 3);
    }
    for (const auto& [name, payload] : out.events) {
      fuzz::check(name == "mempool-tx" || name == "mempool-frontrun");
      if (name == "mempool-tx") fuzz::check(payload.at("valueNative").as_double() >= kEvmMinNative);
    }
    auto doc = core::parse_json(frame);
    if (!doc) return;
    (void)btc_mempool_stats_payload(*doc);
    const size_t before = seen.size();
    auto txs = btc_mempool_new_txs(*doc, seen, 1);
    fuzz::check(txs.size() <= seen.size() - before);
    for (const auto& tx : txs) fuzz::check(tx.at("valueNative").as_double() >= 5.0);
    if (doc->is_string()) {
      if (auto q = parse_hex_quantity(&*doc)) fuzz::check(hex_digits(*q) == significant_digits(doc->get_string()));
    }
  });
  fuzz::check(lookups <= EvmTiming{}.lookups_per_window);
  return 0;
}
