#include "engine/selsync/database_pref.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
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

}  // namespace

}  // namespace engine
