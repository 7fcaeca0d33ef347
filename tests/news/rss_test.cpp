/*
 * Pins down the steps that turn a feed's bytes into a news item. parse_rss decodes the document
 * and returns raw item texts or an error for the whole feed, html_to_text and parse_feed_date
 * clean up single fields, and news_item_from_rss joins them, using a set of known ids to refuse
 * repeats. Most tests are tables of input and expected result, so a new rule is usually one more
 * row. The reader leaves markup and odd dates alone; they are dealt with only when the item is
 * built.
 */
#include "news/rss.h"

#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace vorlan::news {
namespace {

// The items go in unescaped, inside a document with an XML declaration and a bare DOCTYPE, so
// these cases also show that neither disturbs the reader.
std::string rss2(std::string items) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE rss><rss version="2.0"><channel><title>T</title>)" +
         items + "</channel></rss>";
}

TEST(RssReader, reads_rss2_texts_cdata_and_predefined_entities_only) {
  auto got = parse_rss(rss2(R"(
    <item><title><![CDATA[<b>Bitcoin</b> &amp; more]]></title><link>  https://x/1  </link>
      <guid isPermaLink="false">g-1</guid><pubDate>Tue, 10 Jun 2025 12:00:00 GMT</pubDate>
      <description>a &lt;p&gt; &#233; &copy; <em>skipped child</em> b</description></item>
    <item><title></title><guid></guid><dc:date>2025-06-10T12:00:00Z</dc:date><dc:date>x</dc:date></item>)"));
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->items.size(), 2u);
  const RssItem& a = got->items[0];
  // CDATA is literal text, so both the tags and "&amp;" survive the XML step; removing them is
  // left to html_to_text.
  EXPECT_EQ(a.title, "<b>Bitcoin</b> &amp; more");
  EXPECT_EQ(a.link, "https://x/1");
  EXPECT_EQ(a.guid, "g-1");
  EXPECT_EQ(a.pub_date, "Tue, 10 Jun 2025 12:00:00 GMT");
  // "&#233;" becomes U+00E9. The em element is dropped with its text, while the spaces on both
  // sides of it remain, hence the two spaces before "b".
  EXPECT_EQ(a.description, "a <p> \u00e9 &copy;  b");  // the unknown entity stays as written
  const RssItem& b = got->items[1];
  // The difference matters later: a missing guid makes news_item_from_rss use the link, an empty
  // one makes it refuse the item.
  EXPECT_EQ(b.title, std::nullopt);  // empty counts as missing
  EXPECT_EQ(b.guid, "");             // except for the guid
  EXPECT_EQ(b.dc_dates, (std::vector<std::string>{"2025-06-10T12:00:00Z", "x"}));
}

// In RSS 1.0 the items are siblings of the channel. Document order here is before, own, after, but
// the channel's own items are listed first and the siblings follow in their order.
TEST(RssReader, rss1_items_beside_the_channel_follow_its_own) {
  auto got = parse_rss(R"(<?xml version="1.0"?>
    <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
             xmlns:dc="http://purl.org/dc/elements/1.1/">
      <item rdf:about="a"><title>before</title></item>
      <channel rdf:about="c"><title>C</title><item><title>own</title></item></channel>
      <image/><textinput/>
      <item rdf:about="b"><title>after</title><dc:date>2025-06-10T12:00:00+02:00</dc:date></item>
    </rdf:RDF>)");
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> titles;
  for (const auto& i : got->items) titles.push_back(i.title.value_or("-"));
  EXPECT_EQ(titles, (std::vector<std::string>{"own", "before", "after"}));
  EXPECT_EQ(got->items[2].dc_dates, std::vector<std::string>{"2025-06-10T12:00:00+02:00"});
}

