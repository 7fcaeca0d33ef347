/*
 * Subscribes to Hyperliquid trades for the three order-flow coins and turns each frame into
 * OrderFlowTrade records. run_hyperliquid_trade_feed gathers the URL, subscription texts,
 * keep-alive and parser, then leaves the connection to run_trade_feed. Frames go through
 * parse_hyperliquid_trades_message, which checks the channel, and parse_hyperliquid_trade, which
 * checks one element. The parser keeps no state between frames, so a frame's result depends on its
 * text alone.
 */
#include "orderflow/hyperliquid_feed.h"

#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "exchanges/trade_rows.h"
#include "orderflow/parsers.h"

#include <boost/json.hpp>

namespace vorlan::orderflow {

namespace json = boost::json;

namespace {

// An absent key yields a reference to a shared static null, so the callers' kind checks cover
// missing and mistyped members alike and no reference dangles.
const json::value& member_or_null(const json::object& o, std::string_view key) {
  static const json::value kNull;
  const auto* v = o.if_contains(key);
  return v ? *v : kNull;
}

}  // namespace

std::vector<std::string> hyperliquid_trade_subscriptions() {
  std::vector<std::string> out;
  for (auto coin : ORDERFLOW_SYMBOLS) {
    json::object sub;
    sub.emplace("method", "subscribe");
    sub.emplace("subscription", json::object{{"type", "trades"}, {"coin", coin}});
    out.push_back(core::json_write(sub, {.keys = core::KeyOrder::sorted}));
  }
  return out;
}

std::string hyperliquid_keep_alive_text() { return core::json_write(json::object{{"method", "ping"}}); }

std::optional<OrderFlowTrade> parse_hyperliquid_trade(const json::value& item) {
  const auto* o = item.if_object();
  if (!o) return std::nullopt;
  const auto& coin = member_or_null(*o, "coin");
  if (!coin.is_string()) return std::nullopt;
  auto symbol = orderflow_symbol_index(coin.get_string());
  if (!symbol) return std::nullopt;
  auto row = exchanges::read_trade_row(item, exchanges::kHyperliquidTradeRows);
  if (!row) return std::nullopt;
  // Written as !(x > 0) rather than x <= 0, so that a NaN is refused along with zero and
  // negatives.
  if (!(row->price > 0) || !(row->size > 0) || !(row->ts > 0)) return std::nullopt;
  return OrderFlowTrade{*symbol, row->price, row->size, row->ts, kHyperliquid, row->is_buy};
}

std::vector<OrderFlowTrade> parse_hyperliquid_trades_message(std::string_view text) {
  const core::ParsedFrame doc(text);
  if (!doc || !doc->is_object()) return {};
  const auto& o = doc->get_object();
  const auto& channel = member_or_null(o, "channel");
  // Frames on other channels give an empty list, not an error; the caller can't tell them from a
  // frame with no usable trades.
  if (!channel.is_string() || channel.get_string() != "trades") return {};
  const auto& data = member_or_null(o, "data");
  if (!data.is_array()) return {};
  std::vector<OrderFlowTrade> out;
  // A refused element is dropped alone; its neighbours are kept in their order.
  for (const auto& item : data.get_array())
    if (auto t = parse_hyperliquid_trade(item)) out.push_back(*t);
  return out;
}

core::Task run_hyperliquid_trade_feed(OrderFlowSender tx, TradeFeedOptions opts) {
  // A URL in the options wins over the configured endpoint.
  std::string url =
      opts.url.empty() ? core::endpoint(kHyperliquidTradeEndpoint, kHyperliquidTradeUrl) : std::move(opts.url);
  std::optional<KeepAlive> keep_alive = KeepAlive{kHyperliquidKeepAlive, hyperliquid_keep_alive_text()};
  TradeParser parser = parse_hyperliquid_trades_message;
  co_await run_trade_feed(std::move(tx), kHyperliquid, std::move(url), hyperliquid_trade_subscriptions(),
                          std::move(keep_alive), std::move(parser), std::move(opts.timing));
}

core::Task hyperliquid_trade_feed(OrderFlowSender tx) {
  TradeFeedOptions opts;
  co_await run_hyperliquid_trade_feed(std::move(tx), std::move(opts));
}

}  // namespace vorlan::orderflow
