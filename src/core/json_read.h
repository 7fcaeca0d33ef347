#pragma once
// JSON readers: a strict one for stored files and tokens, a fast one for venue frames.
#include <boost/json/value.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vorlan::core {

// Exactly one JSON value with only space, tab, CR or LF around it. Refuses a byte-order
// mark, trailing text, invalid UTF-8 and an object that names a key twice (at any depth),
// e.g. "duplicate field `chatId` at line 3 column 12" (the column of the key's closing quote).
// Other errors read "<what> at line L column C", 1-based, at the offending byte. Numbers are
// correctly rounded, so a double the writer stored reads back as itself.
// Nested arrays and objects deeper than `max_depth` are refused ("too deep"), as the fast reader
// refuses them beyond kJsonMaxDepth; a record that wraps a value read here asks for one more.
inline constexpr std::size_t kJsonMaxDepth = 32;
std::expected<boost::json::value, std::string> parse_json_strict(std::string_view text,
                                                                 std::size_t max_depth = kJsonMaxDepth);

// Boost.JSON's parser, one per thread, reused; the value is the caller's to keep anywhere. Not
// strict about keys: a key given twice keeps its last value. Errors read as parse_json_strict's.
std::expected<boost::json::value, std::string> parse_json(std::string_view text);

// A venue frame parsed as parse_json does, into memory of this thread's that is reused from frame
// to frame and dropped at once with the frame. Whatever a reader keeps must be copied into its own
// types (std::string, double): a boost::json::value, object or array copied out of the frame keeps
// the frame's memory and dangles once the frame is gone. Frames alive at once each have their
// own memory, so a reader may parse a text found inside a frame. Errors read as parse_json's.
class ParsedFrame {
 public:
  explicit ParsedFrame(std::string_view text);
  ParsedFrame(const ParsedFrame&) = delete;
  ParsedFrame& operator=(const ParsedFrame&) = delete;

  explicit operator bool() const noexcept { return error_.empty(); }
  const boost::json::value& operator*() const noexcept { return value_; }
  const boost::json::value* operator->() const noexcept { return &value_; }
  // Empty when the frame parsed.
  const std::string& error() const noexcept { return error_; }

  struct Arena;
  struct ArenaReturn {
    void operator()(Arena* arena) const noexcept;
  };

 private:
  // Declared in this order so the value goes before the memory it lives in.
  std::unique_ptr<Arena, ArenaReturn> arena_;
  std::string error_;
  boost::json::value value_;
};

// How the readers name a value they did not expect: "null", "boolean `true`", "integer `3`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const boost::json::value& v);
// "invalid type: <describe_json(v)>, expected <expected>".
std::string invalid_type_error(const boost::json::value& v, std::string_view expected);

}  // namespace vorlan::core
