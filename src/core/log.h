#pragma once
#include <string_view>

namespace vorlan::core {
// One line on standard error, "source: message", written in one piece so that
// lines of concurrent tasks never interleave.
void log_line(std::string_view source, std::string_view message);
}  // namespace vorlan::core
