#pragma once
// The window shell's pure pieces: what it serves, what it forwards and what it lets out.
// Nothing here includes GTK, so the tests run without a display.
#include "commands/commands.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorlan::shell {

inline constexpr std::string_view kProductName = "Vorlan Terminal";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kAppId = "co.vorlan.terminal";
// The page's origin; localStorage belongs to it, so scheme and host never change.
inline constexpr std::string_view kPageScheme = "vorlan";
inline constexpr std::string_view kPageOrigin = "vorlan://localhost/";
inline constexpr std::string_view kPageEntry = "vorlan://localhost/index.html";

inline constexpr std::string_view kStartupWarningText =
    "Do not move, rename, or delete any files or folders inside the Vorlan Terminal folder.\n\n"
    "The app relies on its resources being exactly where they were installed. Moving things around may cause "
    "My Bots, Pine scripts, or other features to stop working.";

// One file of the page (or an icon) carried inside the executable.
struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-1a2b.js"
  std::string_view mime;
  std::string_view bytes;
};

// The MIME type by the file's extension (any case); application/octet-stream when unknown.
std::string_view mime_type_for(std::string_view path);

// The table path a page URL asks for: "vorlan://localhost/a/b.js?x#y" gives "/a/b.js", the root gives
// "/index.html". None for another scheme or host, or a path that cannot be decoded.
std::optional<std::string> asset_path_for_uri(std::string_view uri);
const EmbeddedFile* find_asset(std::span<const EmbeddedFile> files, std::string_view path);

// True for a URL of the page's own origin (the only place the bridge answers).
bool is_page_uri(std::string_view uri);

// The 30 event names the page listens to, in the page's order; `price-tick` and
// `hyperliquid-meta` have no listener and never leave the back end.
std::span<const std::string_view> page_events();
bool is_page_event(std::string_view name);

// Only http(s) with a host, and mailto, go to the user's browser.
bool is_openable_url(std::string_view url);

// True for the GL renderer name of a software rasteriser (llvmpipe, SwiftShader, ...), or none at
// all: the page's WebGL background is then refused, since WebKit shows the page a masked name.
bool is_software_gl_renderer(std::string_view renderer);

// True when `dri_dir` (/dev/dri) holds a GPU render node ("renderD128", ...). Without one GL can
// only be software, and no GL driver need be loaded to learn it.
bool has_gpu_render_node(const std::filesystem::path& dri_dir);

// Whether a Release build lets WebKit's remote inspector see the page, for a profile of the page's
// own paints and scripts under the load run: only when `wanted` is "1" and the inspector's HTTP
// server (WEBKIT_INSPECTOR_HTTP_SERVER) listens on loopback, "127.0.0.1:PORT".
bool page_inspector_allowed(const char* wanted, const char* server);

// How the web view draws on this machine. On software GL WebKit's accelerated compositing
// rasterises every layer through the CPU's GL and costs cores where plain drawing costs a few
// percent, so both WebGL and compositing follow the renderer.
struct RenderPolicy {
  bool webgl;
  bool accelerated_compositing;
  bool operator==(const RenderPolicy&) const = default;
};
// `gpu_node`: has_gpu_render_node; `renderer`: the display's GL renderer name (empty: none).
RenderPolicy render_policy(bool gpu_node, std::string_view renderer);

// What the web view does with a navigation. The view cannot tell a sub-frame's load from the
// top frame's, so loads the user did not start (an embedded video, a script) may go on here and
// the top frame is held to our origin when its response arrives (`is_page_uri`).
enum class Navigation { load, open_in_browser, refuse };
Navigation navigation_rule(std::string_view uri, bool user_initiated);

// A download's file name from the page's suggestion: path parts stripped, never empty or a dot name.
std::string download_base_name(std::string_view suggested);
// `dir/name`, or the first free "stem (n).ext" when that is taken: a download never overwrites.
std::filesystem::path unique_download_path(const std::filesystem::path& dir, std::string_view name,
                                           const std::function<bool(const std::filesystem::path&)>& exists);

// An XDG base folder: the variable's value when it is an absolute path, else `home`/`fallback`.
std::filesystem::path xdg_dir(const char* value, const char* home, std::string_view fallback);

// What the page's isolated-world relay hands over: a command call, a URL to open, or word that
// the page listens.
struct InvokeMessage {
  uint64_t id = 0;
  std::string cmd;
  boost::json::value args;  // {} when the page sent none
};
struct OpenMessage {
  std::string url;
};
// The page's feeds listen now: events held for them may come.
struct ListeningMessage {};
// What the page's mounted views now read of the events that go out only for what is read: for each
// event named, the whole set of its keys (the coins of `orderbook-aggregate`). Names not named keep
// what they had.
struct ReadingMessage {
  std::vector<std::pair<std::string, std::vector<std::string>>> reads;
};
using BridgeMessage = std::variant<InvokeMessage, OpenMessage, ListeningMessage, ReadingMessage>;

// None for anything that is not one of the four shapes (the message is then dropped unanswered:
// without a valid id there is nobody to answer).
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// The events that go out only for the keys the page reads: the merged books, hundreds of KB a coin
// several times a second, of which a view shows one coin or a few.
std::span<const std::string_view> read_keyed_events();
bool is_read_keyed_event(std::string_view name);

// What the page reads of the read-keyed events; nothing until it says. Not thread-safe.
class PageReadSet {
 public:
  // True for every key of an event that is not read-keyed.
  bool reads(std::string_view name, std::string_view key) const;
  // True when it changed what is read.
  bool apply(const ReadingMessage& message);
  bool clear();

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> keys_;  // sorted keys, by event name
};

// The main-world call that settles the page's promise for `id`.
std::string settle_script(uint64_t id, const CommandResult& result);

struct PageEvent {
  std::string name;
  std::string json;  // the payload, already JSON text
  int64_t emitted_us = 0;  // when the back end emitted it (Unix microseconds); 0: not stamped
};
// `events` in order as one JSON array of [name, payload] pairs, a stamped event as [name, payload,
// emitted_us]: the argument `batch` of `kEventsFunctionBody`. The body never changes, so the web view compiles it once; a script of
// its own per batch would be compiled, and kept, anew each time.
std::string events_batch(std::span<const PageEvent> events);
// The same, written over `out`, whose memory is reused.
void events_batch_into(std::string& out, std::span<const PageEvent> events);
inline constexpr std::string_view kEventsFunctionBody =
    "window.__vorlanEvents && window.__vorlanEvents(JSON.parse(batch));";

}  // namespace vorlan::shell
