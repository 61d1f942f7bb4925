// The operations on the file cache's tables.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/filecache.h"
#include "engine/database/store_test_util.h"
#include "platform/text/codepage.h"

namespace engine {

namespace {

using store_test::raw_db;

// A raw 16-byte path key whose bytes are all `b`, and its text.
std::string key(char b) {
  // The store takes such raw keys when it writes and keeps them as hexadecimal text: key('\xAB')
  // is found in the file as key_text("ab"), 32 lower-case characters.
  return std::string(16, b);
}
std::string key_text(const char* two_digits) {
  std::string out;
  for (int i = 0; i < 16; ++i)
    out += two_digits;
  return out;
}

// Gives each test an open store on a new file. Tests use the store's own methods for behaviour and
// on_disk to arrange or inspect rows that those methods would hide, such as NULL against empty
// text.
class FileCacheTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = std::make_unique<FileCacheSqlite>();
    store_->set_path(wide(path()), true);
    ASSERT_TRUE(store_->open());
  }
  void TearDown() override {
    // Releases the store, and with it the open file, before the base class finishes.
    store_.reset();
    StoreTest::TearDown();
  }
  std::string path() const { return file("filecache.db"); }

  // Runs `check` on the file with the store closed, then reopens it.
  template <typename Check>
  void on_disk(Check check) {
    // The same store object is closed and opened again, so pointers to it stay valid, but whatever
    // `check` changes is seen through a new connection. A failed reopen ends only this function,
    // not the test that called it.
    store_->close();
    {
      raw_db db(path());
      check(db);
    }
    ASSERT_TRUE(store_->open());
  }

  std::unique_ptr<FileCacheSqlite> store_;
};

// Setting a key twice replaces its value and leaves one row. Reading a missing key succeeds and
// leaves the caller's default in place.
TEST_F(FileCacheTest, ConfigValuesAreSetReadAndListed) {
  ASSERT_TRUE(store_->set_value("full_cloud", "1"));
  ASSERT_TRUE(store_->set_value("full_cloud", "0"));
  ASSERT_TRUE(store_->set_value("selective_sync_ignore_list", "/a|/b"));
  std::string value = "default";
  EXPECT_TRUE(store_->get_value("missing", &value));
  EXPECT_EQ(value, "default");
  EXPECT_TRUE(store_->get_value("full_cloud", &value));
  EXPECT_EQ(value, "0");
  std::map<std::string, std::string> all;
  ASSERT_TRUE(store_->load_all(all));
  EXPECT_EQ(all,
            (std::map<std::string, std::string>{
                {"full_cloud", "0"}, {"selective_sync_ignore_list", "/a|/b"}}));
  on_disk([](raw_db& db) {
    EXPECT_EQ(db.scalar("SELECT count(*) FROM config WHERE key='full_cloud'"),
              "1");
  });
}

// put_url stores a URL under "url_i" plus the index and answers the index. An empty URL is not
// stored and gives 0, which is also the answer for a URL stored at index 0, so 0 alone does not
// tell the two apart.
TEST_F(FileCacheTest, UrlsAreInternedUnderTheirIndex) {
  EXPECT_EQ(store_->put_url(4, ""), 0);
  EXPECT_EQ(store_->put_url(0, "http://127.0.0.1:8080/a"), 0);
  // The quote and bracket in the URL must come back unchanged, which needs the value to be bound
  // as a parameter and not pasted into the SQL.
  EXPECT_EQ(store_->put_url(17, "http://127.0.0.1:8080/b'); DROP TABLE x"), 17);
  // Index 17 is taken by another URL: the answer is -1, and the listing below still has the first
  // one.
  EXPECT_EQ(store_->put_url(17, "http://127.0.0.1:8080/c"), -1);
  std::map<std::string, std::string> all;
  ASSERT_TRUE(store_->load_all(all));
  EXPECT_EQ(all, (std::map<std::string, std::string>{
                     {"url_i0", "http://127.0.0.1:8080/a"},
                     {"url_i17", "http://127.0.0.1:8080/b'); DROP TABLE x"}}));
  on_disk([](raw_db& db) {
    EXPECT_EQ(db.scalar("SELECT count(*) FROM config"), "2");
    // The column has no type conversion of its own, so typeof shows how the value was bound: as a
    // blob, not as text.
    EXPECT_EQ(db.scalar("SELECT typeof(value) FROM config WHERE key='url_i17'"),
              "blob");
  });
}

