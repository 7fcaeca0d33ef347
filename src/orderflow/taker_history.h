#pragma once
// `orderflow_taker_history`: past taker buy and sell volume of a coin's OKX USDT swap, up to
// six pages back, as [[time s, buy, sell], ...] sorted by time without repeated times.
#include "net/http_client.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace vorlan::orderflow {

inline constexpr std::string_view kTakerVolumePath = "/api/v5/rubik/stat/taker-volume-contract";
inline constexpr size_t kTakerMaxPages = 6;

struct TakerHistoryOptions {
  std::string rest_url;             // empty: the endpoint "okx_rest"
  net::HttpClient* client = nullptr;  // none: the shared JSON client
};

boost::asio::awaitable<std::expected<boost::json::value, std::string>> orderflow_taker_history(
    std::string symbol, std::string period, TakerHistoryOptions opts = {});

}  // namespace vorlan::orderflow
