/*
 * Encrypts short texts with AES-256-GCM under one 32-byte key and looks after the file that holds
 * that key. default_key_file picks the path; load_key and load_or_create_key both read through
 * read_key_file, so one set of checks decides what counts as a key. protect and unprotect mirror
 * each other and must agree on byte layout and prefix. No state is kept between calls: the caller
 * holds the key.
 */
#include "settings/secrets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vorlan::secrets {

namespace {

constexpr std::string_view kAppFolder = "co.vorlan.terminal";
constexpr std::string_view kKeyFileName = "secrets.key";
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

std::string errno_text(std::string_view what, const std::filesystem::path& p) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string base64(const std::vector<unsigned char>& raw) {
  // Four characters for each started group of three bytes: 28 bytes give (28 + 2) / 3 = 10 groups,
  // so 40 characters. The NUL that EVP_EncodeBlock adds lands on the string's own terminator.
  std::string out(4 * ((raw.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw.data(), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::expected<std::vector<unsigned char>, std::string> unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::unexpected("not base64");
  // EVP_DecodeBlock skips white space at the ends by itself, so the alphabet is checked first to
  // refuse such text.
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
      return std::unexpected("not base64");
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), bytes(text), static_cast<int>(text.size()));
  if (n < 0) return std::unexpected("not base64");
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t len = static_cast<size_t>(n);
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --len;
  out.resize(len);
  return out;
}

std::expected<SecretKey, std::string> read_key_file(const std::filesystem::path& key_file) {
  int fd = ::open(key_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno_text("cannot open", key_file));
  SecretKey key;
  unsigned char extra;
  size_t got = 0;
  bool failed = false;
  // A read may return fewer bytes than asked, so got advances until 32 are in. End of file leaves
  // failed false, which makes a short file "not a secrets key" and not a read error.
  while (got < key.bytes.size()) {
    ssize_t n = ::read(fd, key.bytes.data() + got, key.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    got += static_cast<size_t>(n);
  }
  // Tries for one more byte, so a 33-byte file is refused and not cut down to its first 32.
  const bool longer = got == key.bytes.size() && ::read(fd, &extra, 1) > 0;
  ::close(fd);
  if (failed) return std::unexpected(errno_text("cannot read", key_file));
  if (got != key.bytes.size() || longer) return std::unexpected("not a secrets key: " + key_file.string());
  return key;
}

std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

std::filesystem::path default_key_file() {
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is ignored, since the path would then depend on the working
  // directory.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') base = x;
  else if (auto home = home_dir(); !home.empty()) base = home / ".config";
  else return {};
  return base / kAppFolder / kKeyFileName;
}

std::expected<SecretKey, std::string> load_key(const std::filesystem::path& key_file) {
  if (key_file.empty()) return std::unexpected("no folder for the secrets key");
  return read_key_file(key_file);
}

std::expected<SecretKey, std::string> load_or_create_key(const std::filesystem::path& key_file) {
  if (key_file.empty()) return std::unexpected("no folder for the secrets key");
  struct stat st;
  // lstat looks at the link itself, so a dangling symbolic link counts as present and is refused
  // by the O_NOFOLLOW open in read_key_file.
  if (::lstat(key_file.c_str(), &st) == 0) return read_key_file(key_file);
  if (errno != ENOENT) return std::unexpected(errno_text("cannot inspect", key_file));

  const auto dir = key_file.parent_path();
  std::error_code ec;
  // create_directories returns true only when it made the folder, so one that already exists keeps
  // its mode.
  if (std::filesystem::create_directories(dir, ec)) ::chmod(dir.c_str(), 0700);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());

  SecretKey key;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1)
    return std::unexpected("no random bytes for the secrets key");

  // Written aside and linked into place: link never replaces, so a racing process's
  // key wins and both go on with the one on disk.
  auto tmp = key_file;
  tmp += ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_text("cannot create", tmp));
  // A short write counts as a failure. fsync comes before link, so the final name does not appear
  // while the key bytes are still unflushed.
  const bool written = ::write(fd, key.bytes.data(), key.bytes.size()) == static_cast<ssize_t>(key.bytes.size()) &&
                       ::fsync(fd) == 0;
  auto write_error = written ? std::string() : errno_text("cannot write", tmp);
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return std::unexpected(write_error);
  }
  const int linked = ::link(tmp.c_str(), key_file.c_str());
  // Saved because unlink may overwrite errno, and the EEXIST test below depends on it.
  const int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (link_errno == EEXIST) return read_key_file(key_file);
    errno = link_errno;
    return std::unexpected(errno_text("cannot create", key_file));
  }
  // Flushes the folder entry so the new name outlasts a crash; if this fails, the key is still
  // returned.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return key;
}

bool is_protected(std::string_view stored) { return stored.starts_with(kProtectedPrefix); }

// Fills one buffer in place: nonce at 0, ciphertext at 12, tag right after it. GCM keeps the
// length, so a 5-byte text makes 12 + 5 + 16 = 33 raw bytes, 44 base64 characters, and 51 with the
// prefix.
std::expected<std::string, std::string> protect(std::string_view plain, const SecretKey& key) {
  std::vector<unsigned char> out(kNonceBytes + plain.size() + kTagBytes);
  if (RAND_bytes(out.data(), static_cast<int>(kNonceBytes)) != 1) return std::unexpected("no random bytes for a nonce");
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int fin = 0;
  unsigned char* body = out.data() + kNonceBytes;
  // The update with a null output feeds in the prefix as authenticated data: covered by the tag,
  // not encrypted. unprotect must feed the same bytes. The tag exists only after EncryptFinal.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(kProtectedPrefix), static_cast<int>(kProtectedPrefix.size())) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + kNonceBytes + plain.size()) != 1)
    return std::unexpected("cannot encrypt a stored secret");
  return std::string(kProtectedPrefix) + base64(out);
}

std::expected<std::string, std::string> unprotect(std::string_view stored, const SecretKey& key) {
  if (!is_protected(stored)) return std::unexpected("not a protected value");
  auto raw = unbase64(stored.substr(kProtectedPrefix.size()));
  // Keeps the subtraction below from wrapping around; exactly 28 bytes is valid and stands for an
  // empty text.
  if (!raw || raw->size() < kNonceBytes + kTagBytes) return std::unexpected("damaged protected value");
  const size_t body_len = raw->size() - kNonceBytes - kTagBytes;
  std::string plain(body_len, '\0');
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int fin = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // DecryptFinal is where the tag is checked. Until it succeeds, out holds unverified text, so
  // plain is returned only past this test; a wrong key and changed bytes fail alike.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), raw->data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(kProtectedPrefix), static_cast<int>(kProtectedPrefix.size())) !=
          1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, raw->data() + kNonceBytes, static_cast<int>(body_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          raw->data() + kNonceBytes + body_len) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + len, &fin) != 1)
    return std::unexpected("cannot decrypt a stored secret");
  return plain;
}

}  // namespace vorlan::secrets
