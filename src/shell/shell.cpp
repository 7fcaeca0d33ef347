#include "shell/shell.h"

#include "core/files.h"
#include "core/json_write.h"
#include "core/log.h"
#include "shell/page_bridge.h"
#include "shell/page_close.h"
#include "shell/web_view.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <charconv>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>

namespace vorlan::shell {

namespace {

// Testing aid, like VORLAN_ENDPOINTS: when set, names a file the shell rewrites four times a
// second with what the page shows (title, address, whether it found the shell and set up its
// entry points, the text and box of every element that has a data-testid) and the bridge's
// counters. The whole-app smoke test reads it. Unset: nothing is written. A script the test
// puts beside it (the same path with ".js" added) is run once in the page and removed; the test
// must put it there whole (written aside, then renamed), as whatever file is there is taken. What
// a script throws goes to the app's log.
constexpr const char* kProbeVariable = "VORLAN_SHELL_PROBE";
// How often the probe file is written, in ms (250 unset): a load run that measures the page's own
// cost takes it less often, as each snapshot reads every marked element of the page.
constexpr const char* kProbeIntervalVariable = "VORLAN_SHELL_PROBE_MS";
constexpr guint kProbeIntervalMs = 250;

guint probe_interval() {
  const char* text = std::getenv(kProbeIntervalVariable);
  if (!text) return kProbeIntervalMs;
  const char* end = text + std::strlen(text);
  guint ms = 0;
  const auto [at, ec] = std::from_chars(text, end, ms);
  return ec == std::errc{} && at == end && ms >= 50 && ms <= 10000 ? ms : kProbeIntervalMs;
}
constexpr const char* kProbeScript = R"JS((function () {
  var out = {
    title: document.title, url: location.href, readyState: document.readyState,
    shell: window.__VORLAN_SHELL__ === true,
    entryPoints: typeof window.__vorlanSettle === 'function' && typeof window.__vorlanEvents === 'function',
    testids: {},
  };
  document.querySelectorAll('[data-testid]').forEach(function (el) {
    var r = el.getBoundingClientRect();
    out.testids[el.getAttribute('data-testid')] = { text: el.textContent, x: r.left, y: r.top, w: r.width, h: r.height };
  });
  return JSON.stringify(out);
})())JS";

// Testing aid for the load run: "1" stamps every event with the back end's emission time, and
// the page keeps how long each took to reach its listeners. Unset: events go out as they are.
constexpr const char* kEventStampsVariable = "VORLAN_EVENT_STAMPS";

