#pragma once
// The page's trade notes: one JSON text in the data folder, saved through a temporary
// file that is flushed to the disk, with the previous file kept as a backup.
#include "commands/commands.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan {

inline constexpr size_t kNotesMaxBytes = 20 * 1024 * 1024;
inline constexpr std::string_view kNotesFile = "trade-notes.json";
inline constexpr std::string_view kNotesTempFile = "trade-notes.json.tmp";
inline constexpr std::string_view kNotesBackupFile = "trade-notes.bak.json";

// The data folder (created when missing) joined with trade-notes.json, or an error text.
std::expected<std::filesystem::path, std::string> trade_notes_path(App& app);

// Empty when `text` is one JSON value with only JSON white space around it, else the
// reader's message ("unexpected end of input at line 1 column 9"). Nests to any depth.
std::expected<void, std::string> check_json_text(std::string_view text);

// The text with every \u escape of a lone UTF-16 surrogate written as \ufffd (same length),
// or nothing when it has none. A page's JSON writer emits such escapes for text cut inside a
// pair; the strict reader refuses them, and one such note would refuse every later save.
std::optional<std::string> mend_lone_surrogates(std::string_view text);

// Command `notes_save`, argument "json" (text). Refuses a text over 20 MiB ("notes file
// too large") or one that is not JSON ("not valid JSON: ...") before touching any file.
// Lone surrogates are stored as U+FFFD.
CommandResult notes_save(App& app, std::string_view json);

// Command `notes_load`, no arguments: the notes as a JSON string, "[]" when the file is
// missing or blank. A file that cannot be served (unreadable, not UTF-8, not JSON) is set
// aside, and the answer is then {"setAside": its new path, "error": why it was refused}: the
// page may save from then on. Only when it cannot be moved is the answer an error text.
CommandResult notes_load(App& app);

// Command `notes_folder`, no arguments: the folder that holds the notes, as a text.
CommandResult notes_folder(App& app);

}  // namespace vorlan
