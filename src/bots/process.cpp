#include "bots/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <system_error>

extern char** environ;

namespace vorlan::bots {

namespace {

// A write to a pipe whose reader is gone must fail with EPIPE, not end the program.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

ExitStatus status_of(int st) {
  ExitStatus s;
  if (WIFSIGNALED(st)) {
    s.signaled = true;
    s.signal = WTERMSIG(st);
  } else {
    s.code = WEXITSTATUS(st);
  }
  return s;
}

}  // namespace

std::string ExitStatus::text() const {
  return signaled ? "signal: " + std::to_string(signal) : "exit code: " + std::to_string(code);
}

std::string os_error_text(int err) {
  return std::error_code(err, std::generic_category()).message() + " (os error " + std::to_string(err) + ")";
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  size_t start = 0;
  for (;;) {
    const size_t colon = search_path.find(':', start);
    std::string_view dir = search_path.substr(start, colon == std::string_view::npos ? colon : colon - start);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    start = colon + 1;
  }
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      out_fd_(std::exchange(o.out_fd_, -1)),
      err_fd_(std::exchange(o.err_fd_, -1)),
      reaped_(std::exchange(o.reaped_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    out_fd_ = std::exchange(o.out_fd_, -1);
    err_fd_ = std::exchange(o.err_fd_, -1);
    reaped_ = std::exchange(o.reaped_, false);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  close_fd(out_fd_);
  close_fd(err_fd_);
  kill_and_reap();
  pid_ = -1;
}

int ChildProcess::take_stdout() { return std::exchange(out_fd_, -1); }
int ChildProcess::take_stderr() { return std::exchange(err_fd_, -1); }

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  if (pid_ < 0 || reaped_) return std::unexpected(std::string("no child process to wait for"));
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return std::optional<ExitStatus>();
  if (r < 0) {
    const int err = errno;
    // Nobody can reap it any more: never signal that pid again, it may be reused.
    if (err == ECHILD) reaped_ = true;
    return std::unexpected(os_error_text(err));
  }
  reaped_ = true;
  return std::optional<ExitStatus>(status_of(st));
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
  if (pid_ < 0 || reaped_) return std::unexpected(std::string("no child process to wait for"));
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    const int err = errno;
    if (err == ECHILD) reaped_ = true;
    return std::unexpected(os_error_text(err));
  }
  reaped_ = true;
  return status_of(st);
}

void ChildProcess::kill_and_reap() {
  if (pid_ < 0 || reaped_) return;
  // The whole group, so that what the bot started goes too and its output pipes close.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  (void)wait();
}

namespace {

// Everything the child needs, made before the fork: after it the child may only make system calls.
struct PreparedSpawn {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // none: ours
  bool stdin_null = false;
  int out_w = -1, err_w = -1;
  int report_w = -1;  // close-on-exec: it ends at the exec, or carries the errno of the failure
  pid_t parent = -1;
};

[[noreturn]] void child_fail(int report_w) {
  const int e = errno;
  (void)!::write(report_w, &e, sizeof e);
  ::_exit(127);
}

// To the stream `target`, open across the exec even when `fd` already is `target`.
bool move_to(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// Runs in the child between fork and exec.
[[noreturn]] void exec_child(const PreparedSpawn& p) {
  // The child goes with the thread that forked it; that thread lives as long as the program.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(p.report_w);
  // Gone before the line above: nobody is left to read its output or to stop it.
  if (::getppid() != p.parent) ::_exit(127);
  if (::setpgid(0, 0) != 0) child_fail(p.report_w);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (p.stdin_null) {
    const int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || !move_to(fd, 0)) child_fail(p.report_w);
    if (fd != 0) ::close(fd);
  }
  if (!move_to(p.out_w, 1) || !move_to(p.err_w, 2)) child_fail(p.report_w);
  if (p.cwd && ::chdir(p.cwd) != 0) child_fail(p.report_w);
  // Nothing else of ours reaches the child: a descriptor opened without close-on-exec (by a library,
  // or by another thread for its own child) would otherwise stay open in a bot for its whole life.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd)
      if (fd != p.report_w) ::close(fd);
  }
  ::execve(p.program, p.argv, p.envp);
  child_fail(p.report_w);
}

// Forks the child and learns whether its exec worked: the pid, or the errno of its failure.
std::expected<pid_t, int> fork_and_exec(const PreparedSpawn& prepared) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  PreparedSpawn p = prepared;
  p.report_w = report[1];
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(p);
  const int fork_err = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(fork_err);
  }
  int child_err = 0;
  ssize_t got;
  do got = ::read(report[0], &child_err, sizeof child_err);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got <= 0) return pid;  // closed by the exec
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(child_err);
}

