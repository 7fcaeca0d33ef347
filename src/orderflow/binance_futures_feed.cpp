/*
 * Supplies the Binance futures side of the order flow: it builds one stream address covering the
 * whole symbol list and turns a text frame into one trade or none. The shared run_trade_feed gets
 * both and does the running. The streams are named in the address, so the subscription list it
 * receives is empty. The parser keeps no state between frames and answers anything it does not
 * accept with an empty vector.
 */
#include "orderflow/binance_futures_feed.h"

#include "core/endpoints.h"
#include "core/json_read.h"
#include "orderflow/parsers.h"

#include <boost/json.hpp>

namespace vorlan::orderflow {

namespace json = boost::json;

namespace {

const json::value& member_or_null(const json::object& o, std::string_view key) {
  // Static because a reference to it is returned; a missing member then fails the type tests just
  // as a JSON null does.
  static const json::value kNull;
  const auto* v = o.if_contains(key);
  return v ? *v : kNull;
}

}  // namespace

std::string binance_futures_stream_url(std::string_view base) {
  std::string streams;
  for (auto coin : ORDERFLOW_SYMBOLS) {
    if (!streams.empty()) streams += '/';
    // Works for the letters A to Z alone. BTC becomes "btcusdt@aggTrade", and "/" joins the
    // streams.
    for (char c : coin) streams += static_cast<char>(c - 'A' + 'a');
    streams += "usdt@aggTrade";
  }
  return std::string(base) + "/stream?streams=" + streams;
}

std::vector<OrderFlowTrade> parse_binance_agg_trade(std::string_view text) {
  const core::ParsedFrame doc(text);
  if (!doc || !doc->is_object()) return {};
  const json::object* event = &doc->get_object();
  // Combined streams wrap the event in "data"; a bare event is read as it stands.
  if (const auto* data = event->if_contains("data"); data && data->is_object()) event = &data->get_object();
  const auto& e = member_or_null(*event, "e");
  if (!e.is_string() || e.get_string() != "aggTrade") return {};
  const auto& s = member_or_null(*event, "s");
  if (!s.is_string()) return {};
  const std::string_view inst = s.get_string();
  if (inst.size() < 4 || !inst.ends_with("USDT")) return {};
  // "BTCUSDT" looks up "BTC"; a coin outside the list gives no trade.
  auto symbol = orderflow_symbol_index(inst.substr(0, inst.size() - 4));
  if (!symbol) return {};
  auto price = json_finite_f64(member_or_null(*event, "p"));
  auto size = json_finite_f64(member_or_null(*event, "q"));
  const auto& maker = member_or_null(*event, "m");
  auto ts = json_i64(member_or_null(*event, "T"));
  if (!price || !size || !maker.is_bool() || !ts) return {};
  if (!(*price > 0) || !(*size > 0) || !(*ts > 0)) return {};
  // Binance sets "m" when the buyer was the maker, so its negation marks a buying taker.
  return {OrderFlowTrade{*symbol, *price, *size, *ts, kBinanceFutures, !maker.get_bool()}};
}

core::Task run_binance_futures_trade_feed(OrderFlowSender tx, TradeFeedOptions opts) {
  // A given url replaces the base; the stream path is still appended.
  std::string base =
      opts.url.empty() ? core::endpoint(kBinanceFuturesEndpoint, kBinanceFuturesBase) : std::move(opts.url);
  std::string url = binance_futures_stream_url(base);
  TradeParser parser = parse_binance_agg_trade;
  std::vector<std::string> no_subscriptions;  // named: g++ 12 mishandles braced temporaries in co_await
  co_await run_trade_feed(std::move(tx), kBinanceFutures, std::move(url), std::move(no_subscriptions), std::nullopt,
                          std::move(parser), std::move(opts.timing));
}

core::Task binance_futures_trade_feed(OrderFlowSender tx) {
  TradeFeedOptions opts;
  co_await run_binance_futures_trade_feed(std::move(tx), std::move(opts));
}

}  // namespace vorlan::orderflow
