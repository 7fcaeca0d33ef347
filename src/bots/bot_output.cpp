/*
 * Carries a bot's output from its two pipes to the window and to notifications. One detached
 * thread for each pipe reads chunks, a LineSplitter cuts them into bounded lines of valid UTF-8,
 * and deliver_bot_line sends each as a log event and, if it holds a signal phrase, also as a
 * signal and a notification. The text helpers do their own decoding, lowercasing and trimming, and
 * the set-up and launch code uses them too. The threads share a signal counter and a guarded count
 * of live readers, which wait_for_output_readers waits on.
 */
#include "bots/bot_output.h"

#include "app/signal_payload.h"
#include "core/time.h"

#include <boost/json/object.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace vorlan::bots {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";

// Shared by every reader of every bot: no two bot signals of one run share an id.
std::atomic<uint64_t> bot_signal_counter{0};

std::mutex readers_mu;
std::condition_variable readers_cv;
size_t live_readers = 0;

void reader_started() {
  std::lock_guard lk(readers_mu);
  ++live_readers;
}
void reader_ended() {
  {
    // Changed under the mutex, so a waiter cannot test the count and then miss the notification.
    std::lock_guard lk(readers_mu);
    --live_readers;
  }
  readers_cv.notify_all();
}

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

}  // namespace

// Copies valid sequences and puts one replacement character for each broken one. In E2 82 41 the
// first two bytes start a character that never ends: they become one replacement, and the 41 is
// read again as "A".
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    size_t len = 0;
    // Bounds of the second byte only. The narrowed cases refuse overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (in(b, 0xC2, 0xDF)) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) len = 3;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (in(b, 0xF1, 0xF3)) len = 4;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t k = i + 1;
    bool ok = k < n && in(static_cast<unsigned char>(s[k]), lo, hi);
    if (ok) {
      for (++k; k < i + len; ++k)
        if (k >= n || !in(static_cast<unsigned char>(s[k]), 0x80, 0xBF)) {
          ok = false;
          break;
        }
    }
    if (!ok) {
      out += kReplacement;
      // k is the first byte that did not fit; it is not skipped, because it may start a valid
      // character.
      i = k;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// Lowercases ASCII letters and the Kelvin sign and leaves other characters alone. That sign's
// three bytes become one "k", so offsets in the result need not fit the original text.
std::string lower_for_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == kKelvinSign[0] && text.substr(i, 3) == kKelvinSign) {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Trims Unicode white space, not just ASCII. The bytes E3 80 80 decode as 3, 0xC0, 0x3000, which
// is a space. The input is not validated, so it should be UTF-8 already; the result is a view into
// `text`.
std::string_view trim_space(std::string_view text) {
  size_t first = std::string_view::npos, end = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t len;
    if (b < 0x80) cp = b, len = 1;
    else if (b < 0xE0) cp = b & 0x1F, len = 2;
    else if (b < 0xF0) cp = b & 0x0F, len = 3;
    else cp = b & 0x07, len = 4;
    // A sequence cut off by the end of the text is shortened, so no byte past it is read.
    len = std::min(len, text.size() - i);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                       (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                       cp == 0x205F || cp == 0x3000;
    if (!space) {
      if (first == std::string_view::npos) first = i;
      end = i + len;
    }
    i += len;
  }
  if (first == std::string_view::npos) return {};
  return text.substr(first, end - first);
}

bool is_blank_text(std::string_view text) { return trim_space(text).empty(); }

bool is_signal_line(std::string_view line) {
  const std::string lower = lower_for_match(line);
  for (auto phrase : kSignalPhrases)
    if (lower.find(phrase) != std::string::npos) return true;
  return false;
}

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& out) {
  for (;;) {
    const size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) break;
    append(bytes.substr(0, nl), out);
    bytes.remove_prefix(nl + 1);
    // Done on the pending text, so a "\r\n" split between two reads is still removed whole.
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    out.push_back(utf8_lossy(pending_));
    pending_.clear();
  }
  append(bytes, out);
}

