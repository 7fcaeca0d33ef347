/*
 * Writes a signal as one JSON object with its keys in a fixed order. An unset optional leaves its
 * key out instead of writing null, while one holding an empty text is still written.
 */
#include "app/signal_payload.h"

#include "core/json_write.h"

namespace vorlan {

std::string signal_json(const SignalPayload& s) {
  std::string out;
  core::JsonWriter w(out);
  w.begin_object();
  w.key("id").value(s.id);
  w.key("source").value(s.source);
  if (s.symbol) w.key("symbol").value(*s.symbol);
  w.key("kind").value(s.kind);
  w.key("message").value(s.message);
  w.key("ts").value(s.ts);
  if (s.interval) w.key("interval").value(*s.interval);
  if (s.candle_time) w.key("candleTime").value(*s.candle_time);
  if (s.link) w.key("link").value(*s.link);
  w.end_object();
  return out;
}

}  // namespace vorlan
