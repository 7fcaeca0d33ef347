/*
 * Replaces, reads and sets aside whole files, reporting file errors as texts. A replacement is
 * written to a temporary file in the target's own folder and then renamed over it, so a reader
 * opening the path finds the old contents or the new, not a mixture. The folder is synced after a
 * rename because the new name is stored there, not in the file.
 */
#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlan::core {

namespace {
std::string errno_text(std::string_view what, const std::filesystem::path& p) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

}  // namespace
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // The kernel may take only part: if 4 of 10 bytes are written, the next round offers the other
    // 6. A call interrupted by a signal is repeated with the same data.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                                                   AtomicWriteOptions opts) {
  auto dir = path.parent_path();
  // The temporary file sits beside the target because rename cannot cross file systems. Its
  // default name is fixed per target, so two writes to one path must not overlap.
  auto tmp = dir / (opts.temp_name ? *opts.temp_name : path.filename().string() + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, opts.mode);
  if (fd < 0) return std::unexpected(errno_text("cannot create", tmp));
  // O_CREAT's mode only applies to new files; an older temp file keeps its bits otherwise.
  ::fchmod(fd, opts.mode);
  // The data is synced before the rename; otherwise a power cut could leave the final name on a
  // file whose contents never reached the disk.
  if (!write_all(fd, contents) || (opts.durable && ::fsync(fd) != 0)) {
    // The text is built first, since close and unlink may change errno.
    auto err = errno_text("cannot write", tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  if (::close(fd) != 0) {
    auto err = errno_text("cannot write", tmp);
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto err = errno_text("cannot replace", path);
    ::unlink(tmp.c_str());
    return std::unexpected(err);
  }
  if (!opts.durable) return {};
  // Make the rename itself durable.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::optional<size_t> limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  std::string out;
  char buf[64 * 1024];
  // The last, short read fails but still leaves a count, so its bytes are kept: a 100 KiB file
  // arrives as 65536 and then 36864 bytes.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    out.append(buf, static_cast<size_t>(in.gcount()));
    // A file of exactly the limit passes; a larger one is given up at most one buffer past it.
    if (limit && out.size() > *limit) return std::unexpected("file " + path.string() + " is too large");
  }
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return out;
}

std::expected<std::filesystem::path, std::string> set_aside(const std::filesystem::path& path,
                                                           std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const auto dir = path.parent_path();
  // With the stamp in UTC, "trade-notes.json" becomes "trade-notes.refused-" plus stamp plus
  // ".json"; if that is taken, "-2" goes before the extension, and so on up to "-100".
  const std::string base = path.stem().string() + ".refused-" + stamp;
  const std::string ext = path.extension().string();
  // Nothing else writes the data folder, so a name found free stays free until the rename.
  for (int n = 1; n <= 100; ++n) {
    auto target = dir / (base + (n == 1 ? std::string() : "-" + std::to_string(n)) + ext);
    struct stat st;
    // rename would silently replace an existing file, so a taken name is skipped. lstat also
    // counts a dangling link as taken.
    if (::lstat(target.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return std::unexpected(errno_text("cannot inspect", target));
    if (::rename(path.c_str(), target.c_str()) != 0) return std::unexpected(errno_text("cannot move", path));
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return target;
  }
  return std::unexpected("cannot move " + path.string() + ": every name for it is taken");
}

}  // namespace vorlan::core
