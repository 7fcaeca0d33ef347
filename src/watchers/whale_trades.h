#pragma once
// Big trades on demand: the recent public trades of one coin from five venues at once, each
// under its own deadline, the ones worth at least a minimum merged newest first.
#include "app/command_args.h"
#include "exchanges/okx_books.h"
#include "net/http_client.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::watchers {

struct BigTrade {
  std::string id;  // "{venue}:{trade id}"
  std::string_view venue;
  double price = 0;
  double usd = 0;
  int8_t side = 0;  // +1 buy, -1 sell
  int64_t ts = 0;   // Unix ms
  bool operator==(const BigTrade&) const = default;
};

inline constexpr std::string_view kOkxPerp = "OKX perp";
inline constexpr std::string_view kOkxSpot = "OKX spot";
inline constexpr std::string_view kBybit = "Bybit";
inline constexpr std::string_view kCoinbase = "Coinbase";
inline constexpr std::string_view kHyperliquid = "Hyperliquid";

// The venues in answer order, which is also the tie-break of the merge.
inline constexpr std::array<std::string_view, 5> big_trade_venues = {kOkxPerp, kOkxSpot, kBybit, kCoinbase,
                                                                     kHyperliquid};

inline constexpr double kDefaultMinUsd = 100000;

// ---- the venues' answers ----
// A row that cannot be read, has no price above 0 or is worth less than `min_usd` is skipped.

// The whole answer: "{venue}: {msg}" (else "error") unless "code" is the text "0"; then the rows
// of "data" (none when it is no array), usd = sz × contract value × px.
std::expected<std::vector<BigTrade>, std::string> parse_okx_trades(std::string_view venue,
                                                                   const boost::json::value& answer,
                                                                   double contract_value, double min_usd);
// The "result"."list" rows; side "Buy"/"Sell", execId a text, time in ms.
std::vector<BigTrade> parse_bybit_trades(const boost::json::array& rows, double min_usd);
// Side "sell" is +1 and "buy" -1; trade_id an integer; time RFC 3339 with a zone.
std::vector<BigTrade> parse_coinbase_trades(const boost::json::array& rows, double min_usd);
// Side "B"/"A"; tid an integer; time in ms.
std::vector<BigTrade> parse_hyperliquid_trades(const boost::json::array& rows, double min_usd);

// ---- the command ----

// `minUsd` when finite and above 0, else 100,000.
double big_trade_minimum(std::optional<double> min_usd);

struct BigTradesReply {
  std::vector<BigTrade> trades;  // newest first
  std::vector<std::string_view> venues;
  std::vector<std::string> errors;
};
boost::json::value big_trades_json(const BigTradesReply& reply);

// The five results in venue order to the reply; every venue failed: their texts joined by "; ".
std::expected<BigTradesReply, std::string> merge_big_trades(
    std::array<std::expected<std::vector<BigTrade>, std::string>, 5> results);

struct BigTradeEndpoints {
  std::string okx, bybit, coinbase, hyperliquid;
  static BigTradeEndpoints defaults();
};

struct BigTradesOptions {
  net::HttpClient* client = nullptr;  // null: the shared REST client of the JSON requests
  BigTradeEndpoints endpoints = BigTradeEndpoints::defaults();
  std::chrono::milliseconds venue_deadline{8000};
  exchanges::okx::OkxContractCache* contract_cache = nullptr;  // null: the process-wide one
};

// One venue (index into big_trade_venues) under its deadline; "{venue}: timed out" when it passes,
// and the request in flight is stopped. Request errors come through unchanged.
boost::asio::awaitable<std::expected<std::vector<BigTrade>, std::string>> fetch_venue_trades(
    std::string symbol, size_t venue, double min_usd, BigTradesOptions opts);

// The command's work: the symbol checked before any request ("bad symbol {as sent}").
boost::asio::awaitable<std::expected<BigTradesReply, std::string>> fetch_big_trades(std::string symbol,
                                                                                   std::optional<double> min_usd,
                                                                                   BigTradesOptions opts = {});

}  // namespace vorlan::watchers

namespace vorlan::bindings {

boost::asio::awaitable<CommandResult> fetch_big_trades(App&, boost::json::object);

}  // namespace vorlan::bindings
