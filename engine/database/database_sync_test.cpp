// DatabaseSync: opening and closing the two store groups, what opening
// loads, the account settings, the history and the pass-through operations,
// on real SQLite files in a fresh folder.
#include "engine/database/database_sync.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/content_manager/comp_tree.h"
#include "engine/database/database_sync_test_util.h"
#include "engine/database/engine_constants.h"
#include "engine/database/usb_import.h"

namespace engine {

namespace {

using database_sync_test::DatabaseSyncTest;
using store_test::mode_of;
using store_test::raw_db;
namespace fs = std::filesystem;

const std::vector<std::string> kOpeningCalls = {
    "take_pref_lists(cloud_oper)", "commit_selective_sync_state",
    "apply_full_cloud(0)",         "take_pref_lists(sel_sync)",
    "save_lists_if_pending",       "import_directory_changed",
};

TEST_F(DatabaseSyncTest, OpeningRunsItsStepsInOrderAndKeepsTheFirstFolder) {
  ASSERT_TRUE(db_->open_sync_db(folder()));
  EXPECT_EQ(links_.calls, kOpeningCalls);
  EXPECT_TRUE(db_->is_sync_db_open());
  for (const char* name : {"filecache.db", "usbimport.db", "sigstore.db"})
    EXPECT_EQ(mode_of(file(name)), 0600u) << name;
  EXPECT_EQ(mode_of(dir_.string()), 0700u);

  // A second opening, even for another folder, keeps the stores it has.
  fs::create_directories(dir_ / "other");
  links_.calls.clear();
  EXPECT_TRUE(db_->open_sync_db(wide((dir_ / "other").string())));
  EXPECT_TRUE(links_.calls.empty());
  EXPECT_FALSE(fs::exists(dir_ / "other" / "filecache.db"));
  EXPECT_TRUE(db_->set_root_version_ldb(3));
  on_disk("filecache.db", [](raw_db& raw) {
    EXPECT_EQ(raw.scalar("SELECT value FROM config WHERE key=?",
                         {"root_version_ldb"}),
              "3");
  });
}

// The stores open in the order file cache, USB import, signatures: a USB
// store that cannot open stops the opening before the signature store is
// made, and everything opened so far is closed again.
TEST_F(DatabaseSyncTest, AUsbStoreThatFailsClosesTheGroupAndLeavesHistory) {
  ASSERT_TRUE(db_->open_history_db(folder()));
  ASSERT_TRUE(db_->add_history(std::make_unique<OperatrionHistory>()));
  make_file_cache({"INSERT INTO config VALUES ('url_i0', 'http://a/')",
                   "INSERT INTO config VALUES ('root_version_ldb', '9')"});
  fs::create_directories(dir_ / "usbimport.db");  // no file can open there

  EXPECT_FALSE(db_->open_sync_db(folder()));
  EXPECT_EQ(links_.calls, std::vector<std::string>(kOpeningCalls.begin(),
                                                   kOpeningCalls.end() - 1));
  EXPECT_FALSE(fs::exists(dir_ / "sigstore.db"));
  EXPECT_FALSE(db_->is_sync_db_open());
  // Nothing loaded from the file cache outlives the failure.
  EXPECT_EQ(db_->get_url(0), "");
  int32_t version = -1;
  ASSERT_TRUE(db_->get_root_version_ldb(&version));
  EXPECT_EQ(version, 0);
  EXPECT_FALSE(db_->set_root_version_ldb(4));
  // The file cache is closed (no exclusive lock left) ...
  {
    raw_db raw(file("filecache.db"));
    raw.exec("INSERT INTO config VALUES ('written', 'by another')");
  }
  // ... and the history store is as it was.
  int32_t rows = 0;
  ASSERT_TRUE(db_->count_history(&rows));
  EXPECT_EQ(rows, 1);
  EXPECT_TRUE(db_->add_history(std::make_unique<OperatrionHistory>()));

  // With the folder repaired the same object opens.
  fs::remove(dir_ / "usbimport.db");
  EXPECT_TRUE(db_->open_sync_db(folder()));
  EXPECT_EQ(db_->get_url(0), "http://a/");
}

TEST_F(DatabaseSyncTest, TheDefaultImportFolderIsAnnouncedNotStored) {
  ASSERT_TRUE(db_->open_sync_db(folder()));
  EXPECT_EQ(links_.import_directories,
            std::vector<std::u16string>{kDefaultAutoUploadJpegPath});
  std::u16string path;
  ASSERT_TRUE(db_->get_auto_upload_jpeg_path(&path));
  EXPECT_EQ(path, u"/导入的照片");
  on_disk("usbimport.db", [](raw_db& raw) {
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM config WHERE key=?",
                         {"AutoUploadJpegSvrPath"}),
              "0");
  });

