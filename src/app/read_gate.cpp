#include "app/read_gate.h"

#include <algorithm>
#include <utility>

namespace vorlan {

namespace {

struct ReadGates {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<ReadGate>, std::less<>> gates;
};

}  // namespace

ReadGate::ReadGate(App& app, std::string event, size_t slots_per_key)
    : app_(app), event_(std::move(event)), slots_per_key_(std::max<size_t>(1, slots_per_key)) {
  if (auto* state = app.try_state<PageReadsState>()) page_ = state->page;
}

void ReadGate::watch_page() {
  if (!page_ || watch_ != 0) return;
  // The bridge may call from its own thread while the app winds down: a gate already gone is left be.
  watch_ = page_->watch([weak = weak_from_this()] {
    if (auto gate = weak.lock()) gate->flush_read();
  });
}

ReadGate::~ReadGate() {
  if (page_) page_->unwatch(watch_);
}

void ReadGate::offer(std::string_view key, std::string_view slot, std::string json) {
  // Under the lock, so a key that became read a moment ago never sees this payload overtake what
  // was kept before it.
  std::lock_guard lk(mu_);
  if (!page_ || page_->reads(event_, key)) {
    app_.emit_event_text(event_, std::move(json));
    return;
  }
  auto it = kept_.find(key);
  if (it == kept_.end()) it = kept_.emplace(std::string(key), std::vector<Kept>{}).first;
  auto& list = it->second;
  auto same = std::ranges::find(list, slot, &Kept::slot);
  if (same != list.end()) {
    same->json = std::move(json);
    return;
  }
  if (list.size() >= slots_per_key_) list.erase(list.begin());
  list.push_back(Kept{std::string(slot), std::move(json)});
}

void ReadGate::flush_read() {
  std::lock_guard lk(mu_);
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (!page_ || !page_->reads(event_, it->first)) {
      ++it;
      continue;
    }
    for (auto& k : it->second) app_.emit_event_text(event_, std::move(k.json));
    it = kept_.erase(it);
  }
}

size_t ReadGate::kept() const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& [_, list] : kept_) n += list.size();
  return n;
}

ReadGate& read_gate(App& app, std::string_view event, size_t slots_per_key) {
  auto& gates = app.manage<ReadGates>();
  std::lock_guard lk(gates.mu);
  auto it = gates.gates.find(event);
  if (it == gates.gates.end()) {
    it = gates.gates.emplace(std::string(event), std::make_shared<ReadGate>(app, std::string(event), slots_per_key)).first;
    it->second->watch_page();
  }
  return *it->second;
}

}  // namespace vorlan
