/*
 * Connects Coinbase's match messages to the trade channel. The run function hands run_trade_feed a
 * URL, one subscription and the parser, which is stateless and turns a message into one trade or
 * none. Parsing is a chain of checks, each ending in an empty list, so a message of another type,
 * an untracked product or a malformed field is dropped without an error.
 */
#include "orderflow/coinbase_feed.h"

#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/rfc3339.h"
#include "orderflow/parsers.h"

#include <boost/json.hpp>

namespace vorlan::orderflow {

namespace json = boost::json;

namespace {

// Gives a missing key the same treatment as a JSON null: both fail the callers' type checks. The
// null is static because the result is a reference, which must outlive this call.
const json::value& member_or_null(const json::object& o, std::string_view key) {
  static const json::value kNull;
  const auto* v = o.if_contains(key);
  return v ? *v : kNull;
}

}  // namespace

std::string coinbase_match_subscription() {
  json::array products;
  for (auto coin : ORDERFLOW_SYMBOLS) products.emplace_back(std::string(coin) + "-USD");
  json::object sub;
  sub.emplace("type", "subscribe");
  sub.emplace("product_ids", std::move(products));
  sub.emplace("channels", json::array{"matches"});
  return core::json_write(sub, {.keys = core::KeyOrder::sorted});
}

std::vector<OrderFlowTrade> parse_coinbase_match(std::string_view text) {
  const core::ParsedFrame doc(text);
  if (!doc || !doc->is_object()) return {};
  const auto& o = doc->get_object();
  const auto& type = member_or_null(o, "type");
  if (!type.is_string() || type.get_string() != "match") return {};
  const auto& product = member_or_null(o, "product_id");
  if (!product.is_string()) return {};
  const std::string_view id = product.get_string();
  // Seven characters ending in "-USD" leave exactly three for the coin, as in "BTC-USD".
  if (id.size() != 7 || !id.ends_with("-USD")) return {};
  auto symbol = orderflow_symbol_index(id.substr(0, 3));
  if (!symbol) return {};
  const auto& side = member_or_null(o, "side");
  if (!side.is_string()) return {};
  bool is_buy;
  if (side.get_string() == "sell") {
    is_buy = true;
  } else if (side.get_string() == "buy") {
    is_buy = false;
  } else {
    // Any other side drops the trade instead of guessing a direction.
    return {};
  }
  const auto& time = member_or_null(o, "time");
  if (!time.is_string()) return {};
  auto ts = core::parse_rfc3339_ms(time.get_string());
  if (!ts) return {};
  auto price = json_finite_f64(member_or_null(o, "price"));
  if (!price) return {};
  auto size = json_finite_f64(member_or_null(o, "size"));
  if (!size) return {};
  // Zero and negative prices, sizes and times are refused, so a time at or before the Unix epoch
  // counts as invalid.
  if (!(*price > 0) || !(*size > 0) || !(*ts > 0)) return {};
  return {OrderFlowTrade{*symbol, *price, *size, *ts, kCoinbase, is_buy}};
}

core::Task run_coinbase_match_feed(OrderFlowSender tx, TradeFeedOptions opts) {
  std::string url = opts.url.empty() ? core::endpoint(kCoinbaseMatchEndpoint, kCoinbaseMatchUrl) : std::move(opts.url);
  std::vector<std::string> subscriptions{coinbase_match_subscription()};
  TradeParser parser = parse_coinbase_match;
  // The nullopt stands where the Bybit feed passes its ping, so no keep-alive text is set here.
  co_await run_trade_feed(std::move(tx), kCoinbase, std::move(url), std::move(subscriptions), std::nullopt,
                          std::move(parser), std::move(opts.timing));
}

core::Task coinbase_match_feed(OrderFlowSender tx) {
  TradeFeedOptions opts;
  co_await run_coinbase_match_feed(std::move(tx), std::move(opts));
}

}  // namespace vorlan::orderflow
