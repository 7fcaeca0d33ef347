#pragma once
// The shell's own small commands (the page's error log) and the UTF-8 helpers that
// the shell's commands share.
#include "commands/commands.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlan {

namespace utf8 {
struct Decoded {
  char32_t cp;  // U+FFFD for a malformed sequence
  size_t len;   // bytes taken; 1 for a malformed sequence
  bool ok;
};
// The scalar value at the front of a non-empty `text`. Overlong forms, surrogates and
// values past U+10FFFF are malformed.
Decoded decode(std::string_view text);
bool valid(std::string_view text);
// Unicode White_Space.
bool is_white_space(char32_t cp);
std::string_view trim_white_space(std::string_view text);
}  // namespace utf8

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
