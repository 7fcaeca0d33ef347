#include "news/etf_flows.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/time.h"
#include "core/utf8.h"
#include "net/http_client.h"
#include "news/events.h"
#include "news/rss.h"

#include <boost/json.hpp>
#include <gumbo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace vorlan::news {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kSource = "etf_flows";
constexpr size_t kMaxPageBytes = 32 * 1024 * 1024;

struct EtfPage {
  std::string_view asset;
  std::string_view path;
};
constexpr EtfPage kPages[] = {{"BTC", "/btc/"}, {"ETH", "/eth/"}};

bool iequals(std::string_view a, std::string_view b) {
  auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lo(x) == lo(y); });
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_element(const GumboNode* n, GumboTag tag) { return n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag; }

const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  return nullptr;
}

// The parts of a table or a row matching `pred`, in document order: neither a nested table nor
// a part found is looked into, so each table's rows and each row's cells are its own, and a page
// of nested tables is walked once, not once per enclosing row. An explicit stack: a page's
// nesting is the page's to choose.
template <class Pred>
std::vector<const GumboNode*> own_parts(const GumboNode* node, Pred pred) {
  std::vector<const GumboNode*> out;
  std::vector<const GumboNode*> stack;
  auto push_children = [&stack](const GumboNode* n) {
    if (const GumboVector* children = children_of(n))
      for (unsigned i = children->length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(children->data[i]));
  };
  push_children(node);
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_ELEMENT && pred(n)) out.push_back(n);
    else if (!is_element(n, GUMBO_TAG_TABLE)) push_children(n);
  }
  return out;
}

// The table with the most rows of its own, the last of them on a tie; none without a table. One
// walk of the document, each row counted for its nearest table.
const GumboNode* flow_table(const GumboNode* document) {
  struct Table {
    const GumboNode* node;
    size_t rows = 0;
  };
  std::vector<Table> tables;
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<std::pair<const GumboNode*, size_t>> stack{{document, kNone}};  // node, its nearest table
  while (!stack.empty()) {
    auto [n, table] = stack.back();
    stack.pop_back();
    if (is_element(n, GUMBO_TAG_TABLE)) {
      table = tables.size();
      tables.push_back({n});
    } else if (is_element(n, GUMBO_TAG_TR) && table != kNone) {
      ++tables[table].rows;
    }
    if (const GumboVector* children = children_of(n))
      for (unsigned i = children->length; i-- > 0;) stack.emplace_back(static_cast<const GumboNode*>(children->data[i]), table);
  }
  const GumboNode* best = nullptr;
  size_t most_rows = 0;
  for (const Table& t : tables)
    if (!best || t.rows >= most_rows) {
      best = t.node;
      most_rows = t.rows;
    }
  return best;
}

void append_text(const GumboNode* node, std::string& out) {
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        out += n->v.text.text;
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        for (unsigned i = n->v.element.children.length; i-- > 0;)
          stack.push_back(static_cast<const GumboNode*>(n->v.element.children.data[i]));
        break;
      default:
        break;
    }
  }
}

// ---- the page reduced to its tables ----
//
// Gumbo's work grows with the square of the nesting (every start tag looks down the open elements)
// and its clean-up recurses, so a hostile page of nested elements would take minutes or the
// stack. Only the tables matter here: the page is cut down to its table elements and its text
// before gumbo sees it, which bounds the nesting by the tables alone, and those are counted.

constexpr size_t kMaxTableNesting = 32;
constexpr size_t kMaxTableTags = 400'000;  // a real page has a few tens of thousands

bool is_tag_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower_name(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_table_tag(std::string_view name) {
  static constexpr std::string_view kTags[] = {"table", "caption", "colgroup", "col", "thead",
                                               "tbody", "tfoot",   "tr",       "td",  "th"};
  return std::ranges::find(kTags, name) != std::end(kTags);
}

// Elements whose content is never markup: dropped with it.
bool is_raw_text_tag(std::string_view name) {
  static constexpr std::string_view kTags[] = {"script", "style", "textarea", "title",   "xmp",
                                               "iframe", "noembed", "noframes", "noscript", "template"};
  return std::ranges::find(kTags, name) != std::end(kTags);
}

size_t find_ci(std::string_view hay, std::string_view needle, size_t from) {
  for (size_t at = hay.find("</", from); at != std::string_view::npos; at = hay.find("</", at + 1))
    if (hay.size() - at >= needle.size() + 2 && lower_name(hay.substr(at + 2, needle.size())) == needle) return at;
  return std::string_view::npos;
}

// The end of the tag whose name ends at `i`: past its ">", quoted attribute values skipped.
size_t tag_end(std::string_view html, size_t i) {
  char quote = 0;
  bool after_equals = false;
  for (; i < html.size(); ++i) {
    const char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '>') {
      return i + 1;
    } else if (after_equals && (c == '"' || c == '\'')) {
      quote = c;
      after_equals = false;
    } else if (c == '=') {
      after_equals = true;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') {
      after_equals = false;
    }
  }
  return html.size();
}

