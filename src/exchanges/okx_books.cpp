/*
 * Endless pollers walk a table of OKX instruments, fetch each one's order book over REST and send
 * every book that could be read to the feed as one message. Perpetual books arrive with sizes in
 * contracts, so that poller first gets the coin units per contract, from the process-wide cache or
 * a second request, and scales both sides before sending. A failed lookup or fetch is logged and
 * costs that instrument its turn, not the pass. The functions that read answers work on parsed
 * JSON and do no I/O; the locked cache is the state that outlives a call.
 */
#include "exchanges/okx_books.h"

#include "app/start_args.h"
#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/utf8.h"
#include "exchanges/okx.h"
#include "net/http_client.h"
#include "net/json_requests.h"

#include <boost/json/value.hpp>

#include <cmath>

namespace vorlan::exchanges::okx {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kDecodeError = "error decoding response body";
constexpr std::string_view kPollerUserAgent = "vorlan-terminal";
constexpr int kBookDepth = 400;

// A member as JSON text, for an error: cut short.
std::string json_text_of(const json::object& o, std::string_view key) {
  // A missing member and a JSON null both come out as the word null.
  const auto* v = o.if_contains(key);
  return v ? excerpt(core::json_write(*v)) : std::string("null");
}

std::string rest_base(const BookPollerOptions& opts) {
  return opts.rest_url.empty() ? core::endpoint("okx_rest", kRestUrl) : opts.rest_url;
}

// One book request and its reading; the error text is what the poller prints.
asio::awaitable<std::expected<BookSides, std::string>> fetch_book(net::HttpClient& client, const std::string& base,
                                                                  std::string_view inst_id) {
  net::HttpRequest req{.url = base + "/api/v5/market/books?instId=" + std::string(inst_id) +
                              "&sz=" + std::to_string(kBookDepth)};
  auto resp = co_await client.send(std::move(req));
  if (!resp) co_return std::unexpected(std::move(resp.error()));
  // The status is not examined: any JSON answer is read.
  auto doc = core::parse_json(resp->body);
  // The parser's own error is dropped for this fixed text, so a log line does not tell where the
  // body broke.
  if (!doc) co_return std::unexpected(std::string(kDecodeError));
  co_return read_book_answer(*doc);
}

struct PollerKind {
  std::string_view source;  // prefix of the poller's lines
  MarketKind market;
  std::span<const PairRow> instruments;
};

// Everything is taken by value because the coroutine frame must own it: the public wrappers return
// this awaitable without awaiting it, so their own parameters may be gone when it runs. The views
// inside PollerKind point at literals and the instrument tables, which live as long as the
// process.
asio::awaitable<void> run_book_poller(PollerKind kind, FeedSender feed, BookPollerOptions opts) {
  auto client = net::HttpClient::create({.timeout = opts.timing.request_timeout,
                                         .user_agent = std::string(kPollerUserAgent),
                                         .ca_file = opts.ca_file});
  if (!client) {
    core::log_line(kind.source, "failed to build http client: " + client.error());
    co_return;
  }
  const bool perp = kind.market == kPerp;
  ContractValueFn contract_value = opts.contract_value;
  // The lambda picks the one-argument overload, which a bare function name could not do for a
  // std::function.
  if (perp && !contract_value)
    contract_value = [](std::string id) { return okx_contract_value(std::move(id)); };
  // Resolved once, before the loop, so a running poller keeps the same base URL for its whole
  // life.
  const std::string base = rest_base(opts);
  for (;;) {
    for (const auto& row : kind.instruments) {
      double multiplier = 1;
      if (perp) {
        std::string inst_id(row.pair);
        // Asked on every pass, not once at the start, so a lookup that failed is tried again on
        // the next pass. With the default function, a success is answered from the cache from then
        // on.
        auto value = co_await contract_value(std::move(inst_id));
        if (!value) {
          core::log_line(kind.source, std::string(row.symbol) + " fetch failed: " + value.error());
          // Without the contract value the sizes would go out in contracts instead of coins, so
          // the book is not even requested.
          continue;
        }
        multiplier = *value;
      }
      auto book = co_await fetch_book(*client, base, row.pair);
      if (!book) {
        core::log_line(kind.source, std::string(row.symbol) + " fetch failed: " + book.error());
        continue;
      }
      if (perp) {
        // Only sizes are scaled, prices stay as they are: 250 contracts at 0.01 coin each become
        // 2.5 coins.
        for (auto& level : book->bids) level.size *= multiplier;
        for (auto& level : book->asks) level.size *= multiplier;
      }
      feed.send({FeedMessage::Book{.symbol = std::string(row.symbol),
                                   .bids = std::move(book->bids),
                                   .asks = std::move(book->asks),
                                   .exchange = kExchange,
                                   .market = kind.market}});
    }
    // Counted from the end of a pass, so the time between two passes is this pause plus the time
    // the requests took. It also runs when every request failed, which keeps an outage from
    // turning into a tight loop.
    co_await core::sleep_for(opts.timing.pause);
  }
}

}  // namespace

std::optional<double> OkxContractCache::find(std::string_view inst_id) const {
  std::lock_guard lk(mu_);
  auto it = values_.find(std::string(inst_id));
  if (it == values_.end()) return std::nullopt;
  // The number is copied out while the lock is held, so the caller keeps no reference into a map
  // that another thread may rehash.
  return it->second;
}

