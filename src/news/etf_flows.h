#pragma once
// The daily net flows of the US spot Bitcoin and Ether ETFs, read from two HTML pages whose flow
// table is found by its shape, as one `etf-flows` per asset; every 30 minutes, or 5 after a pass
// that read nothing.
#include "app/app.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::news {

inline constexpr std::string_view kEtfEndpoint = "etf_flows";
inline constexpr std::string_view kEtfHost = "https://farside.co.uk";
inline constexpr std::string_view kEtfUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) vorlan-terminal/1.0";
inline constexpr size_t kEtfMaxDays = 10;

// The rows of a page's flow table, the table with the most rows of its own (the last of them on
// a tie), each row as the texts of its own cells; rows without a cell are left out. None when the
// page has no table, or tables nested deeper or more of them than any real page.
using EtfTableRows = std::vector<std::vector<std::string>>;
std::optional<EtfTableRows> etf_table_rows(std::string_view html);

// The `etf-flows` payload {asset, days, tickers, updatedAt} of one page, or none when no flow
// table is recognised.
std::optional<boost::json::object> parse_etf_page(std::string_view asset, std::string_view html, int64_t now_ms);

struct EtfFlowsOptions {
  std::string base_url;  // empty: the endpoint table's entry, else kEtfHost
  std::chrono::nanoseconds pause_after_data = std::chrono::seconds(1800);
  std::chrono::nanoseconds pause_without_data = std::chrono::seconds(300);
  std::chrono::milliseconds request_timeout{20000};
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;  // core::sleep_for when unset
  std::string ca_file;                                                          // tests only
  std::function<void(std::string_view source, std::string_view message)> log;   // standard error when unset
};

boost::asio::awaitable<void> run_etf_flows_poller(App& app, std::chrono::nanoseconds start_delay,
                                                  EtfFlowsOptions opts = {});

}  // namespace vorlan::news
