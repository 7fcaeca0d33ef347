#include "watchers/btc_flows.h"

#include "core/endpoints.h"

#include <boost/json.hpp>

namespace vorlan::watchers {

namespace json = boost::json;

namespace {
constexpr FlowChain kBtcChain{.source = "btc_flows",
                              .coin = "BTC",
                              .event = "btc-flow",
                              .total_key = "totalBalanceBtc",
                              .delta_key = "deltaBtc",
                              .category = "btcflow",
                              .threshold = 0.5,
                              .change_decimals = 2};
constexpr double kSatoshiPerBtc = 1e8;
}  // namespace

const FlowChain& btc_flow_chain() { return kBtcChain; }

std::string btc_balances_url(std::string_view base) {
  std::string url(base);
  url += "/balance?active=";
  for (size_t i = 0; i < btc_exchange_wallets.size(); ++i) {
    if (i) url += '|';
    url += btc_exchange_wallets[i];
  }
  return url;
}

std::expected<double, std::string> read_explorer_balances(const json::value& answer) {
  const json::object* top = answer.if_object();
  if (!top) return std::unexpected(std::string("unexpected response shape"));
  if (top->empty()) return std::unexpected(std::string("empty balance response"));
  double satoshi = 0;
  for (const auto& entry : *top) {
    const json::object* o = entry.value().if_object();
    const json::value* balance = o ? o->if_contains("final_balance") : nullptr;
    if (balance && balance->is_number()) satoshi += balance->to_number<double>();
  }
  return satoshi / kSatoshiPerBtc;
}

boost::asio::awaitable<void> run_btc_flows_poller(App& app, std::chrono::nanoseconds start_delay,
                                                  PollerOptions opts) {
  const std::string base =
      opts.url.empty() ? core::endpoint(kBtcExplorerEndpoint, kBtcExplorerHost) : opts.url;
  co_await run_flow_poller(app, start_delay, kBtcChain, btc_balances_url(base), std::string(), read_explorer_balances,
                           std::move(opts));
}

}  // namespace vorlan::watchers
