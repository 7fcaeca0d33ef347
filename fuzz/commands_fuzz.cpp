// The page's command table as the page can call it: a chain of calls, each a name from the table
// and arguments built from the input, against a fresh app whose data folder is a temporary one and
// whose every endpoint is a dead loopback port (the HTTP proxy variables too, so no name is looked
// up and nothing leaves 127.0.0.1). Afterwards nothing was written outside the data folder and
// every file the commands stored reads back with its module's own reader, equal to what is held.
//
// run_local_bot is left out: it starts the bot's Python process (after a virtual environment and a
// package install) on the machine; its `env` reader has a target of its own (`bot_env`).
#include "app/app.h"
#include "bots/local_bots.h"
#include "commands/commands.h"
#include "commands/commands_shell.h"
#include "commands/notes.h"
#include "core/async.h"
#include "core/endpoints.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "managed_states.h"
#include "news/news_keywords.h"
#include "settings/alerts.h"
#include "settings/api_feeds.h"
#include "settings/secrets.h"
#include "settings/settings.h"

#include "fuzz_support.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace vorlan;

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Every endpoint key of the back end; the commands reach the REST ones and "telegram", "github_api".
constexpr std::string_view kEndpointKeys[] = {
    "okx_rest", "okx_ws", "okx_business_ws", "coinbase", "coinbase_rest", "kraken_rest", "kraken_ws",
    "gemini", "gemini_rest", "bitstamp", "bitstamp_rest", "bitfinex_rest", "bybit_rest", "bybit_ws",
    "hyperliquid", "hyperliquid_rest", "kucoin_rest", "crypto_com", "lbank", "binance", "binance_us",
    "binance_futures_ws", "telegram", "github_api", "net_ping", "twelvedata", "metals", "eia",
    "etf_flows", "fear_greed", "halving", "market_macro", "congress_api", "congress_site", "btc_explorer",
    "btc_explorer_ws", "btc_mempool", "etherscan",
};

// Every argument name the table reads, and a few it never does.
constexpr std::string_view kKeys[] = {
    "symbol", "targetPrice", "direction", "id", "settings", "botToken", "chatId", "message",
    "rangePct", "interval", "limit", "market", "keyword", "enabled", "url", "method",
    "body", "query", "category", "json", "env", "filename", "minutes", "minUsd",
    "row", "period", "extra", "Symbol",
};

// Texts the commands give meaning to; the bots' ids and the Pine file names are added at start.
const char* const kTexts[] = {
    "BTC", "ETH", "SOL", "BTCUSDT", "BTC-USDT", "BTC-USDT-SWAP", "", " ", "1m", "5m", "15m", "1h", "4h", "1d",
    "1w", "spot", "swap", "perp", "futures", "above", "below", "Above", "POST", "post", "GET",
    "https://www.okx.com/api/v5/market/tickers?instType=SPOT", "https://api.coingecko.com/api/v3/ping",
    "https://mempool.space/api/v1/fees/recommended", "http://www.okx.com/", "https://evil.example/",
    "https://www.okx.com:1x%40evil.example", "https:/%2Fwww.okx.com/", "../../../../etc/passwd",
    "../settings.json", "/etc/passwd", "README.md", "..", "[]", "{}", "[1,2", "{\"a\":1}", "\"x\"",
    "123456:ABCdef", "42", "-100123", "double top on BTC", "bitcoin", "trading bot", "defi", "1h",
    "00000000-0000-4000-8000-000000000000", "line\nbreak", "\xE2\x80\xAE", "\xF0\x9F\x9A\x80",
};

constexpr double kNumbers[] = {0,    -0.0, 1,      -1,   2.5,     100000, 1e-300, 1e300,
                               1e15, 5e-7, 9.9e18, -5e9, 0.0001, 65535,  4294967296.0};

