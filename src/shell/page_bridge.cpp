#include "shell/page_bridge.h"

#include "core/log.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <exception>
#include <variant>

namespace vorlan::shell {

namespace {

// Main world, top frame, document start: tells the page it runs in the shell.
constexpr const char* kShellMarkScript = R"JS((function () {
  window.__VORLAN_SHELL__ = true;
  var ready = function () { document.dispatchEvent(new Event('vorlan:shell-ready')); };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready, { once: true });
  else ready();
})();)JS";

// Bridge world, top frame, document start: relays the page's requests to the handler. The
// handler exists only in this world, so neither the page's scripts nor any sub-frame can post to it.
constexpr const char* kRelayScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.vorlan;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  document.addEventListener('vorlan:invoke', function (e) {
    if (typeof e.detail === 'string') post(e.detail);
  });
  document.addEventListener('vorlan:open', function (e) {
    if (typeof e.detail === 'string') post(stringify({ open: e.detail }));
  });
  document.addEventListener('vorlan:listening', function () {
    post(stringify({ listening: true }));
  });
  var parse = JSON.parse;
  document.addEventListener('vorlan:reading', function (e) {
    if (typeof e.detail !== 'string') return;
    try {
      post(stringify({ reading: parse(e.detail) }));
    } catch (err) {}
  });
})();)JS";

// Several evaluations in flight keep the page busy without letting a slow page pile up
// scripts: past this, events wait and go out together in the next batch.
constexpr int kMaxEvaluationsInFlight = 4;
// Events that come within half a frame go out as one batch: each evaluation costs both processes a
// round trip and a call whatever it carries, and a live market emits hundreds of events a second.
constexpr guint kGatherMs = 8;
constexpr size_t kBatchBytes = size_t{4} << 20;
// Batch texts kept for reuse: one per evaluation in flight and the one being written. A text grown
// past the batches of a page that keeps up (a backlog's, a few MB) is let go rather than kept.
constexpr size_t kSpareBatches = kMaxEvaluationsInFlight + 1;
constexpr size_t kSpareBytes = size_t{2} << 20;

using BridgeRef = std::shared_ptr<PageBridge>;

void delete_ref(gpointer data) { delete static_cast<BridgeRef*>(data); }

gboolean drain_source(gpointer data) {
  (*static_cast<BridgeRef*>(data))->drain();
  return G_SOURCE_REMOVE;
}

void events_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BridgeRef> ref(static_cast<BridgeRef*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  // A page between loads has no event entry point yet; those events are dropped, as the page expects.
  if (error) g_error_free(error);
  (*ref)->on_evaluated();
}

// The batch text the view holds as a string argument; the text goes back to the bridge when the
// view lets go of the argument.
struct HeldBatch {
  std::weak_ptr<PageBridge> bridge;
  std::string text;
};

void release_batch(gpointer data) {
  std::unique_ptr<HeldBatch> held(static_cast<HeldBatch*>(data));
  if (auto bridge = held->bridge.lock()) bridge->recycle(std::move(held->text));
}

struct SettleJob {
  BridgeRef bridge;
  uint64_t generation;
  uint64_t id;
  CommandResult result;
};

gboolean settle_source(gpointer data) {
  auto* job = static_cast<SettleJob*>(data);
  job->bridge->settle(job->generation, job->id, std::move(job->result));
  return G_SOURCE_REMOVE;
}

void delete_settle_job(gpointer data) { delete static_cast<SettleJob*>(data); }

void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* bridge = static_cast<PageBridge*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    bridge->on_message({});
    return;
  }
  char* text = jsc_value_to_string(value);
  bridge->on_message(text ? text : "");
  g_free(text);
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageBridge*>(self)->on_page_committed();
}

void view_destroyed(GtkWidget*, gpointer self) { static_cast<PageBridge*>(self)->detach(); }

