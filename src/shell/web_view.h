#pragma once
// The page's web view: the vorlan:// scheme over the embedded files, a persistent profile,
// the navigation, download and permission rules, and the bridge.
#include "shell/page_bridge.h"
#include "shell/shell.h"

#include <webkit2/webkit2.h>

#include <filesystem>

namespace vorlan::shell {

struct ViewOptions {
  std::filesystem::path data_dir = webview_data_dir();
  std::filesystem::path cache_dir = webview_cache_dir();
  // Developer tools and the page's console on standard output.
  bool developer_extras = false;
};

// A new view (floating reference) of the process's one page context, with `bridge` attached.
// The first call fixes the context: its profile folders and the files it serves.
WebKitWebView* create_page_view(const AppContext& context, PageBridge& bridge, const ViewOptions& options = {});

}  // namespace vorlan::shell
