/*
 * Turns raw feed bytes into news candidates. parse_rss brings the document to UTF-8, parses it
 * with pugixml and copies out the element texts it needs. news_item_from_rss then takes one such
 * item, tests its id and date against the caller's set and clock, and cleans its markup. Both date
 * grammars walk the text with a small cursor, fill the same broken-down fields and leave the
 * calendar checks and the conversion to to_unix_ms. The caller owns the set of seen ids, which
 * carries state from one item to the next.
 */
#include "news/rss.h"

#include "core/utf8.h"

#include <iconv.h>
#include <pugixml.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>

namespace vorlan::news {

namespace {

// 24 * 60 * 60 * 1000, the age limit in news_item_from_rss.
constexpr int64_t kDayMs = 86'400'000;

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lo(x) == lo(y);
  });
}

// ---- character encodings ----

bool is_xml_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A plain scan, linear in the declaration: a feed's declaration can be as long as the feed.
std::string declared_encoding(std::string_view bytes) {
  // The declaration has to start at the first byte; after a leading blank or line break it is not
  // looked for, and the document is taken as UTF-8.
  if (!bytes.starts_with("<?xml")) return {};
  const size_t end = bytes.find("?>");
  if (end == std::string_view::npos) return {};
  const std::string_view decl = bytes.substr(0, end);
  constexpr std::string_view kKey = "encoding";
  // The word may also turn up inside another value, so a hit without "=" and a quoted name after
  // it is passed over and the search resumes one byte further on.
  for (size_t at = decl.find(kKey); at != std::string_view::npos; at = decl.find(kKey, at + 1)) {
    size_t i = at + kKey.size();
    while (i < decl.size() && is_xml_blank(decl[i])) ++i;
    if (i >= decl.size() || decl[i] != '=') continue;
    ++i;
    while (i < decl.size() && is_xml_blank(decl[i])) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) continue;
    const char quote = decl[i++];
    const size_t name = i;
    if (i >= decl.size() || !is_ascii_letter(decl[i])) continue;
    while (i < decl.size() && (is_ascii_letter(decl[i]) || (decl[i] >= '0' && decl[i] <= '9') || decl[i] == '.' ||
                               decl[i] == '_' || decl[i] == '-'))
      ++i;
    // The name has to end at the quote that opened it. `encoding = 'koi8-r'` gives koi8-r, while a
    // name cut off by another character sends the search on.
    if (i < decl.size() && decl[i] == quote) return std::string(decl.substr(name, i - name));
  }
  return {};
}

std::expected<std::string, std::string> convert_to_utf8(std::string_view bytes, const std::string& from) {
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  // iconv_open reports failure as -1 cast to the handle type, not as null, so this test comes
  // before the guard takes ownership.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::unexpected("unsupported encoding: " + excerpt(from));
  // Closes the handle on every return below, the error return included.
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
  std::string out;
  // A first guess, 216 bytes for 100 of input; the loop doubles it when it proves too small.
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  size_t done = 0;
  // iconv moves `in` forward and lowers `in_left` as it goes, so a second round continues where
  // the first stopped. Empty input skips the loop and gives an empty text.
  while (in_left > 0) {
    // Worked out afresh each round because resize may have moved the buffer.
    char* dst = out.data() + done;
    size_t out_left = out.size() - done;
    const size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
    // Counted before the result is examined: when the buffer fills up, iconv has already written
    // part of the text, and that part must be kept.
    done = out.size() - out_left;
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // Any error other than a full buffer, such as a bad sequence or one cut off at the end,
    // refuses the whole document.
    return std::unexpected("invalid byte sequence for encoding " + excerpt(from));
  }
  out.resize(done);
  return out;
}

