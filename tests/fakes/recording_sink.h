#pragma once
// An EventSink that keeps every event for the test to look at.
#include "app/app.h"

#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlan::testing {

struct RecordedEvent {
  std::string name;
  std::string json;
  boost::json::value payload() const { return boost::json::parse(json); }
};

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, std::string json) override {
    {
      std::lock_guard lk(mu_);
      events_.push_back({std::string(name), std::move(json)});
    }
    cv_.notify_all();
  }

  std::vector<RecordedEvent> events(std::string_view name = {}) const {
    std::lock_guard lk(mu_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
      if (name.empty() || e.name == name) out.push_back(e);
    return out;
  }

  // Waits until at least `n` events of that name arrived; false on time-out.
  bool wait_for(std::string_view name, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      size_t c = 0;
      for (const auto& e : events_) c += e.name == name;
      return c >= n;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

}  // namespace vorlan::testing