GdkPixbuf* load_png(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

class GtkShell final : public Shell {
 public:
  GtkShell(AppContext context, std::shared_ptr<PageBridge> bridge, ShellOptions options)
      : context_(std::move(context)), bridge_(std::move(bridge)), options_(std::move(options)) {
    if (const char* probe = std::getenv(kProbeVariable); probe && *probe) probe_path_ = probe;
    if (const char* stamps = std::getenv(kEventStampsVariable); stamps && std::string_view(stamps) == "1")
      bridge_->set_event_stamps(true);
    app_ = gtk_application_new(std::string(context_.identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->activate();
                     }),
                     this);
    // Ctrl+C in a terminal or a plain kill ends the loop like closing the window.
    for (int signal : {SIGINT, SIGTERM})
      g_unix_signal_add(signal, +[](gpointer app) -> gboolean {
        g_application_quit(G_APPLICATION(app));
        return G_SOURCE_CONTINUE;
      }, app_);
    if (options_.url_opener) bridge_->set_url_opener(open_external);
    bridge_->set_invoke_handler(options_.invoke);
  }

  ~GtkShell() override {
    if (probe_timer_) g_source_remove(probe_timer_);
    g_object_unref(app_);
  }

  int run() override { return g_application_run(G_APPLICATION(app_), 0, nullptr); }

 private:
  void activate() {
    // A second start of the program lands here when the session bus makes us unique.
    if (window_) {
      gtk_window_present(GTK_WINDOW(window_));
      return;
    }
    open_window();
    if (options_.setup) {
      try {
        options_.setup();
      } catch (const std::exception& e) {
        core::log_line("setup", e.what());
      }
    }
    if (!probe_path_.empty()) probe_timer_ = g_timeout_add(probe_interval(), probe_tick, this);
  }

  void open_window() {
    const WindowConfig& config = context_.window;
    window_ = gtk_application_window_new(app_);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_widget_set_name(window_, std::string(config.label).c_str());
    gtk_window_set_role(window, std::string(config.label).c_str());
    gtk_window_set_title(window, std::string(config.title).c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, TRUE);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);

    GList* icons = nullptr;
    for (const auto& icon : context_.icons)
      if (GdkPixbuf* pixbuf = load_png(icon.bytes)) icons = g_list_append(icons, pixbuf);
    if (icons) {
      gtk_window_set_default_icon_list(icons);
      gtk_window_set_icon_list(window, icons);
      g_list_free_full(icons, g_object_unref);
    }

    ViewOptions view_options;
#ifndef NDEBUG
    view_options.developer_extras = true;
#else
    view_options.developer_extras =
        page_inspector_allowed(getenv("VORLAN_PAGE_INSPECTOR"), getenv("WEBKIT_INSPECTOR_HTTP_SERVER"));
#endif
    // WebKit shows the page a masked renderer name, so the shell tells software GL apart; without
    // a render node there is no GPU, and no GL driver is loaded into this process to find that out.
    const bool gpu = has_gpu_render_node("/dev/dri");
    const std::string renderer = gpu ? display_gl_renderer(window_) : std::string();
    const RenderPolicy policy = render_policy(gpu, renderer);
    view_options.webgl = policy.webgl;
    view_options.accelerated_compositing = policy.accelerated_compositing;
    if (!policy.accelerated_compositing)
      core::log_line("shell", gpu ? "GL renderer \"" + renderer +
                                        "\" is a software rasteriser: the page's WebGL and accelerated compositing are off"
                                  : std::string("no GPU render node: the page's WebGL and accelerated compositing are off"));
    view_ = create_page_view(context_, *bridge_, view_options);
    gtk_widget_set_size_request(GTK_WIDGET(view_), config.min_width, config.min_height);
    g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<GtkShell*>(self)->view_ = nullptr;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       return static_cast<GtkShell*>(self)->hold_close();
                     }),
                     this);
    webkit_web_view_load_uri(view_, std::string(context_.entry).c_str());
    gtk_widget_show_all(window_);
  }

  // The first close request waits for the page's pending saves; the window then closes itself.
  bool hold_close() {
    if (page_flushed_ || !view_) return false;
    if (!flushing_) {
      flushing_ = true;
      flush_page(view_, kCloseFlushDeadline, [this] {
        page_flushed_ = true;
        if (window_) gtk_window_close(GTK_WINDOW(window_));
      });
    }
    return true;
  }

  static gboolean probe_tick(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!self->view_) return G_SOURCE_CONTINUE;
    if (self->probe_busy_) return G_SOURCE_CONTINUE;
    self->run_probe_script();
    self->probe_busy_ = true;
    webkit_web_view_evaluate_javascript(self->view_, kProbeScript, -1, nullptr, nullptr, nullptr, probe_done,
                                        self);
    return G_SOURCE_CONTINUE;
  }

  static void probe_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->probe_busy_ = false;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::string page = "null";
    if (value) {
      if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        page = text ? text : "null";
        g_free(text);
      }
      g_object_unref(value);
    }
    if (error) g_error_free(error);
    self->write_probe(page);
  }

  void run_probe_script() {
    const std::string path = probe_path_ + ".js";
    auto script = core::read_file(path);
    if (!script) return;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    webkit_web_view_evaluate_javascript(view_, script->data(), static_cast<gssize>(script->size()), nullptr, nullptr,
                                        nullptr, probe_script_done, nullptr);
  }

  static void probe_script_done(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
      g_object_unref(value);
    if (error) {
      core::log_line("shell", std::string("the probe's page script failed: ") + error->message);
      g_error_free(error);
    }
  }

  void write_probe(const std::string& page_json) {
    BridgeStats stats = bridge_->stats();
    std::string out;
    core::JsonWriter w(out);
    w.begin_object().key("page").raw(page_json).key("bridge").begin_object();
    w.key("invokes").value(stats.invokes).key("settled").value(stats.settled);
    w.key("refused").value(stats.refused).key("opened").value(stats.opened);
    w.key("queued").value(stats.queued).key("queuedBytes").value(stats.queued_bytes).key("lent").value(stats.lent)
        .key("batches").value(stats.batches);
    w.key("events").begin_object();
    for (const auto& [name, count] : stats.events) w.key(name).value(count);
    w.end_object().end_object().end_object();
    if (auto written = core::write_file_atomic(probe_path_, out, {.durable = false}); !written)
      core::log_line("shell", written.error());
  }

  AppContext context_;
  std::shared_ptr<PageBridge> bridge_;
  ShellOptions options_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string probe_path_;
  guint probe_timer_ = 0;
  bool probe_busy_ = false;
  bool flushing_ = false;
  bool page_flushed_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> build_shell(AppContext context, std::shared_ptr<PageBridge> bridge,
                                                               ShellOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected("cannot open display " + std::string(display ? display : "(DISPLAY is not set)"));
  }
  if (!bridge) return std::unexpected(std::string("no page bridge"));
  return std::make_unique<GtkShell>(std::move(context), std::move(bridge), std::move(options));
}

}  // namespace vorlan::shell
