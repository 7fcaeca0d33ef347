#include "core/json_read.h"

#include "core/json_write.h"
#include "core/utf8.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorlan::core {
namespace {

namespace json = boost::json;

// Boost.JSON 1.81 converts some numbers an ulp off (18324.945331891402 reads as
// 18324.945331891398), so what the writer stored would not read back as itself. The text is
// converted again, correctly rounded; out of range it keeps Boost's ±inf or zero.
double exact_double(std::string_view text, double boost_value) {
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  return ec == std::errc() && end == text.data() + text.size() ? d : boost_value;
}

// Builds the DOM as Boost.JSON's own parser does and refuses a key seen twice in one object.
struct StrictHandler {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack st;
  std::vector<std::unordered_set<std::string>> keys;  // one set per open object, reused
  std::size_t open_objects = 0;
  std::string key;     // the key being read, when it comes in parts
  std::string number;  // the same for a number
  std::optional<std::string> duplicate;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    if (open_objects == keys.size()) keys.emplace_back();
    keys[open_objects++].clear();
    return true;
  }
  bool on_object_end(std::size_t n, json::error_code&) {
    --open_objects;
    st.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t n, json::error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    key.append(s.data(), s.size());
    st.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    key.append(s.data(), s.size());
    if (!keys[open_objects - 1].insert(key).second) {
      duplicate = std::move(key);
      ec = json::error::syntax;  // the handler keeps the real reason
      return false;
    }
    key.clear();
    st.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    number.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    number.clear();
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, json::string_view s, json::error_code&) {
    number.append(s.data(), s.size());
    st.push_double(exact_double(number, d));
    number.clear();
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

using StrictParser = json::basic_parser<StrictHandler>;

std::string at(std::string_view what, std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out(what);
  out += " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
  return out;
}

// Feeders give the locator a fresh parser to feed in pieces.
struct StrictFeeder {
  StrictParser p;
  explicit StrictFeeder(const json::parse_options& opts = {}) : p(opts) { p.handler().st.reset(); }
  std::size_t feed(const char* d, std::size_t n, json::error_code& ec) { return p.write_some(true, d, n, ec); }
  void finish(const char* end, json::error_code& ec) { p.write_some(false, end, 0, ec); }
  std::optional<std::string> duplicate() const { return p.handler().duplicate; }
};

struct FastFeeder {
  json::stream_parser p;
  std::size_t feed(const char* d, std::size_t n, json::error_code& ec) { return p.write_some(d, n, ec); }
  void finish(const char*, json::error_code& ec) { p.finish(ec); }
  std::optional<std::string> duplicate() const { return std::nullopt; }
};

struct Failure {
  std::size_t offset;
  json::error_code ec;
  std::optional<std::string> duplicate;
};

// Boost.JSON reports no position, so after a failure the text is fed again: in chunks to
// find the chunk the parser stops in, then byte by byte through that chunk. Fed in pieces,
// the parser stops at the offending byte (a duplicate key at its closing quote); a value
// that ends before the piece does leaves the rest unread.
template <class Feeder, class... Args>
Failure locate_failure(std::string_view text, const Args&... args) {
  constexpr std::size_t kChunk = 4096;
  std::size_t from = 0;
  {
    Feeder f(args...);
    json::error_code ec;
    for (; from < text.size(); from += kChunk) {
      const std::size_t len = std::min(kChunk, text.size() - from);
      const std::size_t n = f.feed(text.data() + from, len, ec);
      if (ec) break;
      if (n < len) return {from + n, json::error::extra_data, std::nullopt};
    }
    if (!ec) {
      f.finish(text.data() + text.size(), ec);
      return {text.size(), ec, f.duplicate()};
    }
  }
  Feeder f(args...);
  json::error_code ec;
  if (from > 0) f.feed(text.data(), from, ec);  // parsed cleanly in the pass above
  for (std::size_t i = from; i < text.size(); ++i) {
    const std::size_t n = f.feed(text.data() + i, 1, ec);
    if (ec) return {i, ec, f.duplicate()};
    if (n == 0) return {i, json::error::extra_data, std::nullopt};
  }
  f.finish(text.data() + text.size(), ec);
  return {text.size(), ec, f.duplicate()};
}

std::string describe(const Failure& f) {
  if (f.duplicate) return "duplicate field `" + excerpt(*f.duplicate) + "`";
  if (f.ec == json::error::incomplete) return "unexpected end of input";
  if (f.ec == json::error::extra_data) return "trailing characters";
  return f.ec.message();
}

}  // namespace

std::expected<json::value, std::string> parse_json_strict(std::string_view text, std::size_t max_depth) {
  json::parse_options opts;
  opts.max_depth = max_depth;
  {
    StrictParser p(opts);
    p.handler().st.reset();
    json::error_code ec;
    const std::size_t n = p.write_some(false, text.data(), text.size(), ec);
    if (!ec && n == text.size()) return p.handler().st.release();
    if (!ec) return std::unexpected(at("trailing characters", text, n));
  }
  const Failure failure = locate_failure<StrictFeeder>(text, opts);
  return std::unexpected(at(describe(failure), text, failure.offset));
}

namespace {

// One parser per thread keeps its scratch buffers from frame to frame.
json::parser& thread_parser() {
  thread_local json::parser parser;
  return parser;
}

std::string fast_parse_error(std::string_view text) {
  const Failure failure = locate_failure<FastFeeder>(text);
  return at(describe(failure), text, failure.offset);
}

}  // namespace

std::expected<json::value, std::string> parse_json(std::string_view text) {
  // The default resource: these values may be kept, copied and moved anywhere.
  json::parser& parser = thread_parser();
  parser.reset();
  json::error_code ec;
  parser.write(text.data(), text.size(), ec);
  if (!ec) return parser.release();
  return std::unexpected(fast_parse_error(text));
}

// A fixed buffer that takes a usual frame whole; a bigger frame overflows into blocks that go
// with it. The resource is made again for every frame: one kept would double the size of its
// next overflow block each time a frame overflows, without end.
struct ParsedFrame::Arena {
  static constexpr std::size_t kBufferSize = 32 * 1024;
  std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
  std::optional<json::monotonic_resource> resource;
};

namespace {

// Arenas not in use on this thread. One is taken per frame alive, so frames parsed inside
// another frame's reader get their own; only a few are kept.
struct FreeArenas {
  std::array<std::unique_ptr<ParsedFrame::Arena>, 4> kept;
  std::size_t count = 0;
};
thread_local FreeArenas free_arenas;

std::unique_ptr<ParsedFrame::Arena, ParsedFrame::ArenaReturn> take_arena() {
  std::unique_ptr<ParsedFrame::Arena> arena;
  if (free_arenas.count == 0)
    arena = std::make_unique<ParsedFrame::Arena>();
  else
    arena = std::move(free_arenas.kept[--free_arenas.count]);
  arena->resource.emplace(arena->buffer.get(), ParsedFrame::Arena::kBufferSize);
  return std::unique_ptr<ParsedFrame::Arena, ParsedFrame::ArenaReturn>(arena.release());
}

json::value parse_into(ParsedFrame::Arena& arena, std::string_view text, std::string& error) {
  json::parser& parser = thread_parser();
  // A pointer to the resource itself (not to its base) tells the values their memory needs no
  // freeing, so dropping the frame skips walking it.
  parser.reset(json::storage_ptr(&*arena.resource));
  json::error_code ec;
  parser.write(text.data(), text.size(), ec);
  if (!ec) return parser.release();
  parser.reset();  // the parser keeps no pointer to this arena
  error = fast_parse_error(text);
  return json::value();
}

}  // namespace

void ParsedFrame::ArenaReturn::operator()(Arena* arena) const noexcept {
  std::unique_ptr<Arena> owned(arena);
  owned->resource.reset();  // frees the overflow blocks
  if (free_arenas.count < free_arenas.kept.size()) free_arenas.kept[free_arenas.count++] = std::move(owned);
}

ParsedFrame::ParsedFrame(std::string_view text) : arena_(take_arena()), value_(parse_into(*arena_, text, error_)) {}

std::string describe_json(const boost::json::value& v) {
  namespace json = boost::json;
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case json::kind::int64:
      return "integer `" + std::to_string(v.get_int64()) + "`";
    case json::kind::uint64:
      return "integer `" + std::to_string(v.get_uint64()) + "`";
    case json::kind::double_: {
      std::string out = "floating point `";
      core::json_append_double(out, v.get_double());
      return out + "`";
    }
    case json::kind::string: {
      std::string out = "string ";
      core::json_append_string(out, excerpt(v.get_string()));
      return out;
    }
    case json::kind::array:
      return "sequence";
    case json::kind::object:
      return "map";
  }
  return "value";
}

std::string invalid_type_error(const boost::json::value& v, std::string_view expected) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}

}  // namespace vorlan::core