// Labels browsers read as Windows-1252: feeds declared ISO-8859-1 use its quotes and dashes
// (0x80-0x9F), which ISO-8859-1 would make control characters.
bool is_windows_1252_label(std::string_view label) {
  static constexpr std::string_view kLabels[] = {"iso-8859-1", "iso8859-1", "iso88591",     "iso_8859-1",
                                                 "latin1",     "l1",        "csisolatin1",  "iso-ir-100",
                                                 "cp819",      "ibm819",    "windows-1252", "cp1252",
                                                 "x-cp1252"};
  return std::ranges::any_of(kLabels, [&](std::string_view l) { return iequals(l, label); });
}

// Writes one to three bytes, so the code point must be at most U+FFFF and no surrogate, which the
// Windows-1252 table below respects. U+2019 becomes E2 80 99.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string windows_1252_to_utf8(std::string_view bytes) {
  // 0x80-0x9F; the five bytes Windows-1252 leaves undefined map to the same code points.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  // The bytes are read as unsigned, or those from 0x80 up would be negative where char is signed.
  // Byte 0x93 takes kHigh[0x13], U+201C; a byte outside 0x80-0x9F is its own code point.
  for (unsigned char b : bytes) append_utf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  return out;
}

// The document as UTF-8, by its byte-order mark, else its declaration, else as UTF-8.
std::expected<std::string, std::string> document_utf8(std::string_view bytes) {
  std::string from;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    // This mark outranks the declaration, which is then not read at all.
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) {
    from = "UTF-16";  // iconv reads the mark itself
  } else {
    from = declared_encoding(bytes);
    // An empty name stands for UTF-8 below, so such a document is copied without going through
    // iconv.
    if (iequals(from, "utf-8") || iequals(from, "utf8")) from.clear();
  }
  std::string text;
  if (from.empty()) {
    text.assign(bytes);
  } else if (is_windows_1252_label(from)) {
    text = windows_1252_to_utf8(bytes);
  } else {
    auto converted = convert_to_utf8(bytes, from);
    if (!converted) return converted;
    text = std::move(*converted);
  }
  // Checked after all three paths, since the plain copy has tested nothing and the parser is told
  // that its input is UTF-8.
  if (!utf8::valid(text)) return std::unexpected(std::string("invalid UTF-8 in document"));
  return text;
}

// ---- the document ----

std::string element_text(const pugi::xml_node& el) {
  // Direct text and CDATA children are joined; text inside nested elements is left out.
  // `<title>A<b>B</b>C</title>` gives "AC".
  std::string out;
  for (const auto& child : el.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  return std::string(utf8::trim_white_space(out));
}

RssItem read_item(const pugi::xml_node& el) {
  RssItem item;
  for (const auto& child : el.children()) {
    if (child.type() != pugi::node_element) continue;
    // Names compare with their prefix and exact case, so "media:title" does not fill the title and
    // "atom:link" does not fill the link.
    const std::string_view name = child.name();
    std::string text = element_text(child);
    if (name == "guid") {
      // The first guid wins even when empty, which is why it is handled before the empty-text
      // test.
      if (!item.guid) item.guid = std::move(text);
      continue;
    }
    // Skipping empty texts leaves the slot open, so `<link/>` followed by a filled link takes the
    // second.
    if (text.empty()) continue;
    if (name == "dc:date") item.dc_dates.push_back(std::move(text));
    else if (name == "title" && !item.title) item.title = std::move(text);
    else if (name == "link" && !item.link) item.link = std::move(text);
    else if (name == "description" && !item.description) item.description = std::move(text);
    else if (name == "pubDate" && !item.pub_date) item.pub_date = std::move(text);
  }
  return item;
}

// ---- dates ----

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day at the end of the year; January and February
  // belong to the year before. The month must already be 1 to 12.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are shifted to round down: year -1
  // gives era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day zero to 1970-01-01. For that date
  // era is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // Indexes the table directly, so the month must be checked beforehand.
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Holds what a parser read, unchecked until to_unix_ms. parse_rfc3339 fills it by position, so the
// order of the fields matters.
struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
  int64_t millis;      // below the second
  int offset_minutes;  // east of UTC
};

