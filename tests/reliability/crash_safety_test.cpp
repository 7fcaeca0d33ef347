// A writer process is killed with SIGKILL at random moments while it rewrites settings.json,
// price_alerts.json and the trade notes through the commands' own functions, then started
// again. Each file must always hold one whole version, never a torn or an older one.
//
// The writer is this test binary itself, started again with kWriterDirVar set: a fresh
// process with one thread, so nothing of the test's own state comes along.
#include "commands/notes.h"
#include "core/json_write.h"
#include "core/runtime.h"
#include "settings/alerts.h"
#include "settings/api_feeds.h"
#include "settings/settings.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vorlan {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr const char* kWriterDirVar = "VORLAN_CRASH_WRITER_DIR";
constexpr const char* kWriterFdVar = "VORLAN_CRASH_WRITER_FD";
constexpr const char* kWriterOnceVar = "VORLAN_CRASH_WRITER_ONCE";
// A writer that exits by itself says why with one of these.
constexpr int kLoadFailed = 3;
constexpr int kSaveFailed = 4;

// ---- the versions: every file's content is a pure function of its version number ----

Settings settings_version(uint64_t v) {
  Settings s;
  const std::string n = std::to_string(v);
  // Secrets change with every version, so the protected form and its key are exercised too.
  s.telegram_destinations = {{"d1", "Desk " + n, "1000" + n + ":tok-" + n, "-100" + n, true}};
  for (uint64_t i = 0; i < v % 4; ++i)
    s.telegram_destinations.push_back({"x" + std::to_string(i), std::string(200 * (i + 1), 'L'), "", "7", false});
  s.alert_categories.rsi_alerts = v % 2 == 0;
  s.twelve_data_api_key = "td-" + n;
  s.metals_api_key = v % 3 == 0 ? "" : "mt-" + n;
  s.eth_rpc_ws_url = "wss://node.invalid/v/" + n;  // stored plainly: names the version
  return s;
}

std::vector<PriceAlert> alerts_version(uint64_t v) {
  std::vector<PriceAlert> out;
  for (uint64_t i = 0; i <= v % 40; ++i)
    out.push_back({"alert-" + std::to_string(v) + "-" + std::to_string(i), i % 2 ? "ETH" : "BTC",
                   1000.5 + static_cast<double>(i), i % 2 ? AlertDirection::below : AlertDirection::above,
                   static_cast<int64_t>(v)});
  return out;
}

std::string alerts_text(uint64_t v) { return core::json_write(alerts_to_json(alerts_version(v)), {.indent = true}); }

// Sizes up to a few hundred KB, so a kill often lands inside a write.
std::string notes_text(uint64_t v) {
  json::array notes;
  for (uint64_t i = 0; i < (v * 7) % 60; ++i) notes.push_back(json::string(std::string(4000, 'a' + i % 26)));
  return core::json_write(json::object{{"version", v}, {"notes", std::move(notes)}});
}

std::optional<uint64_t> version_of_settings(const Settings& s) {
  constexpr std::string_view kPrefix = "wss://node.invalid/v/";
  if (!s.eth_rpc_ws_url.starts_with(kPrefix)) return std::nullopt;
  return std::stoull(s.eth_rpc_ws_url.substr(kPrefix.size()));
}

std::optional<uint64_t> version_of_alerts(const std::vector<PriceAlert>& list) {
  if (list.empty()) return std::nullopt;
  return static_cast<uint64_t>(list.front().created_at);
}

std::optional<uint64_t> version_of_notes(std::string_view text) {
  json::error_code ec;
  auto doc = json::parse(text, ec);
  if (ec || !doc.is_object() || !doc.as_object().contains("version")) return std::nullopt;
  return doc.as_object().at("version").to_number<uint64_t>();
}

// ---- the writer process ----

[[noreturn]] void fail_writer(int code, const std::string& why) {
  std::string line = "crash writer: " + why + "\n";
  (void)::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(code);
}