void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void PageBridge::attach(WebKitWebView* view) {
  view_ = view;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  // Connected before the handler is registered, so no message slips past.
  g_signal_connect(manager, "script-message-received::vorlan", G_CALLBACK(script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(manager, kMessageHandler, kBridgeWorld))
    core::log_line("shell", "the bridge's message handler could not be registered");
  add_script(manager, kShellMarkScript, nullptr);
  add_script(manager, kRelayScript, kBridgeWorld);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), this);
  g_signal_connect(view, "destroy", G_CALLBACK(view_destroyed), this);
}

void PageBridge::detach() {
  if (!view_) return;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  g_signal_handlers_disconnect_by_data(manager, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
  std::lock_guard lk(mu_);
  queue_.clear();
}

BridgeStats PageBridge::stats() const {
  std::lock_guard lk(mu_);
  BridgeStats out = stats_;
  out.queued = queue_.size();
  for (const auto& event : queue_) out.queued_bytes += event.json.size();
  out.lent = lent_;
  return out;
}

void PageBridge::on_page_committed() {
  ++generation_;
  {
    // The new page hears nothing until its feeds listen; what was on its way waits for it.
    std::lock_guard lk(mu_);
    page_listening_ = false;
    for (const auto& event : queue_) hold_.add(event, true);
    queue_.clear();
  }
  // Nor does it read anything of what goes out only for its readers until it says so.
  bool changed = false;
  {
    std::lock_guard lk(reads_mu_);
    changed = reads_.clear();
  }
  if (changed) reads_changed();
}

void PageBridge::on_page_reading(const ReadingMessage& message) {
  bool changed = false;
  {
    std::lock_guard lk(reads_mu_);
    changed = reads_.apply(message);
  }
  if (changed) reads_changed();
}

bool PageBridge::reads(std::string_view name, std::string_view key) const {
  if (!is_read_keyed_event(name)) return true;
  std::lock_guard lk(reads_mu_);
  return reads_.reads(name, key);
}

uint64_t PageBridge::watch(std::function<void()> changed) {
  std::lock_guard lk(reads_mu_);
  watches_.emplace_back(++next_watch_, std::make_shared<std::function<void()>>(std::move(changed)));
  return next_watch_;
}

void PageBridge::unwatch(uint64_t id) {
  std::lock_guard lk(reads_mu_);
  std::erase_if(watches_, [&](const auto& w) { return w.first == id; });
}

void PageBridge::reads_changed() {
  std::vector<std::shared_ptr<std::function<void()>>> calls;
  {
    std::lock_guard lk(reads_mu_);
    for (const auto& [_, fn] : watches_) calls.push_back(fn);
  }
  // Outside the lock: a watcher asks what is read.
  for (const auto& fn : calls) (*fn)();
}

void PageBridge::on_page_listening() {
  std::lock_guard lk(mu_);
  if (page_listening_) return;
  page_listening_ = true;
  for (auto& event : hold_.release()) queue_.push_back(std::move(event));
  if (!queue_.empty() && !drain_posted_ && in_flight_ < kMaxEvaluationsInFlight) post_drain_locked();
}

void PageBridge::on_message(std::string_view text) {
  auto refuse = [this] {
    std::lock_guard lk(mu_);
    ++stats_.refused;
  };
  // Only our own page, loaded in the top frame, is answered.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!uri || !is_page_uri(uri)) return refuse();
  auto message = parse_bridge_message(text);
  if (!message) return refuse();

  if (auto* open = std::get_if<OpenMessage>(&*message)) {
    open_url(open->url);
    return;
  }
  if (std::holds_alternative<ListeningMessage>(*message)) return on_page_listening();
  if (auto* reading = std::get_if<ReadingMessage>(&*message)) return on_page_reading(*reading);

  auto& call = std::get<InvokeMessage>(*message);
  {
    std::lock_guard lk(mu_);
    ++stats_.invokes;
  }
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply reply = [self = shared_from_this(), generation = generation_, id = call.id,
                 answered](CommandResult result) {
    if (answered->exchange(true)) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, settle_source, new SettleJob{self, generation, id, std::move(result)},
                    delete_settle_job);
  };
  if (!invoke_) return reply(std::unexpected(command_not_found(call.cmd)));
  try {
    invoke_(std::move(call.cmd), std::move(call.args), reply);
  } catch (const std::exception& e) {
    reply(std::unexpected(std::string(e.what())));
  }
}

