/*
 * Keeps the candle series of the tracked coins current from OKX and passes the bars on.
 * run_kline_stream first fills KlineHistory over REST, one series at a time, then runs
 * kline_session in a loop; a session subscribes to all the series at once, reads text frames with
 * parse_candle_push and gives the results to handle_candle_push. An open bar reaches only the page
 * and the bias step, while a confirmed one also enters the history and drives the detectors and
 * the RSI. The history has its own mutex and hands out copies, so the signal steps run without
 * holding it.
 */
#include "market/klines.h"

#include "app/read_gate.h"
#include "app/start_args.h"
#include "core/async.h"
#include "core/endpoints.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/log.h"
#include "core/numbers.h"
#include "exchanges/session_loop.h"
#include "market/candle_signals.h"
#include "market/candle_state.h"
#include "net/http_client.h"
#include "net/websocket.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorlan::market {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kBackfillUserAgent = "vorlan-terminal";
constexpr int kBackfillAttempts = 3;
constexpr size_t kBackfillLimit = 120;

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The index is not checked here, so the caller must first make sure the row is long enough.
std::optional<double> number_at(const json::array& row, size_t i) { return core::json_number(row[i]); }

}  // namespace

json::value candle_to_json(const Candle& c) {
  json::object o;
  o["time"] = c.time;
  o["open"] = c.open;
  o["high"] = c.high;
  o["low"] = c.low;
  o["close"] = c.close;
  return o;
}

std::optional<CandleRow> read_candle_row(const json::value& value) {
  const auto* row = value.if_array();
  if (!row || row->size() < 5) return std::nullopt;
  auto open = number_at(*row, 1), high = number_at(*row, 2), low = number_at(*row, 3), close = number_at(*row, 4);
  if (!open || !high || !low || !close) return std::nullopt;
  CandleRow out{.candle = {.open = *open, .high = *high, .low = *low, .close = *close}};
  if (const auto* t = (*row)[0].if_string())
    if (auto ms = parse_signed_integer(*t)) out.candle.time = *ms / 1000;
  // A row of five to eight items is still readable but stays unconfirmed, so it never enters the
  // history.
  if (row->size() >= 9)
    if (const auto* flag = (*row)[8].if_string()) out.confirmed = *flag == "1";
  return out;
}

// pos moves past skipped rows as well as the returned one, so a caller that starts at 0 and keeps
// passing the same variable walks the array once and stops at the first empty result.
std::optional<Candle> next_confirmed_candle(const json::array& rows, size_t& pos) {
  while (pos < rows.size()) {
    auto row = read_candle_row(rows[pos++]);
    if (row && row->confirmed) return row->candle;
  }
  return std::nullopt;
}

std::string candle_subscription_text() {
  std::string out = R"({"args":[)";
  bool first = true;
  for (const auto& coin : kTrackedSymbols) {
    for (const auto& iv : kCandleIntervals) {
      if (!first) out += ',';
      first = false;
      out += R"({"channel":)";
      core::json_append_string(out, iv.channel);
      out += R"(,"instId":)";
      core::json_append_string(out, coin.inst_id);
      out += '}';
    }
  }
  out += R"(],"op":"subscribe"})";
  return out;
}

// Letter case is kept, because "1m" and "1M" are different bar sizes and must not share a key.
std::string candle_read_key(std::string_view symbol, std::string_view interval) {
  std::string key(symbol);
  key += '/';
  key += interval;
  return key;
}

std::optional<CandlePush> parse_candle_push(std::string_view text) {
  auto doc = core::parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto& root = doc->get_object();
  const auto* arg = root.if_contains("arg");
  if (!arg || !arg->is_object()) return std::nullopt;
  auto channel = core::json_str(arg->get_object(), "channel");
  auto inst = core::json_str(arg->get_object(), "instId");
  if (!channel || !inst) return std::nullopt;
  const TrackedSymbol* coin = nullptr;
  for (const auto& c : kTrackedSymbols)
    if (ascii_iequals(c.inst_id, *inst)) coin = &c;
  // Compared exactly, unlike the instrument: "candle1m" and "candle1M" differ only in case.
  const CandleInterval* interval = nullptr;
  for (const auto& iv : kCandleIntervals)
    if (iv.channel == *channel) interval = &iv;
  if (!coin || !interval) return std::nullopt;
  const auto* data = root.if_contains("data");
  // OKX's answer to a subscription names the channel too but has no data, so it ends here as no
  // push.
  if (!data || !data->is_array() || data->get_array().empty()) return std::nullopt;
  auto row = read_candle_row(data->get_array().front());
  if (!row) return std::nullopt;
  // Both names point into the constant tables and not into the parsed document, so the push stays
  // valid after the document is gone.
  return CandlePush{coin->symbol, interval->text, *row};
}

// ---- history ----

