// DatabaseSync's caches: namespaces, cloud info and upload paths, the URL
// table; and readers on another thread while the caches change.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/database/database_sync.h"
#include "engine/database/database_sync_test_util.h"
#include "engine/database/engine_constants.h"
#include "engine/database/path_key.h"

namespace engine {

namespace {

using database_sync_test::DatabaseSyncTest;
using store_test::raw_db;
namespace fs = std::filesystem;

namespace_record ns_record(uint64_t ns, const std::u16string& path) {
  namespace_record r;
  r.ns = ns;
  r.server_path = platform::utf16_to_utf8(path);
  r.server_path_w = path;
  return r;
}

TEST_F(DatabaseSyncTest, NamespacesAreWrittenThroughWithTheirChecksum) {
  namespace_record twelve = ns_record(12, u"/share");
  EXPECT_FALSE(db_->put_namespace(twelve));  // closed: nothing changes
  EXPECT_EQ(twelve.checksum, 0u);
  open();
  std::vector<std::u16string> paths = {u"stale"};
  EXPECT_FALSE(db_->list_namespace_paths(&paths));
  EXPECT_TRUE(paths.empty());

  // CRC-32 (zlib) of the text "12".
  ASSERT_TRUE(db_->put_namespace(twelve));
  EXPECT_EQ(twelve.checksum, 0x4F5344CDu);
  namespace_record three = ns_record(3, u"/other");
  ASSERT_TRUE(db_->put_namespace(three));
  namespace_record found;
  ASSERT_TRUE(db_->find_namespace_by_path(u"/share", &found));
  EXPECT_EQ(found.ns, 12u);
  EXPECT_FALSE(db_->find_namespace_by_path(u"/SHARE", &found));  // exact
  ASSERT_TRUE(db_->list_namespace_paths(&paths));
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"/other", u"/share"}));

  // A version for an id not cached writes nothing; a cached one is set.
  EXPECT_FALSE(db_->set_namespace_version(ns_record(99, u"/x"), 5));
  EXPECT_TRUE(db_->set_namespace_version(twelve, 8));
  ASSERT_TRUE(db_->find_namespace(12, &found));
  EXPECT_EQ(found.last_version, 8u);
  EXPECT_TRUE(db_->delete_namespace(three));
  EXPECT_FALSE(db_->delete_namespace(three));  // no longer cached
  std::map<uint64_t, namespace_record> copy;
  ASSERT_TRUE(db_->copy_namespaces(&copy));
  EXPECT_EQ(copy.size(), 1u);
  on_disk("filecache.db", [](raw_db& raw) {
    EXPECT_EQ(raw.query("SELECT ns, last_version, checksum, server_path FROM "
                        "namespace_map_ldb"),
              (std::vector<std::vector<std::string>>{
                  {"12", "8", "1330857165", "/share"}}));
  });
  ASSERT_TRUE(db_->find_namespace(12, &found));  // loaded again at opening
  EXPECT_EQ(found.server_path_w, u"/share");
}

class CloudInfoTest : public DatabaseSyncTest {
 protected:
  void SetUp() override {
    DatabaseSyncTest::SetUp();
    sync_ = dir_ / "Sync";
    cache_ = sync_ / ".zembra.cache" / ".cloud";
    fs::create_directories(cache_);
    set_sync_root_path(local_path(wide(sync_.string())));
    open();
  }
  cloud_info_record record(const std::u16string& path) {
    cloud_info_record r;
    r.server_path = platform::utf16_to_utf8(path);
    r.path_hash = make_path_hash(server_path(path));
    return r;
  }
  static std::string key_text(const std::u16string& path) {
    return path_hash_hex(make_path_hash(server_path(path)));
  }
  static std::string touch(const fs::path& p) {
    std::ofstream(p) << "copy";
    return p.string();
  }
  fs::path sync_, cache_;
};

TEST_F(CloudInfoTest, PutKeepsUploadPathsAndRemovesStaleCopies) {
  cloud_info_record r = record(u"/doc.txt");
  r.up_path = "/home/u/Sync/doc.txt";
  r.dl_path = "/home/u/Sync/doc.txt";
  r.cathe_path = touch(cache_ / "doc.txt");
  ASSERT_TRUE(db_->put_cloud_info(r, true));
  EXPECT_EQ(db_->get_local_path(u"/doc.txt"), u"/home/u/Sync/doc.txt");
  EXPECT_EQ(db_->get_local_path(u"/DOC.TXT"), u"/home/u/Sync/doc.txt");
  std::string dl;
  ASSERT_TRUE(db_->get_cloud_info_field(u"/doc.txt", &dl));
  EXPECT_EQ(dl, "/home/u/Sync/doc.txt");

  // With no local path left the cached copy goes; the cached dl and up
  // paths stay until they are changed one by one.
  ASSERT_TRUE(db_->put_cloud_info(record(u"/doc.txt"), true));
  EXPECT_FALSE(fs::exists(cache_ / "doc.txt"));
  cloud_info_record cached;
  ASSERT_TRUE(db_->get_cloud_info(key_text(u"/doc.txt"), &cached));
  EXPECT_EQ(cached.cathe_path, "");
  EXPECT_EQ(cached.dl_path, "/home/u/Sync/doc.txt");
}