TEST_F(FileCacheTest, NamespacesAreWrittenReplacedAndLoaded) {
  // Does not fit a signed 64-bit integer, which is what SQLite stores. It is kept as the same bits
  // read as signed: 2^63 + 5 becomes -9223372036854775808 + 5 = -9223372036854775803, the ns used
  // in the query below, and loading must turn it back.
  const uint64_t big = (uint64_t{1} << 63) + 5;
  namespace_record a;
  a.ns = big;
  a.server_path = "/\xE5\x85\xB1\xE4\xBA\xAB";  // "/共享"
  a.last_version = 3;
  a.checksum = 0xFFFFFFF0;
  a.extra = "e";
  ASSERT_TRUE(store_->put_namespace(a));
  namespace_record b;
  b.ns = 9;
  b.server_path = "/b";
  ASSERT_TRUE(store_->put_namespace(b));
  b.server_path = "/b2";
  b.last_version = 8;
  b.extra = "x";
  ASSERT_TRUE(store_->put_namespace(b));  // replaces, one row
  ASSERT_TRUE(store_->set_namespace_version(big, 0xFFFFFFFF));
  // Updating a namespace that is not there succeeds but adds nothing, as the two loaded records
  // show.
  ASSERT_TRUE(store_->set_namespace_version(12345, 1));  // no row: fine

  std::map<uint64_t, namespace_record> loaded;
  loaded[77] = namespace_record();  // emptied first
  ASSERT_TRUE(store_->load_namespaces(loaded));
  ASSERT_EQ(loaded.size(), 2u);
  // Loading also fills the UTF-16 form of the path, converted from the UTF-8 in server_path.
  EXPECT_EQ(loaded[big].server_path_w, u"/\u5171\u4eab");
  EXPECT_EQ(loaded[big].last_version, 0xFFFFFFFFu);
  EXPECT_EQ(loaded[big].checksum, 0xFFFFFFF0u);
  EXPECT_EQ(loaded[big].extra, "e");
  EXPECT_EQ(loaded[9].server_path, "/b2");
  EXPECT_EQ(loaded[9].last_version, 8u);
  EXPECT_EQ(loaded[9].extra, "x");
  on_disk([](raw_db& db) {
    // Versions are stored zero-extended, never as negative numbers.
    EXPECT_EQ(db.scalar("SELECT last_version FROM namespace_map_ldb WHERE "
                        "ns = -9223372036854775803"),
              "4294967295");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM namespace_map_ldb"), "2");
  });

  ASSERT_TRUE(store_->delete_namespace(9));
  // Deleting a row that is already gone still counts as success.
  ASSERT_TRUE(store_->delete_namespace(9));
  ASSERT_TRUE(store_->load_namespaces(loaded));
  EXPECT_EQ(loaded.size(), 1u);
}

// set_cloud_info_column writes one column of the row with the given key and inserts the row if the
// key is new. The other columns keep their values, or stay NULL in a new row. The full table is
// compared each time, so a write to the wrong column or row is noticed too.
TEST_F(FileCacheTest, OneColumnOfCloudInfoIsWrittenByKind) {
  // Each case starts from a table holding one row for key 0x11:
  // ("/s", key, "cache", "up", "dl").
  struct {
    const char* name;
    std::string key;
    int32_t kind;
    std::string value;
    bool answer;
    // Every row, columns server_path, path_hash, cathe_path, up_path, dl_path.
    std::vector<std::vector<std::string>> rows;
  } cases[] = {
      {"new row, up_path",
       key('\x22'),
       kCloudInfoUpPath,
       "/up",
       true,
       {{"/s", key_text("11"), "cache", "up", "dl"},
        {"NULL", key_text("22"), "NULL", "/up", "NULL"}}},
      {"new row, path_hash",
       key('\x22'),
       kCloudInfoPathHash,
       "ignored",
       true,
       {{"/s", key_text("11"), "cache", "up", "dl"},
        {"NULL", key_text("22"), "NULL", "NULL", "NULL"}}},
      {"server_path",
       key('\x11'),
       kCloudInfoServerPath,
       "/t",
       true,
       {{"/t", key_text("11"), "cache", "up", "dl"}}},
      {"path_hash",
       key('\x11'),
       kCloudInfoPathHash,
       key('\x33'),
       true,
       {{"/s", key_text("33"), "cache", "up", "dl"}}},
      {"cathe_path",
       key('\x11'),
       kCloudInfoCachePath,
       "c2",
       true,
       {{"/s", key_text("11"), "c2", "up", "dl"}}},
      {"dl_path",
       key('\x11'),
       kCloudInfoDlPath,
       "d2",
       true,
       {{"/s", key_text("11"), "cache", "up", "d2"}}},
      {"unknown kind",
       key('\x22'),
       5,
       "x",
       false,
       {{"/s", key_text("11"), "cache", "up", "dl"}}},
      {"negative kind",
       key('\x11'),
       -1,
       "x",
       false,
       {{"/s", key_text("11"), "cache", "up", "dl"}}},
  };
  // Each case starts by emptying the table, so the cases do not depend on their order. For a new
  // key with kCloudInfoPathHash the value is ignored, as the key already fills that column; for an
  // existing row the value is a raw key that replaces the old one. An unknown kind is refused
  // before anything is written: key 0x22 gains no row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    on_disk([](raw_db& db) {
      db.exec("DELETE FROM cloud_info");
      db.query(
          "INSERT INTO cloud_info (server_path, path_hash, cathe_path, "
          "up_path, dl_path) VALUES ('/s', ?, 'cache', 'up', 'dl')",
          {key_text("11")});
    });
    EXPECT_EQ(store_->set_cloud_info_column(c.key, c.kind, c.value), c.answer);
    on_disk([&](raw_db& db) {
      EXPECT_EQ(db.query("SELECT server_path, path_hash, cathe_path, up_path, "
                         "dl_path FROM cloud_info ORDER BY id"),
                c.rows);
    });
  }
}

