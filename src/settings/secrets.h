#pragma once
// Stored secrets (API keys, bot tokens) in protected form: AES-256-GCM under a random
// per-user key kept in a 0600 file outside the data folder, so a copied data folder
// alone gives nothing away. Written inside a JSON string as
//   "enc:v1:" + base64(nonce[12] | ciphertext | tag[16]).
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorlan::secrets {

inline constexpr std::string_view kProtectedPrefix = "enc:v1:";

struct SecretKey {
  std::array<unsigned char, 32> bytes{};
};

// $XDG_CONFIG_HOME/co.vorlan.terminal/secrets.key, else ~/.config/co.vorlan.terminal/secrets.key.
std::filesystem::path default_key_file();

// The key in the file; an error when it is missing or not a key.
std::expected<SecretKey, std::string> load_key(const std::filesystem::path& key_file);
// The key in the file, made first when there is none: 32 random bytes, the folder 0700 and
// the file 0600. Two processes racing here end up with the same key.
std::expected<SecretKey, std::string> load_or_create_key(const std::filesystem::path& key_file);

bool is_protected(std::string_view stored);

// The protected form of a text; a fresh random nonce every time.
std::expected<std::string, std::string> protect(std::string_view plain, const SecretKey& key);
// The plain text of a protected form; an error when it is damaged or made under another key.
std::expected<std::string, std::string> unprotect(std::string_view stored, const SecretKey& key);

}  // namespace vorlan::secrets