// Cut as soon as the line passes its bound, so the pieces are the same whatever the read boundaries.
void LineSplitter::append(std::string_view bytes, std::vector<std::string>& out) {
  pending_.append(bytes);
  while (pending_.size() > max_line_) {
    // Cut before a character, never inside one (a piece may still end in a lone "\r").
    size_t cut = max_line_;
    // With a bound of 8 and a three-byte character at offsets 6 to 8, cut goes from 8 to 6 and the
    // character moves to the next piece. Stopping at 1 means that broken input still shrinks the
    // buffer.
    for (int back = 0; back < 3 && cut > 1 && (static_cast<unsigned char>(pending_[cut]) & 0xC0) == 0x80; ++back)
      --cut;
    out.push_back(utf8_lossy(std::string_view(pending_).substr(0, cut)));
    pending_.erase(0, cut);
  }
}

// Gives the text after the last newline once, or none when the output ended with one.
std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string line = utf8_lossy(pending_);
  pending_.clear();
  return line;
}

void deliver_bot_line(App& app, const BotOutputContext& ctx, const std::string& line) {
  boost::json::object log;
  log.emplace("botId", ctx.bot_id);
  log.emplace("line", line);
  app.emit_event("bot-log", log);
  if (!is_signal_line(line)) return;
  const int64_t ts = core::unix_millis_now();
  // Two signals may fall in the same millisecond; the counter tells their ids apart. Relaxed order
  // is enough, as only uniqueness matters.
  const uint64_t n = bot_signal_counter.fetch_add(1, std::memory_order_relaxed);
  SignalPayload signal{
      .id = "bot-" + ctx.bot_id + "-" + std::to_string(ts) + "-" + std::to_string(n),
      .source = ctx.name,
      .symbol = ctx.name,
      .kind = "bot-alert",
      .message = line,
      .ts = ts,
  };
  // The JSON is built only if the event is wanted; the notification below does not depend on that.
  if (app.wants_event("signal")) app.emit_event_text("signal", signal_json(signal));
  send_notification(app, "bot_alert", "[" + ctx.name + "] " + line, ctx.telegram);
}

// Owns `fd` and closes it when the stream ends.
void read_bot_output(App& app, const BotOutputContext& ctx, int fd) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  char buf[kBotReadChunk];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EPIPE) break;  // a read error ends the stream as it stands
    // End of file and EPIPE both deliver an unfinished last line; other errors drop it.
    if (got <= 0) {
      if (auto last = splitter.finish()) deliver_bot_line(app, ctx, *last);
      break;
    }
    splitter.feed(std::string_view(buf, static_cast<size_t>(got)), lines);
    for (const auto& line : lines) deliver_bot_line(app, ctx, line);
    lines.clear();
  }
  ::close(fd);
}

std::expected<void, std::string> start_output_readers(App& app, const BotOutputContext& ctx, ChildProcess& child) {
  // Both descriptors leave the child here, so from now on they are closed by the readers or by the
  // error path.
  const int fds[2] = {child.take_stdout(), child.take_stderr()};
  for (int i = 0; i < 2; ++i) {
    const int fd = fds[i];
    // Counted before the thread exists, so a wait cannot see zero while a reader is about to
    // start.
    reader_started();
    try {
      // ctx is copied because the caller's goes out of scope; `app` is a reference and must
      // outlive the detached thread.
      std::thread([&app, ctx, fd] {
        read_bot_output(app, ctx, fd);
        reader_ended();
      }).detach();
    } catch (const std::system_error& e) {
      reader_ended();
      // Closes only the descriptors no thread took: if the second start fails, the first reader
      // still owns its own and ends once the pipe closes.
      for (int k = i; k < 2; ++k) ::close(fds[k]);
      child.kill_and_reap();
      return std::unexpected(std::string("could not start an output reader: ") + e.what());
    }
  }
  return {};
}

// Returns false at the limit. A reader lives until every holder of the pipe's write end has closed
// it, which can be after the bot's exit if a process it started inherited the pipe.
bool wait_for_output_readers(std::chrono::milliseconds limit) {
  std::unique_lock lk(readers_mu);
  return readers_cv.wait_for(lk, limit, [] { return live_readers == 0; });
}

}  // namespace vorlan::bots
