#include "watchers/hyperliquid_meta.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/time.h"
#include "net/http_client.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlan::watchers {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kSource = "hyperliquid_meta";
constexpr std::string_view kEvent = "hyperliquid-meta";
constexpr std::string_view kHyperliquidRest = "https://api.hyperliquid.xyz";
constexpr std::string_view kUserAgent = "vorlan-terminal";
constexpr double kDefaultMaxLeverage = 20;

// A member that is a JSON string holding a decimal number; 0 otherwise.
double decimal_or_zero(const json::object* o, std::string_view key) {
  const auto* v = o ? o->if_contains(key) : nullptr;
  if (!v || !v->is_string()) return 0;
  return core::parse_decimal(v->get_string()).value_or(0);
}

json::object cluster(std::string_view side, double leverage, double price, double notional) {
  json::object c;
  c.emplace("estNotionalUsd", notional);
  c.emplace("leverage", leverage);
  c.emplace("price", price);
  c.emplace("side", side);
  return c;
}

std::optional<json::object> coin_payload(std::string_view coin, const json::array& universe, const json::array& ctxs,
                                         int64_t now_ms) {
  size_t i = 0;
  for (; i < universe.size(); ++i) {
    const auto* entry = universe[i].if_object();
    const auto* name = entry ? entry->if_contains("name") : nullptr;
    if (name && name->is_string() && name->get_string() == coin) break;
  }
  if (i == universe.size() || i >= ctxs.size()) return std::nullopt;
  const json::object* ctx = ctxs[i].if_object();
  const double mark = decimal_or_zero(ctx, "markPx");
  const double oi = decimal_or_zero(ctx, "openInterest");
  const double funding = decimal_or_zero(ctx, "funding");
  const auto* lev_v = universe[i].get_object().if_contains("maxLeverage");
  const double max_leverage = lev_v && lev_v->is_number() ? lev_v->to_number<double>() : kDefaultMaxLeverage;
  // NaN passes: only a value read as 0 or below leaves the coin out.
  if (mark <= 0 || oi <= 0) return std::nullopt;

  const double oi_usd = mark * oi;
  const auto tiers = leverage_tiers(max_leverage);
  const double per_tier = 1.0 / static_cast<double>(tiers.size());
  const double long_share = std::isnan(funding) ? std::numeric_limits<double>::quiet_NaN()
                            : std::signbit(funding) ? 0.45
                                                    : 0.55;
  const double long_notional = oi_usd * long_share * per_tier;
  const double short_notional = (1 - long_share) * oi_usd * per_tier;
  json::array clusters;
  clusters.reserve(tiers.size() * 2);
  for (double lev : tiers) {
    clusters.push_back(cluster("long", lev, (1 - 0.9 / lev) * mark, long_notional));
    clusters.push_back(cluster("short", lev, (0.9 / lev + 1) * mark, short_notional));
  }
  json::object p;
  p.emplace("fundingIntervalHours", 1);
  p.emplace("fundingRatePct", 100 * funding);
  p.emplace("liquidationClusters", std::move(clusters));
  p.emplace("markPx", mark);
  p.emplace("maxLeverage", max_leverage);
  p.emplace("openInterest", oi);
  p.emplace("openInterestUsd", oi_usd);
  p.emplace("symbol", coin);
  p.emplace("updatedAt", now_ms);
  return p;
}

}  // namespace

std::vector<double> leverage_tiers(double max_leverage) {
  if (!(max_leverage >= 3)) return {std::max(max_leverage, 1.0)};
  std::vector<double> out;
  for (double t : liquidation_leverage_tiers)
    if (t == 3 || t <= max_leverage) out.push_back(t);
  return out;
}

std::expected<std::vector<json::object>, std::string> hyperliquid_meta_payloads(const json::value& answer,
                                                                                int64_t now_ms) {
  const auto* top = answer.if_array();
  const json::object* meta = top && !top->empty() ? (*top)[0].if_object() : nullptr;
  const auto* universe = meta ? meta->if_contains("universe") : nullptr;
  if (!universe || !universe->is_array()) return std::unexpected(std::string("missing universe"));
  const json::array* ctxs = top->size() > 1 ? (*top)[1].if_array() : nullptr;
  if (!ctxs) return std::unexpected(std::string("missing asset ctxs"));
  std::vector<json::object> out;
  for (auto coin : hyperliquid_meta_coins)
    if (auto p = coin_payload(coin, universe->get_array(), *ctxs, now_ms)) out.push_back(std::move(*p));
  return out;
}

asio::awaitable<void> run_hyperliquid_meta_poller(App& app, std::chrono::nanoseconds start_delay,
                                                  PollerOptions opts) {
  opts = with_defaults(std::move(opts), {.url = core::endpoint("hyperliquid_rest", kHyperliquidRest),
                                         .request_timeout = std::chrono::milliseconds(15000),
                                         .pass_pause = std::chrono::seconds(30)});
  auto log = [&](std::string_view message) { poll_log(opts, kSource, message); };

  co_await poll_pause(opts, start_delay);
  auto client = poll_client(opts, kUserAgent);
  if (!client) {
    log("failed to build http client: " + client.error());
    co_return;
  }
  const std::string url = opts.url + "/info";
  for (;;) {
    net::HttpRequest req{.method = "POST",
                         .url = url,
                         .body = R"({"type":"metaAndAssetCtxs"})",
                         .headers = {{"content-type", "application/json"}}};
    auto resp = co_await client->send(std::move(req));
    std::expected<json::value, std::string> answer;
    if (!resp) answer = std::unexpected(std::move(resp.error()));
    // The status is not examined: whatever body came is read.
    else if (auto doc = core::parse_json(resp->body); !doc) answer = std::unexpected("error decoding response body: " + doc.error());
    else answer = std::move(*doc);

    auto payloads = answer ? hyperliquid_meta_payloads(*answer, core::unix_millis_now())
                           : std::expected<std::vector<json::object>, std::string>(std::unexpected(answer.error()));
    if (!payloads) {
      log(payloads.error());
    } else if (app.wants_event(kEvent)) {
      for (const auto& p : *payloads)
        app.emit_event_text(kEvent, core::json_write(p, {.keys = core::KeyOrder::sorted}));
    }
    co_await poll_pause(opts, opts.pass_pause);
  }
}

}  // namespace vorlan::watchers
