#pragma once
// One asynchronous lock per key, for commands that serialise calls of the same key (a coin
// and range, an instrument and bar) while other keys run in parallel. A key's entry lives
// only while somebody holds or waits on its lock, so page input cannot grow the map.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vorlan::market {

class KeyedLocks {
  struct Entry;

 public:
  // Holds the key's lock until destroyed or moved from.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept;
    Guard& operator=(Guard&& o) noexcept;
    ~Guard();

   private:
    friend class KeyedLocks;
    Guard(KeyedLocks* owner, std::string key, std::shared_ptr<Entry> entry);
    void release();
    KeyedLocks* owner_ = nullptr;
    std::string key_;
    std::shared_ptr<Entry> entry_;
  };

  // Waits without a time limit; honours cancellation of the waiting task.
  boost::asio::awaitable<Guard> lock(std::string key);

  // Keys whose lock is held or waited on.
  size_t size() const;

 private:
  void forget(const std::string& key, const std::shared_ptr<Entry>& entry);
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace vorlan::market
