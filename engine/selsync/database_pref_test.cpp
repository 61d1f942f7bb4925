/*
 * Checks DatabasePref against real files in a temporary folder. The tests drive the class through
 * its public methods, then look at the closed database directly through SQLite, so that what was
 * stored is judged apart from what memory answers. The same direct access plants rows and old
 * schema versions before an open. Objects are closed or leave their scope before the file is
 * inspected or altered by these helpers, and a fresh object is used where values must come from
 * the file.
 */
#include "engine/selsync/database_pref.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypto/dpapi.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// Gives each test its own folder and its own configuration home, so that neither the preference
// file nor the sealing key is shared with the user's real ones.
class DatabasePrefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "dbpref.XXXXXX").string();
    // mkdtemp replaces the X characters inside tmpl itself, which is why the buffer is a writable
    // string and is read again afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_config_ = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    // Must be set before anything is sealed, as the per-user key is looked up under this folder.
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    path_ = (dir_ / "pref.db").string();
    folder_ = platform::utf8_to_utf16(dir_.string());
  }
  void TearDown() override {
    setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // Builds a file by hand with the given schema version and an unsealed "upsec" row. The token is
  // pasted into the SQL text, so it must not contain a single quote.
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
    // gtest's ASSERT macros need a function returning void, so the helpers that return a value use
    // EXPECT.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    sqlite3_step(st);
    int version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "SELECT value FROM config WHERE key='upsec'", -1,
                       &st, nullptr);
    // Tells a missing row apart from a row holding an empty value.
    std::string value = "<absent>";
    if (sqlite3_step(st) == SQLITE_ROW) {
      // Sealed values are raw bytes that may contain zeros, so the length comes from SQLite and
      // not from a terminator.
      value = std::string(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                          sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return {version, value};
  }

  // Every stored row of the closed file.
  std::map<std::string, std::string> rows() {
    std::map<std::string, std::string> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT key, value FROM config", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
          std::string(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                      sqlite3_column_bytes(st, 1));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  // Adds or overwrites one row behind the class's back. Binding the value as a blob lets sealed
  // bytes through unchanged.
  void put_row(const std::string& key, const std::string& value) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO config VALUES (?, ?)", -1,
                       &st, nullptr);
    sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }

  // Seals with the key of the test's configuration home, the same one DatabasePref uses, so a
  // planted value can be unsealed at load.
  static std::string sealed(const std::string& plain) {
    std::string out;
    EXPECT_TRUE(dpapi_protect(plain, out));
    return out;
  }

  fs::path dir_;
  std::string old_config_;
  std::string path_;
  std::u16string folder_;
};

// A token can be set only between open() and close(); the file then holds it sealed and not as
// readable text.
TEST_F(DatabasePrefTest, SetUpsecSealsWritesAndKeeps) {
  DatabasePref pref;
  EXPECT_FALSE(pref.set_upsec("s"));  // no store held
  ASSERT_TRUE(pref.open(folder_));
  ASSERT_TRUE(pref.set_upsec("session-secret"));
  std::string token;
  ASSERT_TRUE(pref.get_upsec(&token));
  EXPECT_EQ(token, "session-secret");
  pref.close();
  EXPECT_FALSE(pref.set_upsec("other"));

  auto [version, stored] = read_db();
  // A newly created file is already at version 4, with no further open needed.
  EXPECT_EQ(version, 4);
  EXPECT_EQ(stored.find("session-secret"), std::string::npos);
  std::string plain;
  ASSERT_TRUE(dpapi_unprotect(stored, plain));
  EXPECT_EQ(plain, "session-secret");
}

// Follows an old file through two opens: the first takes it from version 2 to 3, the second from 3
// to 4, where the token is cleared.
TEST_F(DatabasePrefTest, VersionTwoReachesFourAndEmptiesUpsec) {
  make_db(2, "old-secret");
  {
    DatabasePref pref;
    ASSERT_TRUE(pref.open(folder_));
  }
  // The step to version 3 must leave the old token bytes untouched.
  EXPECT_EQ(read_db(), std::make_pair(3, std::string("old-secret")));
  {
    DatabasePref pref;
    ASSERT_TRUE(pref.open(folder_));
    std::string token;
    EXPECT_FALSE(pref.get_upsec(&token));
  }
  auto [version, stored] = read_db();
  EXPECT_EQ(version, 4);
  // Starts as "x" so that an empty result shows that unsealing really wrote to it.
  std::string plain = "x";
  ASSERT_TRUE(dpapi_unprotect(stored, plain));  // a sealed empty value
  EXPECT_EQ(plain, "");
}

