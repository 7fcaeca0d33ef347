/*
 * Reads perpetual and spot trades of three coins from one OKX connection and sends them on under
 * two venue ids. run_okx_trade_feed settles the contract values before it connects, because the
 * parser captures them by value and keeps them for the feed's whole life. Each frame passes
 * through parse_okx_trades_message, which derives coin and venue from instId, then
 * collect_okx_trades and parse_okx_trade, which scale the sizes. run_trade_feed is given venue 0
 * only, so okx_session wraps each session to report its end for venue 1 as well.
 */
#include "orderflow/okx_feed.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "exchanges/okx_books.h"
#include "exchanges/trade_rows.h"
#include "orderflow/parsers.h"

#include <boost/json.hpp>

namespace vorlan::orderflow {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

const json::value& member_or_null(const json::object& o, std::string_view key) {
  static const json::value kNull;
  const auto* v = o.if_contains(key);
  return v ? *v : kNull;
}

// The subscription, the contract-value lookup and the message filter all build ids here, so the
// three cannot drift apart.
std::string swap_id(std::string_view coin) { return std::string(coin) + "-USDT-SWAP"; }
std::string spot_id(std::string_view coin) { return std::string(coin) + "-USDT"; }

// The session, then venue 1 told of its end with the same text.
asio::awaitable<TradeSessionResult> okx_session(TradeFeedParams params, OrderFlowSender& tx, TradeFeedTiming timing) {
  auto result = co_await trade_feed_session(std::move(params), tx, std::move(timing));
  // Sent before the result is returned, so venue 1's status is queued before the caller learns
  // that the session ended. tx is held by reference and must outlive the session.
  if (!result) tx.send(OrderFlowMsg::status(kOkxSpot, false, result.error()));
  co_return result;
}

}  // namespace

std::string okx_trade_subscription() {
  json::array args;
  for (auto coin : ORDERFLOW_SYMBOLS) {
    args.push_back(json::object{{"channel", "trades"}, {"instId", swap_id(coin)}});
    args.push_back(json::object{{"channel", "trades"}, {"instId", spot_id(coin)}});
  }
  json::object sub;
  sub.emplace("op", "subscribe");
  sub.emplace("args", std::move(args));
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

std::optional<OrderFlowTrade> parse_okx_trade(const json::value& item, size_t symbol, uint8_t venue,
                                              double multiplier) {
  auto row = exchanges::read_trade_row(item, exchanges::kOkxTradeRows);
  if (!row) return std::nullopt;
  // Contracts become coins here: 5 BTC contracts at 0.01 are 0.05 BTC. The check below tests the
  // product, so a zero multiplier also drops the trade.
  const double size = row->size * multiplier;
  if (!(row->price > 0) || !(size > 0) || !(row->ts > 0)) return std::nullopt;
  return OrderFlowTrade{symbol, row->price, size, row->ts, venue, row->is_buy};
}

std::vector<OrderFlowTrade> collect_okx_trades(std::span<const json::value> items, size_t symbol, uint8_t venue,
                                               double multiplier) {
  std::vector<OrderFlowTrade> out;
  for (const auto& item : items)
    if (auto t = parse_okx_trade(item, symbol, venue, multiplier)) out.push_back(*t);
  return out;
}

std::vector<OrderFlowTrade> parse_okx_trades_message(std::string_view text, const ContractValues& contract_values) {
  const core::ParsedFrame doc(text);
  if (!doc || !doc->is_object()) return {};
  const auto& o = doc->get_object();
  const auto& arg = member_or_null(o, "arg");
  if (!arg.is_object()) return {};
  const auto& channel = member_or_null(arg.get_object(), "channel");
  if (!channel.is_string() || channel.get_string() != "trades") return {};
  const auto& inst = member_or_null(arg.get_object(), "instId");
  if (!inst.is_string()) return {};
  // Only what was subscribed: a coin-margined or dated instrument of the coin is another market.
  const std::string_view id = inst.get_string();
  // The part before the first dash names the coin; without a dash, find gives npos and the whole
  // id is tried. "BTC-USD-SWAP" passes this step as BTC and is refused by the exact comparisons
  // below, as is a lower-case id.
  auto symbol = orderflow_symbol_index(id.substr(0, id.find('-')));
  if (!symbol) return {};
  const std::string_view coin = ORDERFLOW_SYMBOLS[*symbol];
  const bool perp = id == swap_id(coin);
  if (!perp && id != spot_id(coin)) return {};
  const auto& data = member_or_null(o, "data");
  if (!data.is_array()) return {};
  const auto& items = data.get_array();
  // Spot sizes are already in coins, hence the factor 1.0.
  return collect_okx_trades(std::span<const json::value>(items.data(), items.size()), *symbol,
                            perp ? kOkxPerp : kOkxSpot, perp ? contract_values[*symbol] : 1.0);
}

asio::awaitable<ContractValues> fetch_contract_values(ContractValueFn lookup, std::chrono::nanoseconds limit) {
  ContractValues values = kDefaultContractValues;
  // Coins are asked one after another, each with its own limit, so three lookups that time out at
  // 10 s hold the feed back for about 30 s.
  for (size_t i = 0; i < kSymbolCount; ++i) {
    // Named: g++ 12 mishandles temporaries inside co_await.
    auto lookup_one = lookup(swap_id(ORDERFLOW_SYMBOLS[i]));
    auto answer = co_await core::with_timeout(limit, std::move(lookup_one));
    // An error, a timeout, zero or NaN leaves this coin's default in place without affecting the
    // others.
    if (answer && *answer > 0) values[i] = *answer;
  }
  co_return values;
}

core::Task run_okx_trade_feed(OrderFlowSender tx, OkxTradeFeedOptions opts) {
  ContractValueFn lookup = opts.contract_value;
  if (!lookup) lookup = [](std::string id) { return exchanges::okx::okx_contract_value(std::move(id)); };
  const ContractValues values = co_await fetch_contract_values(std::move(lookup), opts.contract_timeout);

  TradeFeedParams params{
      .url = opts.url.empty() ? core::endpoint(kOkxTradeEndpoint, kOkxTradeUrl) : std::move(opts.url),
      .subscriptions = {okx_trade_subscription()},
      .keep_alive = KeepAlive{kOkxKeepAlive, std::string(kOkxKeepAliveText)},
      .venue = kOkxPerp,
      .parser = [values](std::string_view text) { return parse_okx_trades_message(text, values); },
  };
  // The starter owns its params and timing and passes copies to each session, so it can be called
  // again after a session ends. Timing is copied here because opts.timing is moved from below.
  TradeSessionStarter start = [params = std::move(params), timing = opts.timing](OrderFlowSender& out) {
    return okx_session(params, out, timing);
  };
  co_await run_trade_feed(kOkxPerp, std::move(tx), std::move(start), std::move(opts.timing));
}

core::Task okx_trade_feed(OrderFlowSender tx) {
  OkxTradeFeedOptions opts;
  co_await run_okx_trade_feed(std::move(tx), std::move(opts));
}

}  // namespace vorlan::orderflow
