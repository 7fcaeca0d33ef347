/*
 * Turns text from the page, its URIs and the environment into checked values, and writes the
 * script and JSON that go back to the page. `parse_bridge_message` yields typed messages; a
 * reading message carries sorted key lists, which `PageReadSet::apply` stores and
 * `PageReadSet::reads` searches. For the page's own files, `asset_path_for_uri` gives the path
 * that `find_asset` looks up. Input that fails a check comes back as an empty optional, false or a
 * refusal, so callers must test the result before using it.
 */
#include "shell/shell_util.h"

#include "core/json_write.h"

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace vorlan::shell {

namespace json = boost::json;

namespace {

struct MimeRow {
  std::string_view ext;
  std::string_view mime;
};

// Extensions stand here without their dot, and `mime_type_for` takes the first row that matches in
// either letter case.
constexpr MimeRow kMimeTypes[] = {
    {"html", "text/html"},       {"htm", "text/html"},
    {"js", "text/javascript"},   {"mjs", "text/javascript"},
    {"css", "text/css"},         {"json", "application/json"},
    {"map", "application/json"}, {"webmanifest", "application/manifest+json"},
    {"png", "image/png"},        {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
    {"webp", "image/webp"},      {"avif", "image/avif"},
    {"svg", "image/svg+xml"},    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},     {"woff", "font/woff"},
    {"ttf", "font/ttf"},         {"otf", "font/otf"},
    {"wasm", "application/wasm"}, {"txt", "text/plain"},
    {"md", "text/markdown"},     {"xml", "application/xml"},
    {"pine", "text/plain"},      {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},        {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},        {"webm", "video/webm"},
};

// The count must equal the number of names. A larger one would leave empty names at the end, and
// `is_page_event` would then accept an empty name; a smaller one does not compile.
constexpr std::array<std::string_view, 30> kPageEvents = {
    "bot-log",       "bot-status",      "price-composite",    "orderbook-aggregate", "exchange-status",
    "timeframe-bias", "cvd",            "volume",             "news",                "network-ping",
    "candle",        "news-status",     "signal",             "open-interest",       "eth-flow",
    "btc-flow",      "whale-tx",        "liquidation",        "mempool-stats",       "mempool-tx",
    "mempool-frontrun", "fear-greed",   "etf-flows",          "halving",             "rsi",
    "market-macro",  "legislation-status", "alert-fired",     "orderflow-live",      "orderflow-venues",
};

// Sizes are compared first because `std::equal` reads as many characters of `b` as `a` has. The
// casts matter too: `std::tolower` is undefined for a negative `char`.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// JavaScript numbers hold integers exactly only up to 2^53 - 1: larger ids could not be answered.
constexpr uint64_t kMaxSafeInteger = (uint64_t{1} << 53) - 1;

// Ids start at 1, so zero and negative numbers are refused. The integer branches don't apply the
// upper limit; `parse_bridge_message` does that afterwards.
std::optional<uint64_t> read_id(const json::value& v) {
  if (v.is_int64() && v.get_int64() > 0) return static_cast<uint64_t>(v.get_int64());
  if (v.is_uint64() && v.get_uint64() > 0) return v.get_uint64();
  if (v.is_double()) {
    double d = v.get_double();
    // A whole number may arrive as a double: 7.0 is read as 7, while 7.5 fails the round trip. The
    // range test has to come first, since converting a double that doesn't fit the integer type is
    // undefined.
    if (d >= 1 && d <= static_cast<double>(kMaxSafeInteger) && d == static_cast<double>(static_cast<uint64_t>(d)))
      return static_cast<uint64_t>(d);
  }
  return std::nullopt;
}

// The page reads a coin, the few of its boards or a few dozen candle series; a message past these is
// no page of ours.
constexpr size_t kMaxReadKeys = 256;
constexpr size_t kMaxReadKeyBytes = 64;

constexpr std::array<std::string_view, 6> kReadKeyedEvents = {"orderbook-aggregate", "candle", "timeframe-bias", "cvd",
                                                             "price-composite", "orderflow-live"};

// One bad list refuses the whole message, even under an event name that would have been skipped,
// because the lists are checked before the name is.
std::optional<BridgeMessage> read_reading(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  ReadingMessage out;
  for (const auto& [name, keys] : v.get_object()) {
    if (!keys.is_array() || keys.get_array().size() > kMaxReadKeys) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& key : keys.get_array()) {
      if (!key.is_string() || key.get_string().empty() || key.get_string().size() > kMaxReadKeyBytes)
        return std::nullopt;
      list.emplace_back(key.get_string());
    }
    // Only the read-keyed events are kept: the page may name others, which go out whole anyway.
    if (!is_read_keyed_event(name)) continue;
    // `PageReadSet::reads` does a binary search, so the list must be sorted. Sorting and removing
    // repeats also lets `apply` compare lists directly: ["ETH","BTC","BTC"] and ["BTC","ETH"] both
    // become ["BTC","ETH"] and count as no change.
    std::ranges::sort(list);
    list.erase(std::unique(list.begin(), list.end()), list.end());
    out.reads.emplace_back(std::string(name), std::move(list));
  }
  return out;
}

}  // namespace

