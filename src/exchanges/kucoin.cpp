/*
 * Fetches a connection token from KuCoin over HTTP, opens the WebSocket it grants and turns
 * ticker, book and trade messages into feed messages. The order in kucoin_session is fixed:
 * request_token gives the URL and the ping period, the stream is opened, the subscriptions are
 * sent, and only then are frames read. parse_frame picks a handler by topic prefix and passes it
 * the pair that follows the prefix. Frames share no state, and each connection asks for a token of
 * its own, so the supervisor can reconnect by running the session again.
 */
#include "exchanges/kucoin.h"

#include "app/start_args.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/numbers.h"
#include "core/uuid.h"
#include "exchanges/session_loop.h"
#include "exchanges/venue_frames.h"
#include "net/http_client.h"

#include <boost/json/value.hpp>

#include <algorithm>

namespace vorlan::exchanges::kucoin {

namespace asio = boost::asio;
namespace json = boost::json;
using core::json_f64;

namespace {

constexpr std::string_view kDecodeError = "error decoding response body";
// These prefixes serve twice, in the subscriptions and in parse_frame's routing, so a change here
// must suit both. The final colon parts the prefix from the pairs.
constexpr std::string_view kTickerTopic = "/market/ticker:";
constexpr std::string_view kBookTopic = "/spotMarket/level2Depth50:";
constexpr std::string_view kMatchTopic = "/market/match:";
constexpr size_t kBookRows = 50;
constexpr TickerFields kTickerFields{.price = "price", .bid = "bestBid", .ask = "bestAsk"};

// A record is an object with its members (others ignored) or an array of them in order.
// Duplicates never get this far: the strict reader refuses them.
template <size_t N>
std::optional<std::array<const json::value*, N>> record_members(const json::value& v,
                                                                const std::array<std::string_view, N>& names) {
  std::array<const json::value*, N> out{};
  if (const auto* arr = v.if_array()) {
    // The array form has no names to check, so its length must match exactly and position decides
    // the meaning: for a server, element 0 is the endpoint and element 1 the pingInterval. The
    // pointers returned borrow from v and are valid only while it lives.
    if (arr->size() != N) return std::nullopt;
    for (size_t i = 0; i < N; ++i) out[i] = &(*arr)[i];
    return out;
  }
  const auto* obj = v.if_object();
  if (!obj) return std::nullopt;
  for (size_t i = 0; i < N; ++i)
    if (!(out[i] = obj->if_contains(names[i]))) return std::nullopt;
  return out;
}

std::optional<InstanceServer> read_server(const json::value& v) {
  auto m = record_members<2>(v, {"endpoint", "pingInterval"});
  if (!m || !(*m)[0]->is_string()) return std::nullopt;
  const auto& interval = *(*m)[1];
  uint64_t ms;
  // Both integer kinds are taken, since Boost.JSON can hold a non-negative number as int64 or as
  // uint64. Negative numbers and doubles such as 18000.5 are refused.
  if (interval.is_uint64()) ms = interval.get_uint64();
  else if (interval.is_int64() && interval.get_int64() >= 0) ms = static_cast<uint64_t>(interval.get_int64());
  else return std::nullopt;
  return InstanceServer{std::string((*m)[0]->get_string()), ms};
}

std::optional<BulletData> read_data(const json::value& v) {
  auto m = record_members<2>(v, {"token", "instanceServers"});
  if (!m || !(*m)[0]->is_string() || !(*m)[1]->is_array()) return std::nullopt;
  BulletData out{.token = std::string((*m)[0]->get_string())};
  for (const auto& s : (*m)[1]->get_array()) {
    auto server = read_server(s);
    // One bad server spoils the whole answer, even when an earlier one was readable.
    if (!server) return std::nullopt;
    out.instance_servers.push_back(std::move(*server));
  }
  return out;
}

std::string subscription(std::string_view prefix) {
  std::string topic(prefix);
  // Joins all pairs into one topic, so a channel takes a single subscription: the prefix, then the
  // pairs parted by commas, with none before the first.
  for (size_t i = 0; i < kucoin_pairs.size(); ++i) {
    if (i) topic += ',';
    topic += kucoin_pairs[i].pair;
  }
  std::string out;
  core::JsonWriter w(out);
  w.begin_object()
      .key("id").value(core::uuid_v4())
      .key("privateChannel").value(false)
      .key("response").value(true)
      .key("topic").value(topic)
      .key("type").value("subscribe")
      .end_object();
  return out;
}

struct Grant {
  std::string url;
  std::chrono::milliseconds keep_alive;
};

asio::awaitable<std::expected<Grant, std::string>> request_token(const SessionOptions& opts) {
  // A plain client per connection: no user agent, only the request's time limit.
  auto client = net::HttpClient::create({.timeout = opts.timing.token_timeout, .ca_file = opts.ca_file});
  if (!client) co_return std::unexpected(std::move(client.error()));
  std::string base = opts.rest_url.empty() ? core::endpoint("kucoin_rest", kRestUrl) : opts.rest_url;
  net::HttpRequest req{.method = "POST", .url = base + "/api/v1/bullet-public"};
  auto resp = co_await client->send(std::move(req));
  if (!resp) co_return std::unexpected(std::move(resp.error()));
  // Whatever the status: an answer that decodes is used.
  auto bullet = parse_bullet_response(resp->body);
  if (!bullet) co_return std::unexpected(std::move(bullet.error()));
  const auto& servers = bullet->data.instance_servers;
  // front() below needs at least one entry; an empty list decodes well but leaves nowhere to
  // connect.
  if (servers.empty()) co_return std::unexpected(std::string("no instance servers returned"));
  // The first server listed is used, and both the URL and the ping period come from it. The
  // connect id is a new UUID for every connection.
  co_return Grant{kucoin_ws_url(servers.front(), bullet->data.token, core::uuid_v4()),
                  keep_alive_period(servers.front(), opts.timing.least_keep_alive)};
}

}  // namespace

std::optional<std::string_view> kucoin_pair_symbol(std::string_view pair) { return pair_symbol(kucoin_pairs, pair); }

// Any refusal, from bad JSON to a wrong member type, gives the same error text. doc must stay
// alive until read_data returns, since m points into it; the result holds copies.
std::expected<BulletResponse, std::string> parse_bullet_response(std::string_view body) {
  auto fail = [] { return std::unexpected(std::string(kDecodeError)); };
  auto doc = core::parse_json_strict(body);
  if (!doc) return fail();
  auto m = record_members<1>(*doc, {"data"});
  if (!m) return fail();
  auto data = read_data(*(*m)[0]);
  if (!data) return fail();
  return BulletResponse{std::move(*data)};
}

std::string kucoin_ws_url(const InstanceServer& server, std::string_view token, std::string_view connect_id) {
  std::string url = server.endpoint;
  url += "?token=";
  url += token;
  url += "&connectId=";
  url += connect_id;
  return url;
}

std::chrono::milliseconds keep_alive_period(const InstanceServer& server, std::chrono::milliseconds floor) {
  // Clamp before converting: a huge interval must not wrap into a tiny signed count.
  constexpr uint64_t kMaxMs = uint64_t{1} << 40;
  // The cap of 2^40 ms, about 34.8 years, still fits in an int64 when counted in nanoseconds.
  auto ms = std::chrono::milliseconds(static_cast<int64_t>(std::min(server.ping_interval_ms, kMaxMs)));
  // The floor keeps a zero or very short interval from causing a flood of pings: with a floor of
  // 10000 ms, 5000 becomes 10000 and 18000 stays.
  return std::max(ms, floor);
}

std::vector<std::string> subscription_texts() {
  return {subscription(kTickerTopic), subscription(kBookTopic), subscription(kMatchTopic)};
}

std::string ping_text() {
  std::string out;
  core::JsonWriter w(out);
  w.begin_object().key("id").value(core::uuid_v4()).key("type").value("ping").end_object();
  return out;
}

// The same rule as Bitstamp's: the first 50 rows, skipped ones counted.
std::vector<PriceLevel> parse_kucoin_levels(const json::value& levels) {
  // The shared reader takes no row count, so editing kBookRows alone would not change how many
  // rows are read; the assert stops such an edit at build time.
  static_assert(kBookRows == 50);
  return parse_bitstamp_levels(levels);
}

std::optional<FeedMessage> kucoin_ticker_update(std::string_view pair, const json::value& data) {
  auto symbol = kucoin_pair_symbol(pair);
  const auto* t = data.if_object();
  if (!symbol || !t) return std::nullopt;
  return read_ticker(*t, kTickerFields, *symbol, kExchange);
}

std::optional<FeedMessage> kucoin_book_update(std::string_view pair, const json::value& data) {
  auto symbol = kucoin_pair_symbol(pair);
  if (!symbol) return std::nullopt;
  std::vector<PriceLevel> bids, asks;
  if (const auto* d = data.if_object()) {
    if (const auto* v = d->if_contains("bids")) bids = parse_kucoin_levels(*v);
    if (const auto* v = d->if_contains("asks")) asks = parse_kucoin_levels(*v);
  }
  // A side that is missing or unreadable stays empty. The book is still sent with the other side
  // alone, and dropped when both are empty.
  if (bids.empty() && asks.empty()) return std::nullopt;
  return FeedMessage{FeedMessage::Book{.symbol = std::string(*symbol),
                                       .bids = std::move(bids),
                                       .asks = std::move(asks),
                                       .exchange = kExchange,
                                       .market = kSpot}};
}

std::optional<FeedMessage> kucoin_trade_update(std::string_view pair, const json::value& data) {
  auto symbol = kucoin_pair_symbol(pair);
  const auto* t = data.if_object();
  if (!symbol || !t) return std::nullopt;
  auto size = json_f64(*t, "size");
  auto side = core::json_str(*t, "side");
  if (!size || !side) return std::nullopt;
  // Any side other than buy is reported as a sell.
  return FeedMessage{FeedMessage::Trade{.symbol = std::string(*symbol), .exchange = kExchange, .size = *size,
                                        .is_buy = *side == "buy"}};
}

std::optional<FeedMessage> parse_frame(std::string_view text) {
  const core::ParsedFrame doc(text);
  if (!doc) return std::nullopt;
  const auto* frame = doc->if_object();
  if (!frame) return std::nullopt;
  auto type = core::json_str(*frame, "type");
  // Other types, such as the pong that answers ping_text, give no message.
  if (!type || *type != "message") return std::nullopt;
  auto topic = core::json_str(*frame, "topic");
  if (!topic) return std::nullopt;
  // Missing data is read as JSON null, which all three handlers turn into no message.
  static const json::value kNull;
  const auto* data_v = frame->if_contains("data");
  const json::value& data = data_v ? *data_v : kNull;
  if (topic->starts_with(kTickerTopic)) return kucoin_ticker_update(topic->substr(kTickerTopic.size()), data);
  if (topic->starts_with(kBookTopic)) return kucoin_book_update(topic->substr(kBookTopic.size()), data);
  if (topic->starts_with(kMatchTopic)) return kucoin_trade_update(topic->substr(kMatchTopic.size()), data);
  return std::nullopt;
}

asio::awaitable<SessionResult> kucoin_session(FeedSender& feed, SessionOptions opts) {
  auto grant = co_await request_token(opts);
  if (!grant) co_return std::unexpected(std::move(grant.error()));
  net::WsOptions ws_opts{.connect_timeout = opts.timing.connect_timeout, .ca_file = opts.ca_file};
  // Only url is moved out of grant here; keep_alive is still read below.
  auto ws = co_await open_stream(feed, kExchange, std::move(grant->url), std::move(ws_opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  if (auto sent = co_await subscribe(*ws, subscription_texts()); !sent) co_return sent;
  FrameReader read = [&feed](std::string_view text) { forward(feed, parse_frame(text)); };
  co_return co_await read_stream_kept_alive(*ws, std::move(read), grant->keep_alive, ping_text);
}

asio::awaitable<void> start_kucoin(StartArgs args) {
  // Called for each connection attempt, with default options every time.
  FeedConnection connection = [](FeedSender& feed) {
    SessionOptions opts;
    return kucoin_session(feed, std::move(opts));
  };
  SupervisorTiming backoff;
  co_await run_feed_supervisor(args.start_delay, kExchange, std::move(connection), std::move(args.feed),
                               std::move(backoff));
}

}  // namespace vorlan::exchanges::kucoin
