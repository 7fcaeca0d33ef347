/*
 * Pins down the rules of the shell's free helper functions, one test per topic: asset lookup,
 * links and navigation, renderer choice, download names, bridge messages and the text sent back to
 * the page. Most tests walk a table of input and expected result and stream the input into the
 * failure message, so a broken row names itself. The tests share no state, so they can run in any
 * order. Only PageReadSet carries state from call to call, and its steps build on one another.
 * Disk access is limited to a scratch folder and an optional page list.
 */
#include "shell/shell_util.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

using namespace vorlan::shell;
namespace json = boost::json;

// The extension is what follows the last dot of the last path segment, compared without regard to
// case. So "/assets.v2/readme" has none, its dot being in the folder name, and gets the same
// generic type as an unknown extension.
TEST(ShellUtil, names_the_mime_type_by_extension) {
  struct Case {
    std::string_view path, mime;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-1a2B.js", "text/javascript"},
      {"/assets/INDEX.JS", "text/javascript"},
      {"/assets/chunk.mjs", "text/javascript"},
      {"/assets/index-9f.css", "text/css"},
      {"/vorlan-logo.png", "image/png"},
      {"/icons/mark.svg", "image/svg+xml"},
      {"/assets/inter-latin-400.woff2", "font/woff2"},
      {"/data/coins.json", "application/json"},
      {"/favicon.ico", "image/x-icon"},
      {"/assets/engine.wasm", "application/wasm"},
      {"/LICENSE", "application/octet-stream"},
      {"/assets.v2/readme", "application/octet-stream"},
      {"/archive.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

// Scheme and host must match whole and in any case: "localhostile" begins with the right host and
// still maps to nothing. Query and fragment are cut off before the path is judged, so "/?x=1" is
// the root and becomes "/index.html". Percent escapes are decoded, and a cut or non-hex one
// refuses the whole address rather than passing it through raw.
TEST(ShellUtil, maps_page_urls_to_embedded_paths) {
  struct Case {
    std::string_view uri;
    std::optional<std::string> path;
  } cases[] = {
      {"vorlan://localhost/", "/index.html"},
      {"vorlan://localhost", "/index.html"},
      {"vorlan://localhost/index.html", "/index.html"},
      {"vorlan://localhost/assets/index-1a.js?v=2#top", "/assets/index-1a.js"},
      {"vorlan://localhost/?x=1", "/index.html"},
      {"vorlan://localhost/assets/a%20b.png", "/assets/a b.png"},
      {"VORLAN://LOCALHOST/index.html", "/index.html"},
      {"vorlan://localhost/bad%2", std::nullopt},
      {"vorlan://localhost/bad%zz", std::nullopt},
      {"vorlan://localhostile/index.html", std::nullopt},
      {"vorlan://other/index.html", std::nullopt},
      {"https://localhost/index.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_path_for_uri(c.uri), c.path) << c.uri;

  const EmbeddedFile files[] = {{"/index.html", "text/html", "<html>"}, {"/a.js", "text/javascript", "1"}};
  // Addresses are compared here, so the result has to be the table's own entry and not a copy. It
  // is valid only as long as the table.
  EXPECT_EQ(find_asset(files, "/a.js"), &files[1]);
  // Unlike extensions and hosts, file paths are matched with their case.
  EXPECT_EQ(find_asset(files, "/A.js"), nullptr);
}

TEST(ShellUtil, forwards_exactly_the_events_the_page_listens_to) {
  auto events = page_events();
  EXPECT_EQ(events.size(), 30u);
  // A set drops duplicates, so an equal size proves that no name is listed twice. Adding or
  // removing an event means changing both counts.
  EXPECT_EQ(std::set<std::string_view>(events.begin(), events.end()).size(), 30u);
  for (auto name : {"price-composite", "orderbook-aggregate", "network-ping", "signal", "orderflow-venues"})
    EXPECT_TRUE(is_page_event(name)) << name;
  // Near misses count as misses: another case or a trailing space is a different name.
  for (auto name : {"price-tick", "hyperliquid-meta", "", "Signal", "network-ping "})
    EXPECT_FALSE(is_page_event(name)) << name;

  // The page's own list, when the page project is there: the two must not drift apart.
  std::ifstream in(std::string(VORLAN_FIXTURES_DIR) + "/../../web/src/lib/pageEvents.json");
  // The skip stands after the checks above so that these run even where the page's list is absent.
  if (!in) GTEST_SKIP() << "the page project has no pageEvents.json";
  std::string text((std::istreambuf_iterator<char>(in)), {});
  json::value list = json::parse(text);
  std::vector<std::string> page;
  for (const auto& v : list.as_array()) page.emplace_back(v.as_string());
  // Compared as sequences, so the order of the names has to agree too, not just the set of them.
  EXPECT_EQ(page, std::vector<std::string>(events.begin(), events.end()));
}

TEST(ShellUtil, opens_only_web_and_mail_links) {
  struct Case {
    std::string_view url;
    bool openable;
  } cases[] = {
      {"https://www.tradingview.com/chart/", true},
      {"http://127.0.0.1:8080/x?y=1", true},
      {"HTTPS://example.com", true},
      {"mailto:desk@example.com", true},
      {"https://", false},
      {"https:example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"tel:+15551234", false},
      {"vorlan://localhost/index.html", false},
      {"data:text/html,hi", false},
      {"https://exa mple.com", false},
      {"", false},
      {"example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_url(c.url), c.openable) << c.url;
}

TEST(ShellUtil, lets_the_page_inspector_in_only_when_asked_and_on_loopback) {
  struct Case {
    const char* wanted;
    const char* server;
    bool allowed;
  } cases[] = {
      {"1", "127.0.0.1:9222", true},
      {"1", "127.0.0.1:1", true},
      {"1", "127.0.0.1:65535", true},
      {nullptr, "127.0.0.1:9222", false},
      {"0", "127.0.0.1:9222", false},
      {"yes", "127.0.0.1:9222", false},
      {"1", nullptr, false},
      {"1", "", false},
      {"1", "0.0.0.0:9222", false},
      {"1", "192.168.1.5:9222", false},
      {"1", "127.0.0.1.evil.example:9222", false},
      {"1", "localhost:9222", false},
      {"1", "127.0.0.1:", false},
      {"1", "127.0.0.1:0", false},
      {"1", "127.0.0.1:65536", false},
      {"1", "127.0.0.1:92x2", false},
      {"1", "127.0.0.1:-1", false},
  };
  // A null pointer stands for a variable that is not set, and is printed as such.
  for (const auto& c : cases)
    EXPECT_EQ(page_inspector_allowed(c.wanted, c.server), c.allowed)
        << (c.wanted ? c.wanted : "(unset)") << " " << (c.server ? c.server : "(unset)");
}

// An unnamed renderer counts as software, the cautious choice. The AMD row guards against matching
// too loosely: its name contains "LLVM" just as llvmpipe's does, yet it is real hardware.
TEST(ShellUtil, tells_software_gl_renderers_apart) {
  struct Case {
    std::string_view renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Google SwiftShader", true},
      {"Microsoft Basic Render Driver", true},
      {"Software Rasterizer", true},
      {"", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << c.renderer;
    // With a render node the renderer decides both; software GL turns compositing off too.
    EXPECT_EQ(render_policy(true, c.renderer), (RenderPolicy{!c.software, !c.software})) << c.renderer;
  }
  // Without a render node, even a hardware renderer's name switches nothing on.
  EXPECT_EQ(render_policy(false, "NVIDIA GeForce RTX 3060/PCIe/SSE2"), (RenderPolicy{false, false}));

  const auto dri = std::filesystem::path(::testing::TempDir()) / "vorlan-dri";
  // Leftovers of an earlier, interrupted run would make the next check see a folder.
  std::filesystem::remove_all(dri);
  EXPECT_FALSE(has_gpu_render_node(dri));  // no folder: no GPU
  std::filesystem::create_directories(dri / "by-path");
  std::ofstream(dri / "card0").put('x');
  // Neither a subfolder nor a "card" node is enough: a display device alone does not prove that
  // rendering is possible.
  EXPECT_FALSE(has_gpu_render_node(dri));
  // A plain file will do, because the check goes by the entry's name and does not ask for a real
  // device.
  std::ofstream(dri / "renderD128").put('x');
  EXPECT_TRUE(has_gpu_render_node(dri));
  std::filesystem::remove_all(dri);
}

// The flag tells whether the user caused the navigation, and it changes the answer for web
// addresses: a clicked https link goes to the browser, while the same kind of address loads in
// place when nobody clicked. Local files are refused either way. A blob address is judged by the
// origin inside it, so the page's own blobs load.
TEST(ShellUtil, keeps_navigation_on_the_page_origin) {
  struct Case {
    std::string_view uri;
    bool user;
    Navigation rule;
  } cases[] = {
      {"vorlan://localhost/index.html", false, Navigation::load},
      {"vorlan://localhost/index.html#orderflow", true, Navigation::load},
      {"blob:vorlan://localhost/4f1c-uuid", true, Navigation::load},
      {"https://news.example.com/story", true, Navigation::open_in_browser},
      {"mailto:desk@example.com", true, Navigation::open_in_browser},
      {"file:///etc/passwd", true, Navigation::refuse},
      {"vorlan://elsewhere/index.html", true, Navigation::refuse},
      // Loads nobody clicked: an embedded video's frame; the top frame is held at its response.
      {"https://www.youtube.com/embed/xyz", false, Navigation::load},
      {"about:blank", false, Navigation::load},
      {"data:text/html,x", false, Navigation::load},
      {"file:///etc/passwd", false, Navigation::refuse},
      {"ftp://example.com/x", false, Navigation::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_rule(c.uri, c.user), c.rule) << c.uri << " user=" << c.user;
}

// Both slash and backslash end a folder part, so a Windows path is reduced to its last name as
// well. Control characters are removed, outer spaces trimmed, and a name with nothing usable left,
// such as "..", becomes "download".
TEST(ShellUtil, names_downloads_without_paths_and_never_over_an_existing_file) {
  struct Case {
    std::string_view suggested, name;
  } cases[] = {
      {"report.csv", "report.csv"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\notes.json", "notes.json"},
      {"dir/", "download"},
      {"..", "download"},
      {"", "download"},
      {"  spaced name.txt ", "spaced name.txt"},
      {"bad\nname.txt", "badname.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_base_name(c.suggested), c.name) << c.suggested;

  std::set<std::filesystem::path> taken = {"/dl/report.csv", "/dl/report (1).csv", "/dl/.env", "/dl/notes"};
  // Existence is asked through this callback, so the naming can be tested against a made-up folder
  // without touching the disk.
  auto exists = [&](const std::filesystem::path& p) { return taken.count(p) > 0; };
  EXPECT_EQ(unique_download_path("/dl", "fresh.csv", exists), "/dl/fresh.csv");
  // The number goes before the extension and counts up until a name is free: "report.csv" and
  // "report (1).csv" are taken, which gives "report (2).csv".
  EXPECT_EQ(unique_download_path("/dl", "report.csv", exists), "/dl/report (2).csv");
  // A leading dot starts the name, not an extension, so the number goes at the end.
  EXPECT_EQ(unique_download_path("/dl", ".env", exists), "/dl/.env (1)");
  EXPECT_EQ(unique_download_path("/dl", "notes", exists), "/dl/notes (1)");
}

TEST(ShellUtil, reads_the_bridge_messages_of_the_relay) {
  // Gives nothing both for a refused message and for a valid one of another kind, so a result here
  // also proves the kind.
  auto invoke = [](std::string_view text) -> std::optional<InvokeMessage> {
    auto m = parse_bridge_message(text);
    if (!m || !std::holds_alternative<InvokeMessage>(*m)) return std::nullopt;
    return std::get<InvokeMessage>(*m);
  };
  auto call = invoke(R"({"id": 7, "cmd": "fetch_depth", "args": {"symbol": "BTC", "rangePct": 10}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->cmd, "fetch_depth");
  EXPECT_EQ(call->args, json::parse(R"({"symbol": "BTC", "rangePct": 10})"));
  // Missing and null arguments both arrive as an empty object, so a handler need not tell them
  // apart.
  EXPECT_EQ(invoke(R"({"id": 1, "cmd": "list_alerts"})")->args, json::object());
  EXPECT_EQ(invoke(R"({"id": 1, "cmd": "x", "args": null})")->args, json::object());
  // This is 2^53 - 1, the largest integer up to which a JavaScript number is exact. The next one,
  // 9007199254740992, is among the refused ids below, since it could no longer be told from its
  // neighbour.
  EXPECT_EQ(invoke(R"({"id": 9007199254740991, "cmd": "x"})")->id, 9007199254740991u);
  // Not an object: handed on as it is; the command layer reads it as no keys.
  EXPECT_EQ(invoke(R"({"id": 2, "cmd": "x", "args": [1]})")->args, json::parse("[1]"));

  // An id must be a positive whole number and not a string, a command must be a string, and
  // "listening" counts only with the value true. One wrong member refuses the whole message.
  for (std::string_view bad : {"", "null", "[]", "{", R"({"cmd": "x"})", R"({"id": 0, "cmd": "x"})",
                               R"({"id": -3, "cmd": "x"})", R"({"id": 1.5, "cmd": "x"})", R"({"id": "1", "cmd": "x"})",
                               R"({"id": 9007199254740992, "cmd": "x"})", R"({"id": 1, "cmd": 5})",
                               R"({"id": 1})", R"({"open": 5})", R"({"listening": false})", R"({"listening": 1})"})
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;

  auto open = parse_bridge_message(R"({"open": "https://example.com/"})");
  ASSERT_TRUE(open && std::holds_alternative<OpenMessage>(*open));
  EXPECT_EQ(std::get<OpenMessage>(*open).url, "https://example.com/");

  auto listening = parse_bridge_message(R"({"listening": true})");
  EXPECT_TRUE(listening && std::holds_alternative<ListeningMessage>(*listening));
}

TEST(ShellUtil, reads_what_the_page_reads_and_answers_for_the_read_keyed_events_only) {
  auto reading = [](std::string_view text) -> std::optional<ReadingMessage> {
    auto m = parse_bridge_message(text);
    if (!m || !std::holds_alternative<ReadingMessage>(*m)) return std::nullopt;
    return std::get<ReadingMessage>(*m);
  };
  const std::string long_key(65, 'X');
  std::string many = R"({"reading": {"orderbook-aggregate": [)";
  // Writes the keys "C0" to "C256", 257 in all, with a comma before each but the first. That many
  // keys refuse the message, as does a single key of 65 characters.
  for (int i = 0; i < 257; ++i) many += (i ? ",\"C" : "\"C") + std::to_string(i) + "\"";
  many += "]}}";
  for (const std::string& bad : {std::string(R"({"reading": true})"), std::string(R"({"reading": ["BTC"]})"),
                                 std::string(R"({"reading": {"orderbook-aggregate": "BTC"}})"),
                                 std::string(R"({"reading": {"orderbook-aggregate": [1]}})"),
                                 std::string(R"({"reading": {"orderbook-aggregate": [""]}})"),
                                 R"({"reading": {"orderbook-aggregate": [")" + long_key + R"("]}})", many})
    EXPECT_FALSE(reading(bad)) << bad;

  // Sorted, each key once; names that go out whole are dropped here.
  auto m = reading(R"({"reading": {"volume": ["BTC"], "orderbook-aggregate": ["SOL", "BTC", "SOL"]}})");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->reads.size(), 1u);
  EXPECT_EQ(m->reads[0].first, "orderbook-aggregate");
  EXPECT_EQ(m->reads[0].second, (std::vector<std::string>{"BTC", "SOL"}));

  // The steps from here on depend on their order: each checks the set as the calls before it left
  // it. Both apply and clear return whether what is read changed.
  PageReadSet reads;
  EXPECT_FALSE(reads.reads("orderbook-aggregate", "BTC"));  // nothing until the page says
  EXPECT_TRUE(reads.reads("volume", "BTC"));               // not read-keyed: always read
  EXPECT_FALSE(reads.reads("candle", "BTC/1m"));
  EXPECT_TRUE(reads.apply(*m));
  EXPECT_FALSE(reads.apply(*m));  // the same again changes nothing
  EXPECT_TRUE(reads.reads("orderbook-aggregate", "BTC"));
  EXPECT_TRUE(reads.reads("orderbook-aggregate", "SOL"));
  EXPECT_FALSE(reads.reads("orderbook-aggregate", "ETH"));
  // A message naming no read-keyed event leaves what is read alone.
  EXPECT_FALSE(reads.apply(*reading(R"({"reading": {}})")));
  EXPECT_TRUE(reads.reads("orderbook-aggregate", "SOL"));
  // A new list replaces the old one for its event instead of adding to it, so BTC is no longer
  // read afterwards.
  EXPECT_TRUE(reads.apply(*reading(R"({"reading": {"orderbook-aggregate": ["ETH"]}})")));
  EXPECT_FALSE(reads.reads("orderbook-aggregate", "BTC"));
  EXPECT_TRUE(reads.reads("orderbook-aggregate", "ETH"));
  EXPECT_TRUE(reads.clear());
  EXPECT_FALSE(reads.reads("orderbook-aggregate", "ETH"));
  EXPECT_FALSE(reads.clear());
  // An empty list after a clear changes nothing, hence false.
  EXPECT_FALSE(reads.apply(*reading(R"({"reading": {"orderbook-aggregate": []}})")));
}

TEST(ShellUtil, writes_answers_as_main_world_calls_and_event_batches_as_json) {
  // The guard makes the call do nothing on a page that has not defined the function, and the
  // closing "void 0" leaves the script without a result to hand back.
  EXPECT_EQ(settle_script(3, json::parse(R"({"a": [1, 2.5]})")),
            R"(window.__vorlanSettle&&window.__vorlanSettle(3,true,{"a":[1,2.5]});void 0;)");
  EXPECT_EQ(settle_script(4, std::unexpected(std::string("Command nope not found"))),
            R"(window.__vorlanSettle&&window.__vorlanSettle(4,false,"Command nope not found");void 0;)");
  // The error travels as a JSON string, so the quote and the line break are escaped and cannot end
  // the literal early. The expected text is a raw string: its \n is a backslash and an n.
  EXPECT_EQ(settle_script(5, std::unexpected(std::string("quote \" and </script>\n"))),
            R"(window.__vorlanSettle&&window.__vorlanSettle(5,false,"quote \" and </script>\n");void 0;)");

  // Payloads are JSON text already and go into the batch as they are, not quoted again. An empty
  // payload is written as null, which keeps the batch parseable.
  std::vector<PageEvent> events = {{"cvd", R"({"symbol":"BTC"})"}, {"signal", "[1]"}, {"halving", ""}};
  EXPECT_EQ(events_batch(events), R"([["cvd",{"symbol":"BTC"}],["signal",[1]],["halving",null]])");
  EXPECT_EQ(events_batch({}), "[]");
  // A stamped event carries its emission time as a third member; unstamped ones beside it do not.
  std::vector<PageEvent> stamped = {{"cvd", "{}", 1700000000123456}, {"signal", "[1]"}};
  EXPECT_EQ(events_batch(stamped), R"([["cvd",{},1700000000123456],["signal",[1]]])");
}

// The variable's value wins only when it is an absolute path. Unset, empty and relative values all
// fall back to the given folder under the home directory.
TEST(ShellUtil, finds_xdg_folders_and_the_warning_text) {
  EXPECT_EQ(xdg_dir("/tmp/data", "/home/u", ".local/share"), "/tmp/data");
  EXPECT_EQ(xdg_dir(nullptr, "/home/u", ".local/share"), "/home/u/.local/share");
  EXPECT_EQ(xdg_dir("", "/home/u", ".cache"), "/home/u/.cache");
  EXPECT_EQ(xdg_dir("relative/dir", "/home/u", ".cache"), "/home/u/.cache");

  // The exact byte count catches any slip in the wording or spacing, so every edit of the text
  // that changes its length has to change this number.
  EXPECT_EQ(kStartupWarningText.size(), 249u);
  EXPECT_NE(kStartupWarningText.find(".\n\nThe app"), std::string_view::npos);
}

}  // namespace