std::span<const std::string_view> read_keyed_events() { return kReadKeyedEvents; }

bool is_read_keyed_event(std::string_view name) { return std::ranges::find(kReadKeyedEvents, name) != kReadKeyedEvents.end(); }

// An event that is not read-keyed counts as read whatever its key. A read-keyed one counts as
// unread until the page has named that key.
bool PageReadSet::reads(std::string_view name, std::string_view key) const {
  if (!is_read_keyed_event(name)) return true;
  auto it = std::ranges::find(keys_, name, &std::pair<std::string, std::vector<std::string>>::first);
  return it != keys_.end() && std::ranges::binary_search(it->second, key, std::less<>{});
}

// Each list replaces the one held for its event, and events the message leaves out keep theirs.
// True means that some answer of `reads` may now differ.
bool PageReadSet::apply(const ReadingMessage& message) {
  bool changed = false;
  for (const auto& [name, keys] : message.reads) {
    auto it = std::ranges::find(keys_, name, &std::pair<std::string, std::vector<std::string>>::first);
    if (it == keys_.end()) {
      // An empty list for an event not yet held changes nothing, as `reads` already answers false
      // for it.
      if (keys.empty()) continue;
      keys_.emplace_back(name, keys);
      changed = true;
    } else if (it->second != keys) {
      it->second = keys;
      changed = true;
    }
  }
  return changed;
}

bool PageReadSet::clear() {
  // `apply` can leave an event with an empty list. Dropping such an entry alters no answer, so it
  // doesn't count as a change.
  const bool any = std::ranges::any_of(keys_, [](const auto& entry) { return !entry.second.empty(); });
  keys_.clear();
  return any;
}

std::string_view mime_type_for(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The dot is looked for after the last slash, so "/v1.2/app" has no extension and gets the
  // fallback type, while "/app.min.JS" is matched by "JS".
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string_view ext = name.substr(dot + 1);
  for (const auto& row : kMimeTypes)
    if (iequals(row.ext, ext)) return row.mime;
  return "application/octet-stream";
}