  // The path held, or an empty one, is refused; a new one is stored
  // without an event, and the next opening reads it.
  links_.import_directories.clear();
  EXPECT_FALSE(db_->set_auto_upload_jpeg_path(u"/导入的照片"));
  EXPECT_FALSE(db_->set_auto_upload_jpeg_path(u""));
  EXPECT_TRUE(db_->set_auto_upload_jpeg_path(u"/相机"));
  EXPECT_TRUE(db_->set_usb_version(7));
  EXPECT_FALSE(db_->set_usb_version(-1));
  EXPECT_TRUE(db_->close_sync_db());
  ASSERT_TRUE(db_->get_auto_upload_jpeg_path(&path));
  EXPECT_EQ(path, u"");  // closing forgets the account's settings
  EXPECT_FALSE(db_->set_auto_upload_jpeg_path(u"/x"));
  ASSERT_TRUE(db_->open_sync_db(folder()));
  EXPECT_TRUE(links_.import_directories.empty());
  ASSERT_TRUE(db_->get_auto_upload_jpeg_path(&path));
  EXPECT_EQ(path, u"/相机");
  int32_t usb_version = 0;
  ASSERT_TRUE(db_->get_usb_version(&usb_version));
  EXPECT_EQ(usb_version, 7);
}

// URL keys count in either letter case. An index is never given two texts:
// of two spellings of one index the first in key order wins, and keys whose
// index does not parse or is no byte below 255 are left out.
TEST_F(DatabaseSyncTest, UrlKeysAreLoadedInBothSpellings) {
  make_file_cache({
      "INSERT INTO config VALUES ('url_i0', 'http://a/')",
      "INSERT INTO config VALUES ('URL_I1', 'http://b/')",
      "INSERT INTO config VALUES ('url_i1', 'http://shadowed/')",
      "INSERT INTO config VALUES ('url_ix', 'http://junk/')",
      "INSERT INTO config VALUES ('url_i300', 'http://wide/')",
  });
  open();
  EXPECT_EQ(db_->get_url(0), "http://a/");
  EXPECT_EQ(db_->get_url(1), "http://b/");
  EXPECT_EQ(db_->get_url(44), "");  // 300's low byte
  EXPECT_EQ(db_->intern_url("http://a/"), 0);
  EXPECT_EQ(db_->intern_url("http://b/"), 1);
  EXPECT_EQ(db_->intern_url("http://c/"), 2);
}

