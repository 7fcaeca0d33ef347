/*
 * Asks five venues for one coin's recent trades, keeps those worth at least a USD minimum and
 * merges them newest first. The venue index 0 to 4 links the switch in fetch_venue_now, the
 * big_trade_venues table and the merge's array, so all three must keep the same order. Each fetch
 * ends in records or in an error text of its own, and the call as a whole fails only for a bad
 * symbol or when no venue answered. The parsers do no I/O and share one row reader, steered by a
 * format per venue.
 */
#include "watchers/whale_trades.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/utf8.h"
#include "exchanges/trade_rows.h"
#include "net/json_requests.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <tuple>

namespace vorlan::watchers {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kOkxRest = "https://www.okx.com";
constexpr std::string_view kBybitRest = "https://api.bybit.com";
constexpr std::string_view kCoinbaseRest = "https://api.exchange.coinbase.com";
constexpr std::string_view kHyperliquidRest = "https://api.hyperliquid.xyz";

// A venue's row format, and the name its trades are filed under.
struct RowFormat {
  std::string_view venue;
  exchanges::TradeRowFormat rows;
};

// Coinbase names the maker's side: its "sell" is a taker buy.
constexpr exchanges::TradeRowFormat kCoinbaseTradeRows{"sell", "buy", "trade_id", true, "price", "size", "time", true};
// Bybit's words stand in plain order, "Buy" first, unlike the reversed pair for Coinbase above.
constexpr RowFormat kBybitRows{kBybit, {"Buy", "Sell", "execId", false, "price", "size", "time", false}};
constexpr RowFormat kCoinbaseRows{kCoinbase, kCoinbaseTradeRows};
constexpr RowFormat kHyperliquidRows{kHyperliquid, exchanges::kHyperliquidTradeRows};

// Turns one venue row into a record, or into nothing when the row is unreadable, has no id or is
// too small. One bad row therefore never fails its venue.
std::optional<BigTrade> read_row(const json::value& row, const RowFormat& f, double contract_value, double min_usd) {
  auto r = exchanges::read_trade_row(row, f.rows);
  if (!r || !r->id) return std::nullopt;
  // A perpetual's size counts contracts, and contract_value turns it into coins: 50 contracts of
  // 0.01 at a price of 60000 are worth 30000 USD. Venues that report coin sizes pass 1.0.
  const double usd = (r->size * contract_value) * r->price;
  // The comparisons are negated so that a NaN price or value is dropped too. A trade exactly at
  // the minimum is kept.
  if (!(r->price > 0) || !(usd >= min_usd)) return std::nullopt;
  // The venue prefix keeps equal ids from two venues apart.
  return BigTrade{.id = std::string(f.venue) + ":" + *r->id,
                  .venue = f.venue,
                  .price = r->price,
                  .usd = usd,
                  .side = static_cast<int8_t>(r->is_buy ? 1 : -1),
                  .ts = r->ts};
}

// Keeps the rows in the answer's order, which the stable sort in merge_big_trades later relies on
// for equal times.
std::vector<BigTrade> read_rows(const json::array& rows, const RowFormat& f, double contract_value, double min_usd) {
  std::vector<BigTrade> out;
  for (const auto& row : rows)
    if (auto t = read_row(row, f, contract_value, min_usd)) out.push_back(std::move(*t));
  return out;
}

// The timeout text is built before fetch_venue_now can reject a bad index, so an index past the
// table must be harmless here.
std::string_view venue_label(size_t venue) { return venue < big_trade_venues.size() ? big_trade_venues[venue] : "?"; }

}  // namespace

