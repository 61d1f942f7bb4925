// What the DatabaseSync tests share: a links object that records what the
// access object asks of its neighbours (and can answer like them), and a
// fixture with a DatabaseSync of the test's own over a fresh database
// folder.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/database/database_sync.h"
#include "engine/database/database_sync_links.h"
#include "engine/database/store_test_util.h"

namespace engine {

namespace database_sync_test {

class recording_links : public database_sync_links {
 public:
  void take_pref_lists(selsync_object object) override {
    calls.emplace_back(object == selsync_object::cloud_oper
                           ? "take_pref_lists(cloud_oper)"
                           : "take_pref_lists(sel_sync)");
  }
  // Saves `commit_ignore_list`, when given, as the cloud-file operations
  // save theirs.
  void commit_selective_sync_state() override {
    calls.emplace_back("commit_selective_sync_state");
    if (db && commit_ignore_list)
      db->set_selective_sync_ignore_list(*commit_ignore_list);
  }
  void apply_full_cloud(bool full_cloud) override {
    calls.emplace_back(full_cloud ? "apply_full_cloud(1)"
                                  : "apply_full_cloud(0)");
  }
  void save_lists_if_pending() override {
    calls.emplace_back("save_lists_if_pending");
  }
  void import_directory_changed(const std::u16string& path) override {
    calls.emplace_back("import_directory_changed");
    import_directories.push_back(path);
  }
  void set_imported_by_device_hash(
      const std::map<std::string, import_file_item>& items) override {
    imported_by_device_hash = items;
  }
  void copy_server_items(
      std::map<std::string, import_file_item>* out) override {
    *out = server_items;
  }
  comp_tree* journal() override { return tree; }

  DatabaseSync* db = nullptr;
  std::optional<std::vector<std::u16string>> commit_ignore_list;
  std::vector<std::string> calls;
  std::vector<std::u16string> import_directories;
  std::map<std::string, import_file_item> imported_by_device_hash;
  std::map<std::string, import_file_item> server_items;
  comp_tree* tree = nullptr;
};

class DatabaseSyncTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    db_ = std::make_unique<DatabaseSync>();
    links_.db = db_.get();
    db_->set_links(&links_);
  }
  void TearDown() override {
    db_.reset();
    StoreTest::TearDown();
  }

  std::u16string folder() const { return wide(dir_.string()); }
  std::string db_file(const char* name) const { return file(name); }

  void open() {
    ASSERT_TRUE(db_->open_sync_db(folder()));
    links_.calls.clear();
    links_.import_directories.clear();
  }
  // Runs `check` on a file with the sync stores closed (their exclusive
  // lock refuses other connections), then reopens them when they were open.
  template <typename Check>
  void on_disk(const char* name, Check check) {
    bool was_open = db_->is_sync_db_open();
    db_->close_sync_db();
    {
      store_test::raw_db raw(file(name));
      check(raw);
    }
    if (was_open)
      open();
  }
  // A fresh file cache made by the store itself, then `sql` run on it.
  void make_file_cache(const std::vector<std::string>& sql) {
    {
      FileCacheSqlite store;
      store.set_path(wide(file("filecache.db")), true);
      ASSERT_TRUE(store.open());
    }
    store_test::raw_db raw(file("filecache.db"));
    for (const std::string& s : sql)
      raw.exec(s);
  }

  recording_links links_;
  std::unique_ptr<DatabaseSync> db_;
};

}  // namespace database_sync_test

}  // namespace engine
