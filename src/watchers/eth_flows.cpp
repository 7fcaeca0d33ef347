#include "watchers/eth_flows.h"

#include "core/endpoints.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/percent.h"
#include "core/utf8.h"

#include <boost/json.hpp>

namespace vorlan::watchers {

namespace json = boost::json;

namespace {
constexpr FlowChain kEthChain{.source = "eth_flows",
                              .coin = "ETH",
                              .event = "eth-flow",
                              .total_key = "totalBalanceEth",
                              .delta_key = "deltaEth",
                              .category = "ethflow",
                              .threshold = 0.01,
                              .change_decimals = 0};
constexpr double kWeiPerEth = 1e18;
}  // namespace

const FlowChain& eth_flow_chain() { return kEthChain; }

std::string eth_balances_url(std::string_view base, std::string_view key) {
  std::string url(base);
  url += "/v2/api?chainid=1&module=account&action=balancemulti&address=";
  for (size_t i = 0; i < kEthExchangeWallets.size(); ++i) {
    if (i) url += ',';
    url += kEthExchangeWallets[i];
  }
  // Encoded, so no character of the key can change the query.
  url += "&tag=latest&apikey=" + core::percent_encode(key);
  return url;
}

std::expected<double, std::string> read_etherscan_balances(const json::value& answer) {
  const json::object* top = answer.if_object();
  const json::value* status = top ? top->if_contains("status") : nullptr;
  if (!status || !status->is_string() || status->get_string() != "1") {
    const json::value* message = top ? top->if_contains("message") : nullptr;
    if (message && message->is_string()) return std::unexpected(excerpt(message->get_string()));
    return std::unexpected(std::string("unknown Etherscan error"));
  }
  const json::value* result = top->if_contains("result");
  if (!result || !result->is_array()) return std::unexpected(std::string("missing result array"));
  double wei = 0;
  for (const auto& item : result->get_array()) {
    const json::object* o = item.if_object();
    const json::value* balance = o ? o->if_contains("balance") : nullptr;
    if (!balance || !balance->is_string()) continue;
    if (auto v = core::parse_decimal(balance->get_string())) wei += *v;
  }
  return wei / kWeiPerEth;
}

boost::asio::awaitable<void> run_eth_flows_poller(App& app, std::chrono::nanoseconds start_delay, std::string key,
                                                  PollerOptions opts) {
  co_await poll_pause(opts, start_delay);
  if (is_blank(key)) {
    core::log_line(kEthChain.source, "ETHERSCAN_API_KEY not set, skipping ETH exchange-flow feed");
    co_return;
  }
  const std::string base = opts.url.empty() ? core::endpoint(kEtherscanEndpoint, kEtherscanHost) : opts.url;
  std::string url = eth_balances_url(base, key);
  co_await run_flow_poller(app, std::chrono::nanoseconds::zero(), kEthChain, std::move(url), std::move(key),
                           read_etherscan_balances, std::move(opts));
}

}  // namespace vorlan::watchers
