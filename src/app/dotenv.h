#pragma once
// The optional `.env` file: found upward from the current folder and loaded into
// the process environment before anything else starts. The real environment wins.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlan {

// The variable's value when it is set and valid UTF-8; a value that is not counts as unset.
std::optional<std::string> env_value(const char* name);

bool is_valid_utf8(std::string_view text);

// Reads a variable for substitution; the process environment in the app, a table in tests.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct DotenvParse {
  // Assignments in file order, up to the first fault.
  std::vector<std::pair<std::string, std::string>> vars;
  // False when reading stopped early at a malformed line, an open quote or invalid UTF-8.
  bool complete = true;
};

// The assignments of a `.env` text. `$NAME` and `${NAME}` take the environment's value
// (through `lookup`, as it stands after the earlier lines were applied), else the value an
// earlier line gave the name, else nothing. What
// substitutions add is bounded: past 1 MiB in all, reading stops there as at a fault.
DotenvParse parse_dotenv(std::string_view text, const EnvLookup& lookup);

// The first `.env` file in `start_dir` or its ancestors; none when there is none or
// an entry cannot be inspected.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start_dir);

// Sets each variable of the file that the environment does not already hold. Silent on every fault.
void load_dotenv();

}  // namespace vorlan
