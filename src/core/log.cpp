/*
 * Builds the whole line in memory first, then hands it to standard error, going on after a short
 * write and dropping the rest on an error.
 */
#include "core/log.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace vorlan::core {

void log_line(std::string_view source, std::string_view message) {
  std::string line;
  line.reserve(source.size() + message.size() + 3);
  line.append(source).append(": ").append(message).push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace vorlan::core