class Bytes {
 public:
  explicit Bytes(std::string_view s) : s_(s) {}
  bool empty() const { return s_.empty(); }
  uint8_t byte() {
    if (s_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(s_.front());
    s_.remove_prefix(1);
    return b;
  }
  std::string_view take(size_t n) {
    n = std::min(n, s_.size());
    auto out = s_.substr(0, n);
    s_.remove_prefix(n);
    return out;
  }
  uint64_t u64() {
    uint64_t v = 0;
    for (char c : take(8)) v = (v << 8) | static_cast<uint8_t>(c);
    return v;
  }

 private:
  std::string_view s_;
};

// A page argument comes out of JSON text, so it is always valid UTF-8.
std::string valid_text(std::string_view raw) {
  std::string out;
  while (!raw.empty()) {
    auto d = utf8::decode(raw);
    if (d.ok) out.append(raw.substr(0, d.len));
    else out.append("\xEF\xBF\xBD");
    raw.remove_prefix(d.len);
  }
  return out;
}

struct World {
  fs::path root, data, resources;
  std::vector<std::string> texts;
  std::set<std::string> outside_before;  // everything under the root but the data folder
  std::vector<Command> table;
  core::Runtime rt{2, 1};
  int dead_socket = -1;
};

std::set<std::string> listing(const fs::path& dir, bool recursive, const fs::path& skip = {}) {
  std::set<std::string> out;
  std::error_code ec;
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!skip.empty() && it->path() == skip) {
        it.disable_recursion_pending();
        continue;
      }
      out.insert(it->path().lexically_relative(dir).string());
    }
  } else {
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      out.insert(it->path().filename().string());
  }
  return out;
}

// A port on 127.0.0.1 that refuses every connection: bound, never listening, held for the run.
int dead_loopback_port(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  return ntohs(a.sin_port);
}

