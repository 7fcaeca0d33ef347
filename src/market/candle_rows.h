#pragma once
// OKX candle rows as the chart reads them: an answer's rows with their volume and closed-bar
// mark, put in time order without duplicates. Pure; the fetching is in chart_data.h.
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::market {

// An optional sign and digits only, within int64; a lone sign is no number.
std::optional<int64_t> parse_signed_integer(std::string_view text);

struct ChartCandle {
  int64_t time = 0;  // bar open, Unix seconds
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  bool operator==(const ChartCandle&) const = default;
};

struct ParsedCandle {
  int64_t time = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  int64_t ts_ms = 0;
  bool confirmed = false;
};

// "OKX error {code}: {msg}" when "code" is a text other than "0"; "missing data array".
// Rows need string time and prices; the volume from entry 6 (second volume) or 5, else 0.
std::expected<std::vector<ParsedCandle>, std::string> parse_okx_candles(const boost::json::value& answer,
                                                                        bool second_volume);
// Stable sort by ts_ms, the first of equal times kept, unconfirmed rows dropped but the last.
std::vector<ChartCandle> sort_dedupe_candles(std::vector<ParsedCandle> rows);

}  // namespace vorlan::market
