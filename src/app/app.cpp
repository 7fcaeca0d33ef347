/*
 * Hands events to a sink, asking first whether it wants the name, so that an unwanted payload is
 * never serialised.
 */
#include "app/app.h"

#include "core/json_write.h"

#include <system_error>

namespace vorlan {

App::App(core::Runtime& rt, std::shared_ptr<EventSink> sink, AppPaths paths)
    : rt_(rt), sink_(std::move(sink)), paths_(std::move(paths)) {}

const std::filesystem::path& App::data_dir() {
  std::call_once(data_dir_once_, [this] {
    // With `ec` a failure is not thrown, so call_once counts the attempt as done and later calls
    // do not retry.
    std::error_code ec;
    std::filesystem::create_directories(paths_.data_dir, ec);
  });
  return paths_.data_dir;
}

void App::emit_event(std::string_view name, const boost::json::value& payload) {
  if (!sink_ || !sink_->wants(name)) return;
  sink_->emit(name, core::json_write(payload));
}

void App::emit_event_text(std::string_view name, std::string json) {
  if (!sink_ || !sink_->wants(name)) return;
  sink_->emit(name, std::move(json));
}

}  // namespace vorlan
