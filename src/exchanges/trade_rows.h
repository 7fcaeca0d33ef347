#pragma once
// Trade rows as a venue writes them, in its stream and in its REST answers alike: OKX's
// {"side","px","sz","ts","tradeId"} and Hyperliquid's {"side","px","sz","time","tid"}.
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan::exchanges {

// What a venue calls a row's members and sides.
struct TradeRowFormat {
  std::string_view buy_word, sell_word;
  std::string_view id_key;
  bool id_is_integer;  // else a text taken as it is
  std::string_view price_key, size_key, time_key;
  bool time_is_rfc3339;  // else integer ms
};

inline constexpr TradeRowFormat kOkxTradeRows{"buy", "sell", "tradeId", false, "px", "sz", "ts", false};
inline constexpr TradeRowFormat kHyperliquidTradeRows{"B", "A", "tid", true, "px", "sz", "time", false};

struct TradeRow {
  bool is_buy;
  double price;  // finite
  double size;   // finite, as the venue wrote it (contracts for OKX swaps)
  int64_t ts;    // Unix ms
  std::optional<std::string> id;  // none when missing or not of the format's kind
};

// A row with a known side, finite price and size and a readable time; no range checks, which
// differ between readers.
std::optional<TradeRow> read_trade_row(const boost::json::value& row, const TradeRowFormat& f);

}  // namespace vorlan::exchanges