// The copy to remove is named by the database: only a file whose folder,
// links resolved, lies in the sync folder's cache folder is removed.
TEST_F(CloudInfoTest, OnlyFilesInsideTheCacheFolderAreRemoved) {
  fs::create_directories(dir_ / "outside");
  fs::create_directory_symlink(dir_ / "outside", cache_ / "link");
  struct row {
    const char* name;
    std::string cathe_path;
    fs::path file;
    bool removed;
  } const rows[] = {
      {"inside", touch(cache_ / "a"), cache_ / "a", true},
      {"outside", touch(dir_ / "outside" / "b"), dir_ / "outside" / "b", false},
      {"dot-dot escape", (cache_ / ".." / ".." / ".." / "victim").string(),
       dir_ / "victim", false},
      {"through a link", (cache_ / "link" / "c").string(),
       dir_ / "outside" / "c", false},
      {"a folder", (cache_ / "sub").string(), cache_ / "sub", false},
  };
  touch(dir_ / "victim");
  touch(dir_ / "outside" / "c");
  fs::create_directories(cache_ / "sub");
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    cloud_info_record with = record(u"/item");
    with.cathe_path = r.cathe_path;
    ASSERT_TRUE(db_->put_cloud_info(with, true));
    ASSERT_TRUE(db_->put_cloud_info(record(u"/item"), true));
    EXPECT_EQ(fs::exists(r.file), !r.removed);
  }
}

TEST_F(CloudInfoTest, ColumnsAndDeletionsFollowTheLocalPathsLeft) {
  const std::string key = make_path_hash(server_path(u"/a"));
  // kind 1 (the key column) is written but changes nothing cached.
  ASSERT_TRUE(db_->set_cloud_info_path(key, kCloudInfoPathHash, key));
  cloud_info_record cached;
  ASSERT_TRUE(db_->get_cloud_info(key_text(u"/a"), &cached));
  EXPECT_EQ(cached.path_hash, key_text(u"/a"));
  EXPECT_EQ(cached.up_path, "");
  ASSERT_TRUE(db_->set_cloud_info_path(key, kCloudInfoUpPath, "/up/a"));
  EXPECT_EQ(db_->get_local_path(u"/a"), u"/up/a");
  ASSERT_TRUE(db_->set_cloud_info_path(key, kCloudInfoDlPath, "/dl/a"));

  // A row that still has an upload path keeps its row.
  ASSERT_TRUE(db_->delete_cloud_info(key));
  ASSERT_TRUE(db_->get_cloud_info(key_text(u"/a"), &cached));
  EXPECT_EQ(cached.dl_path, "");
  EXPECT_FALSE(db_->has_cache_path(key_text(u"/a")));

  // A row whose only local path was dl_path goes from store and caches.
  const std::string b = make_path_hash(server_path(u"/b"));
  ASSERT_TRUE(db_->set_cloud_info_path(b, kCloudInfoDlPath, "/dl/b"));
  ASSERT_TRUE(db_->delete_cloud_info(b));
  EXPECT_FALSE(db_->get_cloud_info(key_text(u"/b"), &cached));

  // Clearing the upload path of /a leaves no local path: the row goes.
  ASSERT_TRUE(db_->clear_upload_path(u"/a"));
  EXPECT_EQ(db_->get_local_path(u"/a"), u"");
  EXPECT_FALSE(db_->get_cloud_info(key_text(u"/a"), &cached));
  on_disk("filecache.db", [](raw_db& raw) {
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM cloud_info"), "0");
  });
}

