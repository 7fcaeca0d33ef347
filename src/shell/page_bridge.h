#pragma once
// The native side of the page bridge: commands in through a script message handler of an
// isolated script world, answers and events out through main-world script evaluations.
#include "app/app.h"
#include "app/page_reads.h"
#include "shell/page_event_hold.h"
#include "shell/shell.h"
#include "shell/shell_util.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct _WebKitWebView;
using WebKitWebView = _WebKitWebView;

namespace vorlan::shell {

// The world the relay script and the message handler live in; the page's own scripts
// (and every sub-frame) cannot reach it.
inline constexpr const char* kBridgeWorld = "vorlan-bridge";
inline constexpr const char* kMessageHandler = "vorlan";

struct BridgeStats {
  uint64_t invokes = 0;         // command calls accepted from the page
  uint64_t settled = 0;         // answers handed to the page
  uint64_t refused = 0;         // messages dropped: malformed, or the view was not on the page's origin
  uint64_t opened = 0;          // URLs handed to the browser
  uint64_t queued = 0;          // events waiting for the page at this moment
  uint64_t queued_bytes = 0;    // their payloads' text
  uint64_t lent = 0;            // batch texts the view still holds
  uint64_t batches = 0;         // batches handed to the page
  std::map<std::string, uint64_t, std::less<>> events;  // events handed to the page, by name
};

class PageBridge final : public EventSink, public vorlan::PageReads, public std::enable_shared_from_this<PageBridge> {
 public:
  PageBridge() = default;
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  using UrlOpener = std::function<bool(std::string_view url)>;

  // Set before the view is attached. Without an opener the page cannot open URLs.
  void set_invoke_handler(InvokeHandler handler) { invoke_ = std::move(handler); }
  void set_url_opener(UrlOpener opener) { opener_ = std::move(opener); }
  // Testing aid: each event then carries its emission time to the page, which keeps the delays.
  void set_event_stamps(bool on) { stamps_.store(on, std::memory_order_relaxed); }

  // Main thread. Hands an http(s) or mailto URL to the opener; false when refused or not opened.
  bool open_url(std::string_view url);

  // From any thread. Names the page does not listen to are dropped here, before any work.
  void emit(std::string_view name, std::string json) override;
  bool wants(std::string_view name) const override { return is_page_event(name); }
  // What the page's mounted views read (it tells the bridge beside its listening word); a page
  // reads nothing until it says.
  bool reads(std::string_view name, std::string_view key) const override;
  uint64_t watch(std::function<void()> changed) override;
  void unwatch(uint64_t id) override;

  // Main thread only. Installs the scripts and the message handler on the view's content manager.
  void attach(WebKitWebView* view);
  void detach();
  BridgeStats stats() const;

  // Internal: called by the GTK callbacks.
  void on_message(std::string_view text);
  void on_page_committed();
  void on_page_listening();
  void settle(uint64_t generation, uint64_t id, CommandResult result);
  void drain();
  void on_evaluated();
  // A batch's text, back from the view once it let go of it.
  void recycle(std::string buffer);

 private:
  void post_drain_locked();
  void on_page_reading(const ReadingMessage& message);
  void reads_changed();

  InvokeHandler invoke_;
  UrlOpener opener_;
  std::atomic<bool> stamps_{false};

  // Main thread only.
  WebKitWebView* view_ = nullptr;
  uint64_t generation_ = 0;  // page loads: an answer for an earlier page is dropped

  mutable std::mutex mu_;
  std::vector<PageEvent> queue_;
  // Until the page's feeds listen, what is emitted waits here instead of being lost.
  PageEventHold hold_;
  bool page_listening_ = false;
  bool drain_posted_ = false;
  int in_flight_ = 0;  // event evaluations not finished yet
  BridgeStats stats_;
  // The texts of earlier batches, kept with their memory: a new batch of the same size touches no
  // fresh pages.
  std::vector<std::string> spare_;
  uint64_t lent_ = 0;

  mutable std::mutex reads_mu_;
  PageReadSet reads_;
  uint64_t next_watch_ = 0;
  std::vector<std::pair<uint64_t, std::shared_ptr<std::function<void()>>>> watches_;
};

}  // namespace vorlan::shell
