/*
 * Checks how secrets are sealed for storage and how their key file is made, found and reused. The
 * key comes from load_or_create_key, protect seals a text with it into a prefixed value, and
 * unprotect gives the text back only for an undamaged value under the same key. The files live in
 * a temporary folder that is cleared before and after each case. The last case instead changes
 * XDG_CONFIG_HOME, which the whole process shares, and so has to put it back.
 */
#include "settings/secrets.h"

#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace vorlan::secrets {
namespace {

namespace fs = std::filesystem;

class SecretsTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs and cases apart. key_file is built from root,
  // so root must stay declared first.
  fs::path root = fs::temp_directory_path() / ("vorlan-secrets-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path key_file = root / "config" / "co.vorlan.terminal" / "secrets.key";
  void SetUp() override { fs::remove_all(root); }
  void TearDown() override { fs::remove_all(root); }
  unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }
};

TEST_F(SecretsTest, key_is_made_once_private_and_reused) {
  EXPECT_FALSE(load_key(key_file));
  // SetUp has removed root, so this call must also create the two missing folders above the file.
  auto made = load_or_create_key(key_file);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(mode(key_file), 0600u);
  EXPECT_EQ(mode(key_file.parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(key_file), 32u);
  EXPECT_EQ(load_or_create_key(key_file)->bytes, made->bytes);
  EXPECT_EQ(load_key(key_file)->bytes, made->bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file.parent_path()), {}), 1);  // no temp file left

  // A file that is not a key is never replaced by a new one: that would orphan every secret.
  ASSERT_TRUE(core::write_file_atomic(key_file, "short"));
  EXPECT_FALSE(load_key(key_file));
  EXPECT_FALSE(load_or_create_key(key_file));
  EXPECT_EQ(core::read_file(key_file).value(), "short");
}

TEST_F(SecretsTest, protected_form_round_trips_and_hides_the_text) {
  auto key = load_or_create_key(key_file).value();
  const std::string texts[] = {"k", "123456:AA-bb_cc", "caf\u00e9 \"q\"\\\n", std::string(1000, 'x')};
  for (const auto& text : texts) {
    auto sealed = protect(text, key);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(is_protected(*sealed));
    if (text.size() >= 8) {  // a short one may occur in the base64 by chance
      EXPECT_EQ(sealed->find(text), std::string::npos);
    }
    EXPECT_NE(protect(text, key).value(), *sealed);  // a fresh nonce every time
    EXPECT_EQ(unprotect(*sealed, key).value(), text);
  }
}

TEST_F(SecretsTest, refuses_damaged_and_foreign_values) {
  auto key = load_or_create_key(key_file).value();
  auto other = load_or_create_key(root / "other.key").value();
  const auto sealed = protect("the key", key).value();
  std::string flipped = sealed;
  // An 'A' becomes 'B' and anything else becomes 'A', so the character is sure to change while the
  // length and the base64 alphabet stay valid. Decoding alone therefore cannot refuse this case.
  flipped[kProtectedPrefix.size() + 20] = flipped[kProtectedPrefix.size() + 20] == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      flipped,
      sealed.substr(0, sealed.size() - 4),
      std::string(kProtectedPrefix) + "not*base64",
      std::string(kProtectedPrefix) + "AAAA",  // shorter than nonce and tag
      std::string(kProtectedPrefix),
      "the key",  // plain: not a protected value at all
  };
  for (const auto& c : cases) EXPECT_FALSE(unprotect(c, key)) << c;
  EXPECT_FALSE(unprotect(sealed, other));
}

TEST_F(SecretsTest, default_key_file_lives_in_the_user_config_folder) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // The text is copied before the first setenv, which may invalidate the pointer from getenv.
  // Afterwards saved only tells whether the variable was set.
  const std::string restore = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(default_key_file(), fs::path("/tmp/cfg/co.vorlan.terminal/secrets.key"));
  ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(default_key_file().filename(), "secrets.key");
  // Only the tail of the path is compared, because the folder above .config depends on the user
  // running the test.
  EXPECT_EQ(default_key_file().parent_path().parent_path().filename(), ".config");
  if (saved) ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace vorlan::secrets
