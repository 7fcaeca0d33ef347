/*
 * Gives coroutines one lock per key. lock() finds or creates the key's entry under the mutex,
 * counts itself as a user, then waits on the channel without the mutex. The Guard it returns frees
 * the channel and drops the count through forget(), which erases the entry with its last user. A
 * Guard keeps a plain pointer to its KeyedLocks, so that object must outlive it.
 */
#include "market/keyed_locks.h"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorlan::market {

namespace asio = boost::asio;

// A channel of capacity one is the lock: a send takes it, waiting while it is full,
// and taking the value back out hands it to the next waiter in turn.
struct KeyedLocks::Entry {
  explicit Entry(asio::any_io_executor ex) : slot(std::move(ex), 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slot;
  size_t users = 0;  // holders and waiters; guarded by the map's lock
};

KeyedLocks::Guard::Guard(KeyedLocks* owner, std::string key, std::shared_ptr<Entry> entry)
    : owner_(owner), key_(std::move(key)), entry_(std::move(entry)) {}

KeyedLocks::Guard::Guard(Guard&& o) noexcept
    : owner_(std::exchange(o.owner_, nullptr)), key_(std::move(o.key_)), entry_(std::move(o.entry_)) {}

KeyedLocks::Guard& KeyedLocks::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    release();
    owner_ = std::exchange(o.owner_, nullptr);
    key_ = std::move(o.key_);
    entry_ = std::move(o.entry_);
  }
  return *this;
}

KeyedLocks::Guard::~Guard() { release(); }

void KeyedLocks::Guard::release() {
  if (!owner_ || !entry_) return;
  entry_->slot.try_receive([](boost::system::error_code) {});
  owner_->forget(key_, entry_);
  owner_ = nullptr;
  entry_.reset();
}

void KeyedLocks::forget(const std::string& key, const std::shared_ptr<Entry>& entry) {
  std::lock_guard lk(mu_);
  if (--entry->users == 0) {
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second == entry) entries_.erase(it);
  }
}

asio::awaitable<KeyedLocks::Guard> KeyedLocks::lock(std::string key) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lk(mu_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_shared<Entry>(ex);
    entry = slot;
    // Counted before the wait and under the same mutex as the lookup, so a release in between
    // cannot erase the entry and let a second one appear for the key.
    ++entry->users;
  }
  try {
    co_await entry->slot.async_send(boost::system::error_code{}, asio::use_awaitable);
  } catch (...) {
    // A cancelled or failed wait never took the slot, so only the count is given back.
    forget(key, entry);
    throw;
  }
  co_return Guard(this, std::move(key), std::move(entry));
}

size_t KeyedLocks::size() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

}  // namespace vorlan::market
