/*
 * Connects a test thread with a coroutine that runs on the runtime's threads. start spawns the
 * task with the hooks already passed to it, the hooks append to vectors under one mutex, and the
 * test reads those vectors as copies. wait_sleeps is the meeting point: the task announces each
 * pause, and the test compares results once enough have come. An object serves one task only,
 * since the promise that marks its end can be set just once.
 */
#pragma once
// One news or market-context task run on a strand of its own, with a data folder and an event
// recorder of its own. Pauses are recorded, not waited: the first `quick_sleeps` return at once,
// the next one holds until the test stops the task.
#include "app/app.h"
#include "core/async.h"
#include "core/runtime.h"
#include "fakes/recording_sink.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vorlan::news::testing {

struct TaskRun {
  explicit TaskRun(std::string_view name)
      : dir(std::filesystem::temp_directory_path() / ("vorlan-" + std::string(name) + "-" + std::to_string(::getpid()))),
        app(rt, sink, {.data_dir = dir, .resource_dir = dir}),
        strand(rt.make_strand()) {
    // Clears what an earlier process with the same id may have left. It runs after app is built,
    // so a test that plants files must create the folder itself.
    std::filesystem::remove_all(dir);
  }
  // The task goes first, because its hooks use this object's members, and the folder last, after
  // the runtime has been stopped.
  ~TaskRun() {
    if (running) stop();
    rt.stop();
    std::filesystem::remove_all(dir);
  }
  TaskRun(const TaskRun&) = delete;
  TaskRun& operator=(const TaskRun&) = delete;

  // app and strand are built from rt, sink and dir, and members are initialised in the order of
  // declaration, so these must stay above them.
  core::Runtime rt{2};
  std::shared_ptr<vorlan::testing::RecordingSink> sink = std::make_shared<vorlan::testing::RecordingSink>();
  std::filesystem::path dir;
  App app;
  boost::asio::any_io_executor strand;
  boost::asio::cancellation_signal stop_signal;
  std::promise<void> ended;
  std::future<void> ended_future = ended.get_future();
  bool running = false;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::chrono::nanoseconds> sleeps;
  std::vector<std::string> lines;
  std::vector<std::string> notes;  // "category: text"
  // Set it before start; the task reads it at each pause.
  size_t quick_sleeps = 0;

  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep_fn() {
    return [this](std::chrono::nanoseconds d) { return recorded_sleep(d); };
  }
  std::function<void(std::string_view, std::string_view)> log_fn() {
    return [this](std::string_view source, std::string_view message) {
      std::lock_guard lk(mu);
      lines.push_back(std::string(source) + ": " + std::string(message));
    };
  }
  std::function<void(std::string_view, std::string)> notify_fn() {
    return [this](std::string_view category, std::string text) {
      std::lock_guard lk(mu);
      notes.push_back(std::string(category) + ": " + text);
    };
  }

  void start(core::Task task) {
    running = true;
    boost::asio::co_spawn(strand, std::move(task),
                          boost::asio::bind_cancellation_slot(stop_signal.slot(),
                                                              [this](std::exception_ptr) { ended.set_value(); }));
  }
  // n counts pauses since the start, not since the last wait. Gives false after 20 seconds, so a
  // stuck task fails the test instead of hanging it.
  bool wait_sleeps(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return sleeps.size() >= n; });
  }
  bool ended_within(std::chrono::milliseconds limit) {
    return ended_future.wait_for(limit) == std::future_status::ready;
  }
  bool stop() {
    // A cancellation signal is not thread-safe, so it is emitted on the task's own strand and not
    // from the test thread.
    boost::asio::post(strand, [this] { stop_signal.emit(boost::asio::cancellation_type::terminal); });
    running = !ended_within(std::chrono::seconds(10));
    return !running;
  }
  std::vector<std::chrono::nanoseconds> recorded_sleeps() {
    std::lock_guard lk(mu);
    return sleeps;
  }
  std::vector<std::string> logged() {
    std::lock_guard lk(mu);
    return lines;
  }
  std::vector<std::string> notified() {
    std::lock_guard lk(mu);
    return notes;
  }
  // "name payload" of every event, in order.
  std::vector<std::string> events(std::string_view name = {}) {
    std::vector<std::string> out;
    for (const auto& e : sink->events(name)) out.push_back(name.empty() ? e.name + " " + e.json : e.json);
    return out;
  }

 private:
  boost::asio::awaitable<void> recorded_sleep(std::chrono::nanoseconds d) {
    bool hold;
    {
      std::lock_guard lk(mu);
      sleeps.push_back(d);
      // The count includes this pause: with quick_sleeps at 2, pauses 1 and 2 compare as false and
      // pause 3 holds.
      hold = sleeps.size() > quick_sleeps;
    }
    cv.notify_all();
    // The mutex is released before this suspension; held across it, it would block every reader.
    // The hour only has to outlast the test, as stop cancels the wait.
    co_await core::sleep_for(hold ? std::chrono::nanoseconds(std::chrono::hours(1)) : std::chrono::nanoseconds(0));
  }
};

}  // namespace vorlan::news::testing