TEST(RssReader, decodes_the_declared_charset) {
  const std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><title>Caf\xE9 "
                          "\xBD</title></item></channel></rss>";
  auto got = parse_rss(doc);
  ASSERT_TRUE(got) << got.error();
  // Byte E9 becomes U+00E9 and BD becomes U+00BD; read as UTF-8, these bytes would be invalid.
  EXPECT_EQ(got->items.at(0).title, "Caf\u00e9 \u00bd");

  // Declared ISO-8859-1, written in Windows-1252, as browsers read it.
  const std::string cp1252 = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><rss><channel><item><title>\x93Quoted\x94 "
                             "\x96 dash \x80 \x81</title></item></channel></rss>";
  auto quoted = parse_rss(cp1252);
  ASSERT_TRUE(quoted) << quoted.error();
  // 93, 94, 96 and 80 are quotes, a dash and the euro sign in Windows-1252, but control codes in
  // strict ISO-8859-1. 81 has no character in Windows-1252 and comes out as U+0081 instead of
  // failing the feed.
  EXPECT_EQ(quoted->items.at(0).title, "\u201cQuoted\u201d \u2013 dash \u20ac \u0081");

  std::string utf16 = "\xFF\xFE";  // UTF-16LE with its mark
  // Each ASCII character becomes two bytes, low byte first, so "<" is 3C 00. There is no XML
  // declaration, which leaves the mark at the front as the sign of the encoding.
  for (char c : std::string("<rss><channel><item><title>x</title></item></channel></rss>")) {
    utf16 += c;
    utf16 += '\0';
  }
  auto wide = parse_rss(utf16);
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->items.at(0).title, "x");
}

TEST(RssReader, refuses_what_is_not_a_whole_rss_channel) {
  // Ten good items stand before the broken one in the table below, to show that a malformed
  // document yields an error and not the items read so far.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "<item><title>ok</title></item>";
  // 200,001 characters in all. The expected message keeps the first 200, that is "x" and 199 times
  // "a", and then an ellipsis.
  const std::string huge_name = "x" + std::string(200'000, 'a');
  // A foreign root such as feed or html gives kNotRss, while an empty document or an rss element
  // without a channel gives kNoChannel. C3 28 is invalid because C3 opens a two-byte sequence and
  // 28 cannot continue it. In the last row, a-encoding and b-encoding must not be taken for the
  // encoding attribute, even though their names end in it.
  struct Case {
    std::string doc;
    std::string error;  // empty: the XML reader's own text
  } cases[] = {
      {R"(<?xml version="1.0"?><feed xmlns="http://www.w3.org/2005/Atom"><entry/></feed>)", std::string(kNotRss)},
      {"<html><body>not found</body></html>", std::string(kNotRss)},
      {"", std::string(kNoChannel)},
      {"  <!-- only a comment -->", std::string(kNoChannel)},
      {"<rss version=\"2.0\"></rss>", std::string(kNoChannel)},
      {"<rss><channel>" + ten + "<item><title>broken</item></channel></rss>", ""},
      {"<rss><channel><item><title>a</title></item></channel>", ""},
      {"<?xml version=\"1.0\" encoding=\"x-no-such-charset\"?><rss><channel/></rss>",
       "unsupported encoding: x-no-such-charset"},
      {"<rss><channel><item><title>\xC3\x28</title></item></channel></rss>", "invalid UTF-8 in document"},
      // A long declaration is read in one pass: only that feed fails, the program goes on, and
      // its error quotes the name's beginning only.
      {"<?xml version=\"1.0\" encoding=\"" + huge_name + "\"?><rss><channel/></rss>",
       "unsupported encoding: " + huge_name.substr(0, 200) + "…"},
      {"<?xml a-encoding=1 b-encoding=\"x-a' encoding = 'x-second'?><rss><channel/></rss>",
       "unsupported encoding: x-second"},
  };
  for (const auto& c : cases) {
    auto got = parse_rss(c.doc);
    ASSERT_FALSE(got) << c.doc;
    // For the rows without a text, the check is only that the failure was not put down to a
    // missing channel.
    if (c.error.empty()) EXPECT_NE(got.error(), kNoChannel) << c.doc;
    else EXPECT_EQ(got.error(), c.error) << c.doc;
  }
}

// One entity points to a file and the other has its value inline; both references must come out as
// written, so neither file content nor "boom" can reach a title. The DTD itself does not make the
// feed fail.
TEST(RssReader, never_expands_a_dtd_entity) {
  auto got = parse_rss(R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY x SYSTEM "file:///etc/passwd"><!ENTITY y "boom">]>
    <rss><channel><item><title>&x;&y;</title></item></channel></rss>)");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->items.at(0).title, "&x;&y;");
}

// A ">" outside a tag is ordinary text, but an unclosed "<" swallows the rest, so "a<b" gives "a".
// "&amp;" is decoded before the other entities, which turns "&amp;quot;" first into "&quot;" and
// then into a quote mark. Entities outside the list, such as "&lt;" and "&apos;", stay as they
// are. No-break, em and ideographic spaces collapse like ASCII ones, while U+200B is kept.
TEST(HtmlToText, drops_tags_decodes_the_listed_entities_and_collapses_space) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<p>Bitcoin &amp; <b>ETH</b></p>", "Bitcoin & ETH"},
      {"5 > 3", "5 > 3"},
      {"a<b", "a"},
      {"&lt;b&gt;", "&lt;b&gt;"},
      {"<img src=x>", ""},
      {"a <<b>c", "a c"},  // "<" inside a tag starts it again
      {"&amp;quot;x&amp;nbsp;y &#8217;s &#8220;q&#8221; &#8211;&#8212; &#039;&#39; &#x27;&apos;", "\"x y 's \"q\" -- '' &#x27;&apos;"},
      {" line\n\tbreak\u00a0nbsp\u2003em\u3000  end ", "line break nbsp em end"},
      {"\u200b zero width is no space", "\u200b zero width is no space"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.in), c.out) << c.in;
}