std::expected<std::vector<BigTrade>, std::string> parse_okx_trades(std::string_view venue, const json::value& answer,
                                                                   double contract_value, double min_usd) {
  const auto* o = answer.if_object();
  const auto* code = o ? o->if_contains("code") : nullptr;
  // Only the text "0" means success. A missing code, a numeric 0 or any other text fails the venue
  // with its "msg", or with "error" when there is none.
  if (!code || !code->is_string() || code->get_string() != "0") {
    const auto* msg = o ? o->if_contains("msg") : nullptr;
    std::string text = msg && msg->is_string() ? std::string(msg->get_string()) : std::string("error");
    return std::unexpected(std::string(venue) + ": " + excerpt(text));
  }
  const auto* data = o->if_contains("data");
  // Success without a data array counts as no trades, not as a failure, so the venue still appears
  // among those that answered.
  if (!data || !data->is_array()) return std::vector<BigTrade>{};
  // The venue name is one of the table's: the records refer to it, never copy it.
  std::string_view name = venue == kOkxPerp ? kOkxPerp : venue == kOkxSpot ? kOkxSpot : venue;
  // Any other name remains a view of the caller's text, which then has to outlive the records.
  const RowFormat okx{name, exchanges::kOkxTradeRows};
  return read_rows(data->get_array(), okx, contract_value, min_usd);
}

// Sizes are taken as coin amounts, hence the contract value of 1.0, as in the two parsers below.
std::vector<BigTrade> parse_bybit_trades(const json::array& rows, double min_usd) {
  return read_rows(rows, kBybitRows, 1.0, min_usd);
}

std::vector<BigTrade> parse_coinbase_trades(const json::array& rows, double min_usd) {
  return read_rows(rows, kCoinbaseRows, 1.0, min_usd);
}

std::vector<BigTrade> parse_hyperliquid_trades(const json::array& rows, double min_usd) {
  return read_rows(rows, kHyperliquidRows, 1.0, min_usd);
}

// An absent, NaN, infinite, zero or negative minimum becomes the default, so read_row always
// compares against a finite positive number.
double big_trade_minimum(std::optional<double> min_usd) {
  return min_usd && std::isfinite(*min_usd) && *min_usd > 0 ? *min_usd : kDefaultMinUsd;
}

json::value big_trades_json(const BigTradesReply& reply) {
  json::array trades;
  trades.reserve(reply.trades.size());
  for (const auto& t : reply.trades) {
    json::object o;
    o.reserve(6);
    o.emplace("id", t.id);
    o.emplace("venue", t.venue);
    o.emplace("price", t.price);
    o.emplace("usd", t.usd);
    // 1 for a buy and -1 for a sell, as read_row set it.
    o.emplace("side", static_cast<int64_t>(t.side));
    o.emplace("ts", t.ts);
    trades.push_back(std::move(o));
  }
  json::array venues, errors;
  for (auto v : reply.venues) venues.emplace_back(v);
  for (const auto& e : reply.errors) errors.emplace_back(e);
  json::object out;
  out.emplace("trades", std::move(trades));
  out.emplace("venues", std::move(venues));
  out.emplace("errors", std::move(errors));
  return out;
}

// Takes the results by value so that records and error texts can be moved out. Position i must
// hold the result of big_trade_venues[i], as nothing in a result is checked against the name.
std::expected<BigTradesReply, std::string> merge_big_trades(
    std::array<std::expected<std::vector<BigTrade>, std::string>, 5> results) {
  BigTradesReply reply;
  for (size_t i = 0; i < results.size(); ++i) {
    auto& r = results[i];
    if (!r) {
      reply.errors.push_back(std::move(r.error()));
      continue;
    }
    // Added even when no trade reached the minimum: the list tells who answered, not who had large
    // trades.
    reply.venues.push_back(big_trade_venues[i]);
    std::ranges::move(*r, std::back_inserter(reply.trades));
  }
  // Every result adds either a venue or an error, so no venues means all five failed. Their texts
  // are joined with "; " into the one error returned.
  if (reply.venues.empty()) {
    std::string joined;
    for (const auto& e : reply.errors) joined += (joined.empty() ? "" : "; ") + e;
    return std::unexpected(std::move(joined));
  }
  // Newest first. Being stable, the sort leaves trades of equal time in venue order and, within a
  // venue, in the order of its answer.
  std::ranges::stable_sort(reply.trades, std::greater<>(), &BigTrade::ts);
  return reply;
}