// The page's tables and text as gumbo will read them; none when the tables nest too deep or
// are too many.
std::optional<std::string> tables_and_text(std::string_view html) {
  std::string out;
  out.reserve(html.size() / 2);
  size_t tags = 0;
  size_t open_tables = 0;
  size_t i = 0;
  while (i < html.size()) {
    const size_t lt = html.find('<', i);
    out.append(html.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i));
    if (lt == std::string_view::npos) break;
    i = lt + 1;
    if (html.substr(i).starts_with("!--")) {
      const size_t end = html.find("-->", i + 3);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    if (i < html.size() && (html[i] == '!' || html[i] == '?')) {  // doctype, bogus comment
      const size_t end = html.find('>', i);
      i = end == std::string_view::npos ? html.size() : end + 1;
      continue;
    }
    const bool closing = i < html.size() && html[i] == '/';
    const size_t name_at = closing ? i + 1 : i;
    if (name_at >= html.size() || !is_tag_letter(html[name_at])) {
      // Text, as the tokenizer reads it; escaped, so that a tag dropped after it cannot make it
      // one ("<<b>div>" is no div).
      out += "&lt;";
      continue;
    }
    size_t name_end = name_at;
    while (name_end < html.size() && html[name_end] != '>' && html[name_end] != '/' && html[name_end] != ' ' &&
           html[name_end] != '\t' && html[name_end] != '\n' && html[name_end] != '\r' && html[name_end] != '\f')
      ++name_end;
    const std::string name = lower_name(html.substr(name_at, std::min<size_t>(name_end - name_at, 16)));
    i = tag_end(html, name_end);
    if (name == "plaintext" && !closing) break;
    if (!closing && is_raw_text_tag(name)) {
      const size_t end = find_ci(html, name, i);
      i = end == std::string_view::npos ? html.size() : tag_end(html, end + 2 + name.size());
      continue;
    }
    if (!is_table_tag(name)) continue;
    if (++tags > kMaxTableTags) return std::nullopt;
    if (name == "table") {
      if (closing) {
        if (open_tables > 0) --open_tables;
      } else if (++open_tables > kMaxTableNesting) {
        return std::nullopt;
      }
    }
    out += closing ? "</" : "<";
    out += name;
    out += '>';
  }
  return out;
}

std::string cell_text(const GumboNode* cell) {
  std::string out;
  append_text(cell, out);
  return std::string(utf8::trim_white_space(out));
}

