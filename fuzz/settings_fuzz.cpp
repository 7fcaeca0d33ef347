// settings.json, read strictly: a text that reads gives the same record again through both
// written forms (the pretty file and the compact answer of get_settings).
#include "core/json_read.h"
#include "core/json_write.h"
#include "settings/settings.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  auto s = read_settings_text(text);
  if (!s) {
    fuzz::check(!s.error().empty());
    return 0;
  }
  auto doc = core::parse_json_strict(text);
  fuzz::check(doc.has_value());
  auto from_value = read_settings(*doc);
  fuzz::check(from_value && *from_value == *s);
  auto pretty = read_settings_text(settings_pretty(*s));
  fuzz::check(pretty && *pretty == *s);
  auto compact = read_settings_text(core::json_write(settings_to_json(*s)));
  fuzz::check(compact && *compact == *s);
  return 0;
}