BigTradeEndpoints BigTradeEndpoints::defaults() {
  return {.okx = core::endpoint("okx_rest", kOkxRest),
          .bybit = core::endpoint("bybit_rest", kBybitRest),
          .coinbase = core::endpoint("coinbase_rest", kCoinbaseRest),
          .hyperliquid = core::endpoint("hyperliquid_rest", kHyperliquidRest)};
}

namespace {

using VenueTrades = std::expected<std::vector<BigTrade>, std::string>;

asio::awaitable<VenueTrades> fetch_okx(net::HttpClient& client, const BigTradesOptions& opts, std::string inst_id,
                                       std::string_view venue, double min_usd) {
  double contract_value = 1.0;
  // Only the perpetual is sized in contracts; spot skips this lookup and keeps 1.0. When the value
  // cannot be had the venue fails, since no USD amount could be worked out.
  if (venue == kOkxPerp) {
    // A cache given in the options takes the place of the shared one.
    exchanges::okx::OkxRest rest{.client = &client,
                                 .base_url = opts.endpoints.okx,
                                 .cache = opts.contract_cache ? opts.contract_cache
                                                              : &exchanges::okx::okx_contract_cache()};
    auto value = co_await exchanges::okx::okx_contract_value(inst_id, std::move(rest));
    if (!value) co_return std::unexpected(std::move(value.error()));
    contract_value = *value;
  }
  std::string url = opts.endpoints.okx + "/api/v5/market/trades?instId=" + inst_id + "&limit=500";
  auto answer = co_await net::get_json(client, std::move(url));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return parse_okx_trades(venue, *answer, contract_value, min_usd);
}

// The symbol is held by value in the coroutine frame, but client and opts are references and must
// stay alive until the fetch has ended. fetch_venue_trades sees to that for opts by keeping its
// own copy while it awaits.
asio::awaitable<VenueTrades> fetch_venue_now(net::HttpClient& client, std::string sym, size_t venue, double min_usd,
                                             const BigTradesOptions& opts) {
  const auto& ep = opts.endpoints;
  switch (venue) {
    // Each venue spells the pair its own way. For BTC the requests name BTC-USDT-SWAP here,
    // BTC-USDT in case 1, BTCUSDT at Bybit, BTC-USD at Coinbase and plain BTC at Hyperliquid.
    case 0:
      co_return co_await fetch_okx(client, opts, sym + "-USDT-SWAP", kOkxPerp, min_usd);
    case 1:
      co_return co_await fetch_okx(client, opts, sym + "-USDT", kOkxSpot, min_usd);
    case 2: {
      std::string url = ep.bybit + "/v5/market/recent-trade?category=linear&symbol=" + sym + "USDT&limit=1000";
      auto answer = co_await net::get_json(client, std::move(url));
      if (!answer) co_return std::unexpected(std::move(answer.error()));
      const auto* o = answer->if_object();
      const auto* code = o ? o->if_contains("retCode") : nullptr;
      // Only the integer 0 counts: 0.0 or the text "0" fail the venue.
      const bool ok = code && ((code->is_int64() && code->get_int64() == 0) || (code->is_uint64() && code->get_uint64() == 0));
      if (!ok) {
        const auto* msg = o ? o->if_contains("retMsg") : nullptr;
        co_return std::unexpected("Bybit: " + (msg && msg->is_string() ? excerpt(msg->get_string()) : "error"));
      }
      // o cannot be null here, because ok requires a code found inside it.
      const auto* result = o->if_contains("result");
      const auto* list = result && result->is_object() ? result->get_object().if_contains("list") : nullptr;
      // As with OKX, success without a list is an empty result and not an error.
      if (!list || !list->is_array()) co_return std::vector<BigTrade>{};
      co_return parse_bybit_trades(list->get_array(), min_usd);
    }
    case 3: {
      std::string url = ep.coinbase + "/products/" + sym + "-USD/trades?limit=1000";
      auto answer = co_await net::get_json(client, std::move(url));
      if (!answer) co_return std::unexpected(std::move(answer.error()));
      // Coinbase's trades come as a bare array. Any other shape fails the venue, with the object's
      // "message" when it has one.
      if (answer->is_array()) co_return parse_coinbase_trades(answer->get_array(), min_usd);
      const auto* o = answer->if_object();
      const auto* msg = o ? o->if_contains("message") : nullptr;
      co_return std::unexpected("Coinbase: " +
                                (msg && msg->is_string() ? excerpt(msg->get_string()) : "unexpected response"));
    }
    case 4: {
      json::object body;
      body.emplace("coin", sym);
      body.emplace("type", "recentTrades");
      auto answer = co_await net::post_json(client, ep.hyperliquid + "/info", json::value(std::move(body)));
      if (!answer) co_return std::unexpected(std::move(answer.error()));
      if (!answer->is_array()) co_return std::unexpected(std::string("Hyperliquid: unexpected response"));
      co_return parse_hyperliquid_trades(answer->get_array(), min_usd);
    }
    // fetch_big_trades passes only 0 to 4; a direct caller of fetch_venue_trades with another
    // index gets this error.
    default:
      co_return std::unexpected(std::string("unknown venue"));
  }
}

}  // namespace

