/*
 * Connects Bybit's public trade stream to the trade channel. The run function picks the URL, then
 * hands run_trade_feed the subscription text, the ping and the parser; connection handling and
 * sending happen there. The parser keeps no state between messages, and any frame that is not a
 * well-formed trade message for a tracked coin gives an empty list.
 */
#include "orderflow/bybit_feed.h"

#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "orderflow/parsers.h"

#include <boost/json.hpp>

namespace vorlan::orderflow {

namespace json = boost::json;

namespace {

constexpr std::string_view kTopicPrefix = "publicTrade.";
constexpr std::string_view kTopicSuffix = "USDT";

}  // namespace

std::string bybit_trade_subscription() {
  json::array topics;
  for (auto coin : ORDERFLOW_SYMBOLS) topics.emplace_back(std::string(kTopicPrefix) + std::string(coin) + "USDT");
  json::object sub;
  sub.emplace("op", "subscribe");
  sub.emplace("args", std::move(topics));
  // Sorted keys put "args" before "op", whatever the order of insertion above.
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

std::string bybit_keep_alive_text() { return core::json_write(json::object{{"op", "ping"}}); }

std::vector<OrderFlowTrade> parse_bybit_public_trades(std::string_view text) {
  const core::ParsedFrame doc(text);
  if (!doc) return {};
  const auto* o = doc->if_object();
  if (!o) return {};
  const auto* topic_v = o->if_contains("topic");
  if (!topic_v || !topic_v->is_string()) return {};
  const std::string_view topic = topic_v->get_string();
  // The exact length, 12 + 3 + 4 = 19 as in "publicTrade.BTCUSDT", guarantees that the three
  // characters after the prefix are the whole coin name.
  if (topic.size() != kTopicPrefix.size() + 3 + kTopicSuffix.size() || !topic.starts_with(kTopicPrefix) ||
      !topic.ends_with(kTopicSuffix))
    return {};
  auto symbol = orderflow_symbol_index(topic.substr(kTopicPrefix.size(), 3));
  if (!symbol) return {};
  const auto* data = o->if_contains("data");
  if (!data || !data->is_array()) return {};
  const auto& items = data->get_array();
  // The span only views items owned by doc, which lives until this call has returned its own
  // vector.
  return collect_bybit_trades(std::span<const json::value>(items.data(), items.size()), *symbol);
}

core::Task run_bybit_trade_feed(OrderFlowSender tx, TradeFeedOptions opts) {
  // A URL given in opts wins; core::endpoint is asked only when it is empty.
  std::string url = opts.url.empty() ? core::endpoint(kBybitTradeEndpoint, kBybitTradeUrl) : std::move(opts.url);
  std::vector<std::string> subscriptions{bybit_trade_subscription()};
  std::optional<KeepAlive> keep_alive = KeepAlive{kBybitKeepAlive, bybit_keep_alive_text()};
  TradeParser parser = parse_bybit_public_trades;
  co_await run_trade_feed(std::move(tx), kBybit, std::move(url), std::move(subscriptions), std::move(keep_alive),
                          std::move(parser), std::move(opts.timing));
}

core::Task bybit_trade_feed(OrderFlowSender tx) {
  TradeFeedOptions opts;
  co_await run_bybit_trade_feed(std::move(tx), std::move(opts));
}

}  // namespace vorlan::orderflow
