/*
 * Asks for each bill in a fixed list, one request after another, then pauses and starts over.
 * legislation_status reduces each parsed answer to a flat payload, which is emitted whether or not
 * anything changed. The loop keeps the last action text per bill in memory, and only a difference
 * from an earlier answer raises a signal and a notification. The key travels in the request URL,
 * so error text from the client or the parser goes through redact_api_key before it is logged.
 */
#include "news/legislation.h"

#include "app/redact.h"
#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/percent.h"
#include "core/time.h"
#include "core/utf8.h"
#include "net/http_client.h"
#include "news/events.h"
#include "settings/notify.h"

#include <boost/json.hpp>

#include <map>

namespace vorlan::news {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kSource = "legislation";
constexpr std::string_view kSignalSource = "Congress.gov";
// A bill's record is a few KB; the cap only stops a broken peer.
constexpr size_t kMaxAnswerBytes = 32 * 1024 * 1024;

// The label is also the key of last_actions in run_legislation_poller, so two rows must not share
// one. The type goes unchanged into the request path and the id.
constexpr TrackedBill kBills[] = {
    {"hr", 119, 3633, "CLARITY Act (crypto market structure)"},
    {"s", 119, 1582, "GENIUS Act (stablecoins)"},
};

// A null object gives null back, so lookups can be chained without a check at each step: without a
// "bill" object, the search for "latestAction" in it yields null too.
const json::object* member_object(const json::object* obj, std::string_view key) {
  const json::value* v = obj ? obj->if_contains(key) : nullptr;
  return v ? v->if_object() : nullptr;
}

// Empty for a null object, a missing key or a value that is not a string. The view points into the
// parsed document and must not outlive it.
std::optional<std::string_view> member_text(const json::object* obj, std::string_view key) {
  const json::value* v = obj ? obj->if_contains(key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

}  // namespace

std::span<const TrackedBill> tracked_bills() { return kBills; }

std::string bill_id(const TrackedBill& bill) {
  return std::string(bill.type) + std::to_string(bill.number) + "-" + std::to_string(bill.congress);
}

std::string bill_page_url(std::string_view site_base, const TrackedBill& bill) {
  const bool senate = !bill.type.empty() && bill.type.front() == 's';
  return std::string(site_base) + "/bill/" + std::to_string(bill.congress) + "th-congress/" +
         (senate ? "senate-bill" : "house-bill") + "/" + std::to_string(bill.number);
}

std::string bill_api_url(std::string_view api_base, const TrackedBill& bill, std::string_view key) {
  // Encoded, so no character of the key can change the query.
  return std::string(api_base) + "/v3/bill/" + std::to_string(bill.congress) + "/" + std::string(bill.type) + "/" +
         std::to_string(bill.number) + "?api_key=" + core::percent_encode(key) + "&format=json";
}

// Only a missing "bill" key is an error. If the key holds null, record and latest are null and the
// fields take their fallbacks: the title becomes the label, the action text kNoActionYet, the date
// and chamber empty strings.
std::expected<json::object, std::string> legislation_status(const json::value& answer, const TrackedBill& bill,
                                                            std::string_view site_base, int64_t now_ms) {
  const json::object* top = answer.if_object();
  if (!top || !top->contains("bill")) return std::unexpected(std::string(kMissingBill));
  const json::object* record = member_object(top, "bill");
  const json::object* latest = member_object(record, "latestAction");
  return json::object{
      {"id", bill_id(bill)},
      {"label", bill.label},
      {"latestActionDate", member_text(latest, "actionDate").value_or("")},
      {"latestActionText", member_text(latest, "text").value_or(kNoActionYet)},
      {"originChamber", member_text(record, "originChamber").value_or("")},
      {"title", member_text(record, "title").value_or(bill.label)},
      {"updatedAt", now_ms},
      {"url", bill_page_url(site_base, bill)},
  };
}

asio::awaitable<void> run_legislation_poller(App& app, std::chrono::nanoseconds start_delay, std::string key,
                                             LegislationOptions opts) {
  // opts and key are taken by value and live in the coroutine frame, so the lambdas can refer to
  // opts across suspensions; app is a reference and must outlive the coroutine.
  auto log = [&](std::string_view message) {
    if (opts.log) opts.log(kSource, message);
    else core::log_line(kSource, message);
  };
  auto sleep = [&](std::chrono::nanoseconds d) { return opts.sleep ? opts.sleep(d) : core::sleep_for(d); };
  auto notify = [&](std::string text) {
    if (opts.notify) opts.notify("legislation", std::move(text));
    else send_notification(app, "legislation", std::move(text));
  };

  if (start_delay > std::chrono::nanoseconds::zero()) co_await sleep(start_delay);
  if (is_blank(key)) co_return;
  auto client = net::HttpClient::create({.timeout = opts.request_timeout,
                                         .user_agent = std::string(kLegislationUserAgent),
                                         .max_body_bytes = kMaxAnswerBytes,
                                         .ca_file = opts.ca_file});
  if (!client) {
    log("failed to build http client: " + redact_api_key(std::move(client.error()), key));
    co_return;
  }
  const std::string api = opts.api_base.empty() ? core::endpoint(kCongressApiEndpoint, kCongressApiHost) : opts.api_base;
  const std::string site =
      opts.site_base.empty() ? core::endpoint(kCongressSiteEndpoint, kCongressSiteHost) : opts.site_base;

  std::map<std::string, std::string, std::less<>> last_actions;
  for (;;) {
    for (const auto& bill : kBills) {
      net::HttpRequest req{.url = bill_api_url(api, bill, key)};
      auto res = co_await client->send(std::move(req));
      // Starts as an error because a default-made expected would hold an empty object and count as
      // success; each branch below overwrites it.
      std::expected<json::object, std::string> status = std::unexpected(std::string());
      if (!res) {
        status = std::unexpected(redact_api_key(std::move(res.error()), key));
      } else if (res->body_truncated) {
        status = std::unexpected(std::string("error decoding response body: response too large"));
      } else if (auto doc = core::parse_json(res->body); !doc) {
        status = std::unexpected(redact_api_key("error decoding response body: " + doc.error(), key));
      } else {
        status = legislation_status(*doc, bill, site, core::unix_millis_now());
      }
      if (!status) {
        log(std::string(bill.label) + " fetch failed: " + status.error());
        // last_actions keeps the text of the last good answer, so a change that happens while
        // requests fail is still noticed afterwards.
        continue;
      }
      const std::string text(status->at("latestActionText").as_string());
      const std::string url(status->at("url").as_string());
      emit_sorted(app, "legislation-status", *status);

      // try_emplace leaves an existing entry alone, so `it` still holds the previous text. The
      // first answer after a start only sets the baseline. Later, a step from "No action recorded
      // yet" to "Introduced in House" differs and raises a signal.
      auto [it, first] = last_actions.try_emplace(std::string(bill.label), text);
      if (first || it->second == text) continue;
      std::string message = std::string(bill.label) + ": " + text;
      std::string id = "legislation-" + bill_id(bill) + "-" + std::to_string(core::unix_millis_now());
      emit_sorted(app, "signal",
                  json::object{{"id", std::move(id)},
                               {"kind", "legislation"},
                               {"link", url},
                               {"message", message},
                               {"source", kSignalSource},
                               {"ts", core::unix_millis_now()}});
      notify(std::move(message));
      it->second = text;
    }
    co_await sleep(opts.pass_pause);
  }
}

}  // namespace vorlan::news
