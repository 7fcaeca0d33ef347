#pragma once
// The day files: `<data>/orderflow/{SYM}-{YYYY-MM-DD}.jsonl`, one compact FpBar and a line
// feed per closed bar, appended by the engine's writer jobs and read back once at start.
#include "orderflow/records.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlan::orderflow {

inline constexpr std::string_view kOrderFlowFolder = "orderflow";
// Files dated this many days or more before today are removed when the history is loaded.
inline constexpr int64_t kDayFileRetentionDays = 4;

// (symbol index, bars): the writer's input and the loader's result.
using SymbolBars = std::vector<std::pair<size_t, std::vector<FpBar>>>;

// The UTC date of a Unix-ms instant as "%Y-%m-%d" (floor division, so -1 is 1969-12-31);
// "unknown" for a year outside -262143..262142.
std::string orderflow_day_key(int64_t unix_ms);
// The day key of a bar's minute.
std::string day_key_of_bar(const FpBar& bar);

// "<SYM>-<day key>.jsonl".
std::string day_file_name(size_t symbol, std::string_view day_key);

// Appends each entry's bars to their day files, creating the folder first. Every failure only
// loses that coin's or that day's bars; nothing is reported. One process-wide lock around
// each file's append, so the lines of two jobs running at once never interleave.
void write_orderflow_day_files(SymbolBars writes, const std::filesystem::path& folder);

// One line of a day file as a bar; none for a line that is not one.
std::optional<FpBar> read_day_line(std::string_view line);

// Reads bars from one day file's text, line by line (a CR before the LF is dropped), keeping
// those with t >= cutoff_s. Invalid UTF-8 or a read error ends the file; bad lines are skipped.
void read_day_file(std::istream& in, int64_t cutoff_s, std::vector<FpBar>& out);

// Deletes dated day files four or more days old (regular files and symlinks only; a link is
// removed, never followed), then reads yesterday's and today's files of each symbol. Bars
// older than 24 hours are dropped; the lists keep the order read. Never fails.
SymbolBars load_orderflow_history(const std::filesystem::path& folder, int64_t now_ms);

}  // namespace vorlan::orderflow