std::optional<std::string> asset_path_for_uri(std::string_view uri) {
  constexpr std::string_view kPrefix = "vorlan://localhost";
  if (uri.size() < kPrefix.size() || !iequals(uri.substr(0, kPrefix.size()), kPrefix)) return std::nullopt;
  std::string_view rest = uri.substr(kPrefix.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  // The query and fragment are cut before decoding, so an escaped "%3F" stays in the path as a
  // question mark.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  path.reserve(rest.size() + 1);
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    // Both digits must be present: "%4" at the end is refused. After a full escape `i` moves on by
    // two here and by one in the loop header.
    if (i + 2 >= rest.size()) return std::nullopt;
    int hi = hex_digit(rest[i + 1]), lo = hex_digit(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    path.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path == "/") path = "/index.html";
  return path;
}

// The match is exact and case-sensitive, and dot segments are not resolved. The pointer refers to
// an element of `files`, so it is valid only as long as that storage is.
const EmbeddedFile* find_asset(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

bool is_page_uri(std::string_view uri) { return uri.starts_with(kPageOrigin); }

std::span<const std::string_view> page_events() { return kPageEvents; }

bool is_page_event(std::string_view name) {
  return std::find(kPageEvents.begin(), kPageEvents.end(), name) != kPageEvents.end();
}

bool is_openable_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  std::string_view scheme = parsed->scheme();
  if (iequals(scheme, "mailto")) return true;
  if (iequals(scheme, "http") || iequals(scheme, "https")) return parsed->has_authority() && !parsed->host().empty();
  return false;
}

bool is_software_gl_renderer(std::string_view renderer) {
  // An unknown renderer is treated as software, so `render_policy` turns the GPU features off when
  // no name could be read.
  if (renderer.empty()) return true;
  std::string lower(renderer);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 5> kSoftware = {"swiftshader", "llvmpipe", "softpipe", "basic render",
                                                         "software"};
  return std::ranges::any_of(kSoftware, [&](std::string_view name) { return lower.contains(name); });
}

// Both values must agree: `wanted` is exactly "1" and `server` is the loopback address with a
// port. "localhost:9222" is refused, since the prefix is compared as text.
bool page_inspector_allowed(const char* wanted, const char* server) {
  if (!wanted || std::string_view(wanted) != "1" || !server) return false;
  constexpr std::string_view kLoopback = "127.0.0.1:";
  const std::string_view address(server);
  if (!address.starts_with(kLoopback)) return false;
  const std::string_view port = address.substr(kLoopback.size());
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The number must use up the whole rest, so "92x" fails, as do an empty port, 0 and 65536.
  return ec == std::errc() && end == port.data() + port.size() && value > 0 && value <= 65535;
}

RenderPolicy render_policy(bool gpu_node, std::string_view renderer) {
  const bool hardware = gpu_node && !is_software_gl_renderer(renderer);
  return {.webgl = hardware, .accelerated_compositing = hardware};
}

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  // A folder that is missing or can't be read sets `ec`, which ends the loop and gives false
  // instead of throwing.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

// The order decides. The page's own addresses load in either case; after that, a user's click on
// an https link goes to the browser, while the same address loads in the view when no user action
// started it. A URI without a colon has an empty scheme and is refused.
Navigation navigation_rule(std::string_view uri, bool user_initiated) {
  if (is_page_uri(uri) || uri.starts_with("blob:vorlan://localhost/")) return Navigation::load;
  if (user_initiated) return is_openable_url(uri) ? Navigation::open_in_browser : Navigation::refuse;
  auto colon = uri.find(':');
  std::string_view scheme = colon == std::string_view::npos ? std::string_view() : uri.substr(0, colon);
  for (std::string_view ok : {"http", "https", "about", "data", "blob"})
    if (iequals(scheme, ok)) return Navigation::load;
  return Navigation::refuse;
}

std::string download_base_name(std::string_view suggested) {
  // Both kinds of separator count, so "tmp\a.csv" and "tmp/a.csv" each give "a.csv".
  auto cut = suggested.find_last_of("/\\");
  std::string name(cut == std::string_view::npos ? suggested : suggested.substr(cut + 1));
  // Control characters go before the trim, so that spaces behind a leading newline are trimmed as
  // well.
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  auto first = name.find_first_not_of(' ');
  auto last = name.find_last_not_of(' ');
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  // A name of dots alone, such as "..", would point at a folder rather than a file.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return "download";
  return name;
}

// Only finds a free name and creates nothing. The loop ends when `exists` answers false, so a
// callback that always says true would never let it return.
std::filesystem::path unique_download_path(const std::filesystem::path& dir, std::string_view name,
                                           const std::function<bool(const std::filesystem::path&)>& exists) {
  std::filesystem::path first = dir / std::string(name);
  if (!exists(first)) return first;
  // "report.csv" -> "report (1).csv"; a leading dot starts no extension (".env" -> ".env (1)").
  auto dot = name.find_last_of('.');
  // Without an extension the whole name is the stem. Only the last dot splits, so "a.tar.gz"
  // becomes "a.tar (1).gz".
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  std::string_view stem = name.substr(0, dot), ext = name.substr(dot);
  for (unsigned n = 1;; ++n) {
    std::string candidate(stem);
    candidate.append(" (").append(std::to_string(n)).append(")").append(ext);
    std::filesystem::path p = dir / candidate;
    if (!exists(p)) return p;
  }
}

// A relative `value` is ignored, as the XDG base directory rules ask. With no home either, the
// fallback hangs off the root: "/.cache".
std::filesystem::path xdg_dir(const char* value, const char* home, std::string_view fallback) {
  if (value && *value == '/') return value;
  return std::filesystem::path(home && *home ? home : "/") / fallback;
}

// The first key found among "open", "listening" and "reading" fixes the kind. If its value is
// wrong the message is refused, even when it also holds a valid "id" and "cmd".
std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  if (ec || !doc.is_object()) return std::nullopt;
  const json::object& obj = doc.get_object();
  if (const json::value* open = obj.if_contains("open")) {
    if (!open->is_string()) return std::nullopt;
    return OpenMessage{std::string(open->get_string())};
  }
  if (const json::value* listening = obj.if_contains("listening")) {
    if (!listening->is_bool() || !listening->get_bool()) return std::nullopt;
    return ListeningMessage{};
  }
  if (const json::value* reading = obj.if_contains("reading")) return read_reading(*reading);
  const json::value* id = obj.if_contains("id");
  const json::value* cmd = obj.if_contains("cmd");
  if (!id || !cmd || !cmd->is_string()) return std::nullopt;
  auto id_value = read_id(*id);
  if (!id_value || *id_value > kMaxSafeInteger) return std::nullopt;
  InvokeMessage out{*id_value, std::string(cmd->get_string()), json::object()};
  // Missing or null arguments leave the empty object in place; a value of another type is passed
  // on unchanged.
  if (const json::value* args = obj.if_contains("args"); args && !args->is_null()) out.args = *args;
  return out;
}

