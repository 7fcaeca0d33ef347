#pragma once
// The news and market-context payloads are JSON objects written with their keys in byte order.
#include "app/app.h"
#include "core/json_write.h"

#include <boost/json/value.hpp>

#include <string_view>

namespace vorlan::news {

inline void emit_sorted(App& app, std::string_view name, const boost::json::value& payload) {
  if (!app.wants_event(name)) return;
  app.emit_event_text(name, core::json_write(payload, {.keys = core::KeyOrder::sorted}));
}

}  // namespace vorlan::news
