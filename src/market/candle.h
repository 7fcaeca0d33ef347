#pragma once
// The live candle record kept in KlineHistory and sent to the page, and its JSON form.
#include <boost/json/value.hpp>

#include <cstdint>

namespace vorlan::market {

struct Candle {
  int64_t time = 0;  // bar open, Unix seconds
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  bool operator==(const Candle&) const = default;
};

// {"time", "open", "high", "low", "close"}; a price that is not finite as null.
boost::json::value candle_to_json(const Candle& c);

}  // namespace vorlan::market
