/*
 * Follows a bot's output from raw bytes to events. The text helpers come first: repairing UTF-8,
 * spotting signal phrases and trimming. LineSplitter is then fed the same bytes in pieces of
 * several sizes, since a pipe read may stop anywhere, even inside a character. The last test runs
 * the whole path: read_bot_output drains a pipe and sends log and signal events to the app's sink.
 */
#include "bots/bot_output.h"

#include "bot_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vorlan::bots {
namespace {

using testing::BotApp;

TEST(BotText, utf8_lossy_replaces_each_bad_sequence_and_keeps_good_text) {
  struct Case {
    std::string in, out;
  };
  // E2 82 is a valid start of a three-byte character, so the two bytes become one U+FFFD; C0 can
  // start no character, so C0 AF becomes two.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC3", "\xEF\xBF\xBD"},                           // cut short at the end
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},               // one replacement for the maximal subpart
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(BotText, signal_lines_match_the_phrases_anywhere_in_any_case) {
  struct Case {
    std::string_view line;
    bool signal;
  };
  // Near misses pin the phrases down: "take profit" counts but "take-profit" does not, and "ALERT"
  // needs its colon.
  const Case cases[] = {
      {"BUY SIGNAL BTC 64000", true},
      {"take-profit hit", false},
      {"take profit hit", true},
      {"re-entering the range", true},
      {"Telegram notifications are disabled", true},
      {"ALERT: spread 0.3%", true},
      {"alert - spread 0.3%", false},
      {"", false},
      {"price 64000, nothing to do", false},
      {"TA\u212AE PROFIT", true},  // KELVIN SIGN lower-cases to k
      {"Position Closed +2%", true},
      {"notification sent", false},
      {"will notify", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_signal_line(c.line), c.signal) << c.line;
}

TEST(BotText, trims_unicode_white_space) {
  EXPECT_EQ(trim_space("  a b \t"), "a b");
  EXPECT_EQ(trim_space("\u3000\u00A0x\u2003"), "x");
  EXPECT_TRUE(is_blank_text(""));
  EXPECT_TRUE(is_blank_text(" \t\r\n\u3000\u2028"));
  EXPECT_FALSE(is_blank_text(" . "));
}

std::vector<std::string> split_all(std::string_view bytes, size_t piece, size_t max_line = kMaxBotLineBytes) {
  LineSplitter s(max_line);
  std::vector<std::string> out;
  for (size_t i = 0; i < bytes.size(); i += piece) s.feed(bytes.substr(i, piece), out);
  // A last line without a newline comes from finish. After "abc\r\n" it has nothing to give, so no
  // empty line is added.
  if (auto last = s.finish()) out.push_back(*last);
  return out;
}

TEST(BotText, lines_end_at_newline_whatever_the_read_boundaries) {
  using V = std::vector<std::string>;
  struct Case {
    std::string bytes;
    V lines;
  };
  const Case cases[] = {
      {"abc\r\n", {"abc"}},
      {"abc", {"abc"}},
      {"abc\r", {"abc\r"}},  // a lone final "\r" stays
      {"a\rb\n\nc\n", {"a\rb", "", "c"}},
      {"x\xFFy\nnext\n", {"x\xEF\xBF\xBDy", "next"}},  // one bad byte does not end the stream
      {"", {}},
  };
  // One-byte pieces part "\r" from "\n", so the splitter must remember a "\r" between feeds to
  // drop it there and still keep the one in "a\rb".
  for (const auto& c : cases)
    for (size_t piece : {1u, 2u, 3u, 8192u}) EXPECT_EQ(split_all(c.bytes, piece), c.lines) << c.bytes << " / " << piece;
}

TEST(BotText, a_line_without_end_is_handed_on_in_bounded_pieces_at_character_boundaries) {
  // A progress bar redrawn with "\r" and never a "\n": 3-byte characters, cut at 10 bytes.
  std::string bar;
  for (int i = 0; i < 20; ++i) bar += "\r\xE2\x96\x88";  // "\r█"
  // Each step of the bar is 4 bytes, so the tenth byte is the first of the third block character;
  // a cut there would split it, and the piece has to end sooner.
  auto pieces = split_all(bar, 7, 10);
  std::string joined;
  for (const auto& p : pieces) {
    EXPECT_LE(p.size(), 10u);
    EXPECT_EQ(utf8_lossy(p), p);
    joined += p;
  }
  EXPECT_EQ(joined, bar);
  // Ended by "\n" in the same read, the line is cut as when it arrives in small reads.
  const std::string ended = bar + "\r\n";
  EXPECT_EQ(split_all(ended, ended.size(), 10), split_all(ended, 2, 10));
}

TEST(BotOutput, reader_sends_each_line_and_signals_with_distinct_ids) {
  BotApp t;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string out = "starting\r\nBUY SIGNAL BTC 64000\nbad \xFF byte\nsell signal\nlast";
  // The short text fits in the pipe's buffer, so it can be written before anyone reads. Closing
  // the write end then gives the reader its end of file, which ends "last".
  ASSERT_EQ(::write(fds[1], out.data(), out.size()), static_cast<ssize_t>(out.size()));
  ::close(fds[1]);
  read_bot_output(t.app, {"arb-scanner", "Cross-Exchange Arb Scanner"}, fds[0]);

  EXPECT_EQ(t.log_lines("arb-scanner"),
            (std::vector<std::string>{"starting", "BUY SIGNAL BTC 64000", "bad \xEF\xBF\xBD byte", "sell signal", "last"}));
  auto signals = t.sink->events("signal");
  ASSERT_EQ(signals.size(), 2u);
  auto a = signals[0].payload().as_object();
  auto b = signals[1].payload().as_object();
  EXPECT_EQ(a.at("message"), "BUY SIGNAL BTC 64000");
  EXPECT_EQ(a.at("source"), "Cross-Exchange Arb Scanner");
  EXPECT_EQ(a.at("symbol"), "Cross-Exchange Arb Scanner");
  EXPECT_EQ(a.at("kind"), "bot-alert");
  const std::string prefix = "bot-arb-scanner-" + std::to_string(a.at("ts").as_int64()) + "-";
  EXPECT_TRUE(std::string(a.at("id").as_string()).starts_with(prefix)) << a.at("id");
  EXPECT_NE(a.at("id"), b.at("id"));
  // The counter's part counts up over the run.
  auto counter = [](const boost::json::object& o) {
    // The bot id has a hyphen of its own, so the counter is what follows the last one.
    std::string id(o.at("id").as_string());
    return std::stoull(id.substr(id.rfind('-') + 1));
  };
  EXPECT_EQ(counter(b), counter(a) + 1);
}

}  // namespace
}  // namespace vorlan::bots
