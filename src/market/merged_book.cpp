/*
 * Merges the books of several venues into one price-sorted book with its derived figures, and
 * writes it as JSON. merge_books expects finite, positive levels with each venue's best price
 * first; convert_book_levels brings prices to USDT and drops unusable levels beforehand. While
 * writing a whole book the writer can record where each row's text lies, and a part of that book
 * written later to the same string copies those bytes instead of formatting the numbers again.
 * That copying relies on the stable order merge_books gives its rows.
 */
#include "market/merged_book.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vorlan {

namespace {

constexpr ExchangeId kConvertedVenues[] = {"kraken", "gemini", "coinbase", "bitstamp", "binance_us", "hyperliquid"};

void write_row(std::string& out, const MergedLevel& r) {
  out.append(R"({"price":)");
  core::json_append_double(out, r.price);
  out.append(R"(,"qty":)");
  core::json_append_double(out, r.qty);
  out.append(R"(,"exchange":)");
  core::json_append_string(out, r.exchange);
  out.append(R"(,"market":)");
  core::json_append_string(out, r.market);
  out.append(r.price * r.qty >= kWallUsdt ? R"(,"wall":true})" : R"(,"wall":false})");
}

// Rows that write the same text: the same bits, not only equal numbers (0.0 and -0.0 differ).
bool same_text(const MergedLevel& a, const MergedLevel& b) {
  return std::bit_cast<uint64_t>(a.price) == std::bit_cast<uint64_t>(b.price) &&
         std::bit_cast<uint64_t>(a.qty) == std::bit_cast<uint64_t>(b.qty) && a.exchange == b.exchange &&
         a.market == b.market;
}

// The two spans run in parallel: spans[i] is the place of the text of rows[i].
struct WrittenSide {
  std::span<const MergedLevel> rows;
  std::span<const RowSpans::Span> spans;
};

// Thousands of rows a book, five books a second a coin: the keys go in as literal text, and a row
// already written for the whole book is copied from there.
void write_rows(core::JsonWriter& w, std::span<const MergedLevel> rows, std::vector<RowSpans::Span>* record,
                std::optional<WrittenSide> from) {
  std::string& out = w.value_text();
  if (record) record->reserve(rows.size());
  out += '[';
  size_t next = 0;  // the first written row not yet matched
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    // Taken after the comma, so a recorded span covers the bare object and its copy fits at any
    // place in an array.
    const size_t begin = out.size();
    // A part's rows come in the whole book's order, so the search goes forward only; a row not
    // found there ends the copying (it never happens with books merged from the same venues).
    if (from) {
      while (next < from->rows.size() && !same_text(from->rows[next], rows[i])) ++next;
      if (next == from->rows.size()) from.reset();
    }
    if (from) {
      // Spans are offsets into this same output string, so the whole book's text must still be
      // there unchanged. Offsets stay right when the string grows and moves, as pointers would
      // not. Stepping past the match lets two identical rows use two written rows.
      const auto [at, size] = from->spans[next++];
      out.append(out.data() + at, size);
    } else {
      write_row(out, rows[i]);
    }
    if (record) record->push_back({begin, out.size() - begin});
  }
  out += ']';
}

void write_fields(core::JsonWriter& w, const MergedBook& m, RowSpans* record, const MergedBook* whole,
                  const RowSpans* written) {
  auto side = [&](const std::vector<MergedLevel> MergedBook::*rows, std::vector<RowSpans::Span> RowSpans::*spans) {
    std::optional<WrittenSide> from;
    // With unequal lengths a span could belong to another row, so copying is given up and the side
    // is formatted anew.
    if (whole && written && (whole->*rows).size() == (written->*spans).size())
      from = WrittenSide{whole->*rows, written->*spans};
    write_rows(w, m.*rows, record ? &(record->*spans) : nullptr, from);
  };
  w.key("bids");
  side(&MergedBook::bids, &RowSpans::bids);
  w.key("asks");
  side(&MergedBook::asks, &RowSpans::asks);
  w.key("bestBid").value(m.best_bid);
  w.key("bestAsk").value(m.best_ask);
  w.key("midPrice").value(m.mid_price);
  w.key("spread").value(m.spread);
  w.key("spreadPct").value(m.spread_pct);
  w.key("buyPressurePct").value(m.buy_pressure_pct);
  w.key("sellPressurePct").value(m.sell_pressure_pct);
  w.key("nearMidBandPct").value(kNearMidBandPct);
  w.key("nearBuyPressurePct").value(m.near_buy_pressure_pct);
  w.key("nearSellPressurePct").value(m.near_sell_pressure_pct);
  w.key("perExchange").begin_array();
  for (const auto& t : m.per_exchange) {
    w.begin_object();
    w.key("exchange").value(t.exchange);
    w.key("market").value(t.market);
    w.key("bestBid").value(t.best_bid);
    w.key("bestAsk").value(t.best_ask);
    w.end_object();
  }
  w.end_array();
  w.key("sources").begin_array();
  for (auto s : m.sources) w.value(s);
  w.end_array();
}