// Root version and full cloud as the opening takes them from the config:
// the stored full-cloud flag counts only with a root version, and a file
// upgraded from an older generation whose ignore list is not empty starts
// from version 0.
TEST_F(DatabaseSyncTest, RootVersionAndFullCloudRules) {
  struct row {
    const char* name;
    const char* root;  // stored root_version_ldb, or null
    const char* full;  // stored full_cloud, or null
    bool legacy;       // the file is an upgraded version-2 file
    bool ignore_list;  // the cloud-file operations save a non-empty list
    int32_t root_version;
    bool full_cloud;
  } const rows[] = {
      {"version and flag", "7", "1", false, false, 7, true},
      {"flag off", "7", "0", false, false, 7, false},
      {"version 0", "0", "1", false, false, 0, false},
      {"no version", nullptr, "1", false, false, 0, false},
      {"version not a number", "7x", "1", false, false, 0, false},
      {"no flag", "7", nullptr, false, false, 7, false},
      {"upgraded, no list", "7", "1", true, false, 7, true},
      {"upgraded with a list", "7", "1", true, true, 0, false},
      {"list alone", "7", "1", false, true, 7, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    db_->close_sync_db();
    fs::remove(dir_ / "filecache.db");
    std::vector<std::string> sql;
    if (r.root) {
      sql.push_back("INSERT INTO config VALUES ('root_version_ldb', '" +
                    std::string(r.root) + "')");
    }
    if (r.full) {
      sql.push_back("INSERT INTO config VALUES ('full_cloud', '" +
                    std::string(r.full) + "')");
    }
    if (r.legacy) {
      sql.push_back("DROP TABLE cloud_info");
      sql.push_back("PRAGMA user_version = 2");
    }
    make_file_cache(sql);
    std::pair<std::string, std::string> texts;
    ASSERT_TRUE(db_->read_folder_selsync_data(folder(), &texts));
    EXPECT_EQ(db_->legacy_upgrade(), r.legacy);
    if (r.ignore_list)
      links_.commit_ignore_list = std::vector<std::u16string>{u"/kept off"};
    else
      links_.commit_ignore_list.reset();
    links_.calls.clear();

    ASSERT_TRUE(db_->open_sync_db(folder()));
    int32_t version = -1;
    ASSERT_TRUE(db_->get_root_version_ldb(&version));
    EXPECT_EQ(version, r.root_version);
    EXPECT_EQ(links_.calls[2],
              r.full_cloud ? "apply_full_cloud(1)" : "apply_full_cloud(0)");
    on_disk("filecache.db", [&](raw_db& raw) {
      EXPECT_EQ(raw.scalar("SELECT value FROM config WHERE key='full_cloud'"),
                r.full_cloud ? "1" : "0");
    });
  }
}

// A file upgraded from an older generation with a non-empty ignore list
// leaves its namespaces and old journal out.
TEST_F(DatabaseSyncTest, AnUpgradedFileWithAnIgnoreListLeavesOldDataOut) {
  make_file_cache({
      "INSERT INTO namespace_map_ldb VALUES (5, 1, 0, '/shared', '')",
      "INSERT INTO file_journal (server_path, path_hash, local_fj_hash, "
      "local_dir) VALUES ('/a.txt', '00', 'aa', 0)",
      "DROP TABLE cloud_info",
      "PRAGMA user_version = 2",
  });
  std::pair<std::string, std::string> texts;
  ASSERT_TRUE(db_->read_folder_selsync_data(folder(), &texts));
  links_.commit_ignore_list = std::vector<std::u16string>{u"/off"};
  open();
  namespace_record ns;
  EXPECT_FALSE(db_->find_namespace(5, &ns));
  std::vector<file_journal_entry> page(1);
  EXPECT_TRUE(db_->read_journal_page(&page, 0, -1));
  EXPECT_EQ(page.size(), 1u);  // left as it was: nothing read

  // Without the list the same file gives both.
  ASSERT_TRUE(db_->set_selective_sync_ignore_list({}));
  EXPECT_TRUE(db_->reload_namespaces());
  EXPECT_TRUE(db_->find_namespace(5, &ns));
  EXPECT_EQ(ns.server_path_w, u"/shared");
  EXPECT_TRUE(db_->read_journal_page(&page, 0, -1));
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].path, server_path(u"/a.txt"));
}

TEST_F(DatabaseSyncTest, SettingsNeedTheirStoreAndValidValues) {
  EXPECT_FALSE(db_->set_root_version_ldb(1));
  EXPECT_FALSE(db_->set_full_cloud(true));
  EXPECT_FALSE(db_->set_usb_version(1));
  EXPECT_FALSE(db_->clear_sync_data());
  open();
  EXPECT_FALSE(db_->set_root_version_ldb(-1));
  EXPECT_TRUE(db_->set_root_version_ldb(12));
  EXPECT_TRUE(db_->set_full_cloud(true));
  int32_t version = 0;
  ASSERT_TRUE(db_->get_root_version_ldb(&version));
  EXPECT_EQ(version, 12);
  on_disk("filecache.db", [](raw_db& raw) {
    EXPECT_EQ(raw.scalar("SELECT value FROM config WHERE key='full_cloud'"),
              "1");
  });
  // Reopened: the flag counts, the version is loaded.
  ASSERT_TRUE(db_->get_root_version_ldb(&version));
  EXPECT_EQ(version, 12);
}

