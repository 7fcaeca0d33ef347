#pragma once
// BTC exchange-wallet flows: the combined explorer balance of five exchange cold wallets every
// 300 s as `btc-flow`; a turn of direction is sent to the notifier as "btcflow".
#include "watchers/wallet_flows.h"

#include <array>

namespace vorlan::watchers {

inline constexpr std::string_view kBtcExplorerEndpoint = "btc_explorer";
inline constexpr std::string_view kBtcExplorerHost = "https://blockchain.info";

// Also the whale watcher's table of exchange addresses.
inline constexpr std::array<std::string_view, 5> btc_exchange_wallets = {
    "34xp4vRoCGJym3xR7yCVPFHoCNxv4Twseo",
    "3M219KR5vEneNb47ewrPfWyb5jQ2DjxRP6",
    "bc1qgdjqv0av3q56jvd82tkdjpy7gdp9ut8tlqmgrpmv24sq90ecnvqqjwvw97",
    "bc1ql49ydapnjafl5t2cp9zqpjwe6pdgmxy98859v2",
    "1Ay8vMC7R1UbyCCZRVULMV7iQpHSAbguJP",
};

const FlowChain& btc_flow_chain();

// <base>/balance?active=a|b|...
std::string btc_balances_url(std::string_view base);

// The summed numeric "final_balance" of every entry, in BTC; "unexpected response shape" for
// anything but an object, "empty balance response" for an empty one.
std::expected<double, std::string> read_explorer_balances(const boost::json::value& answer);

boost::asio::awaitable<void> run_btc_flows_poller(App& app, std::chrono::nanoseconds start_delay,
                                                  PollerOptions opts = {});

}  // namespace vorlan::watchers
