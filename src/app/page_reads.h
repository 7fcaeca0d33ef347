#pragma once
// What the page's mounted views read of the events that go out only for what a view shows (a
// coin's merged book, hundreds of KB several times a second, of which a view shows one coin or a
// few). The window's bridge knows it; the task that writes such an event asks before it does the
// work. A managed state: without it (no window, as in the tests and the soak) everything is read.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace vorlan {

struct PageReads {
  virtual ~PageReads() = default;
  // True for every key of an event that does not go out per key.
  virtual bool reads(std::string_view name, std::string_view key) const = 0;
  // `changed` is called, from any thread, each time what is read changes, until `unwatch(id)`.
  virtual uint64_t watch(std::function<void()> changed) = 0;
  virtual void unwatch(uint64_t id) = 0;
};

struct PageReadsState {
  std::shared_ptr<PageReads> page;
};

}  // namespace vorlan