std::optional<int64_t> to_unix_ms(const Civil& c) {
  // The month tests come first because days_in_month would read outside its table for month 0 or
  // 13.
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in_month(c.year, c.month)) return std::nullopt;
  // Second 60 admits a leap second; it counts as the first second of the next minute.
  if (c.hour > 23 || c.minute > 59 || c.second > 60) return std::nullopt;
  // The RFC 2822 reader accepts years of up to nine digits, and 999999999 would overflow the
  // milliseconds.
  if (c.year < -9999 || c.year > 99999) return std::nullopt;
  // An offset east of UTC is ahead of it and so is taken off: 12:00 at +02:00 is 10:00 UTC.
  const int64_t secs = days_from_civil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second -
                       static_cast<int64_t>(c.offset_minutes) * 60;
  return secs * 1000 + c.millis;
}

// A reading position that moves forward. A failed read does not put characters back, so the
// parsers give up at the first failure.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool done() const { return i >= s.size(); }
  // The end reads as '\0', so tests for a digit, sign or bracket fail there without a bounds
  // check; done() decides whether the text is really used up.
  char peek() const { return done() ? '\0' : s[i]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  void skip_blanks() {
    while (!done() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  }
  // Between min and max digits as a number.
  std::optional<int64_t> digits(size_t min, size_t max, size_t* count = nullptr) {
    size_t n = 0;
    int64_t v = 0;
    // Stops at `max` even if more digits follow: digits(2, 2) on "123" gives 12 and leaves "3" for
    // the next step to refuse. The callers' limit of nine digits keeps the value well inside
    // int64_t.
    while (n < max && !done() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      ++i;
      ++n;
    }
    if (count) *count = n;
    if (n < min) return std::nullopt;
    return v;
  }
  std::string_view letters() {
    const size_t start = i;
    while (!done() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
    return s.substr(start, i - start);
  }
};

std::optional<int> zone_name_offset(std::string_view z) {
  struct Zone {
    std::string_view name;
    int hours;
  };
  // RFC 822's names, then the common ones feeds write beside them; names that stand for
  // more than one zone (IST) are left out.
  static constexpr Zone kZones[] = {{"UT", 0},    {"UTC", 0},   {"GMT", 0},  {"Z", 0},    {"EST", -5},  {"EDT", -4},
                                    {"CST", -6},  {"CDT", -5},  {"MST", -7}, {"MDT", -6}, {"PST", -8},  {"PDT", -7},
                                    {"CET", 1},   {"CEST", 2},  {"MET", 1},  {"MEST", 2}, {"BST", 1},   {"JST", 9},
                                    {"AEST", 10}};
  for (const auto& zone : kZones)
    if (iequals(z, zone.name)) return zone.hours * 60;
  // "Z" was already found in the table. An empty name is not one letter, so a time without any
  // zone is refused.
  if (z.size() == 1 && z[0] != 'j' && z[0] != 'J') return 0;  // military zones read as -0000
  return std::nullopt;
}

// "+hhmm" or "+hh:mm" (the sign at the cursor) as minutes east of UTC.
std::optional<int> numeric_offset(Cursor& c) {
  if (c.peek() != '+' && c.peek() != '-') return std::nullopt;
  const bool west = c.peek() == '-';
  ++c.i;
  auto hours = c.digits(2, 2);
  if (!hours) return std::nullopt;
  c.eat(':');
  auto minutes = c.digits(2, 2);
  if (!minutes || *minutes > 59) return std::nullopt;
  const int total = static_cast<int>(*hours * 60 + *minutes);
  // The sign covers hours and minutes together: "-0530" gives -330.
  return west ? -total : total;
}

bool weekday_name(std::string_view s) {
  static constexpr std::string_view kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};
  // Any three letters pass, and the name is not compared with the date's real weekday.
  return s.size() == 3 || std::ranges::any_of(kDays, [&](std::string_view d) { return iequals(d, s); });
}

std::optional<int64_t> parse_rfc2822(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Cursor c{text};
  c.skip_blanks();
  // The weekday is optional, but a text starting with a letter must have one followed by a comma.
  // The cast is needed because isalpha is undefined for negative values.
  if (std::isalpha(static_cast<unsigned char>(c.peek()))) {
    if (!weekday_name(c.letters())) return std::nullopt;
    c.skip_blanks();
    if (!c.eat(',')) return std::nullopt;
    c.skip_blanks();
  }
  Civil civil{};
  auto day = c.digits(1, 2);
  if (!day) return std::nullopt;
  civil.day = static_cast<unsigned>(*day);
  c.skip_blanks();
  auto month = c.letters();
  // Three-letter names in any case match; a month written out, such as "June", refuses the date.
  auto it = std::ranges::find_if(kMonths, [&](std::string_view m) { return iequals(m, month); });
  if (it == kMonths.end()) return std::nullopt;
  civil.month = static_cast<unsigned>(it - kMonths.begin() + 1);
  c.skip_blanks();
  size_t year_digits = 0;
  auto year = c.digits(2, 9, &year_digits);
  if (!year) return std::nullopt;
  // Short years follow RFC 2822: 49 becomes 2049, 50 becomes 1950 and the three-digit 103 becomes
  // 2003. Four or more digits stand as they are, which is why the digit count is needed beside the
  // value.
  civil.year = year_digits == 2 ? (*year < 50 ? 2000 + *year : 1900 + *year) : year_digits == 3 ? 1900 + *year : *year;
  c.skip_blanks();
  auto hour = c.digits(2, 2);
  if (!hour || !c.eat(':')) return std::nullopt;
  auto minute = c.digits(2, 2);
  if (!minute) return std::nullopt;
  civil.hour = static_cast<unsigned>(*hour);
  civil.minute = static_cast<unsigned>(*minute);
  // Seconds may be missing and then stay 0 from the value-initialised struct.
  if (c.eat(':')) {
    auto second = c.digits(2, 2);
    if (!second) return std::nullopt;
    civil.second = static_cast<unsigned>(*second);
  }
  c.skip_blanks();
  if (c.peek() == '+' || c.peek() == '-') {
    auto offset = numeric_offset(c);
    if (!offset) return std::nullopt;
    civil.offset_minutes = *offset;
  } else {
    auto zone = zone_name_offset(c.letters());
    if (!zone) return std::nullopt;
    civil.offset_minutes = *zone;
    if (c.peek() == '+' || c.peek() == '-') {  // "GMT-01:01"
      auto offset = numeric_offset(c);
      if (!offset) return std::nullopt;
      // Added to the named zone's own offset, so "GMT-01:01" gives 0 - 61 = -61 minutes.
      civil.offset_minutes += *offset;
    }
  }
  c.skip_blanks();
  if (c.eat('(')) {  // a trailing comment, as some feeds write the zone's name
    while (!c.done() && c.peek() != ')') ++c.i;
    if (!c.eat(')')) return std::nullopt;
    c.skip_blanks();
  }
  // Leftover text refuses the date, so a partly understood one is not used.
  if (!c.done()) return std::nullopt;
  return to_unix_ms(civil);
}

std::optional<int64_t> parse_rfc3339(std::string_view text) {
  Cursor c{text};
  Civil civil{};
  auto year = c.digits(4, 4);
  if (!year || !c.eat('-')) return std::nullopt;
  auto month = c.digits(2, 2);
  if (!month || !c.eat('-')) return std::nullopt;
  auto day = c.digits(2, 2);
  if (!day) return std::nullopt;
  // Time, fraction and offset start at zero, which is what the date-alone return relies on.
  civil = {*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day), 0, 0, 0, 0, 0};
  if (c.done()) return to_unix_ms(civil);  // a date alone (W3C-DTF, as dc:date allows): its midnight, UTC
  if (!(c.eat('T') || c.eat('t') || c.eat(' '))) return std::nullopt;
  auto hour = c.digits(2, 2);
  if (!hour || !c.eat(':')) return std::nullopt;
  auto minute = c.digits(2, 2);
  if (!minute) return std::nullopt;
  civil.hour = static_cast<unsigned>(*hour);
  civil.minute = static_cast<unsigned>(*minute);
  if (c.eat(':')) {  // seconds may be left out (W3C-DTF to the minute)
    auto second = c.digits(2, 2);
    if (!second) return std::nullopt;
    civil.second = static_cast<unsigned>(*second);
  } else if (c.peek() == '.') {
    // A fraction needs seconds before it, so "12:30.5" is refused.
    return std::nullopt;
  }
  if (c.eat('.')) {
    size_t n = 0;
    int64_t ms = 0;
    while (!c.done() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits past the third are read but dropped, not rounded: ".123987" gives 123.
      if (n < 3) ms = ms * 10 + (c.peek() - '0');
      ++n;
      ++c.i;
    }
    if (n == 0) return std::nullopt;
    // Fills short fractions up to milliseconds: ".5" becomes 500.
    for (size_t k = n; k < 3; ++k) ms *= 10;
    civil.millis = ms;
  }
  if (c.eat('Z') || c.eat('z')) {
    civil.offset_minutes = 0;
  } else if (c.peek() == '+' || c.peek() == '-') {
    const bool west = c.peek() == '-';
    ++c.i;
    auto oh = c.digits(2, 2);
    // Stricter than numeric_offset: the colon is required and hours stop at 23.
    if (!oh || !c.eat(':')) return std::nullopt;
    auto om = c.digits(2, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    const int minutes = static_cast<int>(*oh * 60 + *om);
    civil.offset_minutes = west ? -minutes : minutes;
  } else {
    // A time without a zone is refused, unlike a date alone.
    return std::nullopt;
  }
  if (!c.done()) return std::nullopt;
  return to_unix_ms(civil);
}

void append_collapsed(std::string& out, std::string_view text) {
  bool pending_blank = false;
  for (size_t i = 0; i < text.size();) {
    auto d = utf8::decode(text.substr(i));
    if (utf8::is_white_space(d.cp)) {
      // The blank is only noted here and written before the next visible character, so runs shrink
      // to one and trailing blanks vanish.
      pending_blank = true;
    } else {
      if (pending_blank && !out.empty()) out += ' ';
      pending_blank = false;
      out.append(text.substr(i, d.len));
    }
    i += d.len;
  }
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  // One pass from left to right that does not look at inserted text again. `from` must not be
  // empty, or it would match at the same place forever.
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

}  // namespace

std::expected<RssChannel, std::string> parse_rss(std::string_view bytes) {
  auto text = document_utf8(bytes);
  if (!text) return std::unexpected(std::move(text.error()));
  pugi::xml_document doc;
  // Only the predefined entities and character references: a DTD is skipped, never expanded.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol;
  // The encoding is forced because the text is UTF-8 by now, while its declaration may still name
  // the old one.
  const pugi::xml_parse_result parsed = doc.load_buffer(text->data(), text->size(), options, pugi::encoding_utf8);

  pugi::xml_node root;
  for (const auto& child : doc.children())
    if (child.type() == pugi::node_element) {
      root = child;
      break;
    }
  // pugixml keeps what it read before an error, so the root is tested before the parse result. An
  // HTML page thus reports that it is not RSS instead of a syntax error further down.
  if (root) {
    const std::string_view name = root.name();
    if (name != "rss" && name != "rdf:RDF") return std::unexpected(std::string(kNotRss));
  }
  if (parsed.status == pugi::status_no_document_element) return std::unexpected(std::string(kNoChannel));
  if (!parsed)
    return std::unexpected(std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));
  if (!root) return std::unexpected(std::string(kNoChannel));

  pugi::xml_node channel = root.child("channel");
  if (!channel) return std::unexpected(std::string(kNoChannel));
  RssChannel out;
  // The nodes belong to `doc`, which ends with this function, so read_item copies the texts.
  for (const auto& item : channel.children("item")) out.items.push_back(read_item(item));
  // RSS 1.0 puts its items beside the channel, under the root.
  for (const auto& item : root.children("item")) out.items.push_back(read_item(item));
  return out;
}

