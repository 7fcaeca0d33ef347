/*
 * Works out the folders the shell uses and hands links to the desktop's own handler. The data and
 * cache paths go through `xdg_dir`, so a relative XDG value is ignored; nothing here creates a
 * folder. A link reaches GIO once `is_openable_url` has accepted it.
 */
#include "shell/shell.h"

#include "core/log.h"

#include <gio/gio.h>
#include <glib.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace vorlan::shell {

namespace {
std::filesystem::path data_home() {
  return xdg_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), ".local/share");
}
std::filesystem::path cache_home() { return xdg_dir(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"), ".cache"); }
}  // namespace

std::filesystem::path app_data_dir() { return data_home() / std::string(kAppId); }

std::filesystem::path resource_dir() {
  std::error_code ec;
  // The link names the running binary, so the result doesn't depend on where the program was
  // started. The working directory stands in when the link can't be read.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::filesystem::path webview_data_dir() { return app_data_dir() / "webview"; }

std::filesystem::path webview_cache_dir() { return cache_home() / std::string(kAppId) / "webview"; }

std::filesystem::path download_dir() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : g_get_home_dir()) / "Downloads";
}

bool open_external(std::string_view url) {
  if (!is_openable_url(url)) return false;
  std::string uri(url);
  GError* error = nullptr;
  // GIO needs a terminated string, hence the copy in `uri`.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    core::log_line("shell", "could not open " + uri + ": " + (error ? error->message : "no handler"));
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

}  // namespace vorlan::shell
