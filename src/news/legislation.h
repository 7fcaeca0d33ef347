#pragma once
// The legislation tracker: two bills of the U.S. Congress, every 30 minutes, each as
// `legislation-status`; a new latest action becomes a `signal` and a "legislation" notification.
// Needs the Congress API key; without one it does nothing.
#include "app/app.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vorlan::news {

inline constexpr std::string_view kCongressApiEndpoint = "congress_api";
inline constexpr std::string_view kCongressApiHost = "https://api.congress.gov";
inline constexpr std::string_view kCongressSiteEndpoint = "congress_site";
inline constexpr std::string_view kCongressSiteHost = "https://www.congress.gov";
inline constexpr std::string_view kLegislationUserAgent = "vorlan-terminal";
inline constexpr std::string_view kMissingBill = "missing \"bill\" in response";
inline constexpr std::string_view kNoActionYet = "No action recorded yet";

struct TrackedBill {
  std::string_view type;  // the API's lower-case bill type
  uint32_t congress;
  uint32_t number;
  std::string_view label;
};
std::span<const TrackedBill> tracked_bills();

// "hr3633-119".
std::string bill_id(const TrackedBill& bill);
// <site>/bill/119th-congress/house-bill/3633 (senate-bill for a type starting with "s").
std::string bill_page_url(std::string_view site_base, const TrackedBill& bill);
// <api>/v3/bill/119/hr/3633?api_key=<key, percent-encoded>&format=json
std::string bill_api_url(std::string_view api_base, const TrackedBill& bill, std::string_view key);

// The `legislation-status` payload from the answer, or kMissingBill.
std::expected<boost::json::object, std::string> legislation_status(const boost::json::value& answer,
                                                                   const TrackedBill& bill,
                                                                   std::string_view site_base, int64_t now_ms);

struct LegislationOptions {
  std::string api_base;   // empty: the endpoint table's entry, else kCongressApiHost
  std::string site_base;  // empty: the endpoint table's entry, else kCongressSiteHost
  std::chrono::nanoseconds pass_pause = std::chrono::seconds(1800);
  std::chrono::milliseconds request_timeout{15000};
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> sleep;     // core::sleep_for when unset
  std::string ca_file;                                                             // tests only
  std::function<void(std::string_view source, std::string_view message)> log;      // standard error when unset
  std::function<void(std::string_view category, std::string text)> notify;         // send_notification when unset
};

// Ends at once, silently, on a blank key; never prints the key, raw or encoded.
boost::asio::awaitable<void> run_legislation_poller(App& app, std::chrono::nanoseconds start_delay, std::string key,
                                                    LegislationOptions opts = {});

}  // namespace vorlan::news
