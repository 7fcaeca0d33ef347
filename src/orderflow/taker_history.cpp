/*
 * Fetches past taker volume from OKX page by page, walking back in time, and turns it into one
 * JSON array. The symbol and period are checked before a request goes out. Each page's oldest time
 * becomes the `end` of the next request, and the walk stops at the page limit, at a page without
 * usable rows or at an error. The rows of the pages are then sorted together and stripped of
 * repeated times.
 */
#include "orderflow/taker_history.h"

#include "core/endpoints.h"
#include "core/utf8.h"
#include "exchanges/okx_books.h"
#include "net/json_requests.h"
#include "orderflow/parsers.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace vorlan::orderflow {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Matched exactly, case included: "1H" passes, "1h" does not. The period goes into the URL
// unescaped, so this list also bounds what can appear there.
constexpr std::array<std::string_view, 6> kPeriods = {"5m", "15m", "30m", "1H", "2H", "4H"};

}  // namespace

asio::awaitable<std::expected<json::value, std::string>> orderflow_taker_history(std::string symbol,
                                                                                 std::string period,
                                                                                 TakerHistoryOptions opts) {
  auto index = orderflow_symbol_index(utf8::trim_white_space(symbol));
  if (!index) co_return std::unexpected(std::string("unsupported symbol"));
  if (std::ranges::find(kPeriods, period) == kPeriods.end()) co_return std::unexpected("unsupported period " + period);

  const std::string base =
      opts.rest_url.empty() ? core::endpoint("okx_rest", exchanges::okx::kRestUrl) : std::move(opts.rest_url);
  const std::string first_url = base + std::string(kTakerVolumePath) + "?instId=" +
                                std::string(ORDERFLOW_SYMBOLS[*index]) + "-USDT-SWAP&period=" + period +
                                "&unit=0&limit=100";
  std::vector<TakerRow> rows;
  std::optional<int64_t> end_ms;
  for (size_t request = 0; request < kTakerMaxPages; ++request) {
    std::string url = first_url;
    if (end_ms) url += "&end=" + std::to_string(*end_ms);
    std::expected<json::value, std::string> reply;
    if (opts.client)
      reply = co_await net::get_json(*opts.client, std::move(url));
    else
      reply = co_await net::get_json(std::move(url));
    // A failure on a later page discards the rows already read: the caller gets the error, not a
    // shorter history.
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto* o = reply->if_object();
    const auto* code = o ? o->if_contains("code") : nullptr;
    if (!code || !code->is_string() || code->get_string() != "0") {
      const auto* msg = o ? o->if_contains("msg") : nullptr;
      co_return std::unexpected("OKX: " + (msg && msg->is_string() ? excerpt(msg->get_string()) : "error"));
    }
    const auto* data = o->if_contains("data");
    if (!data || !data->is_array()) break;
    const size_t before = rows.size();
    for (const auto& item : data->get_array())
      if (auto row = parse_taker_volume_row(item)) rows.push_back(*row);
    // Besides ending the walk, this guarantees that rows[before] exists below.
    if (rows.size() == before) break;
    double oldest = rows[before][0];
    for (size_t i = before; i < rows.size(); ++i) oldest = std::min(oldest, rows[i][0]);
    // Rows carry seconds while `end` is sent in milliseconds: an oldest time of 1700000000 gives
    // end=1700000000000.
    end_ms = static_cast<int64_t>(oldest) * 1000;
  }
  // unique drops only neighbours, so equal times must be brought together first; the stable sort
  // keeps them in fetch order, and the row read first wins.
  std::ranges::stable_sort(rows, {}, [](const TakerRow& r) { return r[0]; });
  auto dupes = std::ranges::unique(rows, {}, [](const TakerRow& r) { return r[0]; });
  rows.erase(dupes.begin(), dupes.end());
  json::array out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(json::array{r[0], r[1], r[2]});
  co_return out;
}

}  // namespace vorlan::orderflow