// Most rows name the same instant in different ways: 10:58 at GMT-01:02 is 10:58 plus 1:02, thus
// 12:00 UTC. Fractions are cut, not rounded, so .9999 adds 999 ms. A bare date means midnight UTC,
// 12 hours before t, but a date with a time and no zone is refused. Impossible days, hour 24 and
// an offset of 60 minutes give no value instead of rolling over.
TEST(FeedDates, read_rfc2822_then_rfc3339) {
  constexpr int64_t t = 1749556800000;  // 2025-06-10T12:00:00Z
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  } cases[] = {
      {"Tue, 10 Jun 2025 12:00:00 GMT", t},
      {"10 Jun 2025 12:00:00 +0000", t},
      {"Tue, 10 Jun 2025 14:00:00 +0200", t},
      {"Tue, 10 Jun 2025 08:00:00 EDT", t},
      {"Tue, 10 Jun 2025 12:00 Z", t},
      {"Tue, 10 Jun 25 12:00:00 GMT", t},
      {"  Tue, 10 Jun 2025 12:00:00 GMT (UTC)\n", t},
      {"2025-06-10T12:00:00Z", t},
      {"2025-06-10T14:00:00.9999+02:00", t + 999},
      {"2025-06-10 12:00:00z", t},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"Tue, 31 Jun 2025 12:00:00 GMT", std::nullopt},
      {"Tue, 10 Jun 2025 24:00:00 GMT", std::nullopt},
      {"Tue, 10 Foo 2025 12:00:00 GMT", std::nullopt},
      {"2025-06-10T12:00:00", std::nullopt},
      // As real feeds write them.
      {"Tue, 10 Jun 2025 13:00:00 +01:00", t},
      {"Tue, 10 Jun 2025 10:58:00 GMT-01:02", t},
      {"Tue, 10 Jun 2025 12:30:00 GMT+00:30", t},
      {"Tuesday, 10 Jun 2025 14:00:00 CEST", t},
      {"tuesday, 10 Jun 2025 13:00:00 CET", t},
      {"Tue, 10 Jun 2025 13:00:00 BST", t},
      {"Tue, 10 Jun 2025 14:00:00 MEST", t},
      {"Tue, 10 Jun 2025 13:00:00 MET", t},
      {"Tue, 10 Jun 2025 21:00:00 JST", t},
      {"Tue, 10 Jun 2025 22:00:00 AEST", t},
      {"Tue, 10 Jun 2025 17:30:00 IST", std::nullopt},  // India, Ireland or Israel
      {"Tues, 10 Jun 2025 12:00:00 GMT", std::nullopt},
      {"Tue, 10 Jun 2025 13:00:00 +01:60", std::nullopt},
      {"2025-06-10", t - 12 * 3'600'000},
      {"2025-06-10T14:00+02:00", t},
      {"2025-06-10T12:00Z", t},
      {"2025-06-10T12:00.5Z", std::nullopt},
      {"2025-06-10T12", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_feed_date(c.text), c.ms) << c.text;
}

