/*
 * Walks text one scalar value at a time through decode, on which validation, trimming, excerpts
 * and the blank test are built. A malformed byte still reports a length of 1, so each of these
 * loops moves forward. Lower-casing goes through ICU instead.
 */
#include "core/utf8.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vorlan {

namespace utf8 {

Decoded decode(std::string_view text) {
  constexpr Decoded bad{U'\uFFFD', 1, false};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  size_t len;
  char32_t cp;
  // The smallest value that needs this length. C0 80 would decode to 0, below 0x80, and is refused
  // as overlong.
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
  // A sequence cut off by the end of the text counts as malformed.
  if (text.size() < len) return bad;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return bad;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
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
  // While first equals text.size(), nothing but white space has been seen. Malformed bytes read as
  // U+FFFD, which is not white space, so they are kept.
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

std::string excerpt(std::string_view text, size_t max_chars) {
  size_t end = 0;
  // Advances by whole sequences, so the cut never splits a character.
  for (size_t n = 0; end < text.size() && n < max_chars; ++n) end += utf8::decode(text.substr(end)).len;
  if (end >= text.size()) return std::string(text);
  return std::string(text.substr(0, end)) + "…";
}

std::string lower_text(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language: "I" becomes "i" under a
  // Turkish locale too.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_blank(std::string_view text) {
  while (!text.empty()) {
    const auto d = utf8::decode(text);
    if (!d.ok || !utf8::is_white_space(d.cp)) return false;
    text.remove_prefix(d.len);
  }
  return true;
}

}  // namespace vorlan