std::string html_to_text(std::string_view text) {
  std::string stripped;
  stripped.reserve(text.size());
  bool in_tag = false;
  for (char ch : text) {
    if (ch == '<') {
      in_tag = true;
    } else if (in_tag) {
      if (ch == '>') {
        in_tag = false;
        // The blank keeps words apart: "One<br>two" becomes "One two".
        stripped += ' ';
      }
    } else {
      stripped += ch;
    }
  }
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"},     {"&#8217;", "'"}, {"&#8216;", "'"}, {"&#8220;", "\""}, {"&#8221;", "\""}, {"&#8211;", "-"},
      {"&#8212;", "-"},   {"&quot;", "\""}, {"&#039;", "'"},  {"&#39;", "'"},     {"&nbsp;", " "},
  };
  // The table's order counts: "&amp;" goes first, so the twice-escaped "&amp;#8217;" turns into
  // "&#8217;" and then into an apostrophe.
  for (auto [from, to] : kEntities) replace_all(stripped, from, to);
  std::string out;
  out.reserve(stripped.size());
  // Comes last because dropped tags and "&nbsp;" both leave blanks behind.
  append_collapsed(out, stripped);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (size_t i = 0; i < bytes.size();) {
    auto d = utf8::decode(bytes.substr(i));
    if (d.ok) out.append(bytes.substr(i, d.len));
    else out.append("\xEF\xBF\xBD");
    i += d.len;
  }
  return out;
}

