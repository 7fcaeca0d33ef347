#pragma once
// The window shell: one GTK window hosting the page in a WebKitGTK view. This header is
// free of GTK types so start-up can use it; every GTK call happens on the main thread.
#include "commands/commands.h"
#include "shell/shell_util.h"

#include <boost/json/value.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vorlan::shell {

class PageBridge;

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = kProductName;
  int width = 1440;
  int height = 900;
  int min_width = 1024;
  int min_height = 700;
};

// What the page may use of the web view: the clipboard; every other web permission
// (location, camera and microphone, notifications, pointer lock, ...) is refused.
struct PagePermissions {
  bool clipboard = true;
};

// The fixed description of the program the shell needs before it opens anything.
struct AppContext {
  std::string_view product_name = kProductName;
  std::string_view version = kVersion;
  std::string_view identifier = kAppId;
  WindowConfig window;
  std::string_view entry = kPageEntry;
  std::span<const EmbeddedFile> assets;  // served under vorlan://localhost/
  std::span<const EmbeddedFile> icons;   // PNG window icons, small to large
  PagePermissions permissions;
};

// Fails only when the page files lack their entry document (a broken build).
std::expected<AppContext, std::string> build_app_context(std::span<const EmbeddedFile> assets,
                                                         std::span<const EmbeddedFile> icons);

// The modal warning shown before anything else; returns when the user closes it.
// Without a display it returns at once.
void show_startup_warning();

// Called with each command's result, exactly once, from any thread.
using Reply = std::function<void(CommandResult)>;
// Receives every command of the page on the main thread.
using InvokeHandler = std::function<void(std::string cmd, boost::json::value args, Reply reply)>;
using SetupHook = std::function<void()>;

struct ShellOptions {
  bool url_opener = false;  // lets the page open http(s) and mailto links in the user's browser
  SetupHook setup;          // run once, when the window and its page view exist
  InvokeHandler invoke;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop until the window closes; the loop's exit status.
  virtual int run() = 0;
};

// Sets up the application; the window opens when `run` starts the loop.
std::expected<std::unique_ptr<Shell>, std::string> build_shell(AppContext context, std::shared_ptr<PageBridge> bridge,
                                                               ShellOptions options);

// Settings of the page's script engine that its processes take from the environment; called first
// thing in main, before any thread starts. A value already in the environment stands.
void prepare_web_engine_environment();

// Platform folders.
std::filesystem::path app_data_dir();       // $XDG_DATA_HOME/co.vorlan.terminal
std::filesystem::path resource_dir();       // the executable's folder
std::filesystem::path webview_data_dir();   // the web view's profile, with the page's local storage
std::filesystem::path webview_cache_dir();  // $XDG_CACHE_HOME/co.vorlan.terminal/webview
std::filesystem::path download_dir();       // the user's download folder

// Opens an http(s) or mailto URL in the user's browser; anything else is refused. False when nothing opened.
bool open_external(std::string_view url);

}  // namespace vorlan::shell