namespace {

// The caller must hold history.mu, also while it uses the returned reference. A pair seen for the
// first time gets an empty series.
std::deque<Candle>& series_of(KlineHistory& h, std::string_view symbol, std::string_view interval) {
  return h.series[std::make_pair(std::string(symbol), std::string(interval))];
}

}  // namespace

std::vector<Candle> append_confirmed_candle(KlineHistory& history, std::string_view symbol, std::string_view interval,
                                            const Candle& candle) {
  std::lock_guard lk(history.mu);
  auto& list = series_of(history, symbol, interval);
  list.push_back(candle);
  // One removal is enough, since one candle was added and both appending functions leave at most
  // kHistoryCap behind.
  if (list.size() > kHistoryCap) list.pop_front();
  return {list.begin(), list.end()};
}

// The new bars go behind whatever the series already holds, so they must be newer and sorted
// oldest first. With 30 bars kept and 120 added, the list reaches 150 and loses the 30 at the
// front.
std::vector<Candle> append_backfill(KlineHistory& history, std::string_view symbol, std::string_view interval,
                                    const std::vector<Candle>& candles) {
  std::lock_guard lk(history.mu);
  auto& list = series_of(history, symbol, interval);
  list.insert(list.end(), candles.begin(), candles.end());
  while (list.size() > kHistoryCap) list.pop_front();
  return {list.begin(), list.end()};
}

std::vector<Candle> candle_history(KlineHistory& history, std::string_view symbol, std::string_view interval) {
  std::lock_guard lk(history.mu);
  // Looked up with find and not through series_of, so asking for an unknown pair does not create
  // an empty series.
  auto it = history.series.find(std::make_pair(std::string(symbol), std::string(interval)));
  if (it == history.series.end()) return {};
  return {it->second.begin(), it->second.end()};
}

json::value candles_json(const std::vector<Candle>& candles) {
  json::array out;
  out.reserve(candles.size());
  for (const auto& c : candles) out.push_back(candle_to_json(c));
  return out;
}

void handle_candle_push(App& app, const CandlePush& push) {
  const Candle& c = push.row.candle;
  json::object payload;
  payload["symbol"] = push.symbol;
  payload["interval"] = push.interval;
  payload["candle"] = candle_to_json(c);
  // Only the series a view reads cross to the page: a bar's latest and its predecessor's are kept
  // for the rest, so a chart opened later has the bar that closed meanwhile.
  if (app.wants_event("candle"))
    read_gate(app, "candle", 2).offer(candle_read_key(push.symbol, push.interval), std::to_string(c.time),
                                      core::json_write(payload));
  // Runs for open bars too, so the bias follows the price while the bar is still forming.
  emit_timeframe_bias(app, push.symbol, push.interval, c.open, c.close);
  // An open bar is pushed again and again with new values; letting it through would put the same
  // bar into the history many times.
  if (!push.row.confirmed) return;
  auto* history = app.try_state<KlineHistory>();
  if (!history) return;
  // The copy ends with the candle just added, so the steps below see the closed bar as the last
  // item.
  const auto list = append_confirmed_candle(*history, push.symbol, push.interval, c);
  detect_order_block(app, push.symbol, push.interval, list);
  detect_liquidity_grab(app, push.symbol, push.interval, list);
  detect_fakeout(app, push.symbol, push.interval, list);
  update_rsi(app, push.symbol, push.interval, list);
}

// ---- the connection ----

