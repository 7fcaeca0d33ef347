#include "commands/commands_shell.h"

#include "core/files.h"
#include "core/log.h"
#include "core/time.h"
#include "app/redact.h"
#include "settings/settings.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace vorlan {

namespace utf8 {

Decoded decode(std::string_view text) {
  constexpr Decoded bad{U'\uFFFD', 1, false};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  if (text.size() < len) return bad;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return bad;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
  return {cp, len, true};
}

bool valid(std::string_view text) {
  while (!text.empty()) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    auto d = decode(text);
    if (!d.ok) return false;
    text.remove_prefix(d.len);
  }
  return true;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  size_t first = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    auto d = decode(text.substr(i));
    if (!is_white_space(d.cp)) {
      if (first == text.size()) first = i;
      end = i + d.len;
    }
    i += d.len;
  }
  if (first == text.size()) return {};
  return text.substr(first, end - first);
}

}  // namespace utf8

namespace {

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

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
    if (d.cp != U'\n' && is_control(d.cp)) continue;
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
  if (!ec && size > kClientErrorLogRotateBytes) fs::rename(log, dir / kClientErrorOldLog, ec);

  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::string entry = "[" + std::to_string(core::unix_seconds_now()) + "] " + text + "\n";
  core::write_all(fd, entry);  // a failed write is not the page's problem
  ::close(fd);
  return nullptr;
}

}  // namespace vorlan