// Loads what the last run left the way start-up does, then writes version after version of
// all three files, until killed (or once, when asked). A progress byte follows the load and
// each round.
[[noreturn]] void run_writer(const fs::path& dir, int progress_fd, bool once) {
  core::Runtime rt{1, 1};
  App app{rt, nullptr, {.data_dir = dir, .resource_dir = dir}};
  SettingsState settings{dir / "secrets.key"};
  AlertsState alerts;
  auto [tx, rx] = FeedChannel::make(rt.context().get_executor());
  // No pollers: a changed key restarts nothing.
  ApiFeedsState feeds{app, tx, {}, {}, {}, [](std::string_view) { return std::optional<std::string>(); }};

  uint64_t next = 0;
  if (!once) {
    auto s = version_of_settings(load_settings(app, settings));
    load_price_alerts(app, alerts);
    auto a = version_of_alerts(alerts.alerts);
    auto loaded_notes = notes_load(app);
    auto n = loaded_notes ? version_of_notes(loaded_notes->as_string()) : std::nullopt;
    if (!s || settings.snapshot() != settings_version(*s)) fail_writer(kLoadFailed, "settings.json did not load");
    if (!a || alerts.alerts != alerts_version(*a)) fail_writer(kLoadFailed, "price_alerts.json did not load");
    if (!n) fail_writer(kLoadFailed, "trade notes did not load");
    next = std::max({*s, *a, *n}) + 1;
    char ready = 'r';
    if (::write(progress_fd, &ready, 1) != 1) ::_exit(0);
  }
  for (;; ++next) {
    auto saved = asio::co_spawn(rt.make_strand(), save_settings(app, settings, feeds, settings_version(next)),
                                asio::use_future);
    if (auto r = saved.get(); !r) fail_writer(kSaveFailed, r.error());
    save_price_alerts(app, alerts_version(next));
    if (auto r = notes_save(app, notes_text(next)); !r) fail_writer(kSaveFailed, r.error());
    // As the app ends: the queued rewrites land first.
    if (once) rt.file_writer().close();
    char tick = 'w';
    if (::write(progress_fd, &tick, 1) != 1 || once) ::_exit(0);
  }
}

// A process started as the writer turns into it before the first test, once every static of
// the program is initialised, and never reaches the tests.
struct WriterEnvironment : ::testing::Environment {
  void SetUp() override {
    const char* dir = std::getenv(kWriterDirVar);
    const char* fd = std::getenv(kWriterFdVar);
    if (dir && fd) run_writer(dir, std::atoi(fd), std::getenv(kWriterOnceVar) != nullptr);
  }
};
[[maybe_unused]] ::testing::Environment* const kWriterEnvironment =
    ::testing::AddGlobalTestEnvironment(new WriterEnvironment);

// ---- the test side ----

struct Writer {
  pid_t pid = -1;
  int progress = -1;  // read end
};

