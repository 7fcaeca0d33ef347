#pragma once
// An event that goes out only for what the page's views read, its latest kept for the rest: a key
// nobody reads costs no bridge crossing, and a key that becomes read gets what it missed at once.
// Without a window (tests, the soak) everything is read and events pass straight through.
#include "app/app.h"
#include "app/page_reads.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan {

class ReadGate : public std::enable_shared_from_this<ReadGate> {
 public:
  // `slots_per_key`: how many payloads of one read key are kept while it is unread, one per slot
  // (a candle's bar, a bias's interval), the oldest slot going first.
  ReadGate(App& app, std::string event, size_t slots_per_key);
  ~ReadGate();
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;

  // Emits `json` now when the page reads `key`, else keeps it as the latest of `slot` under `key`.
  void offer(std::string_view key, std::string_view slot, std::string json);
  // Sends what is kept of every key the page reads now, each time what is read changes.
  void watch_page();
  void flush_read();
  size_t kept() const;

 private:
  struct Kept {
    std::string slot;
    std::string json;
  };
  App& app_;
  const std::string event_;
  const size_t slots_per_key_;
  std::shared_ptr<PageReads> page_;
  uint64_t watch_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Kept>, std::less<>> kept_;
};

// The gate of `event` for this app, made on first use and kept as long as the app.
ReadGate& read_gate(App& app, std::string_view event, size_t slots_per_key);

}  // namespace vorlan