// Follows two rows through writing, overwriting, clearing and deleting. Writing and clearing take
// raw 16-byte keys, while has_cache_path and the loaded records use hexadecimal text, so mixing
// the two forms would miss the row.
TEST_F(FileCacheTest, CloudInfoRowsAreWrittenClearedAndLoaded) {
  cloud_info_record r;
  r.server_path = "/docs/a.txt";
  r.path_hash = key('\xAB');
  r.cathe_path = "/cache/a";
  r.dl_path = "/dl/a";
  r.up_path = "/up/a";
  // The second argument says whether a missing row may be inserted. With false the call still
  // succeeds, so its answer does not tell whether a row was written.
  EXPECT_TRUE(store_->put_cloud_info(r, false));  // missing: nothing written
  std::vector<cloud_info_record> rows;
  ASSERT_TRUE(store_->load_cloud_info(rows));
  EXPECT_TRUE(rows.empty());

  ASSERT_TRUE(store_->put_cloud_info(r, true));
  cloud_info_record other = r;
  other.path_hash = key('\x01');
  other.up_path = "";
  other.cathe_path = "";
  ASSERT_TRUE(store_->put_cloud_info(other, true));
  ASSERT_TRUE(store_->load_cloud_info(rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path_hash, key_text("ab"));
  EXPECT_EQ(rows[0].server_path, "/docs/a.txt");
  EXPECT_EQ(rows[0].cathe_path, "/cache/a");
  EXPECT_EQ(rows[0].dl_path, "/dl/a");
  EXPECT_EQ(rows[0].up_path, "/up/a");
  EXPECT_TRUE(store_->has_cache_path(key_text("ab")));
  EXPECT_FALSE(store_->has_cache_path(key_text("01")));  // empty cathe_path
  EXPECT_FALSE(store_->has_cache_path(key_text("02")));  // no row

  // The second row has an empty up_path and is left out of the map.
  std::map<std::string, std::u16string> uploads;
  ASSERT_TRUE(store_->load_upload_paths(uploads));
  EXPECT_EQ(
      uploads,
      (std::map<std::string, std::u16string>{{key_text("ab"), u"/up/a"}}));

  // An existing row is overwritten whole, empty texts included.
  r.dl_path = "";
  r.server_path = "/docs/b.txt";
  ASSERT_TRUE(store_->put_cloud_info(r, false));
  ASSERT_TRUE(store_->clear_upload_and_cache_path(key('\xAB')));
  ASSERT_TRUE(store_->clear_dl_path(key('\x01')));
  ASSERT_TRUE(store_->clear_dl_path(key('\x77')));  // no row: fine
  EXPECT_FALSE(store_->has_cache_path(key_text("ab")));
  // Keeps apart two kinds of "nothing": overwriting with an empty text stores "", while the clear
  // methods store NULL. Row one has both, "" in dl_path from put_cloud_info and NULL in the two
  // cleared columns.
  on_disk([](raw_db& db) {
    EXPECT_EQ(db.query("SELECT server_path, cathe_path, up_path, dl_path FROM "
                       "cloud_info ORDER BY id"),
              (std::vector<std::vector<std::string>>{
                  {"/docs/b.txt", "NULL", "NULL", ""},
                  {"/docs/a.txt", "", "", "NULL"}}));
  });

  ASSERT_TRUE(store_->delete_cloud_info(key('\xAB')));
  // `rows` still holds the two records from the earlier load, and one row is left in the table,
  // which makes three; the new one is at index 2. A caller who wants only the current rows has to
  // empty the vector first.
  ASSERT_TRUE(store_->load_cloud_info(rows));  // appends
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].path_hash, key_text("01"));
}