std::optional<int64_t> parse_feed_date(std::string_view text) {
  text = utf8::trim_white_space(text);
  // The order costs nothing for RFC 3339 texts: "2024-05-01" reads day 20, finds no month name and
  // falls through.
  if (auto t = parse_rfc2822(text)) return t;
  return parse_rfc3339(text);
}

std::optional<std::string_view> item_id(const RssItem& item) {
  // The view points into `item`, which must outlive it. An empty guid is returned as it is,
  // without trying the link.
  if (item.guid) return std::string_view(*item.guid);
  if (item.link) return std::string_view(*item.link);
  return std::nullopt;
}

std::optional<NewsCandidate> news_item_from_rss(const RssItem& item, std::string_view source,
                                                std::string_view category, int64_t now_ms,
                                                std::unordered_set<std::string>& seen_ids) {
  auto id = item_id(item);
  if (!id || id->empty()) return std::nullopt;
  // An item refused further down stays in the set, so it is turned away here if it comes back with
  // the same set, even with a better date.
  if (!seen_ids.emplace(*id).second) return std::nullopt;

  std::optional<int64_t> when;
  if (item.pub_date) when = parse_feed_date(*item.pub_date);
  // Covers an unreadable pubDate as well as a missing one; of several dc:date texts the first is
  // tried.
  if (!when && !item.dc_dates.empty()) when = parse_feed_date(item.dc_dates.front());
  if (!when) return std::nullopt;
  // A date in the future counts as now, so it passes the age test.
  const int64_t published = std::min(*when, now_ms);
  // An item exactly 24 hours old still passes.
  if (published < now_ms - kDayMs) return std::nullopt;

  NewsCandidate out;
  out.item.title = item.title ? html_to_text(*item.title) : std::string();
  // Tested after cleaning, so a title made of nothing but tags is refused too.
  if (out.item.title.empty()) return std::nullopt;
  out.summary = item.description ? html_to_text(*item.description) : std::string();
  out.item.id = std::string(*id);
  out.item.link = item.link ? std::string(utf8::trim_white_space(*item.link)) : std::string();
  out.item.source = std::string(source);
  out.item.category = std::string(category);
  out.item.published_at = published;
  return out;
}

}  // namespace vorlan::news
