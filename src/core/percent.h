#pragma once
#include <string>
#include <string_view>

namespace vorlan::core {
// Percent-encodes every byte but the unreserved characters A-Z a-z 0-9 - . _ ~
// (upper-case hex), so no character of the input can change a URL's structure.
std::string percent_encode(std::string_view text);
}  // namespace vorlan::core
