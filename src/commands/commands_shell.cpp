/*
 * Takes an error text from the page through two filters, then writes it to the log and to a file
 * in the data folder. clean_client_message bounds and cleans the text, and the redaction follows
 * when the settings state exists, so both outputs get the same filtered text. The file steps run
 * under one mutex in a fixed order: size check, rename to the old name, open, append. File errors
 * end the command quietly with a null answer.
 */
#include "commands/commands_shell.h"

#include "core/utf8.h"

#include "app/redact.h"
#include "core/files.h"
#include "core/log.h"
#include "core/time.h"
#include "settings/settings.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace vorlan {

namespace {

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// U+FFFD takes the three-byte branch: 0xE0 | 0xF, 0x80 | 0x3F and 0x80 | 0x3D give EF BF BD.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Commands arrive one at a time, but a second caller must not race the rotation.
std::mutex client_log_mu;

}  // namespace

std::string clean_client_message(std::string_view message) {
  std::string out;
  out.reserve(std::min(message.size(), kClientErrorMaxChars * 4));
  size_t kept = 0;
  while (!message.empty() && kept < kClientErrorMaxChars) {
    auto d = utf8::decode(message);
    message.remove_prefix(d.len);
    // Skipped before ++kept, so dropped controls do not use up the character limit.
    if (d.cp != U'\n' && is_control(d.cp)) continue;
    // The view has already moved past this character, so its bytes lie d.len behind data().
    if (d.ok) out.append(message.data() - d.len, d.len);
    else append_utf8(out, d.cp);
    ++kept;
  }
  return out;
}

CommandResult log_client_error(App& app, std::string_view message) {
  std::string text = clean_client_message(message);
  // The page's errors may quote what it was given; the log file is not the place for keys.
  if (auto* settings = app.try_state<SettingsState>())
    text = redact_settings_secrets(std::move(text), settings->snapshot());
  core::log_line("ui", text);

  namespace fs = std::filesystem;
  const fs::path& dir = app.paths().data_dir;
  if (dir.empty()) return nullptr;
  std::error_code ec;
  fs::create_directories(dir, ec);

  std::lock_guard lk(client_log_mu);
  fs::path log = dir / kClientErrorLog;
  auto size = fs::file_size(log, ec);
  // On a first run file_size fails and sets ec, which skips the rotation. The rename replaces an
  // earlier old log, so at most two generations exist.
  if (!ec && size > kClientErrorLogRotateBytes) fs::rename(log, dir / kClientErrorOldLog, ec);

  // Opened after the rotation, so O_CREAT starts a fresh file when the log has just been renamed.
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::string entry = "[" + std::to_string(core::unix_seconds_now()) + "] " + text + "\n";
  core::write_all(fd, entry);  // a failed write is not the page's problem
  ::close(fd);
  return nullptr;
}

}  // namespace vorlan
