#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorlan::core {

struct AtomicWriteOptions {
  // Permission bits of the new file (settings.json is 0600).
  unsigned mode = 0644;
  // Name of the temporary file in the same folder; default "<name>.tmp".
  std::optional<std::string> temp_name;
  // Flushed to the disk before and after the rename. Off only for a file that is read back at once
  // and never needed after a crash (the shell's test probe, twice a second).
  bool durable = true;
};

// Writes the whole file through a temporary file in the same folder, flushed to
// the disk, then renamed over the old one: a crash leaves the old or the new file,
// never a torn one (a reader never sees a torn one, durable or not).
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                                                   AtomicWriteOptions opts = {});

// Writes all of `data` to `fd`, retrying short writes and EINTR; false on an error (errno set).
bool write_all(int fd, std::string_view data);

// The whole file, or an error text; `limit` refuses files larger than it.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::optional<size_t> limit = std::nullopt);

// Moves a stored file that cannot be read out of the way, to "<stem>.refused-<UTC time><ext>"
// beside it (a "-2", "-3", ... after the time when that name is taken), so the next save makes
// a new one while the old text is kept for the user. The new path, or why it could not move.
std::expected<std::filesystem::path, std::string> set_aside(
    const std::filesystem::path& path, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vorlan::core