double notional(std::span<const MergedLevel> rows) {
  double sum = 0;
  for (const auto& r : rows) sum += r.price * r.qty;
  return sum;
}

}  // namespace

std::optional<double> median_of(std::vector<double> values) {
  // NaN has no place in the ordering nth_element needs, so such values go first.
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  if (values.empty()) return std::nullopt;
  const size_t n = values.size();
  auto upper = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), upper, values.end());
  if (n % 2 == 1) return *upper;
  // nth_element leaves nothing greater than *upper in front of it, so the largest value there is
  // the other middle one. For 3, 1, 2, 10 the upper is 3 and the lower 2, which gives 2.5.
  double lower = *std::max_element(values.begin(), upper);
  return (lower + *upper) * 0.5;
}

// At a rate of 1.001 a "kraken" price of 100 becomes 100.1; a name not in the list, compared
// exactly, keeps its price.
double to_usdt_price(std::string_view exchange, double price, double usdt_per_usd) {
  return std::ranges::find(kConvertedVenues, exchange) != std::end(kConvertedVenues) ? price * usdt_per_usd : price;
}

std::vector<PriceLevel> convert_book_levels(std::span<const PriceLevel> levels, std::string_view exchange,
                                            double usdt_per_usd) {
  // For a price of 1 the result is the rate or 1 itself, so the venue is looked up once for the
  // book and not for each level.
  const double factor = to_usdt_price(exchange, 1.0, usdt_per_usd);
  std::vector<PriceLevel> out;
  out.reserve(levels.size());
  for (const auto& l : levels) {
    // An infinite price or size would turn every sum of the merge into NaN.
    if (!(l.price > 0 && l.size > 0) || !std::isfinite(l.price) || !std::isfinite(l.size)) continue;
    out.push_back({l.price * factor, l.size});
  }
  return out;
}

// An entry that arrived after `now` was read counts as fresh; one exactly kTickerFreshFor old does
// not.
bool is_fresh(const TickerEntry& entry, core::Clock::time_point now) {
  return entry.received_at > now || now - entry.received_at < kTickerFreshFor;
}

std::vector<double> fresh_venue_prices(std::span<const TickerEntry> tickers, std::span<const ExchangeId> venues,
                                       core::Clock::time_point now) {
  std::vector<double> out;
  for (const auto& t : tickers)
    if (is_fresh(t, now) && std::ranges::find(venues, t.exchange) != venues.end()) out.push_back(t.price);
  return out;
}

