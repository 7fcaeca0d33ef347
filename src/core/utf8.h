#pragma once
// UTF-8 reading shared by every reader of outside text.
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

// How an error text quotes outside input, which may be megabytes long: its first `max_chars`
// scalar values (a malformed byte counts as one and is kept as it is), and "…" when more followed.
inline constexpr size_t kExcerptChars = 200;
std::string excerpt(std::string_view text, size_t max_chars = kExcerptChars);

// Full Unicode lower-casing (ICU root locale); malformed bytes become U+FFFD.
std::string lower_text(std::string_view text);

// Empty, or Unicode white space only; malformed bytes are not blank.
bool is_blank(std::string_view text);

}  // namespace vorlan
