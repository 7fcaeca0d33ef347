/*
 * Brings the application up in one fixed order: stored data is loaded, the feed channel is made,
 * its reader is spawned, and then the rows of a start table are walked one by one. A row's
 * position gives both its delay and its index, so moving a row changes more than the sequence. A
 * row that names a setting gets its key from the stored settings or the environment just before
 * its task is made. The three keyed price services are collected on the way and handed to
 * ApiFeedsState together.
 */
#include "setup.h"

#include "bots/bundled.h"
#include "commands/net_ping.h"
#include "core/async.h"
#include "exchanges/binance.h"
#include "exchanges/binance_us.h"
#include "exchanges/bitget.h"
#include "exchanges/bitstamp.h"
#include "exchanges/coinbase.h"
#include "exchanges/crypto_com.h"
#include "exchanges/eia_oil.h"
#include "exchanges/gate.h"
#include "exchanges/gemini.h"
#include "exchanges/hyperliquid.h"
#include "exchanges/kraken.h"
#include "exchanges/kucoin.h"
#include "exchanges/lbank.h"
#include "exchanges/metals.h"
#include "exchanges/okx.h"
#include "exchanges/okx_books.h"
#include "exchanges/twelvedata.h"
#include "exchanges/weex.h"
#include "managed_states.h"
#include "market/aggregator.h"
#include "market/klines.h"
#include "news/etf_flows.h"
#include "news/fear_greed.h"
#include "news/halving.h"
#include "news/legislation.h"
#include "news/market_macro.h"
#include "news/news.h"
#include "news/news_keywords.h"
#include "orderflow/task.h"
#include "settings/alerts.h"
#include "watchers/btc_flows.h"
#include "watchers/eth_flows.h"
#include "watchers/hyperliquid_meta.h"
#include "watchers/liquidations.h"
#include "watchers/mempool_watcher.h"
#include "watchers/open_interest.h"
#include "watchers/whale_watcher.h"

#include <array>
#include <cstdint>

