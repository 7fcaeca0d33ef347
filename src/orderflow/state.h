#pragma once
// The one shared store of order flow: three symbol books (open bars, the last day of closed
// bars, print groups, price correction) and the six venue records; and the trade channel
// from the feeds to the engine.
#include "core/channel.h"
#include "orderflow/records.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vorlan::orderflow {

inline constexpr size_t kSymbolCount = 3;
inline constexpr size_t kVenueCount = 6;
// Closed bars kept per symbol: one day of minutes.
inline constexpr size_t kHistoryCap = 1440;
inline constexpr size_t kMaxBigPrintsPerBar = 60;

// By symbol index.
inline constexpr std::array<std::string_view, kSymbolCount> ORDERFLOW_SYMBOLS = {"BTC", "ETH", "SOL"};
// The price-row step of each symbol.
inline constexpr std::array<double, kSymbolCount> ORDERFLOW_TICKS = {1.0, 0.1, 0.01};
inline constexpr std::array<double, kSymbolCount> BIG_PRINT_MIN_USD = {250'000, 150'000, 75'000};

// Venue ids, as every feed message carries them.
inline constexpr uint8_t kOkxPerp = 0;
inline constexpr uint8_t kOkxSpot = 1;
inline constexpr uint8_t kBybit = 2;
inline constexpr uint8_t kBinanceFutures = 3;
inline constexpr uint8_t kHyperliquid = 4;
inline constexpr uint8_t kCoinbase = 5;

struct VenueRow {
  std::string_view name;
  bool perp;
};
inline constexpr std::array<VenueRow, kVenueCount> kVenues = {{
    {"OKX perp", true},
    {"OKX spot", false},
    {"Bybit", true},
    {"Binance futures", true},
    {"Hyperliquid", true},
    {"Coinbase", false},
}};
inline constexpr std::string_view kConnecting = "connecting…";

// The engine's own spot/perpetual split; the record's `perp` flag is only shown.
constexpr bool is_spot_venue(uint8_t venue) { return venue == kOkxSpot || venue == kCoinbase; }

// One trade as a feed reports it. Sizes are in coins; prices in the venue's own quote.
struct OrderFlowTrade {
  uint64_t symbol = 0;
  double price = 0;
  double size = 0;
  int64_t ts = 0;  // the venue's trade time, Unix ms
  uint8_t venue = 0;
  bool is_buy = false;
  bool operator==(const OrderFlowTrade&) const = default;
};

struct OrderFlowMsg {
  // The trades a feed read from one frame; never empty when sent.
  struct TradeBatch {
    std::vector<OrderFlowTrade> trades;
  };
  // Connected with an empty text when a connection opens; not connected with the reason when it ends.
  struct VenueStatus {
    std::string error;
    bool connected = false;
    uint8_t venue = 0;
  };
  std::variant<TradeBatch, VenueStatus> body;

  static OrderFlowMsg trades(std::vector<OrderFlowTrade> list) { return {TradeBatch{std::move(list)}}; }
  static OrderFlowMsg status(uint8_t venue, bool connected, std::string error = {}) {
    return {VenueStatus{std::move(error), connected, venue}};
  }
};

// Unbounded, many senders (one per feed), one receiver (the engine); a send never waits.
using OrderFlowChannel = core::UnboundedChannel<OrderFlowMsg>;
using OrderFlowSender = OrderFlowChannel::Sender;
using OrderFlowReceiver = OrderFlowChannel::Receiver;

struct Ohlc {
  double o = 0, h = 0, l = 0, c = 0;
};

// A bar under construction. Rows are keyed by integer row index, so a trade costs one map
// lookup and the bar converts to sorted rows without comparing floating-point keys.
struct LiveBar {
  std::optional<Ohlc> perp_ohlc;  // raw prices of OKX perp trades
  std::optional<Ohlc> all_ohlc;   // corrected prices of every venue
  std::vector<BigPrint> big;
  int64_t t = 0;
  double buy = 0, sell = 0;
  double perp_buy = 0, perp_sell = 0, spot_buy = 0, spot_sell = 0;
  double delta = 0;
  double max_d = 0, min_d = 0;
  std::map<int64_t, std::pair<double, double>> rows;  // row index to (buy, sell)
  uint32_t n = 0;
};

enum class Side : int8_t { none = 0, sell = -1, buy = 1 };

// The open group of consecutive trades of one venue with one side and one trade time.
struct PrintGroup {
  int64_t ts = 0;
  double size = 0;
  double usd = 0;  // sum of corrected price × size
  int64_t t = 0;   // minute of the bar the trades went to
  Side side = Side::none;
  bool empty() const { return side == Side::none; }
};

struct SymbolBook {
  std::optional<LiveBar> previous;  // the minute before `current`, still open for late trades
  std::optional<LiveBar> current;
  std::deque<FpBar> history;         // closed bars, oldest first, at most kHistoryCap
  std::vector<FpBar> pending_writes;  // closed bars not yet handed to the day-file writer
  std::array<PrintGroup, kVenueCount> print_groups{};
  // Per venue, the running average of (OKX perp price − venue price); NaN: no estimate yet.
  std::array<double, kVenueCount> price_gap = filled_nan();
  double okx_perp_px = 0;
  int64_t okx_perp_ts = 0;
  bool dirty = false;

 private:
  static std::array<double, kVenueCount> filled_nan() {
    std::array<double, kVenueCount> a;
    a.fill(std::numeric_limits<double>::quiet_NaN());
    return a;
  }
};

std::array<OrderFlowVenue, kVenueCount> initial_venues();

// A venue's clock against the local one, as its trades show it (trade time − arrival time), so
// that a trade is judged to come from the future by the venues' time: local clocks drift by
// seconds.
struct VenueClock {
  // Highest offset of the accepted trades in this window and the one before: a late batch
  // cannot pull it down, and a clock step is forgotten within two windows.
  int64_t window_start = 0;
  int64_t window_high = 0;
  int64_t prior_high = 0;
  bool known = false;
  // Trades ahead of the known clocks, one group per batch and offset, oldest first: a later
  // batch of the venue that shows the same offset books its group (the clock did move) and
  // drops the rest; one on the known clocks drops them all (wild stamps).
  struct Held {
    std::vector<OrderFlowTrade> trades;
    int64_t offset = 0;
    uint64_t message = 0;
  };
  std::vector<Held> held;

  int64_t offset() const { return window_high > prior_high ? window_high : prior_high; }
};

struct OrderFlowBook {
  std::array<SymbolBook, kSymbolCount> books;
  std::array<OrderFlowVenue, kVenueCount> venues = initial_venues();
  // Set when a record's `connected` or `error` changes; the first tick publishes the list.
  bool venues_dirty = true;
  std::array<VenueClock, kVenueCount> clocks{};
  uint64_t trade_messages = 0;  // trade batches applied so far
};

}  // namespace vorlan::orderflow

namespace vorlan {

// The managed state: one lock over the whole book.
struct OrderFlowState {
  std::mutex mu;
  orderflow::OrderFlowBook book;
};

}  // namespace vorlan