// A child's death signal follows the thread that forked it, not the process: a worker of a pool
// that ends would take its bots with it. So every child is forked by this one thread, which is
// never ended and lives until the program does.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* s = new Spawner;  // never destroyed: its thread must outlive every child
    return *s;
  }

  std::expected<pid_t, int> spawn(const PreparedSpawn& p) {
    std::packaged_task<std::expected<pid_t, int>()> job([&p] { return fork_and_exec(p); });
    auto result = job.get_future();
    {
      std::lock_guard lk(mu_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  Spawner() { std::thread([this] { run(); }).detach(); }

  void run() {
    for (;;) {
      std::packaged_task<std::expected<pid_t, int>()> job;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<std::expected<pid_t, int>()>> jobs_;
};

}  // namespace

std::expected<ChildProcess, std::string> spawn_process(const SpawnRequest& req) {
  ignore_sigpipe_once();
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    close_fd(out[0]);
    close_fd(out[1]);
    return std::unexpected(os_error_text(e));
  }

  std::vector<std::string> argv_store;
  argv_store.reserve(req.args.size() + 1);
  argv_store.push_back(req.program.string());
  for (const auto& a : req.args) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  env_store.reserve(req.env.size());
  for (const auto& [k, v] : req.env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string program = req.program.string();
  const std::string cwd = req.cwd.string();
  const PreparedSpawn prepared{.program = program.c_str(),
                               .argv = argv.data(),
                               .envp = envp.data(),
                               .cwd = cwd.empty() ? nullptr : cwd.c_str(),
                               .stdin_null = req.stdin_null,
                               .out_w = out[1],
                               .err_w = err[1],
                               .parent = ::getpid()};
  auto pid = Spawner::instance().spawn(prepared);
  close_fd(out[1]);
  close_fd(err[1]);
  if (!pid) {
    close_fd(out[0]);
    close_fd(err[0]);
    return std::unexpected(os_error_text(pid.error()));
  }
  return ChildProcess(*pid, out[0], err[0]);
}

std::expected<CapturedRun, std::string> run_to_end(ChildProcess& child) {
  int fds[2] = {child.take_stdout(), child.take_stderr()};
  std::string err_bytes;
  char buf[64 * 1024];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    if (::poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      close_fd(fds[0]);
      close_fd(fds[1]);
      return std::unexpected(os_error_text(e));
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (p[k].revents == 0) continue;
      int& fd = fds[which[k]];
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close_fd(fd);
        continue;
      }
      if (which[k] == 1) {
        err_bytes.append(buf, static_cast<size_t>(got));
        if (err_bytes.size() > kMaxCapturedStderr) err_bytes.erase(0, err_bytes.size() - kMaxCapturedStderr);
      }
    }
  }
  auto status = child.wait();
  if (!status) return std::unexpected(status.error());
  return CapturedRun{*status, std::move(err_bytes)};
}

EnvPairs current_environment() {
  EnvPairs out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    const size_t eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return out;
}

void set_env(EnvPairs& env, std::string name, std::string value) {
  for (auto& [k, v] : env)
    if (k == name) {
      v = std::move(value);
      return;
    }
  env.emplace_back(std::move(name), std::move(value));
}

}  // namespace vorlan::bots
