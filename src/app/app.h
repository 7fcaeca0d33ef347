#pragma once
// The handle every task and command receives: the run time, the managed states,
// the data and resource folders, and the way out to the page.
#include "core/runtime.h"

#include <boost/json/value.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace vorlan {

// Where events go: the window shell in the app, a recorder in tests.
struct EventSink {
  virtual ~EventSink() = default;
  // `json` is the payload already serialised; called from any thread.
  virtual void emit(std::string_view name, std::string json) = 0;
  // False for names nobody listens to: their payloads are not even serialised.
  virtual bool wants(std::string_view /*name*/) const { return true; }
};

struct AppPaths {
  std::filesystem::path data_dir;
  std::filesystem::path resource_dir;
};

class App {
 public:
  App(core::Runtime& rt, std::shared_ptr<EventSink> sink, AppPaths paths);

  core::Runtime& runtime() { return rt_; }
  const AppPaths& paths() const { return paths_; }
  // The data folder, created with its missing parents (a failure to create it is left to the file's writer).
  const std::filesystem::path& data_dir();

  void emit_event(std::string_view name, const boost::json::value& payload);
  // For payloads written straight to JSON text on hot paths; ask wants_event first.
  void emit_event_text(std::string_view name, std::string json);
  bool wants_event(std::string_view name) const { return sink_ && sink_->wants(name); }

  // Managed states, one value per type, registered once and reached by type.
  template <class T, class... Args>
  T& manage(Args&&... args) {
    std::lock_guard lk(states_mu_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::forward<Args>(args)...);
    return *static_cast<T*>(it->second.get());
  }
  template <class T>
  T& state() {
    if (auto* s = try_state<T>()) return *s;
    throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
  }
  template <class T>
  T* try_state() {
    std::lock_guard lk(states_mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  core::Runtime& rt_;
  std::shared_ptr<EventSink> sink_;
  AppPaths paths_;
  std::once_flag data_dir_once_;
  std::mutex states_mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vorlan
