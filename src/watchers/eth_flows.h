#pragma once
// ETH exchange-wallet flows: the combined Etherscan balance of five exchange hot wallets every
// 300 s as `eth-flow`; a turn of direction is sent to the notifier as "ethflow".
#include "watchers/wallet_flows.h"

#include <array>

namespace vorlan::watchers {

inline constexpr std::string_view kEtherscanEndpoint = "etherscan";
inline constexpr std::string_view kEtherscanHost = "https://api.etherscan.io";

inline constexpr std::array<std::string_view, 5> kEthExchangeWallets = {
    "0xf977814e90da44bfa03b6295a0616a897441acec", "0xa180fe01b906a1be37be6c534a3300785b20d947",
    "0xe9f7ecae3a53d2a67105292894676b00d1fab785", "0x4b4e14a3773ee558b6597070797fd51eb48606e5",
    "0xf89d7b9c864f589bbf53a82105107622b35eaa40",
};

const FlowChain& eth_flow_chain();

// <base>/v2/api?chainid=1&module=account&action=balancemulti&address=a,b,...&tag=latest&apikey=<key, percent-encoded>
std::string eth_balances_url(std::string_view base, std::string_view key);

// The summed "balance" texts of a "status" "1" answer, in ETH; otherwise its "message" text,
// "unknown Etherscan error" or "missing result array".
std::expected<double, std::string> read_etherscan_balances(const boost::json::value& answer);

// Ends at once, with one line, when the key is blank. The key never reaches a printed line.
boost::asio::awaitable<void> run_eth_flows_poller(App& app, std::chrono::nanoseconds start_delay, std::string key,
                                                  PollerOptions opts = {});

}  // namespace vorlan::watchers