bool PageBridge::open_url(std::string_view url) {
  if (!opener_ || !is_openable_url(url) || !opener_(url)) return false;
  std::lock_guard lk(mu_);
  ++stats_.opened;
  return true;
}

void PageBridge::settle(uint64_t generation, uint64_t id, CommandResult result) {
  // The page that asked is gone (reload): its ids mean nothing to the new one.
  if (!view_ || generation != generation_) return;
  std::string script = settle_script(id, result);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  std::lock_guard lk(mu_);
  ++stats_.settled;
}

void PageBridge::emit(std::string_view name, std::string json) {
  if (!is_page_event(name)) return;
  const int64_t emitted_us = stamps_.load(std::memory_order_relaxed) ? g_get_real_time() : 0;
  std::lock_guard lk(mu_);
  PageEvent event{std::string(name), std::move(json), emitted_us};
  hold_.add(event, !page_listening_);
  if (!page_listening_) return;
  queue_.push_back(std::move(event));
  if (!drain_posted_ && in_flight_ < kMaxEvaluationsInFlight) post_drain_locked();
}

void PageBridge::post_drain_locked() {
  drain_posted_ = true;
  g_timeout_add_full(G_PRIORITY_DEFAULT, kGatherMs, drain_source, new BridgeRef(shared_from_this()), delete_ref);
}

void PageBridge::recycle(std::string buffer) {
  std::lock_guard lk(mu_);
  --lent_;
  if (buffer.capacity() <= kSpareBytes && spare_.size() < kSpareBatches) spare_.push_back(std::move(buffer));
}

void PageBridge::drain() {
  std::vector<std::string> batches;
  {
    std::lock_guard lk(mu_);
    drain_posted_ = false;
    if (!view_) {
      queue_.clear();
      return;
    }
    size_t next = 0;
    while (next < queue_.size() && in_flight_ < kMaxEvaluationsInFlight) {
      size_t end = next, bytes = 0;
      while (end < queue_.size() && (end == next || bytes + queue_[end].json.size() <= kBatchBytes)) {
        bytes += queue_[end].json.size();
        ++stats_.events[queue_[end].name];
        ++end;
      }
      std::string batch;
      if (!spare_.empty()) {
        batch = std::move(spare_.back());
        spare_.pop_back();
      }
      events_batch_into(batch, std::span(queue_).subspan(next, end - next));
      batches.push_back(std::move(batch));
      ++stats_.batches;
      ++lent_;
      ++in_flight_;
      next = end;
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(next));
  }
  for (auto& batch : batches) {
    // The batch goes in as an argument of one unchanging function: the view keeps no script per batch.
    // Every payload is the back end's own JSON text, valid UTF-8 (its writer sees to it), so the
    // string is handed over as it is, trusted and uncopied, with its terminating NUL.
    auto* held = new HeldBatch{weak_from_this(), std::move(batch)};
    GBytes* bytes = g_bytes_new_with_free_func(held->text.data(), held->text.size() + 1, release_batch, held);
    GVariant* text = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
    g_bytes_unref(bytes);
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "batch", text);
    // The view does not take the floating reference: held and dropped here, or every batch leaks.
    GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
    webkit_web_view_call_async_javascript_function(view_, kEventsFunctionBody.data(),
                                                   static_cast<gssize>(kEventsFunctionBody.size()), args, nullptr,
                                                   nullptr, nullptr, events_evaluated,
                                                   new BridgeRef(shared_from_this()));
    g_variant_unref(args);
  }
}

void PageBridge::on_evaluated() {
  bool more = false;
  {
    std::lock_guard lk(mu_);
    --in_flight_;
    more = !queue_.empty() && !drain_posted_;
  }
  if (more) drain();
}

}  // namespace vorlan::shell
