#pragma once
// The project's one JSON writer. Numbers: shortest round-trip doubles with ".0"
// on integral floats, in plain decimals from 1e-6 up to 1e16 (an exponent only outside),
// non-finite as null; keys in insertion order or sorted by bytes.
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan::core {

enum class KeyOrder { insertion, sorted };

struct JsonStyle {
  bool indent = false;  // two spaces per level, as pretty printers do
  KeyOrder keys = KeyOrder::insertion;
};

std::string json_write(const boost::json::value& v, JsonStyle style = {});
void json_write_to(std::string& out, const boost::json::value& v, JsonStyle style = {});

// Appends one JSON number/string to `out`; the building blocks of hot-path writers.
void json_append_double(std::string& out, double d);
void json_append_string(std::string& out, std::string_view s);

// A compact streaming writer for hot paths (no DOM): the caller keeps the nesting right.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view k);
  JsonWriter& value(double d);
  // An absent number is written as null.
  JsonWriter& value(const std::optional<double>& d) { return d ? value(*d) : null(); }
  JsonWriter& value(int64_t i);
  JsonWriter& value(uint64_t u);
  JsonWriter& value(int i) { return value(static_cast<int64_t>(i)); }
  JsonWriter& value(bool b);
  JsonWriter& value(std::string_view s);
  JsonWriter& value(const char* s) { return value(std::string_view(s)); }
  JsonWriter& null();
  // A value already written as JSON text.
  JsonWriter& raw(std::string_view json);
  // The text, for one value the caller appends itself on a hot path (a value, never a key).
  std::string& value_text() {
    separate();
    need_comma_ = true;
    return out_;
  }

 private:
  void separate();
  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace vorlan::core
