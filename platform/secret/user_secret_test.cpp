#include "platform/secret/user_secret.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Each test gets a configuration folder of its own, so key files made by one
// test never reach another.
class UserSecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (fs::temp_directory_path() / "usersecret.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_ = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string old_;
};

TEST_F(UserSecretTest, RoundTripsAndSealsUnderFreshNonces) {
  const std::string values[] = {"", "p", std::string("a\0b\xff", 4),
                                std::string(5000, 'x')};
  for (const auto& v : values) {
    std::string sealed, again, plain;
    ASSERT_TRUE(platform::protect_for_user(v, &sealed));
    ASSERT_TRUE(platform::protect_for_user(v, &again));
    EXPECT_EQ(sealed.size(), 4 + 1 + 12 + 16 + v.size());
    EXPECT_EQ(sealed.substr(0, 5), std::string("ZSEC\x01", 5));
    EXPECT_NE(sealed, again) << "nonce reused";
    if (v.size() > 4) {
      EXPECT_EQ(sealed.find(v), std::string::npos) << "clear text stored";
    }
    ASSERT_TRUE(platform::unprotect_for_user(sealed, &plain));
    EXPECT_EQ(plain, v);
  }
}

TEST_F(UserSecretTest, KeyFileIsPrivateToTheUser) {
  std::string sealed;
  ASSERT_TRUE(platform::protect_for_user("x", &sealed));
  std::string path = platform::user_secret_key_path();
  EXPECT_EQ(path.rfind(dir_.string() + "/", 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(stat(fs::path(path).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  // A key file others may read is no longer trusted.
  chmod(path.c_str(), 0644);
  std::string plain = "stale";
  EXPECT_FALSE(platform::unprotect_for_user(sealed, &plain));
  EXPECT_TRUE(plain.empty());
}

TEST_F(UserSecretTest, AnyChangedByteMakesTheValueAbsent) {
  std::string sealed, plain;
  ASSERT_TRUE(platform::protect_for_user("secret value", &sealed));
  // Longer than the text it seals, so the loop below has bytes to change.
  ASSERT_GT(sealed.size(), std::string("secret value").size());
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string bad = sealed;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    plain = "stale";
    EXPECT_FALSE(platform::unprotect_for_user(bad, &plain)) << "byte " << i;
    EXPECT_TRUE(plain.empty());
  }
  // Cut short, clear text, and nothing at all are absent values too.
  for (const std::string& bad : {sealed.substr(0, sealed.size() - 1),
                                 std::string("secret value"), std::string()}) {
    EXPECT_FALSE(platform::unprotect_for_user(bad, &plain));
  }
}

TEST_F(UserSecretTest, ValueSealedUnderAnotherKeyIsAbsent) {
  std::string sealed, plain;
  ASSERT_TRUE(platform::protect_for_user("token", &sealed));
  fs::remove(platform::user_secret_key_path());
  // Opening never makes a key; sealing makes a new one.
  EXPECT_FALSE(platform::unprotect_for_user(sealed, &plain));
  EXPECT_FALSE(fs::exists(platform::user_secret_key_path()));
  std::string other;
  ASSERT_TRUE(platform::protect_for_user("token", &other));
  EXPECT_FALSE(platform::unprotect_for_user(sealed, &plain));
  EXPECT_TRUE(platform::unprotect_for_user(other, &plain));
}

}  // namespace