Writer start_writer(const fs::path& dir, bool once) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const int child_fd = 100;  // the write end, kept open across exec under a fixed number
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], child_fd);
  std::vector<std::string> env_texts;
  for (char** e = environ; *e; ++e) env_texts.emplace_back(*e);
  env_texts.push_back(std::string(kWriterDirVar) + "=" + dir.string());
  env_texts.push_back(std::string(kWriterFdVar) + "=" + std::to_string(child_fd));
  if (once) env_texts.push_back(std::string(kWriterOnceVar) + "=1");
  std::vector<char*> envp;
  for (auto& t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

// Waits for `n` progress bytes; false when the writer ended or went quiet first.
bool wait_progress(const Writer& w, int n) {
  for (int got = 0; got < n;) {
    pollfd p{w.progress, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char buf[16];
    ssize_t r = ::read(w.progress, buf, std::min<size_t>(sizeof buf, static_cast<size_t>(n - got)));
    if (r <= 0) return false;
    got += static_cast<int>(r);
  }
  return true;
}

// The writer's end: "killed", or how it ended by itself.
std::string reap(Writer& w) {
  int status = 0;
  while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(w.progress);
  w = {};
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "killed";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

std::optional<std::string> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Seen {
  uint64_t settings = 0, alerts = 0, notes = 0;
};

// Every file present, whole, one exact version, and none older than the last one seen.
void expect_whole_files(const fs::path& dir, Seen& seen, int kill) {
  SCOPED_TRACE("after kill " + std::to_string(kill));

  auto settings_text = slurp(dir / "settings.json");
  ASSERT_TRUE(settings_text) << "settings.json is gone";
  auto settings = read_settings_text(*settings_text);
  ASSERT_TRUE(settings) << "settings.json is torn: " << settings.error();
  auto plain = reveal_settings_secrets(*settings, dir / "secrets.key");
  auto sv = version_of_settings(plain);
  ASSERT_TRUE(sv) << *settings_text;
  EXPECT_EQ(plain, settings_version(*sv)) << "settings.json version " << *sv << " lost its secrets";
  EXPECT_GE(*sv, seen.settings) << "settings.json went back";
  seen.settings = *sv;

  auto alerts = slurp(dir / "price_alerts.json");
  ASSERT_TRUE(alerts) << "price_alerts.json is gone";
  auto list = read_price_alerts(*alerts);
  ASSERT_TRUE(list) << "price_alerts.json is torn: " << list.error();
  auto av = version_of_alerts(*list);
  ASSERT_TRUE(av);
  EXPECT_EQ(*alerts, alerts_text(*av)) << "price_alerts.json differs from version " << *av;
  EXPECT_GE(*av, seen.alerts) << "price_alerts.json went back";
  seen.alerts = *av;

  auto notes = slurp(dir / kNotesFile);
  ASSERT_TRUE(notes) << "trade notes are gone";
  auto nv = version_of_notes(*notes);
  ASSERT_TRUE(nv) << "trade notes are torn (" << notes->size() << " bytes)";
  EXPECT_EQ(*notes, notes_text(*nv)) << "trade notes differ from version " << *nv;
  EXPECT_GE(*nv, seen.notes) << "trade notes went back";
  seen.notes = *nv;

  // The backup, when there is one, is an earlier whole version too.
  if (auto backup = slurp(dir / kNotesBackupFile)) {
    auto bv = version_of_notes(*backup);
    ASSERT_TRUE(bv) << "notes backup is torn (" << backup->size() << " bytes)";
    EXPECT_EQ(*backup, notes_text(*bv));
    EXPECT_LE(*bv, *nv);
  }
}

TEST(CrashSafety, files_rewritten_under_random_kills_always_load_as_one_whole_version) {
  const fs::path dir = fs::temp_directory_path() / ("vorlan_crash_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  // Version 0 of every file, written in full before the kills start.
  {
    Writer first = start_writer(dir, true);
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(wait_progress(first, 1));
    ASSERT_EQ(reap(first), "exit 0");
  }

  std::mt19937 rng(std::random_device{}());
  constexpr int kKills = 200;
  const auto deadline = std::chrono::steady_clock::now() + 25s;
  Seen seen;
  int kills = 0;
  for (; kills < kKills && std::chrono::steady_clock::now() < deadline; ++kills) {
    Writer w = start_writer(dir, false);
    ASSERT_GT(w.pid, 0);
    // Some kills land during the start and its load, most inside a round of writes.
    const int rounds = static_cast<int>(rng() % 4);
    const bool alive = wait_progress(w, rounds);
    if (alive) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    ::kill(w.pid, SIGKILL);
    const std::string end = reap(w);
    ASSERT_EQ(end, "killed") << "the writer ended by itself after " << kills << " kills (exit 3: a file did not "
                             << "load at start, exit 4: a save failed)";
    expect_whole_files(dir, seen, kills);
    if (::testing::Test::HasFatalFailure()) break;
  }
  EXPECT_GT(kills, 0);
  RecordProperty("kills", kills);
  RecordProperty("last_notes_version", static_cast<int>(seen.notes));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorlan
