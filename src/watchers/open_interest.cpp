/*
 * Polls OKX for the open interest and funding rate of each listed swap, emits the two as one event
 * and notifies when the funding sign turns. A row needs both answers; a failure in either is
 * logged and the pass moves on to the next row, leaving the recorded sign as it was. The signs
 * live in the poller's coroutine frame, so they last from pass to pass but not across a restart.
 */
#include "watchers/open_interest.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/time.h"
#include "net/http_client.h"
#include "settings/notify.h"

#include <boost/json.hpp>

#include <cmath>
#include <charconv>

namespace vorlan::watchers {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kSource = "open_interest";
constexpr std::string_view kOkxRest = "https://www.okx.com";
constexpr std::string_view kUserAgent = "vorlan-terminal";

// The first element of a non-empty "data" array; none otherwise.
const json::value* first_data(const json::value& answer) {
  const auto* o = answer.if_object();
  const auto* data = o ? o->if_contains("data") : nullptr;
  if (!data || !data->is_array() || data->get_array().empty()) return nullptr;
  return &data->get_array().front();
}

// A member that is a JSON string holding a decimal number.
std::optional<double> decimal_member(const json::object* o, std::string_view key) {
  const auto* v = o ? o->if_contains(key) : nullptr;
  // A bare JSON number is refused like an absent key: the text "12.5" is read, the number 12.5 is
  // not.
  if (!v || !v->is_string()) return std::nullopt;
  return core::parse_decimal(v->get_string());
}

asio::awaitable<std::expected<json::value, std::string>> get_answer(net::HttpClient& client, std::string url) {
  net::HttpRequest req{.url = std::move(url)};
  auto resp = co_await client.send(std::move(req));
  if (!resp) co_return std::unexpected(std::move(resp.error()));
  // The status is not examined: whatever body came is read.
  auto doc = core::parse_json(resp->body);
  if (!doc) co_return std::unexpected("error decoding response body: " + doc.error());
  co_return std::move(*doc);
}

}  // namespace

// The checks run in a fixed order and the first failure gives the error text. Both open-interest
// figures are required, while an unreadable funding rate or time becomes 0 and the row still
// yields a reading.
std::expected<OpenInterestReading, std::string> read_open_interest(const json::value& oi_answer,
                                                                   const json::value& funding_answer) {
  const json::value* oi = first_data(oi_answer);
  if (!oi) return std::unexpected(std::string("empty open-interest data"));
  OpenInterestReading r;
  auto ccy = decimal_member(oi->if_object(), "oiCcy");
  if (!ccy) return std::unexpected(std::string("missing oiCcy"));
  auto usd = decimal_member(oi->if_object(), "oiUsd");
  if (!usd) return std::unexpected(std::string("missing oiUsd"));
  r.open_interest = *ccy;
  r.open_interest_usd = *usd;

  const json::value* funding = first_data(funding_answer);
  if (!funding) return std::unexpected(std::string("empty funding-rate data"));
  const json::object* f = funding->if_object();
  // A 0 put in for an unreadable rate cannot pass for a turn, because funding_flip ignores zero.
  r.funding_rate = decimal_member(f, "fundingRate").value_or(0);
  // "fundingTime" is the coming settlement; "nextFundingTime" the one after it.
  const auto* next = f ? f->if_contains("fundingTime") : nullptr;
  // Only a digit text counts; the venue's number form is not this member's.
  r.next_funding_time = next && next->is_string() ? core::json_i64(*next).value_or(0) : 0;
  return r;
}

json::object open_interest_payload(std::string_view symbol, const OpenInterestReading& r, int64_t now_ms) {
  json::object o;
  // The fraction becomes a percentage: a rate of 0.0001 goes out as 0.01.
  o.emplace("fundingRatePct", r.funding_rate * 100);
  o.emplace("nextFundingTime", r.next_funding_time);
  o.emplace("openInterest", r.open_interest);
  o.emplace("openInterestUsd", r.open_interest_usd);
  o.emplace("symbol", symbol);
  o.emplace("updatedAt", now_ms);
  return o;
}