// up_path bytes are converted with the ANSI code page, unlike namespace paths, which are read as
// UTF-8. Under 936 the bytes D6 D0 become U+4E2D.
TEST_F(FileCacheTest, UploadPathsAreReadThroughTheAnsiCodePage) {
  on_disk([](raw_db& db) {
    // "/中" in GBK (code page 936).
    db.query("INSERT INTO cloud_info (path_hash, up_path) VALUES ('k', ?)",
             {"/\xD6\xD0"});
  });
  platform::set_ansi_code_page(936);
  std::map<std::string, std::u16string> uploads;
  bool ok = store_->load_upload_paths(uploads);
  // The code page is a setting outside the store, so it is put back before the assertion; a
  // failing ASSERT_TRUE returns at once and would leave 936 set for later tests.
  platform::set_ansi_code_page(platform::kCodePageUtf8);
  ASSERT_TRUE(ok);
  EXPECT_EQ(uploads["k"], u"/\u4e2d");
}

// Of five references two remain. Hash 3 is dropped because its `how` is 4398046511104, which is
// 2^42 and so has only bit 42 set; block 9 has no hash to report; the last row belongs to fj_id 5.
TEST_F(FileCacheTest, BlockHashesSkipSupersededAndMissingBlocks) {
  on_disk([](raw_db& db) {
    db.exec(
        "INSERT INTO block_cache (id, hash) VALUES (1, 'aa'), (2, 'bb'), "
        "(3, 'cc')");
    // Row order, fj_id 0 only; bit 42 marks a superseded reference, and
    // block 9 has no block_cache row.
    db.exec("INSERT INTO block_ref VALUES (2, 0, 1)");
    db.exec("INSERT INTO block_ref VALUES (1, 0, 0)");
    db.exec("INSERT INTO block_ref VALUES (3, 0, 4398046511104)");
    db.exec("INSERT INTO block_ref VALUES (9, 0, 2)");
    db.exec("INSERT INTO block_ref VALUES (3, 5, 3)");
  });
  std::vector<signature_record> list;
  // An empty key is refused, while "k" is accepted.
  EXPECT_FALSE(store_->read_block_hashes("", &list));
  ASSERT_TRUE(store_->read_block_hashes("k", &list));
  ASSERT_EQ(list.size(), 2u);
  // "bb" comes first because its reference was inserted first. Reading in the order of the primary
  // key would start with hash_id 1, which is "aa".
  EXPECT_EQ(list[0].hash, "bb");
  EXPECT_EQ(list[1].hash, "aa");
  // Only the hash is filled in from these tables; the signature and size stay empty and zero.
  EXPECT_TRUE(list[1].sig.empty());
  EXPECT_EQ(list[1].size, 0u);
}

