#include "watchers/whale_trades.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/saturating.h"
#include "market/depth.h"
#include "net/json_requests.h"
#include "orderflow/parsers.h"
#include "orderflow/records.h"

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

// What a row format calls its members and sides.
struct RowFormat {
  std::string_view venue;
  std::string_view buy_word, sell_word;
  std::string_view id_key;
  bool id_is_integer;  // else a text taken as it is
  std::string_view price_key, size_key, time_key;
  bool time_is_rfc3339;  // else integer ms
};

constexpr RowFormat kBybitRows{kBybit, "Buy", "Sell", "execId", false, "price", "size", "time", false};
constexpr RowFormat kCoinbaseRows{kCoinbase, "sell", "buy", "trade_id", true, "price", "size", "time", true};
constexpr RowFormat kHyperliquidRows{kHyperliquid, "B", "A", "tid", true, "px", "sz", "time", false};

std::optional<BigTrade> read_row(const json::value& row, const RowFormat& f, double contract_value, double min_usd) {
  const auto* o = row.if_object();
  if (!o) return std::nullopt;
  const auto* side_v = o->if_contains("side");
  if (!side_v || !side_v->is_string()) return std::nullopt;
  const std::string_view side_word = side_v->get_string();
  int8_t side;
  if (side_word == f.buy_word) side = 1;
  else if (side_word == f.sell_word) side = -1;
  else return std::nullopt;

  const auto* id_v = o->if_contains(f.id_key);
  if (!id_v) return std::nullopt;
  std::string trade_id;
  if (f.id_is_integer) {
    auto n = orderflow::json_i64(*id_v);
    if (!n) return std::nullopt;
    trade_id = std::to_string(*n);
  } else {
    if (!id_v->is_string()) return std::nullopt;
    trade_id = std::string(id_v->get_string());
  }

  const auto* px_v = o->if_contains(f.price_key);
  const auto* sz_v = o->if_contains(f.size_key);
  auto price = px_v ? orderflow::json_finite_f64(*px_v) : std::nullopt;
  auto size = sz_v ? orderflow::json_finite_f64(*sz_v) : std::nullopt;
  if (!price || !size) return std::nullopt;

  const auto* time_v = o->if_contains(f.time_key);
  if (!time_v) return std::nullopt;
  std::optional<int64_t> ts;
  if (f.time_is_rfc3339) {
    if (time_v->is_string()) ts = rfc3339_millis(time_v->get_string());
  } else {
    ts = orderflow::json_i64(*time_v);
  }
  if (!ts) return std::nullopt;

  const double usd = (*size * contract_value) * *price;
  if (!(*price > 0) || !(usd >= min_usd)) return std::nullopt;
  return BigTrade{.id = std::string(f.venue) + ":" + trade_id,
                  .venue = f.venue,
                  .price = *price,
                  .usd = usd,
                  .side = side,
                  .ts = *ts};
}

std::vector<BigTrade> read_rows(const json::array& rows, const RowFormat& f, double contract_value, double min_usd) {
  std::vector<BigTrade> out;
  for (const auto& row : rows)
    if (auto t = read_row(row, f, contract_value, min_usd)) out.push_back(std::move(*t));
  return out;
}