void OkxContractCache::store(std::string inst_id, double value) {
  std::lock_guard lk(mu_);
  // Two lookups that missed at the same time both store their result; the later one replaces the
  // earlier.
  values_.insert_or_assign(std::move(inst_id), value);
}

OkxContractCache& okx_contract_cache() {
  // Built on the first call, which the language makes thread-safe, and kept until the process
  // exits, so the pointer put in OkxRest stays valid across suspensions.
  static OkxContractCache cache;
  return cache;
}

asio::awaitable<std::expected<json::value, std::string>> okx_get_json(net::HttpClient& client, std::string url) {
  return net::get_json(client, std::move(url));
}

std::expected<double, std::string> contract_value_from_answer(const json::value& answer) {
  // Stands in for an answer that is not an object: it has no "code", so such an answer fails below
  // as "OKX null: null".
  static const json::object kEmpty;
  const auto* obj = answer.if_object();
  const json::object& o = obj ? *obj : kEmpty;
  const auto* code = o.if_contains("code");
  // The code must be the text "0"; a numeric 0 is refused. Both members are printed as JSON,
  // quotes included, as in OKX "1": "busy".
  if (!code || !code->is_string() || code->get_string() != "0")
    return std::unexpected("OKX " + json_text_of(o, "code") + ": " + json_text_of(o, "msg"));
  const json::object* entry = nullptr;
  if (const auto* data = o.if_contains("data"); data && data->is_array() && !data->get_array().empty())
    entry = data->get_array().front().if_object();
  auto ct_val = entry ? core::json_f64(*entry, "ctVal") : std::nullopt;
  // This return also covers a missing or non-object first element, so entry is known to be
  // non-null when ctMult is read from it.
  if (!ct_val || !std::isfinite(*ct_val)) return std::unexpected(std::string("no ctVal"));
  if (!(*ct_val > 0)) return std::unexpected(std::string("bad ctVal"));
  auto ct_mult = core::json_f64(*entry, "ctMult");
  // An unusable multiplier counts as 1 and does not fail the answer: ctVal 0.01 with ctMult 10
  // gives 0.1, and without ctMult it gives 0.01.
  double mult = ct_mult && std::isfinite(*ct_mult) && *ct_mult > 0 ? *ct_mult : 1.0;
  return *ct_val * mult;
}

asio::awaitable<std::expected<double, std::string>> okx_contract_value(std::string inst_id, OkxRest rest) {
  if (auto cached = rest.cache->find(inst_id)) co_return *cached;
  std::string url = rest.base_url + "/api/v5/public/instruments?instType=SWAP&instId=" + inst_id;
  auto answer = co_await okx_get_json(*rest.client, std::move(url));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto value = contract_value_from_answer(*answer);
  // The id can be moved away here because the URL holds its own copy and nothing reads it
  // afterwards.
  if (value) rest.cache->store(std::move(inst_id), *value);
  co_return value;
}

asio::awaitable<std::expected<double, std::string>> okx_contract_value(std::string inst_id) {
  // The depth requests' client: one connection pool for every shared JSON request.
  auto client = net::depth_http_client();
  if (!client) co_return std::unexpected(client.error());
  OkxRest rest{.client = *client, .base_url = core::endpoint("okx_rest", kRestUrl), .cache = &okx_contract_cache()};
  co_return co_await okx_contract_value(std::move(inst_id), std::move(rest));
}

std::expected<BookSides, std::string> read_book_answer(const json::value& answer) {
  const auto* o = answer.if_object();
  const auto* data = o ? o->if_contains("data") : nullptr;
  // The answer's "code" is not consulted, so a refusal that carries an empty "data" array is
  // reported with this text and not with OKX's message.
  if (!data || !data->is_array() || data->get_array().empty()) return std::unexpected(std::string("empty book data"));
  BookSides out;
  // A side that is absent stays empty and the result is still a success; only the lack of a first
  // element is an error.
  if (const auto* first = data->get_array().front().if_object()) {
    if (const auto* bids = first->if_contains("bids")) out.bids = parse_okx_levels(*bids);
    if (const auto* asks = first->if_contains("asks")) out.asks = parse_okx_levels(*asks);
  }
  return out;
}

asio::awaitable<void> run_okx_spot_book_poller(FeedSender feed, BookPollerOptions opts) {
  return run_book_poller({"okx book depth", kSpot, okx_spot_instruments}, std::move(feed), std::move(opts));
}

asio::awaitable<void> run_okx_perp_book_poller(FeedSender feed, BookPollerOptions opts) {
  return run_book_poller({"okx perp book depth", kPerp, okx_swap_instruments}, std::move(feed), std::move(opts));
}

asio::awaitable<void> start_okx_spot_book_poller(StartArgs args) {
  co_await core::sleep_for(args.start_delay);
  // Defaults throughout: the endpoint table's URL, 3 seconds between passes, 10 seconds per
  // request, and for perpetuals the shared contract cache.
  BookPollerOptions opts;
  co_await run_okx_spot_book_poller(std::move(args.feed), std::move(opts));
}

asio::awaitable<void> start_okx_perp_book_poller(StartArgs args) {
  co_await core::sleep_for(args.start_delay);
  BookPollerOptions opts;
  co_await run_okx_perp_book_poller(std::move(args.feed), std::move(opts));
}

}  // namespace vorlan::exchanges::okx
