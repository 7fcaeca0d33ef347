/*
 * Polls one service for exchange-wallet balances, turns successive totals into a signed change
 * with a direction, and emits the result. The small functions hold the rule and the wording;
 * run_flow_poller drives them in the order fetch, read, classify, notify, emit, pause. The state
 * moves only on a successful poll, so the first change after a run of failures spans the whole
 * gap.
 */
#include "watchers/wallet_flows.h"

#include "app/redact.h"
#include "core/log.h"
#include "core/time.h"
#include "settings/notify.h"

#include <boost/json.hpp>

#include <charconv>
#include <cmath>

namespace vorlan::watchers {

namespace asio = boost::asio;
namespace json = boost::json;

FlowReading apply_flow_reading(WalletFlowState& state, double total, double threshold) {
  FlowReading r;
  if (state.has_previous) {
    r.delta = total - state.previous_total;
    // With a threshold of 100, going from 1000 to 1100 is an inflow, and from 1100 to 1001 is
    // flat, the change being -99.
    if (!(std::fabs(r.delta) < threshold)) {
      r.direction = r.delta > 0 ? kInflow : kOutflow;
      // The last word may be flat, so inflow, flat, inflow notifies twice while inflow, inflow
      // notifies once. A return to flat never notifies.
      r.notify = r.direction != state.last_direction;
    }
  }
  state.has_previous = true;
  // The reference moves on every call, flat ones included, so a slow drift that stays below the
  // threshold at each poll never adds up to a flow.
  state.previous_total = total;
  state.last_direction = r.direction;
  return r;
}

namespace {

std::string signed_fixed(double v, int decimals) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string text(buf, res.ptr);
  // to_chars writes a minus but never a plus. signbit matches what it prints even for negative
  // zero, where a test for v < 0 would give "+-0".
  if (!std::signbit(v)) text.insert(text.begin(), '+');
  return text;
}

}  // namespace

std::string flow_notification(const FlowChain& chain, std::string_view direction, double delta) {
  const std::string coin(chain.coin);
  const std::string sentence = direction == kInflow
                                   ? coin + " moving onto exchanges \u2014 possible incoming sell pressure"
                                   : coin + " moving off exchanges \u2014 possible accumulation";
  return coin + " exchange flow turned " + std::string(direction) + " (" + signed_fixed(delta, chain.change_decimals) +
         " " + coin + " this poll) \u2014 " + sentence;
}

json::object flow_payload(const FlowChain& chain, const FlowReading& reading, double total, int64_t now_ms) {
  json::object o;
  o[chain.delta_key] = reading.delta;
  o["direction"] = reading.direction;
  o[chain.total_key] = total;
  // A clock before 1970 gives 0 instead of wrapping round to a huge unsigned number.
  o["updatedAt"] = static_cast<uint64_t>(now_ms < 0 ? 0 : now_ms);
  o["walletsTracked"] = kWalletsTracked;
  return o;
}

asio::awaitable<void> run_flow_poller(App& app, std::chrono::nanoseconds start_delay, const FlowChain& chain,
                                      std::string url, std::string key, BalanceReader read, PollerOptions opts) {
  // No URL is filled in, because requests go to the url parameter and opts.url is not read here.
  opts = with_defaults(std::move(opts), {.request_timeout = std::chrono::milliseconds(15000),
                                         .pass_pause = std::chrono::seconds(300),
                                         .retry_pause = std::chrono::seconds(20)});
  auto notify = [&](std::string text) { poll_notify(app, opts, chain.category, std::move(text)); };
  co_await poll_pause(opts, start_delay);

  auto client = poll_client(opts, onchain::kUserAgent, onchain::kMaxAnswerBytes);
  if (!client) {
    core::log_line(chain.source, "failed to build http client: " + redact_api_key(std::move(client.error()), key));
    co_return;
  }
  // Taken after with_defaults so the log line names the pause really used, cut to whole seconds:
  // 1500 ms prints as 1.
  const std::string retry_seconds =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(opts.retry_pause).count());

  WalletFlowState state;
  for (;;) {
    auto answer = co_await onchain::get_answer(*client, url);
    // The reader sees only an answer that parsed; its refusal and a transport error then share the
    // failure path below.
    std::expected<double, std::string> total =
        answer ? read(*answer) : std::expected<double, std::string>(std::unexpected(std::move(answer.error())));
    if (!total) {
      core::log_line(chain.source, "poll failed: " + redact_api_key(std::move(total.error()), key) +
                                       ", retrying in " + retry_seconds + "s");
      co_await poll_pause(opts, opts.retry_pause);
      continue;
    }
    const FlowReading reading = apply_flow_reading(state, *total, chain.threshold);
    // The turn is told before the poll's event goes out.
    if (reading.notify) notify(flow_notification(chain, reading.direction, reading.delta));
    onchain::emit_sorted(app, chain.event, flow_payload(chain, reading, *total, core::unix_millis_now()));
    co_await poll_pause(opts, opts.pass_pause);
  }
}

}  // namespace vorlan::watchers