// Closing empties every cache, so one account's paths never reach the next
// account's opening; the upload paths come back from the store on request.
TEST_F(CloudInfoTest, ClosingForgetsTheAccountsPaths) {
  cloud_info_record r = record(u"/doc.txt");
  r.up_path = "/home/u/Sync/doc.txt";
  ASSERT_TRUE(db_->put_cloud_info(r, true));
  ASSERT_TRUE(db_->close_sync_db());
  EXPECT_EQ(db_->get_local_path(u"/doc.txt"), u"");
  cloud_info_record cached;
  open();
  EXPECT_FALSE(db_->get_cloud_info(key_text(u"/doc.txt"), &cached));
  EXPECT_EQ(db_->get_local_path(u"/doc.txt"), u"");
  std::map<std::string, std::u16string> paths;
  ASSERT_TRUE(db_->load_upload_paths(&paths));
  EXPECT_EQ(paths, (std::map<std::string, std::u16string>{
                       {key_text(u"/doc.txt"), u"/home/u/Sync/doc.txt"}}));
  EXPECT_EQ(db_->get_local_path(u"/doc.txt"), u"/home/u/Sync/doc.txt");

  ASSERT_TRUE(db_->close_sync_db());
  const std::string key = make_path_hash(server_path(u"/doc.txt"));
  EXPECT_FALSE(db_->put_cloud_info(r, true));
  EXPECT_FALSE(db_->set_cloud_info_path(key, kCloudInfoDlPath, "/x"));
  EXPECT_FALSE(db_->remove_cloud_info(key));
  EXPECT_FALSE(db_->delete_cloud_info(key));
  EXPECT_FALSE(db_->clear_upload_path(u"/doc.txt"));
  EXPECT_FALSE(db_->load_upload_paths(&paths));
  EXPECT_FALSE(db_->get_cloud_info(key_text(u"/doc.txt"), &cached));
}

TEST_F(DatabaseSyncTest, UrlsAreInternedOnceUnderTheLowestFreeIndex) {
  EXPECT_EQ(db_->intern_url("http://a/"), kNoUrlIndex);  // closed
  open();
  EXPECT_EQ(db_->intern_url("http://a/"), 0);
  EXPECT_EQ(db_->intern_url("http://a/"), 0);
  EXPECT_EQ(db_->intern_url(""), kNoUrlIndex);
  EXPECT_EQ(db_->get_url(0), "http://a/");
  EXPECT_EQ(db_->get_url(1), "");
  on_disk("filecache.db", [](raw_db& raw) {
    EXPECT_EQ(raw.query("SELECT key, value FROM config WHERE key LIKE 'url%'"),
              (std::vector<std::vector<std::string>>{{"url_i0", "http://a/"}}));
    // An older file left a gap at 2.
    raw.exec("INSERT INTO config VALUES ('url_i1', 'http://b/')");
    raw.exec("INSERT INTO config VALUES ('url_i3', 'http://d/')");
  });
  EXPECT_EQ(db_->intern_url("http://c/"), 2);
  EXPECT_EQ(db_->intern_url("http://e/"), 4);
  EXPECT_EQ(db_->get_url(3), "http://d/");

  // Indexes 0 to 254 hold texts; the table is then full.
  for (int i = 5; i < 255; ++i)
    ASSERT_EQ(db_->intern_url("http://" + std::to_string(i) + "/"), i);
  EXPECT_EQ(db_->intern_url("http://one-too-many/"), kNoUrlIndex);
  EXPECT_EQ(db_->get_url(254), "http://254/");
  on_disk("filecache.db", [](raw_db& raw) {
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM config WHERE key LIKE 'url%'"),
              "255");
  });
}

// Readers on another thread (as the frame and scan threads read) while the
// sync side writes, closes and reopens: each answer is a whole value.
TEST_F(DatabaseSyncTest, CachesMayBeReadFromAnotherThread) {
  open();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      std::string url = db_->get_url(0);
      EXPECT_TRUE(url.empty() || url == "http://a/") << url;
      std::u16string path = db_->get_local_path(u"/f");
      EXPECT_TRUE(path.empty() || path == u"/up/f");
      namespace_record found;
      if (db_->find_namespace(1, &found)) {
        EXPECT_EQ(found.server_path_w, u"/ns");
      }
      std::vector<std::u16string> list;
      db_->get_applied_ignore_list(&list);
      db_->get_selective_sync_ignore_list(&list);
      int32_t version;
      db_->get_root_version_ldb(&version);
      reads.fetch_add(1);
    }
  });
  const std::string key = make_path_hash(server_path(u"/f"));
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(db_->intern_url("http://a/"), 0);
    ASSERT_TRUE(db_->set_cloud_info_path(key, kCloudInfoUpPath, "/up/f"));
    namespace_record ns = ns_record(1, u"/ns");
    ASSERT_TRUE(db_->put_namespace(ns));
    ASSERT_TRUE(db_->set_selective_sync_ignore_list({u"/off"}));
    db_->set_applied_ignore_list({u"/off"});
    ASSERT_TRUE(db_->close_sync_db());
    ASSERT_TRUE(db_->open_sync_db(folder()));
  }
  // Let the reader finish at least one pass before stopping it.
  while (reads.load() == 0)
    std::this_thread::yield();
  stop.store(true);
  reader.join();
}

}  // namespace

}  // namespace engine