namespace {

std::string ws_url_of(const KlineOptions& o) {
  return o.ws_url.empty() ? core::endpoint("okx_business_ws", kOkxBusinessWs) : o.ws_url;
}

std::string rest_url_of(const KlineOptions& o) {
  return o.rest_url.empty() ? core::endpoint("okx_rest", kOkxRestUrl) : o.rest_url;
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> kline_session(App& app, KlineOptions opts) {
  net::WsOptions ws_opts{.connect_timeout = opts.timing.connect_timeout};
  auto ws = co_await net::WebSocket::connect(ws_url_of(opts), std::move(ws_opts));
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  if (auto sent = co_await exchanges::subscribe(*ws, candle_subscription_text()); !sent) co_return sent;
  // The reader keeps a reference to app, which must outlive the session. A frame that is no candle
  // push is dropped without ending the connection.
  exchanges::FrameReader read = [&app](std::string_view text) {
    if (text == "pong") return;  // the answer to our keep-alive
    if (auto push = parse_candle_push(text)) handle_candle_push(app, *push);
  };
  // The keep-alive is an ordinary text message, so its answer arrives through the reader above as
  // the text "pong".
  co_return co_await exchanges::read_stream_kept_alive(*ws, std::move(read), opts.timing.keep_alive,
                                                       [] { return std::string("ping"); });
}

namespace {

// An answer whose data array is empty or holds only open bars is a success with an empty list, so
// it is not tried again. A transport error, unreadable JSON or a missing array is an error, which
// the caller may retry.
asio::awaitable<std::expected<std::vector<Candle>, std::string>> fetch_backfill(net::HttpClient& client,
                                                                                std::string url) {
  net::HttpRequest req{.url = std::move(url)};
  auto resp = co_await client.send(std::move(req));
  if (!resp) co_return std::unexpected(std::move(resp.error()));
  auto doc = core::parse_json(resp->body);
  if (!doc) co_return std::unexpected(std::string("error decoding response body"));
  const auto* data = doc->is_object() ? doc->get_object().if_contains("data") : nullptr;
  if (!data || !data->is_array()) co_return std::unexpected(std::string("missing data array"));
  std::vector<Candle> out;
  size_t pos = 0;
  while (auto c = next_confirmed_candle(data->get_array(), pos)) out.push_back(*c);
  std::ranges::reverse(out);  // OKX lists the newest bar first
  co_return out;
}

}  // namespace

asio::awaitable<void> backfill_kline_history(App& app, KlineOptions opts) {
  auto client = net::HttpClient::create(
      {.timeout = opts.timing.backfill_timeout, .user_agent = std::string(kBackfillUserAgent)});
  // Without a client only the old bars are missing; the caller still goes on to the live stream.
  if (!client) {
    core::log_line("klines", "backfill client build failed: " + client.error());
    co_return;
  }
  const std::string base = rest_url_of(opts);
  for (const auto& coin : kTrackedSymbols) {
    for (const auto& iv : kCandleIntervals) {
      const std::string prefix = "backfill " + std::string(coin.symbol) + " " + std::string(iv.text) + " failed ";
      std::optional<std::vector<Candle>> candles;
      // Ends at the first success or after the third failure. With the default timing the pauses
      // are 500 ms after the first failure and 1000 ms after the second; nothing is waited for
      // after the last.
      for (int attempt = 1; attempt <= kBackfillAttempts && !candles; ++attempt) {
        std::string url = base + "/api/v5/market/candles?instId=" + std::string(coin.inst_id) +
                          "&bar=" + std::string(iv.bar()) + "&limit=" + std::to_string(kBackfillLimit);
        auto got = co_await fetch_backfill(*client, std::move(url));
        if (got) {
          candles = std::move(*got);
        } else if (attempt < kBackfillAttempts) {
          core::log_line("klines", prefix + "(attempt " + std::to_string(attempt) + "/3): " + got.error());
          co_await core::sleep_for(opts.timing.backfill_retry * attempt);
        } else {
          core::log_line("klines", prefix + "(giving up after " + std::to_string(kBackfillAttempts) +
                                       " attempts): " + got.error());
        }
      }
      // A series that failed is left as it is and the loop goes on with the next one.
      if (candles) {
        if (auto* history = app.try_state<KlineHistory>()) {
          const auto list = append_backfill(*history, coin.symbol, iv.text, *candles);
          // Old bars feed only the RSI and the bias; the pattern detectors run on live confirmed
          // bars alone.
          update_rsi(app, coin.symbol, iv.text, list);
          if (!list.empty()) emit_timeframe_bias(app, coin.symbol, iv.text, list.back().open, list.back().close);
        }
      }
      // Spaces the requests out. Over 99 series the default 80 ms adds about 7.9 s, and the first
      // live session starts only after that.
      co_await core::sleep_for(opts.timing.series_pause);
    }
  }
}

// With the default timing, short sessions in a row wait 1, 2, 4, 8, 16, 30 and then 30 s each
// time. A session of 60 s or more brings the next wait back to 1 s and the one after it to 2 s.
ReconnectPause reconnect_pause(std::chrono::milliseconds current, std::chrono::nanoseconds lasted,
                               const KlineTiming& timing) {
  const auto wait = lasted >= timing.healthy_session ? timing.first_reconnect : current;
  return {wait, std::min(wait * 2, timing.max_reconnect)};
}

asio::awaitable<void> run_kline_stream(App& app, std::chrono::nanoseconds start_delay, KlineOptions opts) {
  co_await core::sleep_for(start_delay);
  // Must come before the first session: append_backfill adds at the back, so running it after live
  // bars had arrived would put older bars behind newer ones.
  if (opts.backfill) co_await backfill_kline_history(app, opts);
  auto pause = opts.timing.first_reconnect;
  for (size_t n = 0; !opts.sessions || n < *opts.sessions; ++n) {
    // Taken before the connect, so the time spent connecting counts towards a healthy session as
    // well.
    const auto started = core::Clock::now();
    auto ended = co_await kline_session(app, opts);
    if (!ended) core::log_line("klines", ended.error());
    const auto next = reconnect_pause(pause, core::Clock::now() - started, opts.timing);
    co_await core::sleep_for(next.wait);
    // Kept across the turns of the loop; without it each failure would wait only the first pause.
    pause = next.next;
  }
}

asio::awaitable<void> start_klines(StartArgs args) {
  KlineOptions opts;
  co_await run_kline_stream(args.app, args.start_delay, std::move(opts));
}

}  // namespace vorlan::market