// Exactly `n` ASCII digits at `pos`.
std::optional<int> fixed_digits(std::string_view s, size_t& pos, size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool eat(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

std::string_view venue_label(size_t venue) { return venue < big_trade_venues.size() ? big_trade_venues[venue] : "?"; }

}  // namespace

std::expected<std::vector<BigTrade>, std::string> parse_okx_trades(std::string_view venue, const json::value& answer,
                                                                   double contract_value, double min_usd) {
  const auto* o = answer.if_object();
  const auto* code = o ? o->if_contains("code") : nullptr;
  if (!code || !code->is_string() || code->get_string() != "0") {
    const auto* msg = o ? o->if_contains("msg") : nullptr;
    std::string text = msg && msg->is_string() ? std::string(msg->get_string()) : std::string("error");
    return std::unexpected(std::string(venue) + ": " + text);
  }
  const auto* data = o->if_contains("data");
  if (!data || !data->is_array()) return std::vector<BigTrade>{};
  // The venue name is one of the table's: the records refer to it, never copy it.
  std::string_view name = venue == kOkxPerp ? kOkxPerp : venue == kOkxSpot ? kOkxSpot : venue;
  const RowFormat okx{name, "buy", "sell", "tradeId", false, "px", "sz", "ts", false};
  return read_rows(data->get_array(), okx, contract_value, min_usd);
}

std::vector<BigTrade> parse_bybit_trades(const json::array& rows, double min_usd) {
  return read_rows(rows, kBybitRows, 1.0, min_usd);
}

std::vector<BigTrade> parse_coinbase_trades(const json::array& rows, double min_usd) {
  return read_rows(rows, kCoinbaseRows, 1.0, min_usd);
}

std::vector<BigTrade> parse_hyperliquid_trades(const json::array& rows, double min_usd) {
  return read_rows(rows, kHyperliquidRows, 1.0, min_usd);
}

std::optional<int64_t> rfc3339_millis(std::string_view s) {
  size_t pos = 0;
  auto year = fixed_digits(s, pos, 4);
  if (!year || !eat(s, pos, '-')) return std::nullopt;
  auto month = fixed_digits(s, pos, 2);
  if (!month || !eat(s, pos, '-')) return std::nullopt;
  auto day = fixed_digits(s, pos, 2);
  if (!day) return std::nullopt;
  if (!(eat(s, pos, 'T') || eat(s, pos, 't'))) return std::nullopt;
  auto hour = fixed_digits(s, pos, 2);
  if (!hour || !eat(s, pos, ':')) return std::nullopt;
  auto minute = fixed_digits(s, pos, 2);
  if (!minute || !eat(s, pos, ':')) return std::nullopt;
  auto second = fixed_digits(s, pos, 2);
  if (!second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  int64_t millis = 0;
  if (eat(s, pos, '.')) {
    size_t n = 0;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++n)
      if (n < 3) millis = millis * 10 + (s[pos] - '0');
    if (n == 0) return std::nullopt;
    for (size_t k = n; k < 3; ++k) millis *= 10;
  }
  int64_t offset_minutes = 0;
  if (eat(s, pos, 'Z') || eat(s, pos, 'z')) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool west = s[pos++] == '-';
    auto oh = fixed_digits(s, pos, 2);
    if (!oh || !eat(s, pos, ':')) return std::nullopt;
    auto om = fixed_digits(s, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = (*oh * 60 + *om) * (west ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // Four-digit years keep every step far inside the 64-bit range.
  const int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
  return core::saturating_add(core::saturating_mul(seconds, 1000), millis);
}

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
    o.emplace("side", orderflow::side_json(t.side));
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

std::expected<BigTradesReply, std::string> merge_big_trades(
    std::array<std::expected<std::vector<BigTrade>, std::string>, 5> results) {
  BigTradesReply reply;
  for (size_t i = 0; i < results.size(); ++i) {
    auto& r = results[i];
    if (!r) {
      reply.errors.push_back(std::move(r.error()));
      continue;
    }
    reply.venues.push_back(big_trade_venues[i]);
    std::ranges::move(*r, std::back_inserter(reply.trades));
  }
  if (reply.venues.empty()) {
    std::string joined;
    for (const auto& e : reply.errors) joined += (joined.empty() ? "" : "; ") + e;
    return std::unexpected(std::move(joined));
  }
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
  if (venue == kOkxPerp) {
    exchanges::okx::OkxRest rest{.client = &client,
                                 .base_url = opts.endpoints.okx,
                                 .cache = opts.contract_cache ? opts.contract_cache
                                                              : &exchanges::okx::okx_contract_cache()};
    auto value = co_await exchanges::okx::okx_contract_value(inst_id, std::move(rest));
    if (!value) co_return std::unexpected(std::move(value.error()));
    contract_value = *value;
  }
  std::string url = opts.endpoints.okx + "/api/v5/market/trades?instId=" + inst_id + "&limit=500";
  auto answer = co_await market::get_json(client, std::move(url));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return parse_okx_trades(venue, *answer, contract_value, min_usd);
}

asio::awaitable<VenueTrades> fetch_venue_now(net::HttpClient& client, std::string sym, size_t venue, double min_usd,
                                             const BigTradesOptions& opts) {
  const auto& ep = opts.endpoints;
  switch (venue) {
    case 0:
      co_return co_await fetch_okx(client, opts, sym + "-USDT-SWAP", kOkxPerp, min_usd);
    case 1:
      co_return co_await fetch_okx(client, opts, sym + "-USDT", kOkxSpot, min_usd);
    case 2: {
      std::string url = ep.bybit + "/v5/market/recent-trade?category=linear&symbol=" + sym + "USDT&limit=1000";
      auto answer = co_await market::get_json(client, std::move(url));
      if (!answer) co_return std::unexpected(std::move(answer.error()));
      const auto* o = answer->if_object();
      const auto* code = o ? o->if_contains("retCode") : nullptr;
      // Only the integer 0 counts: 0.0 or the text "0" fail the venue.
      const bool ok = code && ((code->is_int64() && code->get_int64() == 0) || (code->is_uint64() && code->get_uint64() == 0));
      if (!ok) {
        const auto* msg = o ? o->if_contains("retMsg") : nullptr;
        co_return std::unexpected("Bybit: " + (msg && msg->is_string() ? std::string(msg->get_string()) : "error"));
      }
      const auto* result = o->if_contains("result");
      const auto* list = result && result->is_object() ? result->get_object().if_contains("list") : nullptr;
      if (!list || !list->is_array()) co_return std::vector<BigTrade>{};
      co_return parse_bybit_trades(list->get_array(), min_usd);
    }
    case 3: {
      std::string url = ep.coinbase + "/products/" + sym + "-USD/trades?limit=1000";
      auto answer = co_await market::get_json(client, std::move(url));
      if (!answer) co_return std::unexpected(std::move(answer.error()));
      if (answer->is_array()) co_return parse_coinbase_trades(answer->get_array(), min_usd);
      const auto* o = answer->if_object();
      const auto* msg = o ? o->if_contains("message") : nullptr;
      co_return std::unexpected("Coinbase: " +
                                (msg && msg->is_string() ? std::string(msg->get_string()) : "unexpected response"));
    }
    case 4: {
      json::object body;
      body.emplace("coin", sym);
      body.emplace("type", "recentTrades");
      auto answer = co_await market::post_json(client, ep.hyperliquid + "/info", json::value(std::move(body)));
      if (!answer) co_return std::unexpected(std::move(answer.error()));
      if (!answer->is_array()) co_return std::unexpected(std::string("Hyperliquid: unexpected response"));
      co_return parse_hyperliquid_trades(answer->get_array(), min_usd);
    }
    default:
      co_return std::unexpected(std::string("unknown venue"));
  }
}

}  // namespace

asio::awaitable<VenueTrades> fetch_venue_trades(std::string symbol, size_t venue, double min_usd,
                                                BigTradesOptions opts) {
  net::HttpClient* client = opts.client;
  if (!client) {
    auto shared = market::depth_http_client();
    if (!shared) co_return std::unexpected(shared.error());
    client = *shared;
  }
  const auto deadline = opts.venue_deadline;
  // The race cancels the losing fetch, which stops its transfer at once.
  co_return co_await core::with_timeout(deadline, fetch_venue_now(*client, std::move(symbol), venue, min_usd, opts),
                                        std::string(venue_label(venue)) + ": timed out");
}

asio::awaitable<std::expected<BigTradesReply, std::string>> fetch_big_trades(std::string symbol,
                                                                            std::optional<double> min_usd,
                                                                            BigTradesOptions opts) {
  auto sym = market::normalize_coin_symbol(symbol);
  if (!sym) co_return std::unexpected(std::move(sym.error()));
  const double minimum = big_trade_minimum(min_usd);
  std::vector<asio::awaitable<VenueTrades>> ops;
  for (size_t v = 0; v < 5; ++v) ops.push_back(fetch_venue_trades(*sym, v, minimum, opts));
  auto all = co_await core::all_of(std::move(ops));
  std::array<VenueTrades, 5> results;
  std::ranges::move(all, results.begin());
  co_return merge_big_trades(std::move(results));
}

}  // namespace vorlan::watchers

namespace vorlan::bindings {

boost::asio::awaitable<CommandResult> fetch_big_trades(App&, boost::json::object args) {
  CommandArgs in{"fetch_big_trades", args};
  auto parts = take_all(arg_text(in, "symbol"), arg_opt_number(in, "minUsd"));
  if (!parts) co_return std::unexpected(std::move(parts.error()));
  auto& [symbol, min_usd] = *parts;
  watchers::BigTradesOptions opts;  // named: a defaulted aggregate inside co_await trips g++ 12
  auto reply = co_await watchers::fetch_big_trades(std::move(symbol), min_usd, std::move(opts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return watchers::big_trades_json(*reply);
}

}  // namespace vorlan::bindings