namespace vorlan {

namespace {

using std::chrono::nanoseconds;

// The wrappers from here on fit differing signatures to the single one StartRow takes. This callee
// is given the delay and receives it as an argument.
core::Task start_network_ping(StartArgs a) { return run_network_ping(a.app, a.start_delay); }
// This poller takes no delay, so start_after_delay puts the wait in front of it.
core::Task start_news(StartArgs a) { return start_after_delay(a.start_delay, news::run_news_poller(a.app)); }
core::Task start_fear_greed(StartArgs a) { return news::run_fear_greed_poller(a.app, a.start_delay); }
core::Task start_etf_flows(StartArgs a) { return news::run_etf_flows_poller(a.app, a.start_delay); }
core::Task start_halving(StartArgs a) { return news::run_halving_poller(a.app, a.start_delay); }
core::Task start_market_macro(StartArgs a) { return news::run_market_macro_poller(a.app, a.start_delay); }
core::Task start_open_interest(StartArgs a) { return watchers::run_open_interest_poller(a.app, a.start_delay); }
core::Task start_hyperliquid_meta(StartArgs a) { return watchers::run_hyperliquid_meta_poller(a.app, a.start_delay); }
core::Task start_liquidation_stream(StartArgs a) { return watchers::run_liquidation_stream(a.app, a.start_delay); }
core::Task start_liquidation_poller(StartArgs a) { return watchers::run_liquidation_poller(a.app, a.start_delay); }
core::Task start_legislation(StartArgs a) {
  // The wrapper is a plain function and its arguments end with it, so the key is moved on to the
  // callee.
  return news::run_legislation_poller(a.app, a.start_delay, std::move(a.key));
}
core::Task start_eth_flows(StartArgs a) { return watchers::run_eth_flows_poller(a.app, a.start_delay, std::move(a.key)); }
core::Task start_btc_flows(StartArgs a) { return watchers::run_btc_flows_poller(a.app, a.start_delay); }
core::Task start_whale_watcher(StartArgs a) { return watchers::run_whale_watcher(a.app, a.start_delay); }
core::Task start_btc_mempool(StartArgs a) { return watchers::run_btc_mempool_watcher(a.app, a.start_delay); }
core::Task start_eth_mempool(StartArgs a) {
  // For the two mempool rows key carries a node address, since the table points them at
  // eth_rpc_ws_url and bsc_rpc_ws_url. One function serves both chains, told apart by the name
  // passed.
  return start_after_delay(a.start_delay, watchers::run_evm_mempool_watcher(a.app, "ETH", std::move(a.key)));
}
core::Task start_bnb_mempool(StartArgs a) {
  return start_after_delay(a.start_delay, watchers::run_evm_mempool_watcher(a.app, "BNB", std::move(a.key)));
}
core::Task start_builtin_bot(StartArgs a) { return bots::install_builtin_bot(a.app, {.start_delay = a.start_delay}); }

// The start order. Rows without a start function are tasks still to be built.
constexpr StartRow kStartTable[] = {
    {"kucoin", exchanges::kucoin::start_kucoin},
    {"coinbase", exchanges::start_coinbase},
    {"okx", exchanges::okx::start_okx},
    {"okx spot book", exchanges::okx::start_okx_spot_book_poller},
    {"okx perp book", exchanges::okx::start_okx_perp_book_poller},
    {"kraken", exchanges::kraken::start_kraken},
    {"bitstamp", exchanges::start_bitstamp},
    {"gemini", exchanges::start_gemini},
    {"binance_us", exchanges::start_binance_us},
    {"binance", exchanges::start_binance},
    {"weex", exchanges::start_weex},
    {"lbank", exchanges::start_lbank},
    {"crypto_com", exchanges::start_crypto_com},
    {"gate", exchanges::start_gate},
    {"bitget", exchanges::start_bitget},
    {"hyperliquid", exchanges::start_hyperliquid},
    {"twelvedata", nullptr, &Settings::twelve_data_api_key, exchanges::twelvedata::twelvedata_poll},
    {"metals", nullptr, &Settings::metals_api_key, exchanges::metals::metals_poll},
    {"eia_oil", nullptr, &Settings::eia_api_key, exchanges::eia_oil::eia_oil_poll},
    {"klines", market::start_klines},
    {"news", start_news},
    {"open_interest", start_open_interest},
    {"orderflow", orderflow::start_orderflow},
    {"hyperliquid_meta", start_hyperliquid_meta},
    {"eth_flows", start_eth_flows, &Settings::etherscan_api_key},
    {"btc_flows", start_btc_flows},
    {"whale_watcher", start_whale_watcher},
    {"btc mempool", start_btc_mempool},
    {"eth mempool", start_eth_mempool, &Settings::eth_rpc_ws_url},
    {"bnb mempool", start_bnb_mempool, &Settings::bsc_rpc_ws_url},
    {"fear_greed", start_fear_greed},
    {"etf_flows", start_etf_flows},
    {"halving", start_halving},
    {"liquidation stream", start_liquidation_stream},
    {"liquidation poller", start_liquidation_poller},
    {"market_macro", start_market_macro},
    {"net_ping", start_network_ping},
    {"legislation", start_legislation, &Settings::congress_api_key},
    {"builtin bot", start_builtin_bot},
};
// Stops the build when a row is added or removed, as a reminder to check the slot numbers below.
// Swapping rows keeps the count at 39, so then they have to be checked by hand.
static_assert(std::size(kStartTable) == 39);

// The keyed price services whose keys and tasks ApiFeedsState keeps, in its slot order.
constexpr size_t kTwelveDataSlot = 16;
// The rows 16, 17 and 18 must stay adjacent: setup_app stores each at index - 16, which gives 0, 1
// and 2.
constexpr size_t kEiaOilSlot = 18;

// The aggregator, the one reader of the feed channel, starts first and with no delay.
void start_aggregator(App& app, FeedReceiver receiver) {
  core::spawn(app.runtime(), "aggregator", run_aggregator(app, std::move(receiver)));
}

}  // namespace

std::span<const StartRow> start_table() { return kStartTable; }

std::vector<StartSlot> start_plan(std::span<const StartRow> table) {
  std::vector<StartSlot> out;
  out.reserve(table.size());
  // The delay follows from the position alone, so a row without a start function still takes up
  // its step.
  for (size_t k = 0; k < table.size(); ++k) out.push_back({k, table[k].name, start_delay(k)});
  return out;
}

// Finds the table row by comparing member pointers; null means the member is not one of the seven
// texts.
const SettingsTextField* settings_field_of(std::string Settings::*member) {
  for (const auto& f : kSettingsTextFields)
    if (f.member == member) return &f;
  return nullptr;
}

std::expected<void, std::string> setup_app(App& app, SetupSeams seams) {
  if (!seams.start_task) {
    // The delay goes unnamed because the task passed in already waits by itself; it is a parameter
    // so that another start_task can see it.
    seams.start_task = [&app](std::string_view source, nanoseconds, core::Task task) -> std::optional<TaskHandle> {
      return spawn_abortable(app.runtime(), source, std::move(task));
    };
  }
  if (!seams.env) seams.env = process_env();

  // Stored data first, so every task sees it from its first step. The hook takes keys
  // from its own copy of the settings, never from the state.
  const Settings stored = load_settings(app, app.manage<SettingsState>());
  load_price_alerts(app, app.manage<AlertsState>());
  load_news_keywords(app, app.manage<NewsKeywordsState>());

  // The one receiver is moved to the aggregator, while feed_tx stays here to be handed to the rows
  // and to ApiFeedsState.
  auto [feed_tx, feed_rx] = FeedChannel::make(app.runtime().context().get_executor());
  start_aggregator(app, std::move(feed_rx));

  std::array<ApiFeedStart, 3> price_services;
  for (const auto& slot : start_plan()) {
    const StartRow& row = kStartTable[slot.index];
    // Decided right before the task starts: the environment of this moment counts.
    std::string key;
    if (row.key) {
      const SettingsTextField* field = settings_field_of(row.key);
      // An empty variable name switches the environment fallback off in resolve_api_key. Rows that
      // name no setting skip this and pass on an empty key.
      key = resolve_api_key(stored.*row.key, field ? field->env_var : "", seams.env);
    }

    std::optional<TaskHandle> handle;
    // price_poller wins when a row has both functions. Its task is wrapped in the delay here,
    // while start receives the delay in its arguments. Both get a copy of key, because the block
    // below may still move it.
    if (row.price_poller) {
      handle = seams.start_task(row.name, slot.delay,
                                start_after_delay(slot.delay, row.price_poller(app, feed_tx, key)));
    } else if (row.start) {
      handle = seams.start_task(row.name, slot.delay, row.start({app, slot.delay, feed_tx, key}));
    }

    // Keeps what is needed to restart a price service later: the poller, the key it began with and
    // its task handle. The moves come last, after the task has been started.
    if (slot.index >= kTwelveDataSlot && slot.index <= kEiaOilSlot) {
      price_services[slot.index - kTwelveDataSlot] = {row.price_poller ? KeyedPoller(row.price_poller) : KeyedPoller(),
                                                      std::move(key), std::move(handle)};
    }
    // Runs once, when all three entries are filled, so the rows after eia_oil start with
    // ApiFeedsState already in place. env is copied and not moved, because later rows such as
    // eth_flows still resolve their keys with it.
    if (slot.index == kEiaOilSlot) {
      app.manage<ApiFeedsState>(app, feed_tx, std::move(price_services[0]), std::move(price_services[1]),
                                std::move(price_services[2]), seams.env);
    }
  }
  return {};
}

}  // namespace vorlan
