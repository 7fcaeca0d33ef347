#pragma once
// The shell's own small commands: the page's error log.
#include "app/command_args.h"
#include "core/utf8.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlan {

inline constexpr size_t kClientErrorMaxChars = 4000;
// A log larger than this becomes the old generation before the next entry.
inline constexpr unsigned long long kClientErrorLogRotateBytes = 512 * 1024;
inline constexpr std::string_view kClientErrorLog = "client-errors.log";
inline constexpr std::string_view kClientErrorOldLog = "client-errors.old.log";

// Drops control characters (C0, DEL, C1) except the line feed, then keeps the first
// 4,000 characters (scalar values) that remain. Malformed bytes become U+FFFD.
std::string clean_client_message(std::string_view message);

// Command `log_client_error`, argument "message" (text). Prints "ui: <cleaned>" to
// standard error and appends "[unix seconds] <cleaned>\n" to client-errors.log in the
// data folder. <cleaned> shows no stored secret (see redact_settings_secrets). Never
// fails: every file problem is swallowed and the answer is null.
CommandResult log_client_error(App& app, std::string_view message);

}  // namespace vorlan