TEST(LowerText, maps_the_whole_of_unicode) {
  // The first capital sigma becomes σ and the last one ς, so the mapping looks at the position in
  // the word and not at single characters.
  EXPECT_EQ(lower_text("BITCOIN Ärger ΣΟΦΟΣ"), "bitcoin ärger σοφος");
  // The literal is split because "A" is a hex digit and would otherwise be read as part of the
  // escape. The invalid byte turns into U+FFFD and the text after it is still lowered.
  EXPECT_EQ(lower_text("\xFF" "A"), "\uFFFD" "a");
}

// Leaves the description and the Dublin Core dates unset; a test that needs them fills them in
// afterwards.
RssItem item(std::optional<std::string> guid, std::optional<std::string> link, std::optional<std::string> date,
             std::string title = "Title") {
  RssItem i;
  i.guid = std::move(guid);
  i.link = std::move(link);
  i.pub_date = std::move(date);
  i.title = std::move(title);
  return i;
}

TEST(NewsItemFromRss, keys_on_guid_or_link_dates_and_ages_items_and_remembers_every_id) {
  constexpr int64_t now = 1749556800000;
  const std::string date = "Tue, 10 Jun 2025 11:00:00 GMT";
  std::unordered_set<std::string> seen;
  // Every call shares one seen set, so the order of the calls below matters and an id used once
  // cannot serve a second case.
  auto take = [&](const RssItem& i) { return news_item_from_rss(i, "Feed", "crypto", now, seen); };

  auto by_link = take(item(std::nullopt, "https://x/a", date));
  ASSERT_TRUE(by_link);
  // Without a guid the link serves as id as well. 11:00 is one hour before now, hence now minus
  // 3,600,000 ms.
  EXPECT_EQ(by_link->item, (NewsItem{"https://x/a", "Title", "https://x/a", "Feed", "crypto", now - 3600000}));
  EXPECT_FALSE(take(item(std::nullopt, "https://x/a", date))) << "known id";
  EXPECT_FALSE(take(item("", "https://x/b", date))) << "an empty guid does not fall back to the link";
  EXPECT_FALSE(take(item(std::nullopt, std::nullopt, date)));

  auto future = take(item("future", std::nullopt, "Tue, 10 Jun 2025 13:00:00 GMT"));
  ASSERT_TRUE(future);
  // A date ahead of the clock is lowered to now, so an item never claims to come from the future.
  EXPECT_EQ(future->item.published_at, now);
  EXPECT_EQ(future->item.link, "");
  EXPECT_TRUE(take(item("day", std::nullopt, "Mon, 09 Jun 2025 12:00:00 GMT"))) << "exactly 24 h old passes";
  // One millisecond past the limit that the line above just meets.
  EXPECT_FALSE(take(item("older", std::nullopt, "2025-06-09T11:59:59.999Z")));

  // An unreadable pubDate counts like a missing one, and the first Dublin Core date steps in.
  RssItem dc = item("dc", std::nullopt, "not a date");
  dc.dc_dates = {"2025-06-10T11:00:00Z", "Tue, 10 Jun 2025 12:00:00 GMT"};
  ASSERT_TRUE(take(dc));
  RssItem dc_second = item("dc2", std::nullopt, std::nullopt);
  dc_second.dc_dates = {"bad", "2025-06-10T11:00:00Z"};
  EXPECT_FALSE(take(dc_second)) << "only the first Dublin Core date is tried";

  // A title of markup only is skipped, and its id stays known for a later copy with a real title.
  EXPECT_FALSE(take(item("img", std::nullopt, date, "<img src=x>")));
  EXPECT_FALSE(take(item("img", std::nullopt, date, "Now with words")));
  // Ids are remembered before title, age and date are judged, so refused items are known too:
  // "older" fell on its age and "dc2" on its date.
  EXPECT_TRUE(seen.contains("img") && seen.contains("older") && seen.contains("dc2"));
  EXPECT_FALSE(seen.contains(""));

  RssItem described = item("d", std::nullopt, date, "<p>Head</p>");
  described.description = "line\n\ttwo&nbsp;three";
  auto got = take(described);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->item.title, "Head");
  // The description is cleaned like the title but returned beside the item, not within it.
  EXPECT_EQ(got->summary, "line two three");
}

}  // namespace
}  // namespace vorlan::news