// Non-finite values are equal to each other and below every finite one, infinity included. A plain
// < would give the sorts an inconsistent order as soon as a NaN appeared.
int compare_row_price(double a, double b) {
  const bool fa = std::isfinite(a), fb = std::isfinite(b);
  if (!fa || !fb) return fa == fb ? 0 : (fa ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

MergedBook merge_books(std::span<const VenueBook* const> books) {
  MergedBook m;
  size_t bid_count = 0, ask_count = 0;
  for (const VenueBook* b : books) {
    bid_count += b->bids.size();
    ask_count += b->asks.size();
  }
  m.bids.reserve(bid_count);
  m.asks.reserve(ask_count);
  m.per_exchange.reserve(books.size());
  m.sources.reserve(books.size());
  for (const VenueBook* b : books) {
    for (const auto& l : b->bids) m.bids.push_back({l.price, l.size, b->exchange, b->market});
    for (const auto& l : b->asks) m.asks.push_back({l.price, l.size, b->exchange, b->market});
    VenueTop top{b->exchange, b->market, std::nullopt, std::nullopt};
    if (!b->bids.empty()) top.best_bid = b->bids.front().price;
    if (!b->asks.empty()) top.best_ask = b->asks.front().price;
    m.per_exchange.push_back(top);
    // One entry per book in input order, so a venue with two markets stands here twice.
    m.sources.push_back(b->exchange);
  }

  const double bid_value = notional(m.bids), ask_value = notional(m.asks);
  // With nothing on either side the division would be 0 / 0, so the percentages keep their initial
  // values. Bids worth 300 against asks worth 100 give 75 and 25.
  if (bid_value + ask_value > 0) {
    m.buy_pressure_pct = bid_value / (bid_value + ask_value) * 100;
    m.sell_pressure_pct = ask_value / (bid_value + ask_value) * 100;
  }

  // The swapped arguments sort from high to low. Being stable, the sort keeps equal prices in the
  // order of the input books, so a part merged from some of those books in the same order has its
  // rows in the whole book's order, as write_rows needs.
  std::ranges::stable_sort(m.bids, [](const MergedLevel& a, const MergedLevel& b) {
    return compare_row_price(b.price, a.price) < 0;
  });
  std::ranges::stable_sort(m.asks, [](const MergedLevel& a, const MergedLevel& b) {
    return compare_row_price(a.price, b.price) < 0;
  });
  std::ranges::stable_sort(m.per_exchange, {}, &VenueTop::exchange);

  if (!m.bids.empty()) m.best_bid = m.bids.front().price;
  if (!m.asks.empty()) m.best_ask = m.asks.front().price;
  if (m.best_bid && m.best_ask) {
    const double mid = (*m.best_bid + *m.best_ask) * 0.5;
    m.mid_price = mid;
    // Venues can cross: a best bid of 101 on one and a best ask of 100 on another give a spread of
    // -1 around a mid of 100.5, and it is kept negative.
    m.spread = *m.best_ask - *m.best_bid;
    if (mid > 0) m.spread_pct = *m.spread / mid * 100;
  }

  if (m.mid_price && *m.mid_price > 0) {
    const double mid = *m.mid_price;
    // kNearMidBandPct is in percent, hence the division by 100; rows exactly on the edge of the
    // band count.
    const double band = kNearMidBandPct * mid / 100;
    double near_bids = 0, near_asks = 0;
    for (const auto& r : m.bids)
      if (r.price >= mid - band) near_bids += r.price * r.qty;
    for (const auto& r : m.asks)
      if (r.price <= mid + band) near_asks += r.price * r.qty;
    if (near_bids + near_asks > 0) {
      m.near_buy_pressure_pct = near_bids / (near_bids + near_asks) * 100;
      m.near_sell_pressure_pct = near_asks / (near_bids + near_asks) * 100;
    }
  }
  return m;
}

// Spans are appended, so the caller passes an empty RowSpans; leftovers would make the lengths
// differ and switch the copying off.
void write_merged_book_fields(core::JsonWriter& w, const MergedBook& m, RowSpans* spans) {
  write_fields(w, m, spans, nullptr, nullptr);
}

// `spans` must come from writing `whole` to the string behind this same writer.
void write_merged_part_fields(core::JsonWriter& w, const MergedBook& part, const MergedBook& whole,
                              const RowSpans& spans) {
  write_fields(w, part, nullptr, &whole, &spans);
}

// A book of 1000 rows, 5 venue tops and 5 sources reserves 512 + 96000 + 480 + 120 = 97112 bytes.
size_t merged_book_json_bytes(const MergedBook& book) {
  // A row is about 85 bytes; a short guess costs a copy of the whole text, a long one nothing.
  return 512 + 96 * (book.bids.size() + book.asks.size()) + 96 * book.per_exchange.size() + 24 * book.sources.size();
}

std::string merged_book_json(const MergedBook& book) {
  std::string out;
  out.reserve(merged_book_json_bytes(book));
  core::JsonWriter w(out);
  // The braces are written here because the field writers leave them out, which lets other callers
  // put the fields into an object of their own.
  w.begin_object();
  write_merged_book_fields(w, book);
  w.end_object();
  return out;
}

}  // namespace vorlan