TEST_F(DatabasePrefTest, FailedOpenHoldsNoStore) {
  // Version 0 together with an existing config table is a file that open() is expected to refuse.
  make_db(0, "x");
  DatabasePref pref;
  EXPECT_FALSE(pref.open(folder_));
  // Fails because the refused open left store_ null, which write_sealed() checks first.
  EXPECT_FALSE(pref.set_upsec("s"));
}

// What a sign-in leaves behind: the secrets never in clear in the file, the
// file and its folder the owner's alone, and the stored values read back
// after a reopen. The user id and the sign-in text stay in memory.
TEST_F(DatabasePrefTest, SignInValuesAreSealedInAnOwnerOnlyFile) {
  {
    DatabasePref pref;
    ASSERT_TRUE(pref.open(folder_));
    ASSERT_TRUE(pref.set_ua("ann"));
    ASSERT_TRUE(pref.set_upsec_final("refresh-secret-1"));
    ASSERT_TRUE(pref.set_user_id(4242));
    ASSERT_TRUE(pref.set_login_text("session-secret-2"));
    ASSERT_TRUE(pref.set_space(400, 1000));
    ASSERT_TRUE(pref.set_zembra_path(u"/home/ann/sync"));
    // Looked at while the store is still open, so the permissions hold during use and not just
    // after closing.
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  std::string bytes;
  {
    std::ifstream in(path_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A search in an empty buffer would find nothing either, and the two checks for hidden secrets
  // would pass without meaning.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("refresh-secret-1"), std::string::npos);
  EXPECT_EQ(bytes.find("session-secret-2"), std::string::npos);
  // The path is stored in clear. Finding it shows that this raw search does see stored text, which
  // gives the two searches above their weight.
  EXPECT_NE(bytes.find("/home/ann/sync"), std::string::npos);

  auto stored = rows();
  EXPECT_EQ(stored["zembra_path"], "/home/ann/sync");
  EXPECT_EQ(stored["final"], "1");
  EXPECT_EQ(stored["used_space"], "400");
  EXPECT_EQ(stored["max_space"], "1000");
  std::string plain;
  ASSERT_TRUE(dpapi_unprotect(stored["ua"], plain));
  EXPECT_EQ(plain, "ann");
  ASSERT_TRUE(dpapi_unprotect(stored["upsec"], plain));
  EXPECT_EQ(plain, "refresh-secret-1");
  // count() is used because indexing the map would insert the missing key.
  EXPECT_EQ(stored.count("user_id") + stored.count("account_id"), 0u);

  // A new object has nothing in memory, so the answers below come from the file.
  DatabasePref pref;
  ASSERT_TRUE(pref.open(folder_));
  std::string text;
  ASSERT_TRUE(pref.get_ua(&text));
  EXPECT_EQ(text, "ann");
  ASSERT_TRUE(pref.get_upsec(&text));
  EXPECT_EQ(text, "refresh-secret-1");
  std::u16string root;
  ASSERT_TRUE(pref.get_zembra_path(&root));
  EXPECT_EQ(root, u"/home/ann/sync");
  EXPECT_EQ(pref.used_space(), 400);
  EXPECT_EQ(pref.max_space(), 1000);
  int64_t id = 0;
  EXPECT_FALSE(pref.get_user_id(&id));
  EXPECT_FALSE(pref.get_login_text(&text));
}

TEST_F(DatabasePrefTest, NothingStoredReadsAsAbsent) {
  DatabasePref pref;
  // The 7 is a marker: a getter that answers false must leave the caller's variable alone.
  int64_t id = 7;
  std::string text;
  std::u16string root;
  EXPECT_FALSE(pref.set_ua("a"));  // no store
  EXPECT_FALSE(pref.set_upsec_final("b"));
  EXPECT_FALSE(pref.set_zembra_path(u"/s"));
  ASSERT_TRUE(pref.open(folder_));
  EXPECT_FALSE(pref.get_user_id(&id));
  EXPECT_EQ(id, 7);
  EXPECT_FALSE(pref.get_login_text(&text));
  EXPECT_FALSE(pref.get_ua(&text));
  EXPECT_FALSE(pref.get_zembra_path(&root));
  EXPECT_FALSE(pref.set_zembra_path(u""));
  EXPECT_FALSE(pref.set_ua(""));
  EXPECT_EQ(pref.used_space(), -1);
  EXPECT_EQ(pref.max_space(), -1);
  // The user id needs no store row, yet it can be read back at once from memory.
  ASSERT_TRUE(pref.set_user_id(9));
  ASSERT_TRUE(pref.get_user_id(&id));
  EXPECT_EQ(id, 9);
}

// A token stored by an unfinished sign-in (no "final") is never used; with
// "final" it is.
TEST_F(DatabasePrefTest, UpsecWithoutFinalLoadsEmpty) {
  {
    DatabasePref pref;
    ASSERT_TRUE(pref.open(folder_));
  }
  // The row is planted without "final", as if the sign-in had stopped after its first write.
  put_row("upsec", sealed("half-done"));
  {
    DatabasePref pref;
    ASSERT_TRUE(pref.open(folder_));
    std::string token;
    EXPECT_FALSE(pref.get_upsec(&token));
  }
  // Only the mark is added. The earlier open ignored the token but did not erase it, so the same
  // row now loads.
  put_row("final", "1");
  DatabasePref pref;
  ASSERT_TRUE(pref.open(folder_));
  std::string token;
  ASSERT_TRUE(pref.get_upsec(&token));
  EXPECT_EQ(token, "half-done");
}

// Runs accepted and refused pairs, each on a new file, and compares memory with the rows. For 5 of
// 10 both hold the figures; for -1 of 10 memory stays at -1 and no row appears.
TEST_F(DatabasePrefTest, SpaceFiguresAreCheckedBeforeWriting) {
  struct {
    int64_t used, max;
    bool ok;
  } cases[] = {{0, 0, false},
               {-1, 10, false},
               {5, -3, false},
               {5, 10, true},
               {0, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.used) + "/" + std::to_string(c.max));
    // Without this, rows written by an accepted case would still be there for the next one. In the
    // first round there is no file, and remove() simply answers false.
    fs::remove(path_);
    {
      DatabasePref pref;
      ASSERT_TRUE(pref.open(folder_));
      EXPECT_EQ(pref.set_space(c.used, c.max), c.ok);
      EXPECT_EQ(pref.used_space(), c.ok ? c.used : -1);
      EXPECT_EQ(pref.max_space(), c.ok ? c.max : -1);
    }
    auto stored = rows();
    if (c.ok) {
      EXPECT_EQ(stored["used_space"], std::to_string(c.used));
      EXPECT_EQ(stored["max_space"], std::to_string(c.max));
    } else {
      EXPECT_EQ(stored.count("used_space") + stored.count("max_space"), 0u);
    }
  }
}

// A second open (another folder or not) leaves the open store alone.
TEST_F(DatabasePrefTest, SecondOpenKeepsTheStore) {
  DatabasePref pref;
  ASSERT_TRUE(pref.open(folder_));
  ASSERT_TRUE(pref.set_zembra_path(u"/first"));
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  EXPECT_TRUE(pref.open(platform::utf8_to_utf16(other.string())));
  // The second open returned before it built a path or created a file.
  EXPECT_FALSE(fs::exists(other / "pref.db"));
  ASSERT_TRUE(pref.set_zembra_path(u"/second"));
  pref.close();
  // The write made after the second open landed in the first folder's file.
  EXPECT_EQ(rows()["zembra_path"], "/second");
}

// The "root set" mark lasts for the process run; the path goes with close.
TEST_F(DatabasePrefTest, RootSetSurvivesCloseThePathDoesNot) {
  DatabasePref pref;
  // A refused set must not raise the mark, which the next check confirms.
  EXPECT_FALSE(pref.set_zembra_path(u"/s"));
  EXPECT_FALSE(pref.is_zembra_path_set());
  ASSERT_TRUE(pref.open(folder_));
  ASSERT_TRUE(pref.set_zembra_path(u"/home/ann/sync"));
  EXPECT_TRUE(pref.is_zembra_path_set());
  pref.close();
  EXPECT_TRUE(pref.is_zembra_path_set());
  std::u16string root = u"untouched";
  EXPECT_FALSE(pref.get_zembra_path(&root));
  EXPECT_EQ(root, u"untouched");
}

// A sealed value that was changed in the file does not open: it is treated
// as absent, never as text.
TEST_F(DatabasePrefTest, TamperedSecretIsRefused) {
  {
    DatabasePref pref;
    ASSERT_TRUE(pref.open(folder_));
    ASSERT_TRUE(pref.set_ua("ann"));
    ASSERT_TRUE(pref.set_upsec_final("tok"));
  }
  for (const char* key : {"ua", "upsec"}) {
    std::string blob = rows()[key];
    ASSERT_FALSE(blob.empty());
    // XOR with a nonzero value always changes the byte, so the blob is certain to differ from what
    // was sealed.
    blob[blob.size() / 2] ^= 0x5A;
    put_row(key, blob);
  }
  DatabasePref pref;
  // Damaged secrets do not make the open fail; the two getters below just find nothing.
  ASSERT_TRUE(pref.open(folder_));
  std::string text;
  EXPECT_FALSE(pref.get_ua(&text));
  EXPECT_FALSE(pref.get_upsec(&text));
}

// A value that cannot be sealed is never written and never reported as
// stored: the earlier token stays, in the file and in memory.
TEST_F(DatabasePrefTest, FailedSealWritesNothing) {
  DatabasePref pref;
  ASSERT_TRUE(pref.open(folder_));
  ASSERT_TRUE(pref.set_upsec_final("kept"));
  ASSERT_TRUE(pref.set_ua("ann"));
  // The per-user key lives under the configuration folder: make it
  // unreachable so sealing fails.
  setenv("XDG_CONFIG_HOME", "/proc/no-such-folder", 1);
  std::string probe;
  // Where sealing still succeeds, the failure this test needs cannot be produced, so it is
  // skipped. TearDown resets the variable in that case too.
  if (dpapi_protect("x", probe))
    GTEST_SKIP() << "sealing still works without the key folder";
  EXPECT_FALSE(pref.set_upsec_final("new"));
  EXPECT_FALSE(pref.set_upsec("new"));
  EXPECT_FALSE(pref.set_ua("bob"));
  std::string text;
  ASSERT_TRUE(pref.get_upsec(&text));
  EXPECT_EQ(text, "kept");
  ASSERT_TRUE(pref.get_ua(&text));
  EXPECT_EQ(text, "ann");
  // The key folder has to be reachable again before the stored token can be unsealed below.
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  pref.close();
  ASSERT_TRUE(dpapi_unprotect(rows()["upsec"], text));
  EXPECT_EQ(text, "kept");
}

// The lists of earlier generations: read at open, the to-update list read
// on demand, both emptied (keys kept, empty text).
TEST_F(DatabasePrefTest, LegacyListsAreReadThenEmptied) {
  {
    DatabasePref pref;
    ASSERT_TRUE(pref.open(folder_));
  }
  // The extra bars at the start and in the middle must not turn into empty entries: the text
  // splits into "/a" and "/b".
  put_row("selective_sync_ignore_list", "|/a||/b|");
  put_row("selective_sync_to_update_list", "/c|");
  DatabasePref pref;
  ASSERT_TRUE(pref.open(folder_));
  std::vector<std::u16string> list;
  pref.get_ignore_list(&list);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"/a", u"/b"}));
  // load_to_update_list() appends, so entries left from the ignore list would mix with its result.
  // get_ignore_list() assigns and needs no such clearing.
  list.clear();
  ASSERT_TRUE(pref.load_to_update_list(&list));
  EXPECT_EQ(list, (std::vector<std::u16string>{u"/c"}));
  ASSERT_TRUE(pref.store_list("selective_sync_ignore_list", {"/x", "", "/y"}));
  // store_list() changes only the file; this reload is what brings the new list into memory.
  ASSERT_TRUE(pref.load_ignore_list());
  pref.get_ignore_list(&list);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"/x", u"/y"}));
  pref.clear_legacy_lists();
  pref.get_ignore_list(&list);
  EXPECT_TRUE(list.empty());
  pref.close();
  auto stored = rows();
  // The counts come before the indexing below, which would itself create a missing key with an
  // empty value and hide its absence.
  ASSERT_EQ(stored.count("selective_sync_ignore_list"), 1u);
  ASSERT_EQ(stored.count("selective_sync_to_update_list"), 1u);
  EXPECT_EQ(stored["selective_sync_ignore_list"], "");
  EXPECT_EQ(stored["selective_sync_to_update_list"], "");
}

}  // namespace

}  // namespace engine