World& world() {
  static World* w = [] {
    auto* w = new World();  // never destroyed: detached sends may still finish at exit
    std::string tmpl = (fs::temp_directory_path() / "vorlan-commands-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    w->root = tmpl;
    w->data = w->root / "data";
    w->resources = w->root / "resources";
    for (const char* sub : {"home/.config", "home/.local/share", "home/.cache", "tmp", "resources"})
      fs::create_directories(w->root / sub);
    // Whatever else the code writes through the usual places lands under the root, where it shows.
    ::setenv("HOME", (w->root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (w->root / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (w->root / "home/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (w->root / "home/.cache").c_str(), 1);
    ::setenv("TMPDIR", (w->root / "tmp").c_str(), 1);

    const std::string dead = "http://127.0.0.1:" + std::to_string(dead_loopback_port(w->dead_socket));
    json::object endpoints;
    for (auto key : kEndpointKeys) endpoints[key] = dead;
    for (int k = 0; k < 64; ++k) endpoints["news_feed_" + std::to_string(k)] = dead;
    std::ofstream(w->root / "endpoints.json") << json::serialize(endpoints);
    ::setenv("VORLAN_ENDPOINTS", (w->root / "endpoints.json").c_str(), 1);
    core::reload_endpoints();
    // http_fetch's hosts are fixed, not endpoints: through a dead proxy they never resolve.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::setenv(v, dead.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");

    for (const char* t : kTexts) w->texts.emplace_back(t);
    for (const auto& d : bots::local_bot_defs()) w->texts.emplace_back(d.id);
    for (const auto& p : bots::pine_scripts()) w->texts.emplace_back(p.filename);
    for (const auto& c : command_table())
      if (c.name != "run_local_bot") w->table.push_back(c);

    w->outside_before = listing(w->root, true, w->data);
    std::atexit([] { std::error_code ec; fs::remove_all(world().root, ec); });
    return w;
  }();
  return *w;
}

// Every payload the page would get is strict JSON.
struct CheckingSink : EventSink {
  void emit(std::string_view, std::string text) override { fuzz::check(core::parse_json_strict(text).has_value()); }
};

json::value settings_value(Bytes& in, World& w);

json::value value_of_kind(Bytes& in, World& w, int depth) {
  switch (in.byte() % 13) {
    case 0: return json::string(w.texts[in.byte() % w.texts.size()]);
    case 1: return json::string(valid_text(in.take(in.byte() % 80)));
    case 2: return static_cast<int64_t>(in.u64());
    case 3: return in.u64();
    case 4: {
      double d = std::bit_cast<double>(in.u64());
      return std::isfinite(d) ? json::value(d) : json::value(kNumbers[in.byte() % std::size(kNumbers)]);
    }
    case 5: return kNumbers[in.byte() % std::size(kNumbers)];
    case 6: return (in.byte() & 1) != 0;
    case 7: return nullptr;
    case 8: {
      json::array a;
      for (int n = in.byte() % 4; n > 0 && depth < 3; --n) a.push_back(value_of_kind(in, w, depth + 1));
      return a;
    }
    case 9: {
      json::object o;
      for (int n = in.byte() % 4; n > 0 && depth < 3; --n) {
        auto key = kKeys[in.byte() % std::size(kKeys)];
        o[key] = value_of_kind(in, w, depth + 1);
      }
      return o;
    }
    case 10: return json::object{{(in.byte() & 1) ? "above" : "below", nullptr}};
    case 11: return settings_value(in, w);
    default: {
      json::object env;
      for (int n = in.byte() % 3; n > 0; --n)
        env[valid_text(in.take(in.byte() % 16))] = json::string(w.texts[in.byte() % w.texts.size()]);
      return env;
    }
  }
}

// The stored record with some members replaced: most of a valid record, so the saves go through.
json::value settings_value(Bytes& in, World& w) {
  json::object s = settings_to_json(Settings{});
  std::vector<std::string> keys;
  for (const auto& kv : s) keys.emplace_back(kv.key());
  for (int n = in.byte() % 4; n > 0 && !keys.empty(); --n) {
    const std::string& key = keys[in.byte() % keys.size()];
    if (key == "telegramDestinations" && (in.byte() & 1)) {
      json::array dests;
      for (int d = in.byte() % 3; d > 0; --d)
        dests.push_back(json::object{{"id", std::to_string(d)},
                                     {"label", w.texts[in.byte() % w.texts.size()]},
                                     {"botToken", w.texts[in.byte() % w.texts.size()]},
                                     {"chatId", w.texts[in.byte() % w.texts.size()]}});
      s[key] = std::move(dests);
    } else if (s[key].is_string() && (in.byte() & 1)) {
      s[key] = json::string(w.texts[in.byte() % w.texts.size()]);
    } else {
      s[key] = value_of_kind(in, w, 2);
    }
  }
  return s;
}

// One call's arguments: a JSON text when it starts with "{", else pairs of a key and a value
// of a kind, both picked by the bytes.
json::value arguments(std::string_view text, World& w) {
  if (text.starts_with('{')) {
    auto doc = core::parse_json(text);
    return doc ? std::move(*doc) : json::value(json::string(valid_text(text)));
  }
  Bytes in(text);
  json::object args;
  while (!in.empty() && args.size() < 8) {
    auto key = kKeys[in.byte() % std::size(kKeys)];
    args[key] = value_of_kind(in, w, 0);
  }
  return args;
}

// Past the deadline a task call is cancelled where it waits (a retry's pause, mostly: every peer
// refuses at once), and only then does the app go.
constexpr auto kTaskDeadline = std::chrono::milliseconds(250);
constexpr std::string_view kDeadlineText = "fuzz: deadline";

CommandResult call(World& w, App& app, const Command& cmd, json::value args) {
  if (!cmd.runs_as_task()) return run_sync_command(cmd, app, args);
  auto run = core::with_timeout<json::value>(kTaskDeadline, dispatch_in(w.table, app, cmd.name, std::move(args)),
                                             std::string(kDeadlineText));
  auto done = boost::asio::co_spawn(w.rt.make_strand(), std::move(run), boost::asio::use_future);
  // A call that has not ended soon after its cancellation waits on something that ignores it.
  fuzz::check(done.wait_for(std::chrono::seconds(8)) == std::future_status::ready);
  return done.get();
}

std::string read_all(const fs::path& p) {
  auto text = core::read_file(p);
  fuzz::check(text.has_value());
  return std::move(*text);
}

bool finite_targets(const std::vector<PriceAlert>& alerts) {
  return std::ranges::all_of(alerts, [](const PriceAlert& a) { return std::isfinite(a.target_price); });
}

// Each file in the data folder read back by its own module, equal to what the app holds.
void check_stored_files(World& w, App& app) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(w.data, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory()) continue;
    const std::string rel = it->path().lexically_relative(w.data).string();
    if (rel == "settings.json") {
      fuzz::check(read_settings_text(read_all(it->path())).has_value());
      // What a restart would load, secrets revealed with the same key, is the record in force.
      App again(w.rt, nullptr, {.data_dir = w.data, .resource_dir = w.resources});
      SettingsState fresh(w.data / "secrets.key");
      fuzz::check(load_settings(again, fresh) == app.state<SettingsState>().snapshot());
    } else if (rel == "secrets.key") {
      fuzz::check(secrets::load_key(it->path()).has_value());
    } else if (rel == "price_alerts.json") {
      auto alerts = read_price_alerts(read_all(it->path()));
      fuzz::check(alerts.has_value());
      auto& state = app.state<AlertsState>();
      std::lock_guard lk(state.mu);
      if (finite_targets(state.alerts)) fuzz::check(*alerts == state.alerts);
    } else if (rel == "news_keywords.json") {
      auto keywords = read_news_keywords(read_all(it->path()));
      fuzz::check(keywords.has_value() && *keywords == app.state<NewsKeywordsState>().snapshot());
    } else if (rel == kNotesFile || rel == kNotesBackupFile) {
      fuzz::check(check_json_text(read_all(it->path())).has_value());
    } else if (rel == kClientErrorLog || rel == kClientErrorOldLog) {
      fuzz::check(utf8::valid(read_all(it->path())));
    } else {
      // A file no reader here knows (a left-over temporary file among them): give it its reader.
      fuzz::check(false);
    }
  }
  if (fs::exists(w.data / kNotesFile)) {
    auto loaded = notes_load(app);
    fuzz::check(loaded && loaded->is_string() && check_json_text(loaded->get_string()).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  std::error_code ec;
  fs::remove_all(w.data, ec);
  // The working folder is libFuzzer's (the corpus, the crashes): only this input's additions count.
  const auto cwd_before = listing(fs::current_path(), false);

  {
    App app(w.rt, std::make_shared<CheckingSink>(), {.data_dir = w.data, .resource_dir = w.resources});
    // The secrets key beside the stored files: the user's own key folder is never touched.
    app.manage<SettingsState>(w.data / "secrets.key");
    register_managed_states(app);
    auto [tx, rx] = FeedChannel::make(w.rt.context().get_executor());
    app.manage<ApiFeedsState>(app, tx, ApiFeedStart{}, ApiFeedStart{}, ApiFeedStart{},
                              [](std::string_view) { return std::optional<std::string>(); });

    // Calls separated by 0xFF (never in UTF-8 text); the first byte of each picks the command.
    int calls = 0;
    fuzz::for_each_frame(fuzz::as_text(data, size), [&](std::string_view chunk) {
      if (chunk.empty() || ++calls > 16) return;
      const Command& cmd = w.table[static_cast<uint8_t>(chunk.front()) % w.table.size()];
      auto got = call(w, app, cmd, arguments(chunk.substr(1), w));
      if (!got && got.error() == kDeadlineText) return;
      if (got) {
        fuzz::check(core::parse_json_strict(core::json_write(*got)).has_value());
      } else {
        fuzz::check(!got.error().empty() && utf8::valid(got.error()));
        fuzz::check(got.error() != command_not_found(cmd.name));
      }
    });

    // The saves went to the file lane: what they wrote is read once it has landed.
    w.rt.file_writer().flush();
    check_stored_files(w, app);
  }

  fuzz::check(listing(w.root, true, w.data) == w.outside_before);
  fuzz::check(listing(fs::current_path(), false) == cwd_before);
  return 0;
}
