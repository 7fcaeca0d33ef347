#pragma once
// The `bot-lab` folder where installed bots live, the shipped resources they are copied
// from, and the watcher that notices a bot's exit.
#include "app/app.h"
#include "core/runtime.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorlan::bots {

// The project folder that holds bundled-bots/ and bundled-pine/ while the program is developed.
std::filesystem::path dev_resource_dir();

// The data folder's `bot-lab`, created with its parents on every call (a failure is left
// to the caller's next file operation).
std::filesystem::path bot_lab_dir(App& app);

// A resource beside the executable, else in `fallback`; else the "bundled resource not
// found" text naming the fallback path. Forward slashes separate folders.
std::expected<std::filesystem::path, std::string> resolve_bundled_resource(
    App& app, std::string_view relative, const std::filesystem::path& fallback = dev_resource_dir());

// Copies the tree; files of the same name are replaced, others at the destination stay.
// The first I/O error ends the copy, with what was copied before it left in place.
std::expected<void, std::string> copy_dir_recursive(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

inline constexpr std::chrono::milliseconds kBotWatchPeriod{1500};

// Polls the id's child; when it has exited, removes it, sets the record and sends
// `bot-status` "stopped" (exit code 0) or "error". Ends without a word when the entry is gone.
core::Task watch_local_bot(App& app, std::string id, std::chrono::nanoseconds period = kBotWatchPeriod);

// Watchers are not joined; tests wait here until every one of them has ended, its last report sent.
bool wait_for_bot_watchers(std::chrono::milliseconds limit);

}  // namespace vorlan::bots