TEST_F(DatabaseSyncTest, ClearingSyncDataEmptiesNamespacesAndSignatures) {
  open();
  namespace_record record;
  record.ns = 4;
  record.server_path = "/s";
  record.server_path_w = u"/s";
  ASSERT_TRUE(db_->put_namespace(record));
  ASSERT_TRUE(db_->set_root_version_ldb(5));
  on_disk("sigstore.db", [](raw_db& raw) {
    raw.exec("INSERT INTO sigstore VALUES ('ab', 'sig', 3, 0)");
  });
  EXPECT_TRUE(db_->clear_sync_data());
  namespace_record found;
  EXPECT_FALSE(db_->find_namespace(4, &found));
  std::vector<signature_record> sigs(1);
  sigs[0].hash = "ab";
  ASSERT_TRUE(db_->fill_signatures(sigs));
  EXPECT_EQ(sigs[0].sig, "");  // the row is gone
  int32_t version = 0;
  ASSERT_TRUE(db_->get_root_version_ldb(&version));
  EXPECT_EQ(version, 5);  // settings stay
}

TEST_F(DatabaseSyncTest, HistoryNeedsItsStoreAndTheSyncFolder) {
  // A closed store refuses (and the record is freed all the same).
  EXPECT_FALSE(db_->add_history(std::make_unique<OperatrionHistory>()));
  EXPECT_FALSE(db_->add_history_list(
      std::make_unique<std::vector<OperatrionHistory>>(2)));
  int32_t rows = -1;
  EXPECT_FALSE(db_->count_history(&rows));
  EXPECT_FALSE(db_->delete_oldest_history(0));
  EXPECT_EQ(rows, -1);

  ASSERT_TRUE(db_->open_history_db(folder()));
  EXPECT_EQ(mode_of(file("historys.db")), 0600u);
  auto records = std::make_unique<std::vector<OperatrionHistory>>(3);
  (*records)[0].server_path = u"/a";
  (*records)[1].server_path = u"/b";
  (*records)[2].server_path = u"/c";
  ASSERT_TRUE(db_->add_history_list(std::move(records)));
  ASSERT_TRUE(db_->delete_oldest_history(1));
  ASSERT_TRUE(db_->count_history(&rows));
  EXPECT_EQ(rows, 2);

  tagOPERATRION_HISTORY items[4] = {};
  tagOPERATRION_HISTORY_SET set;
  set.capacity = 4;
  set.items = items;
  // The sync folder is process-wide; tests that rely on it set it first.
  set_sync_root_path(local_path(u"/home/u/Sync"));
  EXPECT_TRUE(db_->load_recent_history(set));
  ASSERT_EQ(set.count, 2u);
  // The records are packed: their paths are read through a copy.
  auto path_of = [](const tagOPERATRION_HISTORY& item) {
    char16_t path[300];
    std::memcpy(path, item.path, sizeof(path));
    return std::u16string(path);
  };
  EXPECT_EQ(path_of(items[0]), u"/home/u/Sync/c");
  EXPECT_EQ(path_of(items[1]), u"/home/u/Sync/b");

  EXPECT_TRUE(db_->close_history_db());
  EXPECT_FALSE(db_->is_history_db_open());
  EXPECT_FALSE(db_->count_history(&rows));
}

TEST_F(DatabaseSyncTest, ImportOperationsPassThroughWhileOpen) {
  import_file_item item;
  item.type = 1;
  item.name = "svrhash";
  item.device_hash = "devhash";
  int32_t last = 0;
  std::map<std::string, import_file_item> by_hash, by_target;
  EXPECT_EQ(db_->find_or_add_import_device("usb:1"), 0);
  EXPECT_FALSE(db_->put_import_item(item, 1));
  EXPECT_FALSE(db_->load_import_items(by_hash, by_target));

  open();
  EXPECT_EQ(db_->find_or_add_import_device("usb:1"), 1);
  ASSERT_TRUE(db_->put_import_items({item}, 1, &last));
  EXPECT_EQ(last, 0);
  svr_file_item known;
  known.type = 1;
  known.name = "fromserver";
  ASSERT_TRUE(db_->add_server_hashes({known}, &last));
  ASSERT_TRUE(db_->load_import_items(by_hash, by_target));
  EXPECT_EQ(by_hash.size(), 2u);
  std::map<std::string, import_file_item> device_items;
  ASSERT_TRUE(db_->load_device_import_items(1, device_items));
  EXPECT_EQ(device_items.count("devhash"), 1u);

  // The import manager receives the device map and gives its server map.
  links_.server_items["s"] = item;
  std::map<std::string, import_file_item> by_device, server;
  server["stale"] = item;
  ASSERT_TRUE(db_->load_import_items_by_device_hash(by_device, server));
  EXPECT_EQ(by_device.count("devhash"), 1u);
  EXPECT_EQ(links_.imported_by_device_hash.count("devhash"), 1u);
  EXPECT_EQ(server.size(), 1u);
  EXPECT_EQ(server.count("s"), 1u);
  EXPECT_TRUE(db_->mark_import_uploaded("svrhash"));
}

