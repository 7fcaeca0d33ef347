#pragma once
// Live candles: one WebSocket to OKX's business interface carrying the candle channels of
// eleven coins on nine bar sizes, a REST backfill of KlineHistory at start, and the steps each
// candle drives (timeframe bias, RSI, the three pattern detectors). The steps live in
// candle_signals.h; this module moves the bytes.
#include "app/app.h"
#include "market/candle.h"
#include "market/candle_rows.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan {
struct KlineHistory;
struct StartArgs;
}  // namespace vorlan

namespace vorlan::market {

inline constexpr std::string_view kOkxBusinessWs = "wss://ws.okx.com:8443/ws/v5/business";
inline constexpr std::string_view kOkxRestUrl = "https://www.okx.com";

struct TrackedSymbol {
  std::string_view symbol;
  std::string_view inst_id;  // OKX spot instrument
};
inline constexpr TrackedSymbol kTrackedSymbols[] = {
    {"BTC", "BTC-USDT"}, {"ETH", "ETH-USDT"}, {"SOL", "SOL-USDT"},   {"ADA", "ADA-USDT"},
    {"DOGE", "DOGE-USDT"}, {"PEPE", "PEPE-USDT"}, {"BNB", "BNB-USDT"}, {"XRP", "XRP-USDT"},
    {"TRX", "TRX-USDT"}, {"HYPE", "HYPE-USDT"}, {"ZEC", "ZEC-USDT"},
};

struct CandleInterval {
  std::string_view text;     // events and history keys
  std::string_view channel;  // OKX channel; the REST bar is the channel without "candle"
  std::string_view bar() const { return channel.substr(6); }
};
inline constexpr CandleInterval kCandleIntervals[] = {
    {"1m", "candle1m"}, {"5m", "candle5m"}, {"15m", "candle15m"}, {"30m", "candle30m"}, {"1h", "candle1H"},
    {"4h", "candle4H"}, {"1d", "candle1D"}, {"1w", "candle1W"},   {"1M", "candle1M"},
};

inline constexpr size_t kHistoryCap = 120;

struct CandleRow {
  Candle candle;
  bool confirmed = false;  // at least 9 items and item 8 is "1"
};
// An array of at least 5 items whose items 1 to 4 read as numbers (number or numeric text);
// the time is item 0 as integer text in ms ÷ 1000 (towards zero), else 0.
std::optional<CandleRow> read_candle_row(const boost::json::value& row);
// The next confirmed, readable row of a REST answer's "data" from `pos` on, or none at the end.
std::optional<Candle> next_confirmed_candle(const boost::json::array& rows, size_t& pos);

// {"args":[{"channel":"candle1m","instId":"BTC-USDT"}, ... 99 ...],"op":"subscribe"}, compact.
std::string candle_subscription_text();
// What a view names to read one live series of `candle` events: "BTC/1h".
std::string candle_read_key(std::string_view symbol, std::string_view interval);

struct CandlePush {
  std::string_view symbol;
  std::string_view interval;
  CandleRow row;
};
// A push of a known instrument (any letter case) and channel (exact) with a readable first row.
std::optional<CandlePush> parse_candle_push(std::string_view text);

// Appends a confirmed candle, drops the oldest past 120, and gives a copy of the list.
std::vector<Candle> append_confirmed_candle(KlineHistory& history, std::string_view symbol, std::string_view interval,
                                            const Candle& candle);
// Appends a backfilled list at the back, trims the front to 120, and gives a copy.
std::vector<Candle> append_backfill(KlineHistory& history, std::string_view symbol, std::string_view interval,
                                    const std::vector<Candle>& candles);
// `get_candle_history`: the exact pair's list, oldest first; empty when it has none.
std::vector<Candle> candle_history(KlineHistory& history, std::string_view symbol, std::string_view interval);
boost::json::value candles_json(const std::vector<Candle>& candles);

// One push: the `candle` event and the bias step; a confirmed one also the history, the
// pattern detectors and the RSI step.
void handle_candle_push(App& app, const CandlePush& push);

struct KlineTiming {
  std::chrono::milliseconds connect_timeout{12000};
  std::chrono::milliseconds keep_alive{20000};
  std::chrono::milliseconds backfill_timeout{8000};
  std::chrono::milliseconds backfill_retry{500};  // × the attempt number
  std::chrono::milliseconds series_pause{80};
  std::chrono::milliseconds first_reconnect{1000};
  std::chrono::milliseconds max_reconnect{30000};
  std::chrono::milliseconds healthy_session{60000};
};

struct KlineOptions {
  std::string ws_url;    // empty: the endpoint "okx_business_ws"
  std::string rest_url;  // empty: the endpoint "okx_rest"
  KlineTiming timing;
  bool backfill = true;
  // Tests only: how many live sessions to run before returning; none: for ever.
  std::optional<size_t> sessions;
};

// The wait after a session that lasted `lasted` (back to the first pause after a healthy one)
// and the pause kept for the next end: doubled, at most the longest.
struct ReconnectPause {
  std::chrono::milliseconds wait;
  std::chrono::milliseconds next;
};
ReconnectPause reconnect_pause(std::chrono::milliseconds current, std::chrono::nanoseconds lasted,
                               const KlineTiming& timing);

// One live connection; always ends with the error text that ended it.
boost::asio::awaitable<std::expected<void, std::string>> kline_session(App& app, KlineOptions opts);
// The 99 REST requests of the backfill, one after another.
boost::asio::awaitable<void> backfill_kline_history(App& app, KlineOptions opts);
// The candle task: the backfill once, then kline_session again and again with a growing pause.
boost::asio::awaitable<void> run_kline_stream(App& app, std::chrono::nanoseconds start_delay, KlineOptions opts = {});
// The "klines" row of the start table.
boost::asio::awaitable<void> start_klines(StartArgs args);

}  // namespace vorlan::market
