#include "engine/selsync/database_pref.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "common/crypto/dpapi.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

class DatabasePrefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "dbpref.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_config_ = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    path_ = (dir_ / "pref.db").string();
  }
  void TearDown() override {
    setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
    fs::remove_all(dir_);
  }

  void make_db(int version, const std::string& upsec) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    std::string sql =
        "CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value BLOB);"
        "INSERT INTO config VALUES ('upsec', '" +
        upsec +
        "');"
        "PRAGMA user_version = " +
        std::to_string(version) + ";";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }

  // (version, stored "upsec" bytes) of the closed file.
  std::pair<int, std::string> read_db() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    sqlite3_step(st);
    int version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "SELECT value FROM config WHERE key='upsec'", -1,
                       &st, nullptr);
    std::string value = "<absent>";
    if (sqlite3_step(st) == SQLITE_ROW) {
      value = std::string(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                          sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return {version, value};
  }

  fs::path dir_;
  std::string old_config_;
  std::string path_;
};

TEST_F(DatabasePrefTest, SetUpsecSealsWritesAndKeeps) {
  DatabasePref pref;
  EXPECT_FALSE(pref.set_upsec("s"));  // no store held
  ASSERT_TRUE(pref.open(platform::utf8_to_utf16(path_), true));
  ASSERT_TRUE(pref.set_upsec("session-secret"));
  EXPECT_EQ(pref.upsec(), "session-secret");
  pref.close();
  EXPECT_FALSE(pref.set_upsec("other"));
  EXPECT_EQ(pref.upsec(), "session-secret");

  auto [version, stored] = read_db();
  EXPECT_EQ(version, 4);
  EXPECT_EQ(stored.find("session-secret"), std::string::npos);
  std::string plain;
  ASSERT_TRUE(dpapi_unprotect(stored, plain));
  EXPECT_EQ(plain, "session-secret");
}

TEST_F(DatabasePrefTest, VersionTwoReachesFourAndEmptiesUpsec) {
  make_db(2, "old-secret");
  {
    DatabasePref pref;
    ASSERT_TRUE(pref.open(platform::utf8_to_utf16(path_), true));
  }
  EXPECT_EQ(read_db(), std::make_pair(3, std::string("old-secret")));
  {
    DatabasePref pref;
    ASSERT_TRUE(pref.open(platform::utf8_to_utf16(path_), true));
    EXPECT_EQ(pref.upsec(), "");
  }
  auto [version, stored] = read_db();
  EXPECT_EQ(version, 4);
  std::string plain = "x";
  ASSERT_TRUE(dpapi_unprotect(stored, plain));  // a sealed empty value
  EXPECT_EQ(plain, "");
}

TEST_F(DatabasePrefTest, FailedOpenHoldsNoStore) {
  make_db(0, "x");
  DatabasePref pref;
  EXPECT_FALSE(pref.open(platform::utf8_to_utf16(path_), true));
  EXPECT_FALSE(pref.set_upsec("s"));
}

// What a sign-in leaves behind: the secrets never in clear in the file, the
// file the owner's alone, and everything readable again after a reopen.
TEST_F(DatabasePrefTest, SignInValuesAreSealedInAnOwnerOnlyFile) {
  {
    DatabasePref pref;
    ASSERT_TRUE(pref.open(platform::utf8_to_utf16(path_), true));
    ASSERT_TRUE(pref.set_login_values("ann", "refresh-secret-1", 4242,
                                      "session-secret-2"));
    ASSERT_TRUE(pref.set_space(400, 1000));
    ASSERT_TRUE(pref.set_zembra_path(u"/home/ann/sync"));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  std::string bytes;
  {
    std::ifstream in(path_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("refresh-secret-1"), std::string::npos);
  EXPECT_EQ(bytes.find("session-secret-2"), std::string::npos);
  EXPECT_NE(bytes.find("/home/ann/sync"), std::string::npos);

  DatabasePref pref;
  ASSERT_TRUE(pref.open(platform::utf8_to_utf16(path_), true));
  int64_t id = 0;
  ASSERT_TRUE(pref.get_account_id(&id));
  EXPECT_EQ(id, 4242);
  std::string session;
  ASSERT_TRUE(pref.get_account_text(&session));
  EXPECT_EQ(session, "session-secret-2");
  std::u16string root;
  ASSERT_TRUE(pref.get_zembra_path(&root));
  EXPECT_EQ(root, u"/home/ann/sync");
  auto [version, stored] = read_db();
  std::string token;
  ASSERT_TRUE(dpapi_unprotect(stored, token));
  EXPECT_EQ(token, "refresh-secret-1");
}

TEST_F(DatabasePrefTest, NothingStoredReadsAsAbsent) {
  DatabasePref pref;
  int64_t id = 7;
  std::string text;
  std::u16string root;
  EXPECT_FALSE(pref.get_account_id(&id));  // no store
  EXPECT_FALSE(pref.set_login_values("a", "b", 1, "c"));
  ASSERT_TRUE(pref.open(platform::utf8_to_utf16(path_), true));
  EXPECT_FALSE(pref.get_account_id(&id));
  EXPECT_FALSE(pref.get_account_text(&text));
  EXPECT_FALSE(pref.get_zembra_path(&root));
  ASSERT_TRUE(pref.set_zembra_path(u""));
  EXPECT_FALSE(pref.get_zembra_path(&root));
}

}  // namespace

}  // namespace engine
