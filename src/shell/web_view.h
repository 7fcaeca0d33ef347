#pragma once
// The page's web view: the vorlan:// scheme over the embedded files, a persistent profile,
// the navigation, download and permission rules, and the bridge.
#include "shell/page_bridge.h"
#include "shell/shell.h"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

namespace vorlan::shell {

struct ViewOptions {
  std::filesystem::path data_dir = webview_data_dir();
  std::filesystem::path cache_dir = webview_cache_dir();
  // Developer tools and the page's console on standard output.
  bool developer_extras = false;
  // Off where GL is a software rasteriser: the page then keeps to its CSS background.
  bool webgl = true;
  // Off where GL is a software rasteriser: WebKit then draws without GL layers.
  bool accelerated_compositing = true;
};

// The GL renderer name this display gives `toplevel` (realized here), which the web process's
// drawing runs on as well; empty when no GL context can be made.
std::string display_gl_renderer(GtkWidget* toplevel);

// A new view (floating reference) of the process's one page context, with `bridge` attached.
// The first call fixes the context: its profile folders and the files it serves.
WebKitWebView* create_page_view(const AppContext& context, PageBridge& bridge, const ViewOptions& options = {});

}  // namespace vorlan::shell
