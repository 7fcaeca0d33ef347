/*
 * Escapes text one byte at a time, so a multi-byte UTF-8 character becomes one %XX group per byte.
 */
#include "core/percent.h"

namespace vorlan::core {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three output characters per input byte is the worst case, so the loop never reallocates.
  out.reserve(text.size() * 3);
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7F: 0xE9 gives "%E9".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace vorlan::core
