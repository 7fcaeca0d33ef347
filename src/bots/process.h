#pragma once
// Our own small process layer for bot projects: fork and exec with two close-on-exec pipes,
// a working folder, an explicit environment and a process group of the child's own. Every
// child is reaped: a ChildProcess that is dropped while its process runs kills and reaps it.
// Every child is killed by the system when the program ends, however it ends.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlan::bots {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  int code = 0;
  bool signaled = false;
  int signal = 0;
  bool success() const { return !signaled && code == 0; }
  // "exit code: 1" or "signal: 9".
  std::string text() const;
};

// An operating-system error as text: "No such file or directory (os error 2)".
std::string os_error_text(int err);

// A bare program name looked up on `search_path` (colon-separated), as a shell would:
// the first executable regular file. A name with a "/" is taken as it is.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);

struct SpawnRequest {
  std::filesystem::path program;  // a path; bare names are resolved by the caller (find_program)
  std::vector<std::string> args;  // after the program name
  std::filesystem::path cwd;
  EnvPairs env;                   // the child's whole environment
  bool stdin_null = false;        // else the child shares ours
};

// Move-only owner of one child: its pid and the read ends of its output pipes.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills and reaps a child that has not been reaped yet; closes any pipe still held.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }
  // The pipes' read ends, handed over to their readers (-1 once taken).
  int take_stdout();
  int take_stderr();

  // waitpid(WNOHANG): none while the child runs.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();
  // Blocks until the child has exited.
  std::expected<ExitStatus, std::string> wait();
  // SIGKILL to the child's process group, then reaps it. A child already reaped is left alone.
  void kill_and_reap();

 private:
  void release();
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
};

// Starts the child; the error is the system's text of the failure (program missing, not
// executable, working folder missing, ...).
std::expected<ChildProcess, std::string> spawn_process(const SpawnRequest& req);

// Output of a child run to its end with both pipes drained at once.
struct CapturedRun {
  ExitStatus status;
  std::string stderr_bytes;  // at most the last kMaxCapturedStderr bytes
};
inline constexpr size_t kMaxCapturedStderr = 256 * 1024;
// Reads both pipes until they end (standard output is discarded), then waits for the child.
std::expected<CapturedRun, std::string> run_to_end(ChildProcess& child);

// The program's own environment as pairs.
EnvPairs current_environment();
// Sets `name` in `env`, replacing an earlier setting of it.
void set_env(EnvPairs& env, std::string name, std::string value);

}  // namespace vorlan::bots
