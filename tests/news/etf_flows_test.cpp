/*
 * Feeds hand-built HTML to the ETF page parser and compares what comes back as JSON text with
 * sorted keys, so the order in which keys were inserted cannot decide a result. The parser tests
 * go from one worked table, through variants of cells and headers, to pages whose nesting or stray
 * markup could make a parser slow or pick the wrong table. Many of them reuse the days read from
 * the worked table as the expected answer. The last test runs the poller against a local HTTP
 * server with a replaced sleep, and reads events, log lines and requests once the first pause is
 * reached.
 */
#include "news/etf_flows.h"

#include "core/json_write.h"
#include "fakes/fake_http_server.h"
#include "news/task_run.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace vorlan::news {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using vorlan::testing::FakeHttpServer;
using vorlan::testing::FakeRequest;
using vorlan::testing::FakeResponse;
using testing::TaskRun;

// Cell text goes in unescaped, so a case can place markup, a stray '<' or a whole table inside a
// cell. Rows may differ in length; nothing is padded.
std::string table(const std::vector<std::vector<std::string>>& rows) {
  std::string out = "<table>";
  for (const auto& r : rows) {
    out += "<tr>";
    for (const auto& c : r) out += "<td>" + c + "</td>";
    out += "</tr>";
  }
  return out + "</table>";
}

// Only the two January rows are days. A row of names stands above the header, a fee row between
// header and figures, and Total and Average at the foot, and none of them may show up in the
// result. The totals agree with the cells: 1,234.5 - 12.0 = 1,222.5.
const std::vector<std::vector<std::string>> kWorked = {
    {"", "Alpha Fund", "Beta Fund", ""},
    {"Date", "AAAA", "BBB", "Total"},
    {"Fee", "0.25%", "0.20%", ""},
    {"02 Jan", "1,234.5", "(12.0)", "1,222.5"},
    {"03 Jan", "-", "$8.5", "8.5"},
    {"Total", "1,234.5", "(3.5)", "1,231.0"},
    {"Average", "617.3", "(1.8)", "615.5"},
};

// n must not be negative: the product in reserve is unsigned, so a negative n would ask for a huge
// buffer although the loop adds nothing.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Gives the days as sorted JSON, or "none" when the parser returns nothing. "none" is not JSON, so
// it cannot be mistaken for an empty list of days. Asset and time are fixed because they are not
// part of what is compared.
std::string days_of(const std::string& html) {
  auto got = parse_etf_page("BTC", html, 7);
  if (!got) return "none";
  return core::json_write(got->at("days"), {.keys = core::KeyOrder::sorted});
}

TEST(EtfPage, reads_the_worked_table) {
  // The 7 comes back unchanged as updatedAt. Brackets make a figure negative, "-" reads as 0.0,
  // and thousands commas and the dollar sign are dropped.
  auto got = parse_etf_page("BTC", "<html><body><p>Flows</p>" + table(kWorked) + "</body></html>", 7);
  ASSERT_TRUE(got);
  EXPECT_EQ(core::json_write(*got, {.keys = core::KeyOrder::sorted}),
            R"({"asset":"BTC","days":[{"byTicker":{"AAAA":1234.5,"BBB":-12.0},"date":"02 Jan","totalMillions":1222.5},)"
            R"({"byTicker":{"AAAA":0.0,"BBB":8.5},"date":"03 Jan","totalMillions":8.5}],"tickers":["AAAA","BBB"],"updatedAt":7})");
}

