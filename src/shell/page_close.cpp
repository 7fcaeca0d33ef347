/*
 * Races the page's own flush function against a timer, and whichever ends first runs the caller's
 * `done`. Both callbacks share one FlushWait, each through its own heap-held reference, so the
 * later one still finds it alive and does nothing. Both run on the main loop, so the state has no
 * lock.
 */
#include "shell/page_close.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace vorlan::shell {

namespace {

constexpr const char* kFlushScript =
    "const flush = window.__vorlanFlush; if (typeof flush === 'function') await flush(); return null;";

struct FlushWait {
  std::function<void()> done;
  guint timer = 0;
};
using WaitRef = std::shared_ptr<FlushWait>;

// An empty `done` marks the wait as finished. It is emptied before the call, so a second or nested
// finish returns at once.
void finish(FlushWait& wait) {
  if (!wait.done) return;
  auto done = std::exchange(wait.done, nullptr);
  if (wait.timer) g_source_remove(std::exchange(wait.timer, 0));
  done();
}

void delete_ref(gpointer data) { delete static_cast<WaitRef*>(data); }

gboolean deadline_passed(gpointer data) {
  FlushWait& wait = **static_cast<WaitRef*>(data);
  // Zeroed before finish, which would otherwise remove the source that the return value already
  // ends.
  wait.timer = 0;  // this source ends here
  finish(wait);
  return G_SOURCE_REMOVE;
}

void page_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WaitRef> ref(static_cast<WaitRef*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  // A failed flush is the page's to report; the window closes either way.
  if (error) g_error_free(error);
  finish(**ref);
}

}  // namespace

void flush_page(WebKitWebView* view, std::chrono::milliseconds deadline, std::function<void()> done) {
  auto wait = std::make_shared<FlushWait>();
  wait->done = std::move(done);
  // Without a view there is no page to ask, so `done` runs before this function returns.
  if (!view) return finish(*wait);
  wait->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(deadline.count()), deadline_passed,
                                   new WaitRef(wait), delete_ref);
  webkit_web_view_call_async_javascript_function(view, kFlushScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                 page_answered, new WaitRef(wait));
}

}  // namespace vorlan::shell