bool ticker_like(std::string_view s) {
  return !s.empty() && s.size() <= 6 && std::ranges::all_of(s, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A flow cell: accounting negatives in brackets, "-" or nothing for no flow; none when unreadable.
std::optional<double> flow_value(std::string_view text) {
  std::string kept;
  for (char c : text)
    if (c != '$' && c != ',' && c != '(' && c != ')') kept += c;
  const std::string_view cleaned = utf8::trim_white_space(kept);
  if (cleaned.empty() || cleaned == "-") return 0.0;
  auto v = core::parse_decimal(cleaned);
  if (!v) return std::nullopt;
  return text.find('(') != std::string_view::npos ? -*v : *v;
}

json::value finite_or_null(double d) { return std::isfinite(d) ? json::value(d) : json::value(nullptr); }

}  // namespace

std::optional<EtfTableRows> etf_table_rows(std::string_view html) {
  if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
  const std::optional<std::string> reduced = tables_and_text(html);
  if (!reduced) return std::nullopt;
  // No error records: each copies the open elements, quadratic in a page that never closes them.
  static const GumboOptions kOptions = [] {
    GumboOptions o = kGumboDefaultOptions;
    o.max_errors = 0;
    return o;
  }();
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> doc(
      gumbo_parse_with_options(&kOptions, reduced->data(), reduced->size()),
      [](GumboOutput* out) { gumbo_destroy_output(&kOptions, out); });

  const GumboNode* table = flow_table(doc->document);
  if (!table) return std::nullopt;

  EtfTableRows rows;
  for (const GumboNode* tr : own_parts(table, [](const GumboNode* n) { return is_element(n, GUMBO_TAG_TR); })) {
    const std::vector<const GumboNode*> cells = own_parts(
        tr, [](const GumboNode* n) { return is_element(n, GUMBO_TAG_TH) || is_element(n, GUMBO_TAG_TD); });
    if (cells.empty()) continue;
    std::vector<std::string> texts;
    texts.reserve(cells.size());
    for (const GumboNode* c : cells) texts.push_back(cell_text(c));
    rows.push_back(std::move(texts));
  }
  return rows;
}

std::optional<json::object> parse_etf_page(std::string_view asset, std::string_view html, int64_t now_ms) {
  const std::optional<EtfTableRows> table = etf_table_rows(html);
  if (!table || table->size() < 2) return std::nullopt;
  const EtfTableRows& rows = *table;

  size_t header = 0;
  size_t best = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    const size_t n = static_cast<size_t>(std::ranges::count_if(rows[r], ticker_like));
    if (n >= best) {
      best = n;
      header = r;
    }
  }
  if (best < 2) return std::nullopt;
  const auto& heads = rows[header];

  json::array days;
  for (size_t r = header + 1; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const std::string label = ascii_lower(row[0]);
    if (row[0].empty() || label == "total" || label == "average" || label == "maximum" || label == "minimum") continue;
    std::map<std::string, double> by_ticker;  // byte order of the header texts
    std::optional<double> total;
    for (size_t i = 1; i < heads.size(); ++i) {
      if (row.size() < i + 1) continue;
      auto value = flow_value(row[i]);
      if (!value) continue;
      if (iequals(heads[i], "total")) total = *value;
      else by_ticker[heads[i]] = *value;
    }
    if (by_ticker.empty()) continue;
    double sum = 0;
    json::object members;
    for (const auto& [ticker, v] : by_ticker) {
      members[ticker] = finite_or_null(v);
      if (std::isfinite(v)) sum += v;
    }
    days.push_back(json::object{{"byTicker", std::move(members)},
                                {"date", row[0]},
                                {"totalMillions", finite_or_null(total ? *total : sum)}});
  }
  if (days.empty()) return std::nullopt;
  if (days.size() > kEtfMaxDays) days.erase(days.begin(), days.end() - static_cast<std::ptrdiff_t>(kEtfMaxDays));

  json::array tickers;
  for (const auto& h : heads)
    if (!iequals(h, "date") && !iequals(h, "total")) tickers.emplace_back(h);
  return json::object{{"asset", asset}, {"days", std::move(days)}, {"tickers", std::move(tickers)}, {"updatedAt", now_ms}};
}

asio::awaitable<void> run_etf_flows_poller(App& app, std::chrono::nanoseconds start_delay, EtfFlowsOptions opts) {
  auto log = [&](std::string_view message) {
    if (opts.log) opts.log(kSource, message);
    else core::log_line(kSource, message);
  };
  auto sleep = [&](std::chrono::nanoseconds d) { return opts.sleep ? opts.sleep(d) : core::sleep_for(d); };

  if (start_delay > std::chrono::nanoseconds::zero()) co_await sleep(start_delay);
  auto client = net::HttpClient::create({.timeout = opts.request_timeout,
                                         .user_agent = std::string(kEtfUserAgent),
                                         .max_body_bytes = kMaxPageBytes,
                                         .ca_file = opts.ca_file});
  if (!client) {
    log("failed to build http client: " + client.error());
    co_return;
  }
  const std::string base = opts.base_url.empty() ? core::endpoint(kEtfEndpoint, kEtfHost) : opts.base_url;
  for (;;) {
    bool emitted = false;
    for (const auto& page : kPages) {
      net::HttpRequest req{.url = base + std::string(page.path)};
      auto res = co_await client->send(std::move(req));
      if (!res || res->body_truncated) {
        log(std::string(page.asset) + " fetch failed: " +
            (res ? std::string("response body larger than 32 MiB") : res.error()));
        continue;
      }
      if (auto payload = parse_etf_page(page.asset, utf8_lossy(res->body), core::unix_millis_now())) {
        emitted = true;
        emit_sorted(app, "etf-flows", *payload);
      } else {
        log(std::string(page.asset) +
            ": page fetched but no table rows recognized (Farside may have changed its layout)");
      }
    }
    co_await sleep(emitted ? opts.pause_after_data : opts.pause_without_data);
  }
}

}  // namespace vorlan::news