// The journal side: the old journal table moves into the file journal once,
// through this object, and the hash lookups ask the journal.
class DatabaseSyncJournalTest : public DatabaseSyncTest {
 protected:
  void SetUp() override {
    DatabaseSyncTest::SetUp();
    fs::create_directories(dir_ / "config");
    ASSERT_TRUE(tree_.open(wide((dir_ / "config").string())));
    links_.tree = &tree_;
  }
  comp_tree tree_;
};

TEST_F(DatabaseSyncJournalTest, OldJournalRowsMoveIntoTheJournalOnce) {
  make_file_cache({
      "INSERT INTO config VALUES ('root_version', '4')",
      "INSERT INTO file_journal (server_path, path_hash, local_fj_hash, "
      "local_dir, local_size) VALUES ('/a.txt', '01', "
      "'00112233445566778899aabbccddeeff00112233', 0, 5)",
      "INSERT INTO file_journal (server_path, path_hash, local_dir) "
      "VALUES ('/d', '02', 1)",
  });
  EXPECT_FALSE(db_->finish_journal_migration());  // closed
  open();
  ASSERT_TRUE(db_->finish_journal_migration());
  file_journal_entry entry;
  ASSERT_TRUE(tree_.get_entry(server_path(u"/a.txt"), &entry));
  EXPECT_EQ(entry.local.size, 5);
  EXPECT_TRUE(tree_.get_entry(server_path(u"/d"), &entry));
  on_disk("filecache.db", [](raw_db& raw) {
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM file_journal"), "0");
    EXPECT_EQ(raw.scalar("SELECT value FROM config WHERE key='root_version'"),
              "");
    EXPECT_EQ(
        raw.scalar("SELECT value FROM config WHERE key='root_version_ldb'"),
        "4");
  });
  // Nothing is left to move.
  EXPECT_TRUE(db_->finish_journal_migration());
  EXPECT_TRUE(tree_.get_entry(server_path(u"/a.txt"), &entry));
}

TEST_F(DatabaseSyncJournalTest, HashLookupsAskTheJournal) {
  const std::string hash(20, '\x5a');
  file_journal_entry entry;
  entry.path = server_path(u"/pic.jpg");
  entry.local.state = 1;
  entry.local.dir = 0;
  entry.local.size = 42;
  entry.local.fj_hash = hash;
  ASSERT_TRUE(tree_.put_entry(entry));

  std::vector<std::u16string> paths;
  std::u16string path = u"untouched";
  std::string blocks;
  int64_t size = -7;
  EXPECT_FALSE(db_->find_paths_by_hash(hash, &paths));  // closed
  EXPECT_FALSE(db_->find_entry_by_hash(hash, &path, &blocks, &size, -1));
  open();
  EXPECT_TRUE(db_->find_paths_by_hash(hash, &paths));
  EXPECT_EQ(paths, std::vector<std::u16string>{u"/pic.jpg"});
  EXPECT_FALSE(db_->find_paths_by_hash("other", &paths));

  EXPECT_FALSE(db_->find_entry_by_hash(hash, &path, &blocks, &size, 41));
  EXPECT_EQ(path, u"untouched");
  EXPECT_TRUE(db_->find_entry_by_hash(hash, &path, &blocks, &size, 42));
  EXPECT_EQ(path, u"/pic.jpg");
  EXPECT_EQ(size, 42);
  path.clear();
  EXPECT_TRUE(db_->find_entry_by_hash(hash, &path, &blocks, &size, -1));
  EXPECT_EQ(path, u"/pic.jpg");
}

}  // namespace

}  // namespace engine