// Each case bends one rule of the table. Without a readable total the ticker figures are summed:
// 1234.5 - 12.0 = 1222.5. An empty cell is 0.0, a cell absent from a short row leaves its ticker
// out, and a figure that is not finite becomes null and adds nothing, so "inf", "1e999" and 2
// total 2.0. A header given twice counts once, with the later column: 2.0, not 3.0.
TEST(EtfPage, variants_of_the_table) {
  struct Case {
    const char* name;
    std::string html;
    std::string days;
  } cases[] = {
      {"no total column: the sum",
       table({{"Date", "AAAA", "BBB"}, {"02 Jan", "1,234.5", "(12.0)"}}),
       R"([{"byTicker":{"AAAA":1234.5,"BBB":-12.0},"date":"02 Jan","totalMillions":1222.5}])"},
      {"unreadable total: the sum; lower-case total",
       table({{"Date", "AAAA", "BBB", "total"}, {"d", "1", "2", "n/a"}, {"TOTAL", "9", "9", "9"}}),
       R"([{"byTicker":{"AAAA":1.0,"BBB":2.0},"date":"d","totalMillions":3.0}])"},
      {"short row, empty cell, brackets with dollars, inf",
       table({{"Day", "BBB", "AAAA", "CCC"}, {"d1", "", "$(1,005.3)"}, {"d2", "inf", "1e999", "2"}}),
       R"([{"byTicker":{"AAAA":-1005.3,"BBB":0.0},"date":"d1","totalMillions":-1005.3},)"
       R"({"byTicker":{"AAAA":null,"BBB":null,"CCC":2.0},"date":"d2","totalMillions":2.0}])"},
      {"same header twice: the later column",
       table({{"Date", "AAAA", "AAAA"}, {"d", "1", "2"}}), R"([{"byTicker":{"AAAA":2.0},"date":"d","totalMillions":2.0}])"},
      {"header repeated at the foot", table({{"Date", "AAAA", "BBB"}, {"d", "1", "2"}, {"Date", "AAAA", "BBB"}}), "none"},
      {"one row", table({{"Date", "AAAA", "BBB"}}), "none"},
      {"one ticker-like cell", table({{"Date", "AAAA", "Beta"}, {"d", "1", "2"}}), "none"},
      {"no table", "<p>Error 503</p>", "none"},
      {"the table with most rows, the later on a tie",
       table({{"Date", "XX", "YY"}, {"d", "1", "1"}}) + table({{"Date", "AA", "BB"}, {"d", "5", "5"}}),
       R"([{"byTicker":{"AA":5.0,"BB":5.0},"date":"d","totalMillions":10.0}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(days_of(c.html), c.days) << c.name;

  std::vector<std::vector<std::string>> many = {{"Date", "AA", "BB"}};
  // 25 days go in and the last ten stay, in page order: d16 to d25. The small table in front has 2
  // rows against 26 here, so its XX and YY must not appear among the tickers.
  for (int i = 1; i <= 25; ++i) many.push_back({"d" + std::to_string(i), "1", "1"});
  auto got = parse_etf_page("ETH", table({{"Date", "XX", "YY"}, {"d", "1", "1"}}) + table(many), 0);
  ASSERT_TRUE(got);
  const auto& days = got->at("days").as_array();
  ASSERT_EQ(days.size(), 10u);
  EXPECT_EQ(days.front().at("date"), "d16");
  EXPECT_EQ(days.back().at("date"), "d25");
  EXPECT_EQ(core::json_write(got->at("tickers")), R"(["AA","BB"])");
}

TEST(EtfPage, only_real_tables_and_their_own_rows_and_cells_count) {
  const std::string days = days_of(table(kWorked));
  // Dropping each <b> would join the '<' before it to the name after it and make real tags. Read
  // that way, this text is a table of 21 rows against the 7 of the worked one, so it would win the
  // choice by row count and the days would change.
  std::string smuggled = "<p>1 <<b>table><<b>tr><<b>td>Date<<b>td>XX<<b>td>YY" + repeat("<<b>tr><<b>td>d<<b>td>9<<b>td>9", 20);
  auto with_tooltip = kWorked;  // a cell holding a table of its own
  // The inner row has three cells that look like tickers. If they leaked into the outer table, as
  // a row or as cells, they could be taken for a header or shift the columns.
  with_tooltip[2][0] = "Fee<table><tr><td>AA</td><td>BB</td><td>CC</td></tr></table>";
  struct Case {
    const char* name;
    std::string html;
    std::string days;
  } cases[] = {
      {"a table made of tags after stray '<' is text", table(kWorked) + smuggled, days},
      {"a stray '<' in a cell stays text", table({{"Date", "AA", "BB"}, {"< d <<b>/", "1", "2"}}),
       R"([{"byTicker":{"AA":1.0,"BB":2.0},"date":"< d </","totalMillions":3.0}])"},
      {"a table in a cell adds no row and no cell", table(with_tooltip), days},
      {"a layout table around it: the one with the most rows of its own",
       "<table><tr><td>menu</td><td>" + table(kWorked) + "</td></tr><tr><td>AA</td><td>BB</td></tr></table>", days},
  };
  for (const auto& c : cases) EXPECT_EQ(days_of(c.html), c.days) << c.name;
}

// Each outer row once collected the cells of every table nested in it, and each cell copied the
// text of all of them: 15.6 s and 423 MB at -O2 for 60,000 rows. Counted, not timed: every cell
// is read once, so the texts read add up to less than the page.
TEST(EtfPage, nested_tables_are_walked_once) {
  std::string long_table = "<table><tr><td>Date<td>AA<td>BB";  // cells left open, as HTML allows
  for (int i = 1; i <= 20'000; ++i) long_table += "<tr><td>d" + std::to_string(i) + "<td>1.000000<td>2.000000";
  long_table += "</table>";
  // The long table sits 31 tables deep. Each wrapper has a single row of its own, so the inner
  // table is the one with the most rows.
  const std::string page = repeat("<table><tr><td>", 31) + long_table + repeat("</table>", 31);
  const auto rows = etf_table_rows(page);
  ASSERT_TRUE(rows);
  size_t cells = 0;
  size_t text_bytes = 0;
  for (const auto& row : *rows) {
    cells += row.size();
    for (const auto& text : row) text_bytes += text.size();
  }
  // One header and 20,000 days make 20,001 rows, and three cells in each make 60,003. A higher
  // count would mean that cells were collected again for a table further out.
  EXPECT_EQ(rows->size(), 20'001u);
  EXPECT_EQ(cells, 60'003u);
  // The tags take up bytes too, so text that is read once stays below the page size, while text
  // copied again for each of the 32 levels would go far past it.
  EXPECT_LT(text_bytes, page.size());

  std::string days = "[";
  // The last ten of 20,000 days are d19991 to d20000. The comma goes before each entry but the
  // first.
  for (int i = 19'991; i <= 20'000; ++i)
    days += std::string(i > 19'991 ? "," : "") + R"({"byTicker":{"AA":1.0,"BB":2.0},"date":"d)" + std::to_string(i) +
            R"(","totalMillions":3.0})";
  EXPECT_EQ(days_of(page), days + "]");
}

TEST(EtfPage, hostile_nesting_costs_neither_the_stack_nor_minutes) {
  const std::string worked = table(kWorked);
  const std::string days = days_of(worked);
  // Without this check a worked table that failed to parse would make "none" the expected answer,
  // and the cases below could pass by failing alike.
  ASSERT_NE(days, "none");
  struct Case {
    // Most cases wrap or follow the worked table with markup that must not change its days. The
    // exception is the table under 100,000 nested tables, which is given up as "none". The cell
    // case shows that a '>' in a quoted attribute does not end the tag, and that text split by
    // tags is joined: "1", "," and "000" give 1000.0, plus 2 is 1002.0.
    const char* name;
    std::string html;
    std::string days;
  } cases[] = {
      {"100,000 nested elements around the table", repeat("<div>", 100'000) + worked, days},
      {"20,000 unclosed elements after it", worked + repeat("<div>", 20'000), days},
      {"formatting elements never closed", repeat("<b>", 300'000) + worked, days},
      {"self-closing elements that do not close", repeat("<span/>", 100'000) + worked, days},
      {"tables nested past any real page", repeat("<table><tr><td>", 100'000) + worked, "none"},
      {"markup in a script is not the page's",
       "<script>let s = '" + repeat("<table><tr><td>", 1'000) + "';</script>" + worked, days},
      {"cell markup and comments keep their text",
       "<!-- <table> --><table><tr><td>Date</td><td><a href='x>y'>AA</a></td><td><span>B</span>B</td></tr>"
       "<tr><td>d</td><td>1<b>,</b>000</td><td>2</td></tr></table>",
       R"([{"byTicker":{"AA":1000.0,"BB":2.0},"date":"d","totalMillions":1002.0}])"},
      // Before the stray "<" was escaped these reached gumbo as real, uncounted elements: 20 s and
      // 8 s (496 MB) at -O2, against milliseconds now.
      {"a stray '<' before each dropped tag", repeat("<<b>div>", 100'000) + worked, days},
      {"tables smuggled the same way", repeat("<<b>table><<b>tr><<b>td>", 2'000) + worked, days},
  };
  for (const auto& c : cases) {
    // steady_clock does not jump when the system time is set. The limit is per case, and EXPECT
    // lets the remaining cases run after a slow one.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(days_of(c.html), c.days) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
  }
}

// A round that emitted at least one event is followed by 1800 s, a round without events by 300 s.
// A failed BTC fetch does not stop the ETH one. An error status with a body is not a fetch
// failure: it goes to the parser and is logged as a page without table rows.
TEST(EtfFlowsPoller, reads_btc_then_eth_and_pauses_by_what_it_emitted) {
  struct Case {
    const char* name;
    FakeResponse btc, eth;
    size_t events;
    std::chrono::seconds pause;
    // Starts of the expected log lines, in order. The text after "fetch failed: " is left
    // unchecked.
    std::vector<std::string> lines;
  } cases[] = {
      {"both", {.body = table(kWorked)}, {.body = table(kWorked)}, 2, 1800s, {}},
      {"btc down, eth fine", {.close_without_answer = true}, {.body = table(kWorked)}, 1, 1800s, {"etf_flows: BTC fetch failed: "}},
      {"error pages", {.status = 500, .body = "<h1>oops</h1>"}, {.status = 404}, 0, 300s,
       {"etf_flows: BTC: page fetched but no table rows recognized (Farside may have changed its layout)",
        "etf_flows: ETH: page fetched but no table rows recognized (Farside may have changed its layout)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer srv;
    srv.route("GET", "/btc/", [&](const FakeRequest&) { return c.btc; });
    srv.route("GET", "/eth/", [&](const FakeRequest&) { return c.eth; });
    TaskRun run("etf_flows");
    run.start(run_etf_flows_poller(run.app, 0ns, {.base_url = srv.url(""), .sleep = run.sleep_fn(), .log = run.log_fn()}));
    // Reaching the first sleep means the round is over, so events and log lines can be read
    // without racing the poller.
    ASSERT_TRUE(run.wait_sleeps(1));
    EXPECT_EQ(run.recorded_sleeps(), std::vector<std::chrono::nanoseconds>{c.pause});
    auto events = run.sink->events("etf-flows");
    ASSERT_EQ(events.size(), c.events);
    // With two events this also shows the order, since ETH must come last.
    if (!events.empty()) EXPECT_EQ(events.back().payload().at("asset"), "ETH");
    auto lines = run.logged();
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << lines[i];
    auto reqs = srv.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].header("User-Agent"), kEtfUserAgent);
  }
}

}  // namespace
}  // namespace vorlan::news
