// A bot's output cut into lines: whatever the read boundaries (the first byte sets the chunk
// size), the same lines, each valid UTF-8 without "\n" and within its bound; the set-up's
// failure text is valid UTF-8 of at most fifteen lines.
#include "app/dotenv.h"
#include "bots/bot_env.h"
#include "bots/bot_output.h"

#include "fuzz_support.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace vorlan;

namespace {

constexpr size_t kMaxLine = 64;

std::vector<std::string> split(std::string_view bytes, size_t chunk) {
  bots::LineSplitter s(kMaxLine);
  std::vector<std::string> out;
  for (size_t i = 0; i < bytes.size(); i += chunk) s.feed(bytes.substr(i, chunk), out);
  if (auto last = s.finish()) out.push_back(*last);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 16;
  const auto bytes = fuzz::as_text(data + 1, size - 1);
  const auto whole = split(bytes, bytes.size() + 1);
  fuzz::check(split(bytes, chunk) == whole);
  for (const auto& line : whole) {
    fuzz::check(is_valid_utf8(line) && line.find('\n') == std::string::npos);
    fuzz::check(line.size() <= kMaxLine * 3);  // each bad byte may grow to U+FFFD's three
    (void)bots::is_signal_line(line);
  }
  size_t longest = 0, run = 0;
  for (char c : bytes) run = c == '\n' ? 0 : run + 1, longest = std::max(longest, run);
  if (is_valid_utf8(bytes) && bytes.find('\r') == std::string_view::npos && longest <= kMaxLine) {
    std::string joined;
    for (const auto& l : whole) joined += l + "\n";
    fuzz::check(joined == bytes || joined == std::string(bytes) + "\n");
  }

  const std::string tail = bots::setup_exit_error(bytes, {.code = 1});
  fuzz::check(is_valid_utf8(tail) && std::ranges::count(tail, '\n') < static_cast<long>(bots::kSetupErrorLines));
  const std::string explained = bots::explain_setup_failure(tail);
  fuzz::check(explained.ends_with(tail));
  return 0;
}