asio::awaitable<VenueTrades> fetch_venue_trades(std::string symbol, size_t venue, double min_usd,
                                                BigTradesOptions opts) {
  net::HttpClient* client = opts.client;
  // Without a client in the options the shared depth client serves, and failing to get it fails
  // this venue alone.
  if (!client) {
    auto shared = net::depth_http_client();
    if (!shared) co_return std::unexpected(shared.error());
    client = *shared;
  }
  // One deadline covers the venue's whole fetch, so for the OKX perpetual the contract-value
  // lookup and the trades request share it.
  const auto deadline = opts.venue_deadline;
  // The race cancels the losing fetch, which stops its transfer at once.
  co_return co_await core::with_timeout(deadline, fetch_venue_now(*client, std::move(symbol), venue, min_usd, opts),
                                        std::string(venue_label(venue)) + ": timed out");
}

asio::awaitable<std::expected<BigTradesReply, std::string>> fetch_big_trades(std::string symbol,
                                                                            std::optional<double> min_usd,
                                                                            BigTradesOptions opts) {
  // Checked before any request goes out, so a bad symbol fails the whole call and not five venues
  // separately.
  auto sym = normalize_coin_symbol(symbol);
  if (!sym) co_return std::unexpected(std::move(sym.error()));
  const double minimum = big_trade_minimum(min_usd);
  std::vector<asio::awaitable<VenueTrades>> ops;
  // Each operation gets its own copy of the symbol and options, so none depends on another. The 5
  // must equal the size of the results array below.
  for (size_t v = 0; v < 5; ++v) ops.push_back(fetch_venue_trades(*sym, v, minimum, opts));
  auto all = co_await core::all_of(std::move(ops));
  std::array<VenueTrades, 5> results;
  // Positions carry over unchanged, because merge_big_trades names the venues by index.
  std::ranges::move(all, results.begin());
  co_return merge_big_trades(std::move(results));
}

}  // namespace vorlan::watchers

namespace vorlan::bindings {

// Reads the command's arguments, runs the fetch and turns the reply into JSON. A venue that failed
// while another answered still makes a successful reply, its text in "errors"; the command itself
// fails on bad arguments, a bad symbol or no answer at all.
boost::asio::awaitable<CommandResult> fetch_big_trades(App&, boost::json::object args) {
  CommandArgs in{"fetch_big_trades", args};
  auto parts = take_all(arg_text(in, "symbol"), arg_opt_number(in, "minUsd"));
  if (!parts) co_return std::unexpected(std::move(parts.error()));
  // These are references into parts, which stays in this frame across the await; symbol is moved
  // from below and must not be read afterwards.
  auto& [symbol, min_usd] = *parts;
  watchers::BigTradesOptions opts;  // named: a defaulted aggregate inside co_await trips g++ 12
  auto reply = co_await watchers::fetch_big_trades(std::move(symbol), min_usd, std::move(opts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return watchers::big_trades_json(*reply);
}

}  // namespace vorlan::bindings
