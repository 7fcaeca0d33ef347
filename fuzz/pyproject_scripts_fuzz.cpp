// The console-script name read from a bot's pyproject.toml: never empty, never a whole line,
// quotes stripped at its ends, and the same whether the file's lines end in "\n" or "\r\n".
#include "bots/bot_launch.h"

#include "fuzz_support.h"

#include <string>

using namespace vorlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::as_text(data, size);
  const auto name = bots::first_project_script(text);
  if (name) {
    fuzz::check(!name->empty());
    fuzz::check(name->find('\n') == std::string::npos && name->find('=') == std::string::npos);
    fuzz::check(name->front() != '\'' && name->back() != '\'');
    fuzz::check(text.find("[project.scripts]") != std::string_view::npos);
  }
  if (text.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    fuzz::check(bots::first_project_script(crlf) == name);
  }
  return 0;
}
