// DatabaseSync's selective-sync lists: their text form, the live and applied
// ignore lists, the to-update list, and the reading and writing of a
// database folder's lists, also while the sync stores hold that file.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/database/database_sync.h"
#include "engine/database/database_sync_test_util.h"
#include "engine/database/path_key.h"

namespace engine {

namespace {

using database_sync_test::DatabaseSyncTest;
using store_test::raw_db;
using list = std::vector<std::u16string>;
namespace fs = std::filesystem;

TEST(SelsyncListText, ComposeAndSplit) {
  struct row {
    list elements;
    bool accepted;
    const char* text;  // when accepted
  } const composed[] = {
      {{u"/a", u"/b"}, true, "/a|/b|"},
      {{}, true, ""},
      {{u"", u"/a", u""}, true, "/a|"},
      {{u"/照片"}, true, "/\xE7\x85\xA7\xE7\x89\x87|"},
      {{u"/a", u"/x|y"}, false, nullptr},  // would read back as two
      {{u" /a"}, false, nullptr},          // would read back trimmed
      {{u"/a\t"}, false, nullptr},
  };
  for (const row& r : composed) {
    std::string text = "untouched";
    EXPECT_EQ(compose_selsync_list_text(r.elements, &text), r.accepted);
    EXPECT_EQ(text, r.accepted ? r.text : "untouched");
    if (r.accepted) {
      list kept;
      for (const auto& e : r.elements)
        if (!e.empty())
          kept.push_back(e);
      EXPECT_EQ(split_selsync_list_text(text), kept) << text;
    }
  }
  EXPECT_EQ(split_selsync_list_text("/a|   ||/|"), (list{u"/a", u"/"}));
  EXPECT_EQ(split_selsync_list_text("  /a b \t|/c"), (list{u"/a b", u"/c"}));
  EXPECT_EQ(split_selsync_list_text(""), list{});
}

TEST_F(DatabaseSyncTest, TheIgnoreListIsStoredWithoutTheRoot) {
  // Closed: memory is replaced, nothing stored.
  EXPECT_FALSE(db_->set_selective_sync_ignore_list({u"/early"}));
  list out = {u"stale"};
  ASSERT_TRUE(db_->get_selective_sync_ignore_list(&out));
  EXPECT_EQ(out, list{u"/early"});

  open();
  ASSERT_TRUE(db_->set_selective_sync_ignore_list({u"/", u"/a", u"/b"}));
  ASSERT_TRUE(db_->get_selective_sync_ignore_list(&out));
  EXPECT_EQ(out, (list{u"/a", u"/b"}));
  // A "|" in a folder name is refused whole: the list and the text stay.
  EXPECT_FALSE(db_->set_selective_sync_ignore_list({u"/c", u"/a|b"}));
  ASSERT_TRUE(db_->get_selective_sync_ignore_list(&out));
  EXPECT_EQ(out, (list{u"/a", u"/b"}));
  on_disk("filecache.db", [](raw_db& raw) {
    EXPECT_EQ(raw.scalar("SELECT value FROM config WHERE key=?",
                         {"selective_sync_ignore_list"}),
              "/a|/b|");
  });
  ASSERT_TRUE(db_->set_selective_sync_ignore_list({}));
  on_disk("filecache.db", [](raw_db& raw) {
    EXPECT_EQ(raw.scalar("SELECT value FROM config WHERE key=?",
                         {"selective_sync_ignore_list"}),
              "");
  });
}

// Opening reads the stored ignore list (white space trimmed, empty parts and
// the root dropped) into the live and the applied list; the to-update list
// reads the same text without dropping the root.
TEST_F(DatabaseSyncTest, StoredListsAreTrimmedAndTheRootDroppedOnLoad) {
  make_file_cache({
      "INSERT INTO config VALUES ('selective_sync_ignore_list', "
      "'/a|   ||/|')",
      "INSERT INTO config VALUES ('selective_sync_to_update_list', "
      "'/a|   ||/|')",
  });
  open();
  list out;
  ASSERT_TRUE(db_->get_selective_sync_ignore_list(&out));
  EXPECT_EQ(out, list{u"/a"});
  ASSERT_TRUE(db_->get_applied_ignore_list(&out));
  EXPECT_EQ(out, list{u"/a"});
  // The applied copy follows only its own setter.
  ASSERT_TRUE(db_->set_selective_sync_ignore_list({u"/b"}));
  ASSERT_TRUE(db_->get_applied_ignore_list(&out));
  EXPECT_EQ(out, list{u"/a"});
  ASSERT_TRUE(db_->set_applied_ignore_list({u"/b"}));
  ASSERT_TRUE(db_->get_applied_ignore_list(&out));
  EXPECT_EQ(out, list{u"/b"});

  list to_update = {u"/kept"};
  ASSERT_TRUE(db_->load_to_update_list(&to_update));
  EXPECT_EQ(to_update, (list{u"/kept", u"/a", u"/"}));
  ASSERT_TRUE(db_->store_to_update_list({u"/x", u"/y"}));
  EXPECT_FALSE(db_->store_to_update_list({u"/x|y"}));
  to_update.clear();
  ASSERT_TRUE(db_->load_to_update_list(&to_update));
  EXPECT_EQ(to_update, (list{u"/x", u"/y"}));

  // Closing empties both ignore lists.
  ASSERT_TRUE(db_->close_sync_db());
  ASSERT_TRUE(db_->get_selective_sync_ignore_list(&out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(db_->get_applied_ignore_list(&out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(db_->load_to_update_list(&to_update));
  EXPECT_FALSE(db_->store_to_update_list({u"/x"}));
}

TEST_F(DatabaseSyncTest, AToUpdateListNeverWrittenReadsEmpty) {
  open();
  list to_update;
  EXPECT_TRUE(db_->load_to_update_list(&to_update));
  EXPECT_TRUE(to_update.empty());
}

TEST_F(DatabaseSyncTest, AFolderWithoutAFileCacheChangesNothing) {
  std::pair<std::string, std::string> texts = {"ignore", "update"};
  EXPECT_FALSE(db_->read_folder_selsync_data(folder(), &texts));
  EXPECT_FALSE(db_->read_folder_selsync_data(folder() + u"/missing", &texts));
  EXPECT_EQ(texts,
            std::make_pair(std::string("ignore"), std::string("update")));
  EXPECT_FALSE(db_->legacy_upgrade());
  EXPECT_FALSE(db_->write_folder_selsync_lists(folder(), texts));
  EXPECT_FALSE(fs::exists(dir_ / "filecache.db"));  // not created

  // A file that is no database: refused (and reported), nothing written.
  { std::ofstream(dir_ / "filecache.db") << std::string(4096, 'x'); }
  EXPECT_FALSE(db_->write_folder_selsync_lists(folder(), texts));
  EXPECT_FALSE(db_->read_folder_selsync_data(folder(), &texts));
  EXPECT_GE(reports(), 1);
}

TEST_F(DatabaseSyncTest, AFolderFileIsReadAndWrittenOnItsOwnConnection) {
  make_file_cache({
      "INSERT INTO config VALUES ('selective_sync_ignore_list', '/a|')",
      "INSERT INTO cloud_info (server_path, path_hash, dl_path) VALUES "
      "('/f', 'abc', '/dl/f')",
      "PRAGMA user_version = 2",
  });
  std::pair<std::string, std::string> texts = {"x", "y"};
  ASSERT_TRUE(db_->read_folder_selsync_data(folder(), &texts));
  EXPECT_EQ(texts, std::make_pair(std::string("/a|"), std::string("")));
  EXPECT_TRUE(db_->legacy_upgrade());

  ASSERT_TRUE(db_->write_folder_selsync_lists(folder(), {"/b|", "/c|"}));
  // The separate connection is closed again: the file opens elsewhere.
  {
    raw_db raw(file("filecache.db"));
    EXPECT_EQ(raw.scalar("SELECT value FROM config WHERE key=?",
                         {"selective_sync_to_update_list"}),
              "/c|");
  }
  ASSERT_TRUE(db_->read_folder_selsync_data(folder(), &texts));
  EXPECT_EQ(texts, std::make_pair(std::string("/b|"), std::string("/c|")));
  EXPECT_FALSE(db_->legacy_upgrade());  // this opening upgraded nothing

  // The rows read enter the cloud-info cache.
  open();
  cloud_info_record cached;
  ASSERT_TRUE(db_->get_cloud_info("abc", &cached));
  EXPECT_EQ(cached.dl_path, "/dl/f");
}

// While the sync stores hold the folder's file in exclusive locking mode a
// second connection would be refused: the folder operations use theirs,
// whatever spelling of the folder they are given.
TEST_F(DatabaseSyncTest, TheOpenFileCacheIsReadAndWrittenThroughItsConnection) {
  open();
  ASSERT_TRUE(db_->set_selective_sync_ignore_list({u"/a"}));
  for (const std::u16string& spelling :
       {folder(), folder() + u"/", folder() + u"/./"}) {
    std::pair<std::string, std::string> texts;
    ASSERT_TRUE(db_->read_folder_selsync_data(spelling, &texts));
    EXPECT_EQ(texts.first, "/a|");
  }
  ASSERT_TRUE(db_->write_folder_selsync_lists(folder(), {"/p|", "/q|"}));
  std::pair<std::string, std::string> texts;
  ASSERT_TRUE(db_->read_folder_selsync_data(folder() + u"/", &texts));
  EXPECT_EQ(texts, std::make_pair(std::string("/p|"), std::string("/q|")));
  list to_update;
  ASSERT_TRUE(db_->load_to_update_list(&to_update));
  EXPECT_EQ(to_update, list{u"/q"});

  // Another folder's file beside it gets a connection of its own.
  fs::create_directories(dir_ / "other");
  {
    FileCacheSqlite other;
    other.set_path(wide((dir_ / "other" / "filecache.db").string()), true);
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.set_value("selective_sync_ignore_list", "/o|"));
  }
  ASSERT_TRUE(
      db_->read_folder_selsync_data(wide((dir_ / "other").string()), &texts));
  EXPECT_EQ(texts.first, "/o|");
}

}  // namespace

}  // namespace engine
