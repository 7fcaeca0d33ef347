#pragma once
// OKX open interest and funding of five swaps, every 30 s, as `open-interest`; a funding rate
// that changes sign goes to the notifier as "funding".
#include "app/app.h"
#include "watchers/poller.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorlan::watchers {

struct OpenInterestRow {
  std::string_view symbol;
  std::string_view inst_id;
};
inline constexpr OpenInterestRow kOpenInterestInstruments[] = {
    {"BTC", "BTC-USDT-SWAP"}, {"ETH", "ETH-USDT-SWAP"},   {"SOL", "SOL-USDT-SWAP"},
    {"ADA", "ADA-USDT-SWAP"}, {"DOGE", "DOGE-USDT-SWAP"},
};
inline constexpr std::span<const OpenInterestRow> open_interest_instruments{kOpenInterestInstruments};

struct OpenInterestReading {
  double open_interest = 0;      // "oiCcy", coin units
  double open_interest_usd = 0;  // "oiUsd"
  double funding_rate = 0;       // a fraction per period; 0 when unreadable
  int64_t next_funding_time = 0;  // the coming settlement ("fundingTime"), Unix ms; 0 when unreadable
};

// The two answers of one row: "empty open-interest data", "missing oiCcy", "missing oiUsd",
// "empty funding-rate data".
std::expected<OpenInterestReading, std::string> read_open_interest(const boost::json::value& oi_answer,
                                                                   const boost::json::value& funding_answer);

// {fundingRatePct, nextFundingTime, openInterest, openInterestUsd, symbol, updatedAt}.
boost::json::object open_interest_payload(std::string_view symbol, const OpenInterestReading& r, int64_t now_ms);

// Symbol → sign (+1 / -1) of its last non-zero rate.
using FundingSigns = std::map<std::string, double, std::less<>>;

// Records the sign of a non-zero, non-NaN rate; the notification text when it differs from
// the one recorded before.
std::optional<std::string> funding_flip(FundingSigns& signs, std::string_view symbol, double rate);
// "{SYM} perp funding flipped {positive|negative} ({pct:.4f}%) — {who pays}".
std::string funding_flip_text(std::string_view symbol, double rate);

boost::asio::awaitable<void> run_open_interest_poller(App& app, std::chrono::nanoseconds start_delay,
                                                      PollerOptions opts = {});

}  // namespace vorlan::watchers