// An error "no" for id 7 gives `window.__vorlanSettle&&window.__vorlanSettle(7,false,"no");void
// 0;`. The guard makes the call do nothing on a page that hasn't defined the function, and the
// ending makes the script's own result undefined.
std::string settle_script(uint64_t id, const CommandResult& result) {
  std::string out = "window.__vorlanSettle&&window.__vorlanSettle(";
  out.append(std::to_string(id));
  if (result) {
    out.append(",true,");
    core::json_write_to(out, *result);
  } else {
    out.append(",false,");
    core::json_append_string(out, result.error());
  }
  out.append(");void 0;");
  return out;
}

std::string events_batch(std::span<const PageEvent> events) {
  std::string out;
  events_batch_into(out, events);
  return out;
}

// Replaces what `out` held, so one buffer can serve many batches. Two events, "rsi" with empty
// JSON and "cvd" with {} stamped 5, give [["rsi",null],["cvd",{},5]].
void events_batch_into(std::string& out, std::span<const PageEvent> events) {
  size_t size = 2;
  // The 32 covers quotes, brackets, commas and a stamp. It is an estimate for `reserve`; escapes
  // in a name may still make the string grow.
  for (const auto& e : events) size += e.name.size() + e.json.size() + 32;
  out.clear();
  out.reserve(size);
  out.push_back('[');
  bool first = true;
  for (const auto& e : events) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('[');
    core::json_append_string(out, e.name);
    out.push_back(',');
    // The payload is copied in as it is, so it must already be valid JSON: a broken one would
    // spoil the whole batch.
    out.append(e.json.empty() ? std::string_view("null") : std::string_view(e.json));
    if (e.emitted_us != 0) {
      // A 64-bit integer takes at most 20 characters, so `to_chars` has room for it.
      char stamp[24];
      out.push_back(',');
      out.append(stamp, std::to_chars(stamp, stamp + sizeof stamp, e.emitted_us).ptr);
    }
    out.push_back(']');
  }
  out.push_back(']');
}

}  // namespace vorlan::shell
