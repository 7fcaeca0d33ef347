#include "fake_venues.h"

#include "fakes/fake_http_server.h"
#include "fakes/fake_ws_server.h"

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorlan::soak {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FakeWsConnection;
using testing::FakeWsServer;
using testing::WsFault;

// How often a venue goes down, and for how long at least. It comes back up once the soak has
// seen it shown down (or after kNoticeLimit, which the soak judges a fault).
constexpr size_t kDownEvery = 20;

std::string fixture(std::string_view venue, std::string_view name) {
  std::ifstream in(std::string(VORLAN_FIXTURES_DIR) + "/" + std::string(venue) + "/" + std::string(name),
                   std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + std::string(venue) + "/" + std::string(name));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

std::mutex out_mu;
void say(const std::string& line) {
  std::lock_guard lk(out_mu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

struct Fake {
  explicit Fake(VenueRow r) : row(std::move(r)) {}
  VenueRow row;
  FakeWsServer server;
  std::atomic<size_t> upgrades{0};
  std::mutex mu;
  std::condition_variable cv;
  bool down = false;
  bool seen = false;        // while down: the soak has seen the venue shown down
  int64_t quiet_since = 0;  // while down: from when no stream of this fake is open
};

std::atomic<bool> calm{false};
std::atomic<bool> stopping{false};

void drop_open_streams(Fake& f) {
  for (auto& c : f.server.connections())
    if (c.open()) c.drop();
}

void set_fault_retrying(Fake& f, WsFault fault) {
  // Reopening the port can collide for a moment with a client socket that happens to hold the
  // same local port; those live for milliseconds.
  for (int attempt = 0;; ++attempt) {
    try {
      f.server.set_fault(fault);
      return;
    } catch (const std::exception&) {
      if (attempt == 500) throw;
      std::this_thread::sleep_for(10ms);
    }
  }
}

void go_down(Fake& f, WsFault fault) {
  {
    std::lock_guard lk(f.mu);
    if (f.down) return;
    f.down = true;
    f.seen = false;
  }
  set_fault_retrying(f, fault);
  drop_open_streams(f);
  // An upgrade already under way when the fault was set may still finish: give it time, end it too.
  std::this_thread::sleep_for(20ms);
  drop_open_streams(f);
  int64_t from = 0;
  {
    std::lock_guard lk(f.mu);
    f.quiet_since = from = now_ns();
  }
  say("quiet " + std::string(f.row.exchange) + " " + std::to_string(from));
  std::this_thread::sleep_for(kDownFor);
  {
    std::unique_lock lk(f.mu);
    f.cv.wait_until(lk, Clock::now() + (kNoticeLimit - kDownFor), [&] { return f.seen || stopping.load(); });
    from = f.quiet_since;
  }
  const int64_t to = now_ns();
  set_fault_retrying(f, WsFault::none);
  say("down " + std::string(f.row.exchange) + " " + std::to_string(from) + " " + std::to_string(to));
  std::lock_guard lk(f.mu);
  f.down = false;
}

// The frames with this stream's number in place of kSessionMark.
std::vector<std::string> stamped(const std::vector<std::string>& frames, size_t session) {
  std::vector<std::string> out = frames;
  for (auto& frame : out)
    for (size_t at; (at = frame.find(kSessionMark)) != std::string::npos;)
      frame.replace(at, kSessionMark.size(), std::to_string(session));
  return out;
}

// One stream: the venue's frames, then an ending that differs from the previous stream's.
void serve(Fake& f, FakeWsConnection& c) {
  f.upgrades.fetch_add(1);
  {
    std::lock_guard lk(f.mu);
    if (f.down) {
      // A late upgrade of a connection accepted before the fault: the quiet time starts after it.
      c.drop();
      f.quiet_since = now_ns();
      return;
    }
  }
  const size_t n = c.number();
  const std::vector<std::string> frames = stamped(f.row.frames, n);
  for (const auto& frame : frames)
    if (!c.send_text(frame)) return;
  if (calm) {
    // The frames again now and then: a stream that opened just before the calm still shows it is live.
    for (size_t tick = 1; !stopping && c.open(); ++tick) {
      std::this_thread::sleep_for(50ms);
      if (tick % 10 == 0)
        for (const auto& frame : frames)
          if (!c.send_text(frame)) return;
    }
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(n % 7 * 3));
  switch (n % 6) {
    case 0:
      c.drop();
      break;
    case 1:
      c.close(1000, "bye", 200ms);
      break;
    case 2:
      c.send_raw("\x8f\x07garbage");  // a reserved opcode: the client must give up on the stream
      c.drop();
      break;
    case 3:
      c.send_text("{\"not json");
      c.send_binary(std::string("\x00\xff\x10", 3));
      c.send_text("[1,2,{\"price\":\"NaN\"}]");
      c.drop();
      break;
    case 4:
      c.send_raw(FakeWsConnection::frame(0x1, "{\"half a frame", false));
      c.drop();
      break;
    default:
      std::this_thread::sleep_for(30ms);  // a short silence, then the venue says goodbye and leaves
      c.send_close(1001, "going away");
      c.drop();
      break;
  }
  if (n % kDownEvery == 0) go_down(f, (n / kDownEvery) % 2 ? WsFault::refuse : WsFault::stall_upgrade);
}

// A node's answers: the subscription, one announced transaction and its lookup (400 of the native coin).
std::vector<std::string> evm_frames() {
  return {R"({"id":1,"jsonrpc":"2.0","result":"0xsub"})",
          R"({"jsonrpc":"2.0","method":"eth_subscription","params":{"subscription":"0xsub","result":"0xabc"}})",
          R"({"id":3,"jsonrpc":"2.0","result":{"hash":"0xabc","to":"0xdead","input":"0x","value":"0x15af1d78b58c400000"}})"};
}

}  // namespace

std::vector<VenueRow> soak_venues() {
  return {
      {"binance", {fixture("binance", "ticker_btcusdt.json"), fixture("binance", "depth20_btcusdt.json")}},
      {"binance_us", {fixture("binance", "ticker_btcusdt.json"), fixture("binance", "depth20_btcusdt.json")}},
      {"coinbase", {fixture("coinbase", "ticker_btc_usd.json")}},
      {"bitstamp", {fixture("bitstamp", "order_book_btcusd.json"), fixture("bitstamp", "trade_ethusd.json")}},
      {"gemini", {fixture("gemini", "update_initial_btcusd.json"), fixture("gemini", "update_trade_btcusd.json")}},
      {"kraken", {fixture("kraken", "book_snapshot_btc_usd.json"), fixture("kraken", "ticker_btc_usd.json")}},
      {"kucoin", {fixture("kucoin", "ticker_btc_usdt.json")}},
      {"okx",
       {R"({"arg":{"channel":"tickers","instId":"BTC-USDT"},"data":[{"instId":"BTC-USDT","last":"64000","open24h":"63000","bidPx":"63999.5","askPx":"64000.5","vol24h":"1234.5"}]})"}},
      {"gate",
       {R"({"time":1,"channel":"spot.tickers","event":"update","result":{"currency_pair":"BTC_USDT","last":"64000.5","lowest_ask":"64001","highest_bid":"64000","change_percentage":"-1.25","base_volume":"1234.5"}})"}},
      {"bitget",
       {R"({"action":"snapshot","arg":{"instType":"SPOT","channel":"ticker","instId":"BTCUSDT"},"data":[{"instId":"BTCUSDT","lastPr":"64000.5","bidPr":"64000","askPr":"64001","change24h":"-0.025","baseVolume":"1234.5","ts":"1"}],"ts":1})"}},
      {"hyperliquid", {fixture("hyperliquid", "l2book_btc.json")}},
      {"crypto_com", {fixture("crypto_com", "book_snapshot_btc.json"), fixture("crypto_com", "book_update_btc.json")}},
      {"weex", {fixture("weex", "depth_snapshot_btc.json"), fixture("weex", "depth_update_btc.json")}},
      {"lbank", {fixture("lbank", "depth_btc.json")}},
      {"orderflow_okx",
       {R"({"arg":{"channel":"trades","instId":"BTC-USDT-SWAP"},"data":[{"px":"64000","sz":"3","side":"buy","ts":"1700000000000"}]})",
        R"({"arg":{"channel":"trades","instId":"BTC-USDT"},"data":[{"px":"64000","sz":"0.5","side":"sell","ts":"1700000000001"}]})"}},
      {"orderflow_bybit",
       {R"({"topic":"publicTrade.BTCUSDT","data":[{"S":"Buy","p":"64000","v":"0.2","T":1700000000000}]})"}},
      {"orderflow_binance_futures",
       {R"({"stream":"btcusdt@aggTrade","data":{"e":"aggTrade","s":"BTCUSDT","p":"64000","q":"0.4","m":true,"T":1700000000000}})"}},
      {"orderflow_hyperliquid",
       {R"({"channel":"trades","data":[{"coin":"BTC","side":"A","px":"64000","sz":"0.1","time":1700000000000}]})"}},
      {"orderflow_coinbase",
       {R"({"type":"match","product_id":"BTC-USD","side":"sell","time":"2023-11-14T22:13:20.000Z","price":"64000","size":"0.3"})"}},
      // The streams without a status carry their stream's number: a candle's time in seconds, a
      // whale's hash, a liquidation's size.
      {"okx_candles",
       {R"({"arg":{"channel":"candle1m","instId":"BTC-USDT"},"data":[["{session}000","64000","64010","63990","64005","1","64005","64005","1"]]})"}},
      {"mempool-eth", evm_frames()},
      {"mempool-bnb", evm_frames()},
      {"whale",
       {R"({"op":"utx","x":{"hash":"soak-{session}","time":1700000000,"out":[{"value":6000000000,"addr":"bc1qsoak"}]}})"}},
      {"okx_liquidations",
       {R"({"arg":{"channel":"liquidation-orders","instType":"SWAP"},"data":[{"instId":"BTC-USDT-SWAP","details":[{"posSide":"long","bkPx":"64000","sz":"{session}","ts":"1700000040000"}]}]})"}},
  };
}

int run_fake_venues(double chaos_seconds) {
  std::vector<std::unique_ptr<Fake>> fakes;
  for (auto& row : soak_venues()) fakes.push_back(std::make_unique<Fake>(std::move(row)));

  Fake* kucoin = nullptr;
  for (auto& f : fakes) {
    Fake* raw = f.get();
    raw->server.on_connection([raw](FakeWsConnection& c) { serve(*raw, c); });
    if (raw->row.exchange == "kucoin") kucoin = raw;
    say("url " + std::string(raw->row.exchange) + " " + raw->server.url("/ws"));
  }

  // KuCoin's token service: every ninth answer is unreadable, the rest point at the stream fake.
  testing::FakeHttpServer token;
  std::atomic<size_t> tokens{0};
  const std::string stream_url = kucoin->server.url("/endpoint");
  token.route("POST", "/api/v1/bullet-public", [&](const testing::FakeRequest&) {
    if (++tokens % 9 == 0 && !calm) return testing::FakeResponse::json("<html>busy</html>", 503);
    return testing::FakeResponse::json(R"({"code":"200000","data":{"token":"t","instanceServers":[{"endpoint":")" +
                                       stream_url + R"(","pingInterval":40}]}})");
  });
  say("token " + token.url(""));

  // The built-in bot's price service, as the real one answers.
  testing::FakeHttpServer bot_price;
  bot_price.route("GET", "/v2/prices/BTC-USD/spot", [](const testing::FakeRequest&) {
    return testing::FakeResponse::json(R"({"data":{"amount":"64000.12","base":"BTC","currency":"USD"}})");
  });
  say("bot_price " + bot_price.url("/v2/prices/BTC-USD/spot"));
  say("ready");

  std::thread schedule([chaos_seconds] {
    const auto until = Clock::now() + std::chrono::duration<double>(chaos_seconds);
    while (!stopping && Clock::now() < until) std::this_thread::sleep_for(20ms);
    calm = true;
    say("calm");
  });

  // "seen <exchange>" from the parent; it closes our stdin when it is done.
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string kind, exchange;
    in >> kind >> exchange;
    for (auto& f : fakes) {
      if (kind != "seen" || f->row.exchange != exchange) continue;
      std::lock_guard lk(f->mu);
      if (f->down) f->seen = true;
      f->cv.notify_all();
    }
  }
  stopping = true;
  for (auto& f : fakes) {
    std::lock_guard lk(f->mu);
    f->cv.notify_all();
  }
  schedule.join();
  for (auto& f : fakes)
    say("upgrades " + std::string(f->row.exchange) + " " + std::to_string(f->server.upgrade_count()) + " " +
        std::to_string(f->upgrades.load()));
  fakes.clear();
  return 0;
}

}  // namespace vorlan::soak
