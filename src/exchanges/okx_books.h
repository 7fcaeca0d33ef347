#pragma once
// OKX order books over REST: the spot and perpetual pollers, and the contract value
// that turns swap books from contracts into coin units.
#include "app/feed.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorlan {
struct StartArgs;
namespace net {
class HttpClient;
}
}  // namespace vorlan

namespace vorlan::exchanges::okx {

inline constexpr std::string_view kRestUrl = "https://www.okx.com";

// Coin symbol and USDT-margined swap, in request order.
inline constexpr PairRow kSwapInstruments[] = {
    {"BTC", "BTC-USDT-SWAP"},   {"ETH", "ETH-USDT-SWAP"},   {"SOL", "SOL-USDT-SWAP"}, {"ADA", "ADA-USDT-SWAP"},
    {"DOGE", "DOGE-USDT-SWAP"}, {"PEPE", "PEPE-USDT-SWAP"}, {"BNB", "BNB-USDT-SWAP"}, {"XRP", "XRP-USDT-SWAP"},
    {"TRX", "TRX-USDT-SWAP"},   {"HYPE", "HYPE-USDT-SWAP"}, {"ZEC", "ZEC-USDT-SWAP"},
};
inline constexpr std::span<const PairRow> okx_swap_instruments{kSwapInstruments};

// Instrument id → coin units per contract. Holds only values that were obtained (> 0).
class OkxContractCache {
 public:
  std::optional<double> find(std::string_view inst_id) const;
  void store(std::string inst_id, double value);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, double> values_;
};
// The process-wide cache.
OkxContractCache& okx_contract_cache();

// Where contract values come from: a client, the REST base URL and the cache to use.
struct OkxRest {
  net::HttpClient* client = nullptr;
  std::string base_url;
  OkxContractCache* cache = nullptr;
};

// A GET with "accept: application/json", judged by the shared reply rules: "timed out" for a
// time-out, the client's text for other transport failures; a JSON object whatever the status;
// another JSON value on 2xx only, else "HTTP {status}"; no JSON: the decoding error on 2xx,
// else "HTTP {status}".
boost::asio::awaitable<std::expected<boost::json::value, std::string>> okx_get_json(net::HttpClient& client,
                                                                                    std::string url);

// Contract value from the instrument answer: "OKX {code}: {msg}" unless "code" is "0";
// ctVal × ctMult (ctMult only when finite and > 0); "no ctVal", "bad ctVal".
std::expected<double, std::string> contract_value_from_answer(const boost::json::value& answer);

// Coin units per contract of an OKX swap, from the cache or the venue; only successes are cached.
boost::asio::awaitable<std::expected<double, std::string>> okx_contract_value(std::string inst_id, OkxRest rest);
// The same with the process-wide client, endpoint and cache.
boost::asio::awaitable<std::expected<double, std::string>> okx_contract_value(std::string inst_id);

struct BookSides {
  std::vector<PriceLevel> bids;
  std::vector<PriceLevel> asks;
};
// The "/api/v5/market/books" answer: first "data" element's "bids"/"asks", answer order kept;
// "empty book data" when there is no non-empty "data" array.
std::expected<BookSides, std::string> read_book_answer(const boost::json::value& answer);

struct BookPollerTiming {
  std::chrono::milliseconds pause{3000};  // after each pass over the eleven coins
  std::chrono::milliseconds request_timeout{10000};
};

using ContractValueFn = std::function<boost::asio::awaitable<std::expected<double, std::string>>(std::string)>;

struct BookPollerOptions {
  std::string rest_url;  // empty: the endpoint of "okx_rest"
  BookPollerTiming timing;
  std::string ca_file;
  // The perpetual poller's contract values; empty: okx_contract_value with the process-wide client.
  ContractValueFn contract_value;
};

// Each runs for ever (returns only when its HTTP client cannot be built), sending one
// Book per coin per pass under "okx", market "spot" / "perp".
boost::asio::awaitable<void> run_okx_spot_book_poller(FeedSender feed, BookPollerOptions opts = {});
boost::asio::awaitable<void> run_okx_perp_book_poller(FeedSender feed, BookPollerOptions opts = {});

// The "okx spot book" and "okx perp book" tasks.
boost::asio::awaitable<void> start_okx_spot_book_poller(StartArgs args);
boost::asio::awaitable<void> start_okx_perp_book_poller(StartArgs args);

}  // namespace vorlan::exchanges::okx