// Reads pages of the journal by offset and row limit. The states seen here are 1 for a local file,
// 2 for a local folder, 4 for a change from the server that has a file hash, and 0 for a side with
// nothing on it.
TEST_F(FileCacheTest, JournalPagesDropRowsWhoseStatesAreBothZero) {
  const std::string hash_hex(40, 'a');  // twenty 0xAA bytes
  const std::string other_hex(40, 'b');
  on_disk([&](raw_db& db) {
    // 1: a committed local file with one block and its MD5.
    db.query(
        "INSERT INTO file_journal (id, server_path, path_hash, action_id, "
        "local_fj_hash, local_blocklist, local_url, local_size, local_mtime, "
        "local_ctime, local_dir, local_ns, local_django_id, file_md5, "
        "md5_blocklist) VALUES (1, '/a.txt', 'k1', 'zz', ?, ?, 3, 5, 6, 7, 0, "
        "11, 'dj', '0102', ?)",
        {hash_hex, other_hex, std::string(32, 'c')});
    // 2: nothing on either side.
    db.exec(
        "INSERT INTO file_journal (id, server_path, path_hash, local_dir, "
        "updated_dir) VALUES (2, '/gone', 'k2', 0, 0)");
    // 3: only a change from the server.
    db.query(
        "INSERT INTO file_journal (id, server_path, path_hash, "
        "updated_fj_hash, updated_url, updated_size, updated_dir, updated_ns, "
        "updated_mtime, updated_django_id) VALUES (3, '/\xE6\x96\xB0', 'k3', "
        "?, 2, 9, 0, 12, 13, 'udj')",
        {other_hex});
    // 4: a local folder with a pending change.
    db.exec(
        "INSERT INTO file_journal (id, server_path, path_hash, local_dir, "
        "pending_details) VALUES (4, '/dir', 'k4', 1, '{\"is_dir\":\"1\"}')");
  });
  std::vector<file_journal_entry> page;
  // Takes rows 1 and 2, then drops row 2, so a limit of 2 gives one entry. A short page is
  // therefore no sign that the journal has ended.
  ASSERT_TRUE(store_->read_journal_page(&page, 0, 2));
  ASSERT_EQ(page.size(), 1u);
  const file_journal_entry& a = page[0];
  EXPECT_EQ(a.path.str(), u"/a.txt");
  EXPECT_EQ(a.local.state, 1);
  EXPECT_EQ(a.updated.state, 0);
  EXPECT_EQ(a.local.fj_hash, std::string(20, '\xAA'));
  // The stored action_id is 'zz'. Text that cannot be decoded gives an empty value and does not
  // fail the row or the page.
  EXPECT_EQ(a.local.action_id, "");  // not hexadecimal
  EXPECT_EQ(a.local.file_md5, "\x01\x02");
  EXPECT_EQ(a.local.url, 3);
  EXPECT_EQ(a.local.size, 5);
  EXPECT_EQ(a.local.mtime, 6);
  EXPECT_EQ(a.local.ctime, 7);
  EXPECT_EQ(a.local.dir, 0);
  EXPECT_EQ(a.local.ns, 11);
  EXPECT_EQ(a.local.django_id, "dj");
  // The 40 hexadecimal digits of the block list make one 20-byte hash, and the 32 of md5_blocklist
  // its 16-byte MD5. The block's length of 5 is the file's local_size.
  ASSERT_EQ(a.local.blocklist.size(), 1u);
  EXPECT_EQ(a.local.blocklist[0].get_hash(), std::string(20, '\xBB'));
  EXPECT_EQ(a.local.blocklist[0].get_md5(), std::string(16, '\xCC'));
  EXPECT_EQ(a.local.blocklist[0].get_range().length, 5u);

  // The offset counts table rows, including dropped ones: 2 skips rows 1 and 2 although the first
  // page gave one entry. Advancing by the number of entries received would read row 2 again. A
  // limit of -1 means no limit.
  ASSERT_TRUE(store_->read_journal_page(&page, 2, -1));
  ASSERT_EQ(page.size(), 2u);
  const file_journal_entry& n = page[0];
  EXPECT_EQ(n.path.str(), u"/\u65b0");
  EXPECT_EQ(n.local.state, 0);
  EXPECT_EQ(n.updated.state, 4);
  EXPECT_EQ(n.updated.fj_hash, std::string(20, '\xBB'));
  EXPECT_EQ(n.updated.url, 2);
  EXPECT_EQ(n.updated.size, 9);
  EXPECT_EQ(n.updated.ns, 12);
  EXPECT_EQ(n.updated.mtime, 13);
  EXPECT_EQ(n.updated.django_id, "udj");
  EXPECT_EQ(page[1].path.str(), u"/dir");
  EXPECT_EQ(page[1].local.state, 2);

  ASSERT_TRUE(store_->read_journal_page(&page, 0, -1));
  EXPECT_EQ(page.size(), 3u);
  // An offset past the last row is a success with an empty page, and the entries from the previous
  // call are gone.
  ASSERT_TRUE(store_->read_journal_page(&page, 4, 10));
  EXPECT_TRUE(page.empty());

  EXPECT_FALSE(store_->read_journal_page(nullptr, 0, 1));
  EXPECT_FALSE(store_->read_journal_page(&page, -1, 1));
  // The file is still at version 5, so reopening succeeds and does not bring the table back; the
  // error appears only when the page is read.
  on_disk([](raw_db& db) { db.exec("DROP TABLE file_journal"); });
  EXPECT_FALSE(store_->read_journal_page(&page, 0, 1));
}

}  // namespace

}  // namespace engine
