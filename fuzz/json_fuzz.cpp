// The JSON readers side by side: the strict reader (stored files, tokens), the fast one (venue
// frames) and the trade-notes check. What the strict one takes the others take too, the fast
// one refuses only what the strict one does, and a value the strict reader gave comes back
// the same from every form of the writer.
#include "app/cache_record.h"
#include "app/dotenv.h"
#include "commands/notes.h"
#include "core/json_read.h"
#include "core/json_write.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace vorlan;
namespace json = boost::json;

namespace {

// "<what> at line L column C", L and C from 1, L no further than the text's last line.
bool located(std::string_view error, std::string_view text) {
  constexpr std::string_view kLine = " at line ", kColumn = " column ";
  const size_t at = error.rfind(kLine);
  if (at == std::string_view::npos || at == 0) return false;
  auto rest = error.substr(at + kLine.size());
  const size_t col = rest.find(kColumn);
  if (col == std::string_view::npos) return false;
  auto number = [](std::string_view s, size_t& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && out >= 1;
  };
  size_t line = 0, column = 0;
  if (!number(rest.substr(0, col), line) || !number(rest.substr(col + kColumn.size()), column)) return false;
  return line <= static_cast<size_t>(std::ranges::count(text, '\n')) + 1;
}

bool all_finite(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_: return std::isfinite(v.get_double());
    case json::kind::array: return std::ranges::all_of(v.get_array(), all_finite);
    case json::kind::object:
      return std::ranges::all_of(v.get_object(), [](const json::key_value_pair& kv) { return all_finite(kv.value()); });
    default: return true;
  }
}

// The fast reader keeps Boost.JSON's own number conversion, which can be an ulp or so off the
// correctly rounded double the strict one gives, and makes NaN of a zero with a huge exponent
// ("0e400"); everything else must be the same.
bool same_but_rounding(const json::value& fast, const json::value& strict) {
  if (fast.kind() != strict.kind()) return false;
  switch (fast.kind()) {
    case json::kind::double_: {
      const double a = fast.get_double(), b = strict.get_double();
      return a == b || std::abs(a - b) <= 1e-15 * std::abs(b) || (std::isnan(a) && b == 0);
    }
    case json::kind::array: {
      const auto &x = fast.get_array(), &y = strict.get_array();
      return x.size() == y.size() && std::ranges::equal(x, y, same_but_rounding);
    }
    case json::kind::object: {
      const auto &x = fast.get_object(), &y = strict.get_object();
      return x.size() == y.size() && std::ranges::all_of(y, [&](const json::key_value_pair& kv) {
               const auto* other = x.if_contains(kv.key());
               return other && same_but_rounding(*other, kv.value());
             });
    }
    default: return fast == strict;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  auto strict = core::parse_json_strict(text);
  auto fast = core::parse_json(text);
  auto notes = check_json_text(text);

  if (!strict) fuzz::check(located(strict.error(), text));
  if (!fast) fuzz::check(located(fast.error(), text));
  if (!notes) fuzz::check(located(notes.error(), text));

  if (strict) {
    fuzz::check(fast && same_but_rounding(*fast, *strict));
    fuzz::check(is_valid_utf8(text) && !text.starts_with("\xEF\xBB\xBF"));
  } else if (fast) {
    // The two differ only on a key given twice.
    fuzz::check(strict.error().starts_with("duplicate field `"));
  } else if (!strict.error().starts_with("duplicate field `")) {
    fuzz::check(fast.error() == strict.error());
  }
  if (fast) fuzz::check(notes.has_value());

  if (strict && all_finite(*strict)) {
    for (core::JsonStyle style : {core::JsonStyle{}, core::JsonStyle{.indent = true},
                                  core::JsonStyle{.keys = core::KeyOrder::sorted}}) {
      auto again = core::parse_json_strict(core::json_write(*strict, style));
      fuzz::check(again && *again == *strict);
    }
    auto record = parse_cache_text(cache_text(-7, kCachePayloadKey, *strict));
    fuzz::check(record && record->is_object() && record->get_object().size() == 2);
    const auto* payload = record->get_object().if_contains(kCachePayloadKey);
    fuzz::check(payload && *payload == *strict);
  }
  return 0;
}
