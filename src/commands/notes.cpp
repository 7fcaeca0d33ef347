/*
 * Stores the page's trade notes as one JSON text file and reads them back. Saving mends broken
 * surrogate escapes, validates the text, writes it to a temporary file, copies the current notes
 * to a backup and renames the temporary file into place. Loading applies the same mending and
 * validation, and hands a file it cannot accept to core::set_aside, reporting where it went.
 * Validation runs a Boost.JSON parser that builds no document; only after a failure is the text
 * parsed again to find the position for the message.
 */
#include "commands/notes.h"

#include "commands/commands_shell.h"
#include "core/files.h"

#include <boost/json/basic_parser_impl.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace vorlan {

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Only the validity of the notes matters: a handler that builds nothing keeps a 20 MiB
// check from allocating a document.
struct NullHandler {
  // The parser takes its size limits from these constants; the largest size_t leaves length to the
  // callers, such as the kNotesMaxBytes test in notes_save.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  // Returning true tells the parser to go on; false would stop it, so each callback here accepts
  // whatever it is given.
  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t, json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t, json::error_code&) { return true; }
  bool on_key_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_key(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
  bool on_double(double, json::string_view, json::error_code&) { return true; }
  bool on_bool(bool, json::error_code&) { return true; }
  bool on_null(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

using Validator = json::basic_parser<NullHandler>;

// The parser recurses per level; this is as deep as common JSON readers go.
json::parse_options validator_options() {
  json::parse_options o;
  o.max_depth = 128;
  return o;
}

std::string describe(const json::error_code& ec) {
  if (ec == json::error::incomplete) return "unexpected end of input";
  if (ec == json::error::extra_data) return "trailing characters";
  return ec.message();
}

std::string at(std::string_view what, std::string_view text, size_t offset) {
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

struct Failure {
  size_t offset;
  json::error_code ec;
};

// Boost.JSON names no position. Failures are rare, so the text is fed again: in chunks to
// find the one the parser stops in, then that chunk byte by byte.
Failure locate_failure(std::string_view text) {
  constexpr size_t kChunk = 64 * 1024;
  size_t chunk_start = 0;
  {
    Validator p(validator_options());
    for (; chunk_start < text.size(); chunk_start += kChunk) {
      size_t len = std::min(kChunk, text.size() - chunk_start);
      json::error_code ec;
      size_t n = p.write_some(true, text.data() + chunk_start, len, ec);
      // Leaves chunk_start at the beginning of the failing chunk, which is where the byte-by-byte
      // pass takes over.
      if (ec) break;
      // Stopping early without an error means the document was already complete, so the first
      // unread byte is the extra data.
      if (n < len) return {chunk_start + n, json::error::extra_data};
    }
    if (chunk_start >= text.size()) {
      json::error_code ec;
      // Each chunk was accepted, so the fault can only show once the parser is told that no more
      // input follows; it is placed at the end of the text.
      p.write_some(false, text.data() + text.size(), 0, ec);
      return {text.size(), ec};
    }
  }
  // A parser that has failed cannot continue, so a new one is brought up to chunk_start in one
  // call; that prefix is known to be accepted.
  Validator p(validator_options());
  json::error_code ec;
  p.write_some(true, text.data(), chunk_start, ec);
  for (size_t i = chunk_start; i < text.size(); ++i) {
    size_t n = p.write_some(true, text.data() + i, 1, ec);
    if (ec) return {i, ec};
    if (n == 0) return {i, json::error::extra_data};
  }
  return {text.size(), json::error::incomplete};
}

std::string errno_text(std::string_view what, const fs::path& p, int err) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

// Makes a rename in this folder durable, since syncing a file does not cover its directory entry.
// Errors are ignored: the new name is already visible by then.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The new text in full on the disk, or the reason it is not; the file stays as far as it got.
std::expected<void, std::string> write_synced(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text("cannot create", path, errno));
  if (!core::write_all(fd, text) || ::fsync(fd) != 0) {
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    return std::unexpected(errno_text("cannot write", path, err));
  }
  // Some file systems report a delayed write error only at close, so its result counts as well.
  if (::close(fd) != 0) return std::unexpected(errno_text("cannot write", path, errno));
  return {};
}

// The backup is itself replaced through a temporary copy, so a crash mid-copy never
// leaves a torn backup behind. Failures only cost the backup.
void back_up(const fs::path& notes, const fs::path& backup) {
  fs::path tmp = backup;
  tmp += ".tmp";
  std::error_code ec;
  if (!fs::copy_file(notes, tmp, fs::copy_options::overwrite_existing, ec)) return;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CLOEXEC);
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  // The rename happens only after a successful fsync, so the backup name never points to a copy
  // that may not be on the disk yet. Otherwise the temporary copy is removed and the earlier
  // backup stays.
  if (!synced || ::rename(tmp.c_str(), backup.c_str()) != 0) fs::remove(tmp, ec);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape starting at `at`, or -1.
long escaped_unit(std::string_view text, size_t at) {
  // The length test comes first because callers may pass a position at or past the end, as when
  // looking for the second half of a pair.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    int h = hex_value(text[i]);
    if (h < 0) return -1;
    // Four hex digits build the unit from the left: "00e9" gives 0, 0, 14 and then 14 * 16 + 9 =
    // 233.
    unit = unit * 16 + h;
  }
  return unit;
}

// Only in strings are escapes valid JSON; a backslash elsewhere makes the text invalid either way.
template <typename OnLone>
void each_lone_surrogate(std::string_view text, OnLone on_lone) {
  for (size_t i = text.find('\\'); i != std::string_view::npos && i < text.size(); i = text.find('\\', i)) {
    long unit = escaped_unit(text, i);
    if (unit < 0) {
      i += 2;  // another escape, or a broken one
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      long next = escaped_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
        continue;
      }
      // Points past the backslash and the u, at the first of the four hex digits.
      on_lone(i + 2);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      on_lone(i + 2);
    }
    i += 6;
  }
}

