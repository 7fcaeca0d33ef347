#include "shell/web_view.h"

#include "core/log.h"

#include <epoxy/gl.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace vorlan::shell {

namespace {

bool is_text_type(std::string_view mime) {
  return mime.starts_with("text/") || mime == "application/json" || mime == "application/manifest+json" ||
         mime == "application/xml" || mime == "image/svg+xml";
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& files = *static_cast<const std::span<const EmbeddedFile>*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = asset_path_for_uri(uri ? uri : "");
  const EmbeddedFile* file = path ? find_asset(files, *path) : nullptr;

  static constexpr std::string_view kNotFound = "Not found";
  std::string_view body = file ? file->bytes : kNotFound;
  std::string type = file ? std::string(file->mime) : "text/plain";
  if (is_text_type(type)) type += "; charset=utf-8";

  // The bytes live in the executable for the whole process: the stream borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, file ? 200 : 404, file ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Also as a header, so the page's fetch() sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bool user_initiated(WebKitNavigationAction* action) {
  auto type = webkit_navigation_action_get_navigation_type(action);
  return type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
         type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* bridge = static_cast<PageBridge*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_download(decision);
    } else if (webkit_response_policy_decision_is_main_frame_main_resource(response) && !is_page_uri(uri ? uri : "")) {
      // The window shows our page and nothing else.
      webkit_policy_decision_ignore(decision);
    } else {
      webkit_policy_decision_use(decision);
    }
    return TRUE;
  }

  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view uri = raw ? raw : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second window: links meant for one open in the user's browser.
    bridge->open_url(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  switch (navigation_rule(uri, user_initiated(action))) {
    case Navigation::load:
      webkit_policy_decision_use(decision);
      break;
    case Navigation::open_in_browser:
      bridge->open_url(uri);
      webkit_policy_decision_ignore(decision);
      break;
    case Navigation::refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean decide_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  const auto* permissions = static_cast<const PagePermissions*>(data);
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && permissions->clipboard)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  core::log_line("shell", reason == WEBKIT_WEB_PROCESS_CRASHED ? "the page's process crashed; reloading"
                                                                : "the page's process ran out of memory; reloading");
  webkit_web_view_reload(view);
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::filesystem::path dir = download_dir();
  g_mkdir_with_parents(dir.c_str(), 0755);
  auto path = unique_download_path(dir, download_base_name(suggested ? suggested : ""),
                                   [](const std::filesystem::path& p) {
                                     std::error_code ec;
                                     return std::filesystem::symlink_status(p, ec).type() !=
                                            std::filesystem::file_type::not_found;
                                   });
  // A file that appears meanwhile makes the download fail rather than being replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

void download_failed(WebKitDownload*, GError* error, gpointer) {
  core::log_line("download", error && error->message ? error->message : "failed");
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(download_failed), nullptr);
}

WebKitWebContext* page_context(const AppContext& context, const ViewOptions& options) {
  static WebKitWebContext* web_context = [&] {
    std::error_code ec;
    std::filesystem::create_directories(options.data_dir, ec);
    std::filesystem::create_directories(options.cache_dir, ec);
    // A persistent profile: the page's local storage outlives the process.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.data_dir.c_str(), "base-cache-directory", options.cache_dir.c_str(), nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // One page, all of it in the executable: no need for browser-style caches.
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(ctx, FALSE);

    auto* files = new std::span<const EmbeddedFile>(context.assets);
    webkit_web_context_register_uri_scheme(ctx, std::string(kPageScheme).c_str(), serve_page_file, files, nullptr);
    // Secure, so the page is a secure context; CORS-enabled, so its ES modules load.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

    g_signal_connect(ctx, "download-started", G_CALLBACK(download_started), nullptr);
    return ctx;
  }();
  return web_context;
}

}  // namespace

void prepare_web_engine_environment() {
  // The page replaces each coin's book several times a second. A young-generation collection
  // promotes the books alive at that moment, they die soon after, and only a full collection
  // frees them: between the rare full ones the web process grew by megabytes a minute. With
  // every collection a full one the live heap (some 15 MB) is marked each time, which is cheap.
  setenv("JSC_useGenerationalGC", "false", 0);
}

std::string display_gl_renderer(GtkWidget* toplevel) {
  gtk_widget_realize(toplevel);
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!window) return {};
  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(window, &error);
  std::string name;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = text;
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  if (context) g_object_unref(context);
  return name;
}

WebKitWebView* create_page_view(const AppContext& context, PageBridge& bridge, const ViewOptions& options) {
  WebKitWebContext* web_context = page_context(context, options);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", options.developer_extras,                        //
      "enable-write-console-messages-to-stdout", options.developer_extras,        //
      "javascript-can-access-clipboard", context.permissions.clipboard,           //
      "javascript-can-open-windows-automatically", FALSE,                         //
      "enable-media-stream", FALSE,                                               //
      "enable-webrtc", FALSE,                                                     //
      "enable-back-forward-navigation-gestures", FALSE,                           //
      "enable-dns-prefetching", FALSE,                                            //
      "enable-webgl", options.webgl,                                              //
      nullptr);
  // With a GPU WebKit's own default stands.
  if (!options.accelerated_compositing)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  // Lives as long as the view's handlers may run: the process.
  auto* permissions = new PagePermissions(context.permissions);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &bridge);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(decide_permission), permissions);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_terminated), nullptr);
  bridge.attach(view);
  return view;
}

}  // namespace vorlan::shell
