#pragma once
// A running bot's output: its two pipes cut into lines, each line to the page as `bot-log`,
// and trading lines ("buy signal", "position closed", ...) also as a `signal` and a
// "bot_alert" notification.
#include "app/app.h"
#include "bots/process.h"
#include "settings/notify.h"

#include <array>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::bots {

inline constexpr size_t kBotReadChunk = 8192;
// A line that never ends (a progress bar redrawn with "\r") is handed on in pieces of this size.
inline constexpr size_t kMaxBotLineBytes = 64 * 1024;

inline constexpr std::array<std::string_view, 16> kSignalPhrases = {
    "buy signal",    "sell signal",  "new trade",       "closed trade",    "stop loss",     "take profit",
    "entering",      "exiting",      "order filled",    "position opened", "position closed", "long position",
    "short position", "telegram",    "notify",          "alert:"};

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal subpart).
std::string utf8_lossy(std::string_view bytes);

// The text lower-cased as far as matching ASCII phrases needs: ASCII letters, and the one
// code point whose lower case is an ASCII letter (U+212A KELVIN SIGN, "k").
std::string lower_for_match(std::string_view text);

// The text without Unicode white space at either end (valid UTF-8 expected).
std::string_view trim_space(std::string_view text);
// True when the text is empty or only Unicode white space (valid UTF-8 expected).
bool is_blank_text(std::string_view text);

bool is_signal_line(std::string_view line);

// Cuts a byte stream into lines: a line ends after "\n", which is removed with a "\r" right
// before it; bytes after the last "\n" are a last line at the end. Lines are decoded with
// U+FFFD for bad bytes, and a line longer than `max_line` bytes is handed on in pieces.
class LineSplitter {
 public:
  explicit LineSplitter(size_t max_line = kMaxBotLineBytes) : max_line_(max_line) {}
  void feed(std::string_view bytes, std::vector<std::string>& out);
  std::optional<std::string> finish();

 private:
  void append(std::string_view bytes, std::vector<std::string>& out);

  size_t max_line_;
  std::string pending_;
};

struct BotOutputContext {
  std::string bot_id;
  std::string name;
  TelegramOptions telegram = telegram_options();
};

// One line of a bot: `bot-log`, and for a signal line the `signal` event and the notification.
void deliver_bot_line(App& app, const BotOutputContext& ctx, const std::string& line);

// The body of a reader thread: reads `fd` to its end and closes it.
void read_bot_output(App& app, const BotOutputContext& ctx, int fd);

// Starts the two reader threads (standard output first) on the child's pipes. When a thread
// cannot be started the child is killed and reaped, and the error says why.
std::expected<void, std::string> start_output_readers(App& app, const BotOutputContext& ctx, ChildProcess& child);

// Reader threads are not joined; tests wait here until every one of them has ended.
bool wait_for_output_readers(std::chrono::milliseconds limit);

}  // namespace vorlan::bots