// If the file could be set aside, the command succeeds with an object holding the new path and the
// reason; if not, it fails with both reasons in one error text.
CommandResult refused(const fs::path& path, std::string reason) {
  auto moved = core::set_aside(path);
  if (!moved) return std::unexpected(reason + " (" + moved.error() + ")");
  json::object answer;
  answer["setAside"] = moved->string();
  answer["error"] = std::move(reason);
  return answer;
}

}  // namespace

std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  each_lone_surrogate(text, [&](size_t hex) {
    // The copy is made at the first hit, so an empty result means there was nothing to mend.
    if (!out) out.emplace(text);
    // Four digits replace four digits, so offsets found in the original text stay right for the
    // copy.
    out->replace(hex, 4, "fffd");
  });
  return out;
}

std::expected<void, std::string> check_json_text(std::string_view text) {
  Validator p(validator_options());
  json::error_code ec;
  // With false for "more", the parser also reports a document that ends too early.
  size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && n == text.size()) return {};
  if (!ec) return std::unexpected(at("trailing characters", text, n));
  auto f = locate_failure(text);
  return std::unexpected(at(describe(f.ec), text, f.offset));
}

std::expected<fs::path, std::string> trade_notes_path(App& app) {
  const fs::path& dir = app.paths().data_dir;
  if (dir.empty()) return std::unexpected("app data dir could not be resolved");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  return dir / kNotesFile;
}

CommandResult notes_save(App& app, std::string_view text) {
  if (text.size() > kNotesMaxBytes) return std::unexpected("notes file too large");
  auto mended = mend_lone_surrogates(text);
  // From here text views the string inside mended, which must live until the write is done.
  // Mending keeps the length, so the size limit still holds.
  if (mended) text = *mended;
  if (auto ok = check_json_text(text); !ok) return std::unexpected("not valid JSON: " + ok.error());
  auto path = trade_notes_path(app);
  if (!path) return std::unexpected(path.error());
  fs::path dir = path->parent_path();
  fs::path tmp = dir / kNotesTempFile;

  if (auto ok = write_synced(tmp, text); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  // Copied rather than moved, so the notes file keeps its name until the rename below replaces it
  // in one step.
  if (fs::exists(*path, ec)) back_up(*path, dir / kNotesBackupFile);
  if (::rename(tmp.c_str(), path->c_str()) != 0) return std::unexpected(errno_text("cannot replace", *path, errno));
  // Comes after the rename, because it is the new directory entry that must reach the disk.
  sync_folder(dir);
  return nullptr;
}

CommandResult notes_load(App& app) {
  auto path = trade_notes_path(app);
  if (!path) return std::unexpected(path.error());
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file yet means no notes, answered as an empty list; other open errors go through refused.
    if (errno == ENOENT) return json::string("[]");
    return refused(*path, errno_text("cannot open", *path, errno));
  }
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return refused(*path, errno_text("cannot read", *path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!utf8::valid(text)) return refused(*path, "cannot read " + path->string() + ": stream did not contain valid UTF-8");
  // An empty or blank file would fail the JSON check, so it is treated as an empty list before
  // that.
  if (utf8::trim_white_space(text).empty()) return json::string("[]");
  // Mended in memory before the check, because the parser rejects a lone surrogate; the file
  // itself is not rewritten here.
  if (auto mended = mend_lone_surrogates(text)) text = std::move(*mended);
  if (auto ok = check_json_text(text); !ok) return refused(*path, path->string() + " is not valid JSON: " + ok.error());
  // The answer is the JSON text inside a string, not a parsed value, so the receiver has to parse
  // it.
  return json::string(text);
}

CommandResult notes_folder(App& app) {
  auto path = trade_notes_path(app);
  if (!path) return std::unexpected(path.error());
  // A folder name that is not UTF-8 cannot travel as JSON text; its bad bytes are replaced.
  std::string raw = path->parent_path().string();
  std::string shown;
  for (std::string_view rest = raw; !rest.empty();) {
    auto d = utf8::decode(rest);
    // Valid bytes are copied as they are, and each malformed piece becomes one U+FFFD, written
    // here as its three UTF-8 bytes.
    if (d.ok) shown.append(rest.substr(0, d.len));
    else shown.append("\xEF\xBF\xBD");
    rest.remove_prefix(d.len);
  }
  return json::string(shown);
}

}  // namespace vorlan