std::string funding_flip_text(std::string_view symbol, double rate) {
  const bool positive = rate > 0;
  char pct[400];  // room for any finite double in fixed notation with four decimals
  // to_chars writes no terminating zero, so the returned end bounds the append below. A rate of
  // -0.000125 prints as -0.0125; a tiny 0.0000001 prints as 0.0000, yet the wording still follows
  // its true sign.
  auto end = std::to_chars(pct, pct + sizeof pct, rate * 100, std::chars_format::fixed, 4).ptr;
  std::string out(symbol);
  out.append(" perp funding flipped ").append(positive ? "positive" : "negative").append(" (");
  out.append(pct, end).append("%) \u2014 ");
  out.append(positive ? "longs now paying shorts" : "shorts now paying longs");
  return out;
}

std::optional<std::string> funding_flip(FundingSigns& signs, std::string_view symbol, double rate) {
  // Zero and NaN leave the recorded sign alone, so a turn is still seen across them: 0.0001, 0,
  // -0.0001 gives its text on the third call.
  if (rate == 0 || std::isnan(rate)) return std::nullopt;
  const double sign = rate > 0 ? 1.0 : -1.0;
  std::optional<std::string> text;
  auto it = signs.find(symbol);
  // Must come before the new sign is stored below. A symbol not yet in the map has nothing to
  // differ from, so its first rate gives no text. Exact comparison is fine here because only 1.0
  // and -1.0 are ever stored.
  if (it != signs.end() && it->second != sign) text = funding_flip_text(symbol, rate);
  if (it == signs.end()) signs.emplace(std::string(symbol), sign);
  else it->second = sign;
  return text;
}

asio::awaitable<void> run_open_interest_poller(App& app, std::chrono::nanoseconds start_delay,
                                               PollerOptions opts) {
  // A caller's own URL and non-zero timings win over these.
  opts = with_defaults(std::move(opts), {.url = core::endpoint("okx_rest", kOkxRest),
                                         .request_timeout = std::chrono::milliseconds(15000),
                                         .pass_pause = std::chrono::seconds(30)});
  auto log = [&](std::string_view message) { poll_log(opts, kSource, message); };

  co_await poll_pause(opts, start_delay);
  // Built once, after the start delay, and used for every request. If it cannot be built the
  // poller ends for good, as nothing in the loop would try again.
  auto client = poll_client(opts, kUserAgent);
  if (!client) {
    log("failed to build http client: " + client.error());
    co_return;
  }
  const std::string& base = opts.url;
  FundingSigns signs;
  for (;;) {
    for (const auto& row : open_interest_instruments) {
      const std::string query = "?instId=" + std::string(row.inst_id);
      auto fail = [&](std::string_view reason) {
        log(std::string(row.symbol) + " fetch failed: " + std::string(reason));
      };
      // The requests go out one after the other, so a failed first one spares the second.
      auto oi = co_await get_answer(*client, base + "/api/v5/public/open-interest" + query);
      if (!oi) {
        fail(oi.error());
        continue;
      }
      auto funding = co_await get_answer(*client, base + "/api/v5/public/funding-rate" + query);
      if (!funding) {
        fail(funding.error());
        continue;
      }
      auto reading = read_open_interest(*oi, *funding);
      if (!reading) {
        fail(reading.error());
        continue;
      }
      // Only the event depends on a listener; the sign check below runs either way, so
      // notifications and the recorded signs stay current without one.
      if (app.wants_event("open-interest")) {
        auto payload = open_interest_payload(row.symbol, *reading, core::unix_millis_now());
        app.emit_event_text("open-interest", core::json_write(payload, {.keys = core::KeyOrder::sorted}));
      }
      if (auto text = funding_flip(signs, row.symbol, reading->funding_rate)) {
        poll_notify(app, opts, "funding", std::move(*text));
      }
    }
    // Reached even when every row failed, so an unreachable venue is not asked again without a
    // pause.
    co_await poll_pause(opts, opts.pass_pause);
  }
}

}  // namespace vorlan::watchers
