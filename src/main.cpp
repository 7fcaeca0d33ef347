// Headless start of the back end: the run time and the tasks built so far, with
// events printed to standard output. The window shell replaces this entry point.
#include "app.h"
#include "core/runtime.h"
#include "net_ping.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>

namespace {

struct StdoutSink : vorlan::EventSink {
  std::mutex mu;
  void emit(std::string_view name, std::string json) override {
    std::lock_guard lk(mu);
    std::cout << name << ' ' << json << std::endl;
  }
};

std::filesystem::path data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::filesystem::path(x) / "co.vorlan.terminal";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".local/share/co.vorlan.terminal";
}

}  // namespace

int main() {
  // Block the stop signals before any thread exists, so only sigwait sees them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  vorlan::core::Runtime rt;
  vorlan::App app(rt, std::make_shared<StdoutSink>(), {.data_dir = data_dir(), .resource_dir = "."});
  vorlan::core::spawn(rt, "net_ping", vorlan::run_network_ping(app, std::chrono::nanoseconds::zero()));

  int sig = 0;
  sigwait(&set, &sig);
  rt.stop();
  return 0;
}
