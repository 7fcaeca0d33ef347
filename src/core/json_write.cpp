#include "core/json_write.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace vorlan::core {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// Doubles in this range are written without an exponent.
constexpr double kPlainMin = 1e-6;
constexpr double kPlainMax = 1e16;

// 0: written as is; otherwise the letter of the short escape, 'u' for \u00XX, or '8' for a byte that
// starts (or breaks) a multi-byte UTF-8 sequence.
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  for (int c = 0x80; c < 0x100; ++c) t[c] = '8';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// The length of the well-formed UTF-8 sequence that starts at s[i] (a byte of 0x80 or more); 0 when
// it is ill-formed (a stray continuation, an overlong form, a surrogate, past U+10FFFF, cut short).
size_t utf8_sequence(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < n || at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

template <class Int>
void append_integer(std::string& out, Int i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void write_scalar(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: append_integer(out, v.get_int64()); break;
    case boost::json::kind::uint64: append_integer(out, v.get_uint64()); break;
    case boost::json::kind::double_: json_append_double(out, v.get_double()); break;
    case boost::json::kind::string: json_append_string(out, v.get_string()); break;
    default: break;  // containers are written by write_value
  }
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

struct Writer {
  std::string& out;
  JsonStyle style;

  void write_value(const boost::json::value& v, int depth) {
    if (const auto* o = v.if_object()) return write_object(*o, depth);
    if (const auto* a = v.if_array()) return write_array(*a, depth);
    write_scalar(out, v);
  }

  void write_member(const boost::json::key_value_pair& kv, bool first, int depth) {
    if (!first) out += ',';
    if (style.indent) newline(out, depth + 1);
    json_append_string(out, kv.key());
    out += style.indent ? ": " : ":";
    write_value(kv.value(), depth + 1);
  }

  void write_object(const boost::json::object& o, int depth) {
    if (o.empty()) {
      out += "{}";
      return;
    }
    out += '{';
    if (style.keys == KeyOrder::sorted) {
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(o.size());
      for (const auto& kv : o) members.push_back(&kv);
      // string_view comparison is by unsigned bytes, which is the order we promise.
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      bool first = true;
      for (const auto* kv : members) {
        write_member(*kv, first, depth);
        first = false;
      }
    } else {
      bool first = true;
      for (const auto& kv : o) {
        write_member(kv, first, depth);
        first = false;
      }
    }
    if (style.indent) newline(out, depth);
    out += '}';
  }

  void write_array(const boost::json::array& a, int depth) {
    if (a.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : a) {
      if (!first) out += ',';
      first = false;
      if (style.indent) newline(out, depth + 1);
      write_value(item, depth + 1);
    }
    if (style.indent) newline(out, depth);
    out += ']';
  }
};

}  // namespace

void json_append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest round trip, in plain decimals unless the magnitude calls for an exponent:
  // to_chars alone would write 100000.0 as "1e+05", being shorter.
  char buf[64];
  const double magnitude = std::fabs(d);
  const bool plain = magnitude == 0 || (magnitude >= kPlainMin && magnitude < kPlainMax);
  auto r = plain ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed)
                 : std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, r.ptr);
  // Keep floats recognisable as floats: 1.0 stays "1.0", not "1".
  if (std::find_if(buf, r.ptr, [](char c) { return c == '.' || c == 'e'; }) == r.ptr) out += ".0";
}

void json_append_string(std::string& out, std::string_view s) {
  size_t plain = 0;
  while (plain < s.size() && kEscape[static_cast<unsigned char>(s[plain])] == 0) ++plain;
  out += '"';
  // Names and ids, nearly every string written: nothing to escape, one copy.
  if (plain == s.size()) {
    out.append(s);
    out += '"';
    return;
  }
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = plain; i < s.size(); ++i) {
    const char e = kEscape[static_cast<unsigned char>(s[i])];
    if (e == 0) continue;
    if (e == '8') {
      if (const size_t n = utf8_sequence(s, i)) {
        i += n - 1;
        continue;
      }
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (e == '8') {
      // Outside text that is not UTF-8: every JSON text written here is, so no reader checks it again.
      out += "\xEF\xBF\xBD";
      continue;
    }
    out += '\\';
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(s[i]);
      out += "u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += e;
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void json_write_to(std::string& out, const boost::json::value& v, JsonStyle style) {
  Writer{out, style}.write_value(v, 0);
}

std::string json_write(const boost::json::value& v, JsonStyle style) {
  std::string out;
  json_write_to(out, v, style);
  return out;
}

void JsonWriter::separate() {
  if (need_comma_) out_ += ',';
}

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  separate();
  json_append_string(out_, k);
  out_ += ':';
  need_comma_ = false;  // the value follows the colon directly
  return *this;
}

JsonWriter& JsonWriter::value(double d) {
  separate();
  json_append_double(out_, d);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(int64_t i) {
  separate();
  append_integer(out_, i);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(uint64_t u) {
  separate();
  append_integer(out_, u);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(bool b) {
  separate();
  out_ += b ? "true" : "false";
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view s) {
  separate();
  json_append_string(out_, s);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  separate();
  out_ += json;
  need_comma_ = true;
  return *this;
}

}  // namespace vorlan::core
