#pragma once
// Closing the window: the page may hold a save it has not sent yet (it waits for a quiet
// moment), so the shell asks it to finish first, and waits a little.
#include <chrono>
#include <functional>

struct _WebKitWebView;
using WebKitWebView = _WebKitWebView;

namespace vorlan::shell {

// Long enough for the page to send its saves and for the back end to write them; short enough
// that a hung page does not keep a closed window on the screen.
inline constexpr std::chrono::milliseconds kCloseFlushDeadline{2000};

// Main thread. Calls the page's __vorlanFlush and runs `done` exactly once: when what it
// started has settled (or failed), or at `deadline`, whichever comes first. A page without
// it (still loading, or not ours) is done as soon as the view answers.
void flush_page(WebKitWebView* view, std::chrono::milliseconds deadline, std::function<void()> done);

}  // namespace vorlan::shell
