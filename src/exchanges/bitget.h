#pragma once
// Bitget v2 public spot: ticker, books15 and trade channels of the USDT pairs.
#include "app/feed.h"
#include "app/start_args.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::exchanges {

inline constexpr ExchangeId kBitgetExchange = "bitget";
inline constexpr std::string_view kBitgetUrl = "wss://ws.bitget.com/v2/ws/public";

inline constexpr PairRow kBitgetInstruments[] = {
    {"BTC", "BTCUSDT"}, {"ETH", "ETHUSDT"}, {"SOL", "SOLUSDT"}, {"ADA", "ADAUSDT"},
    {"DOGE", "DOGEUSDT"}, {"PEPE", "PEPEUSDT"}, {"BNB", "BNBUSDT"}, {"XRP", "XRPUSDT"},
    {"TRX", "TRXUSDT"}, {"HYPE", "HYPEUSDT"}, {"ZEC", "ZECUSDT"},
};

// The venue's keep-alive is plain text, not JSON.
inline constexpr std::string_view kBitgetPing = "ping";

struct BitgetTiming {
  std::chrono::milliseconds connect_timeout{12000};
  std::chrono::milliseconds ping_interval{20000};
};

// ASCII case ignored: "btcusdt" gives "BTC".
std::optional<std::string_view> bitget_inst_symbol(std::string_view inst_id);

// One frame subscribing ticker, books15 and trade for every instrument.
std::string bitget_subscription();

// Readers of the push's "data" elements for the coin named by its "arg".
std::optional<FeedMessage> bitget_ticker_update(std::string_view symbol, const boost::json::value& data);
// Ticker from the best levels (price = best bid), then the book as listed.
std::vector<FeedMessage> bitget_book_update(std::string_view symbol, const boost::json::value& data);
std::vector<FeedMessage> bitget_trade_update(std::string_view symbol, const boost::json::array& data);
std::vector<FeedMessage> parse_bitget_frame(std::string_view text);

// One connection; never ends cleanly.
boost::asio::awaitable<std::expected<void, std::string>> bitget_session(FeedSender& feed, std::string url,
                                                                        BitgetTiming timing = {});

core::Task start_bitget(StartArgs args);

}  // namespace vorlan::exchanges
