// Start-up: the warning, the `.env` file, the window shell with its states and hooks, the
// application context (built on a thread of its own), then the event loop on this thread.
#include "app/app.h"
#include "app/dotenv.h"
#include "app/page_reads.h"
#include "bots/state.h"
#include "commands/commands.h"
#include "core/log.h"
#include "core/runtime.h"
#include "managed_states.h"
#include "setup.h"
#include "shell/page_bridge.h"
#include "shell/shell.h"
#include "shell/shell_util.h"

#include <boost/asio/co_spawn.hpp>

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

namespace vorlan::shell {
// The page's files and the window icons, generated into the build by the embed step.
std::span<const EmbeddedFile> embedded_assets();
std::span<const EmbeddedFile> embedded_icons();
}  // namespace vorlan::shell

namespace {

using namespace vorlan;

constexpr int kFatalExit = 101;
constexpr size_t kContextStackBytes = size_t{8} << 20;

// Owns the name for as long as the command runs.
boost::asio::awaitable<CommandResult> run_task_command(App& app, std::string name, boost::json::value args) {
  co_return co_await dispatch(app, name, std::move(args));
}

// The command handler: quick commands answer here on the event-loop thread, one at a time;
// the ones that wait on the network or a child process run as tasks on the run time.
void invoke_handler(App& app, std::string cmd, boost::json::value args, shell::Reply reply) {
  const Command* command = find_command(cmd);
  if (!command) return reply(std::unexpected(command_not_found(cmd)));
  if (!command->runs_as_task()) return reply(run_sync_command(*command, app, args));
  boost::asio::co_spawn(app.runtime().make_strand(), run_task_command(app, std::move(cmd), std::move(args)),
                        [reply = std::move(reply)](std::exception_ptr error, CommandResult result) {
                          if (error) return reply(std::unexpected(std::string("command failed")));
                          reply(std::move(result));
                        });
}

struct ContextJob {
  std::optional<std::expected<shell::AppContext, std::string>> result;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result = shell::build_app_context(shell::embedded_assets(), shell::embedded_icons());
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalExit);
}

// Runs on a thread with an 8 MiB stack, reserved at creation; start-up waits for it.
shell::AppContext build_context_on_own_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  ContextJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result)
    fatal("the generated application context panicked during creation: " +
          (job.result ? job.result->error() : std::string("no result")));
  return std::move(**job.result);
}

}  // namespace

int main() {
  // Forty-odd threads write and free books of hundreds of KB, and each thread's own arena kept its
  // share of a heavy view's high-water mark after the view closed. Two arenas keep less of it.
  mallopt(M_ARENA_MAX, 2);
  shell::prepare_web_engine_environment();
  shell::show_startup_warning();
  load_dotenv();

  shell::ShellOptions shell_options;
  shell_options.url_opener = true;

  core::Runtime runtime;
  auto bridge = std::make_shared<shell::PageBridge>();
  App app(runtime, bridge, {.data_dir = shell::app_data_dir(), .resource_dir = shell::resource_dir()});

  register_managed_states(app);
  // The bridge knows what the page's views read; the aggregator asks it before merging a coin's books.
  app.manage<PageReadsState>().page = bridge;

  shell_options.setup = [&app] {
    if (auto started = setup_app(app); !started) core::log_line("setup", started.error());
  };
  shell_options.invoke = [&app](std::string cmd, boost::json::value args, shell::Reply reply) {
    invoke_handler(app, std::move(cmd), std::move(args), std::move(reply));
  };

  shell::AppContext context = build_context_on_own_thread();

  auto shell = shell::build_shell(std::move(context), bridge, std::move(shell_options));
  if (!shell) fatal("running the application failed: " + shell.error());
  int status = (*shell)->run();
  // No bot outlives the window: each one's process group is killed and reaped.
  if (auto* bot_state = app.try_state<AppState>()) bots::stop_all_bots(*bot_state);
  // The process ends with the loop: background tasks are not unwound one by one (a task may be
  // waiting on the network or a child process). The data files' queued rewrites land first, and
  // one handed later lands on its caller's thread: each is written aside and renamed, so whatever
  // the exit cuts short leaves the file whole.
  runtime.file_writer().close();
  std::fflush(nullptr);
  std::_Exit(status);
}
