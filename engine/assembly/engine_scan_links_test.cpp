// The scan's and the journal's links as the running engine joins them, on a
// real journal and a real engine database in the test's folder: the change
// intake's items become the journal records the hashing and the upload
// work from, and the namespace rows, selective sync's path test and
// unsyncable names reach the journal as it asks for them.
#include "engine/assembly/engine_scan_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/assembly/engine_journal_links.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/database/database_sync.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"
#include "engine/database/path_key.h"
#include "engine/scan/file_request.h"
#include "engine/selsync/cloud_oper.h"
#include "platform/base/at_exit.h"

namespace engine {

namespace {

namespace fs = std::filesystem;
using journal_test::sp;
using journal_test::wide;

class EngineScanLinksTest : public journal_test::JournalFixture {
 protected:
  void SetUp() override {
    JournalFixture::SetUp();
    fs::create_directories(dir_ / "db");
    ASSERT_TRUE(db_.open_sync_db(wide(dir_ / "db")));
  }
  void TearDown() override { db_.close_sync_db(); }

  local_add_item add(const char16_t* path,
                     uint8_t is_dir,
                     int64_t size,
                     const std::string& action) {
    local_add_item a;
    a.path = sp(path);
    a.path_hash = make_path_hash(a.path);
    a.is_dir = is_dir;
    a.size = size;
    a.mtime = 1000 + size;
    a.ctime = 900;
    a.action_id = action;
    return a;
  }
  file_journal_entry get(const char16_t* path) {
    file_journal_entry e;
    EXPECT_TRUE(tree_.get_entry(sp(path), &e)) << "no record";
    return e;
  }

  DatabaseSync db_;
  engine_scan_links links_{&tree_, &db_};
};

TEST_F(EngineScanLinksTest, AddsAndRemovalsBecomeJournalRecords) {
  // A committed file whose new version is found, and one that goes away.
  file_journal_entry old = record(u"/Docs/old.txt", kLocalStateCommitted);
  old.local.fj_hash = std::string(20, 'h');
  old.local.size = 3;
  put(old);
  put(record(u"/Docs/gone.txt", kLocalStateCommitted));
  file_journal_entry removed = record(u"/Docs/removed.txt", kLocalStateDeleted);
  removed.local.action_id = "earlier-removal";
  put(removed);

  std::vector<local_add_item> adds = {
      add(u"/Docs", 1, 0, "action-folder-01"),
      add(u"/Docs/new.bin", 0, 5000, "action-new-0001"),
      add(u"/Docs/old.txt", 0, 7, "action-changed01"),
  };
  links_.apply_local_adds(adds);

  struct expected {
    const char16_t* path;
    uint8_t dir;
    int64_t size;
    const char* action;
  };
  for (const expected& c : {
           expected{u"/Docs", 1, 0, "action-folder-01"},
           expected{u"/Docs/new.bin", 0, 5000, "action-new-0001"},
           expected{u"/Docs/old.txt", 0, 7, "action-changed01"},
       }) {
    SCOPED_TRACE(platform::utf16_to_utf8(c.path));
    const file_journal_entry e = get(c.path);
    EXPECT_EQ(e.local.state, kLocalStatePending);
    EXPECT_EQ(e.local.dir, c.dir);
    EXPECT_EQ(e.local.size, c.size);
    EXPECT_EQ(e.local.mtime, 1000 + c.size);
    EXPECT_EQ(e.local.ctime, 900);
    EXPECT_EQ(e.local.action_id, c.action);
    EXPECT_TRUE(e.local.fj_hash.empty()) << "hashed afresh";
  }
  // The changed file remembers the version its upload replaces.
  std::string old_id;
  uint8_t old_is_dir = 9;
  ASSERT_TRUE(parse_pending_old_gcid(
      get(u"/Docs/old.txt").local.pending_details, &old_id, &old_is_dir));
  EXPECT_EQ(old_id, std::string(20, 'h'));

  std::vector<local_delete_item> deletes = {
      {sp(u"/Docs/gone.txt"), make_path_hash(sp(u"/Docs/gone.txt")),
       "action-gone-001"},
      {sp(u"/Docs/removed.txt"), make_path_hash(sp(u"/Docs/removed.txt")),
       "action-again-01"},
      {sp(u"/Docs/never.txt"), make_path_hash(sp(u"/Docs/never.txt")),
       "action-never-01"},
  };
  links_.apply_local_deletes(deletes);
  EXPECT_EQ(get(u"/Docs/gone.txt").local.state, kLocalStateDeleted);
  EXPECT_EQ(get(u"/Docs/gone.txt").local.action_id, "action-gone-001");
  EXPECT_EQ(get(u"/Docs/removed.txt").local.action_id, "earlier-removal")
      << "a removal already waiting keeps its action";
  EXPECT_FALSE(tree_.has_entry(sp(u"/Docs/never.txt")));

  // Paths the name filters now reject are forgotten with their subtrees.
  links_.forget_paths({sp(u"/Docs"), sp(u"/Nothing")});
  EXPECT_FALSE(tree_.has_entry(sp(u"/Docs")));
  EXPECT_FALSE(tree_.has_entry(sp(u"/Docs/new.bin")));
  EXPECT_FALSE(tree_.has_entry(sp(u"/Docs/old.txt")));
}

TEST_F(EngineScanLinksTest, DatabaseAnswersReachScanAndJournal) {
  EXPECT_TRUE(links_.is_open());
  for (const auto& [ns, path, version] :
       std::vector<std::tuple<uint64_t, std::u16string, uint32_t>>{
           {7, u"/Team", 0}, {9, u"/Listed", 4}}) {
    namespace_record r;
    r.ns = ns;
    r.server_path_w = path;
    r.server_path = platform::utf16_to_utf8(path);
    ASSERT_TRUE(db_.put_namespace(r));
    if (version) {
      ASSERT_TRUE(db_.set_namespace_version(r, version));
    }
  }
  std::map<int64_t, scan_links::namespace_row> rows;
  links_.copy_namespaces(&rows);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[7].path, sp(u"/Team"));
  EXPECT_EQ(rows[9].last_version, 4u);
  std::vector<server_path> paths;
  links_.list_namespace_paths(&paths);
  EXPECT_EQ(paths, (std::vector<server_path>{sp(u"/Team"), sp(u"/Listed")}));

  // The journal's view: a share's folder is its root only while the cloud
  // has not listed the share (version 0).
  engine_journal_links journal(&db_);
  journal_links::namespace_row row;
  ASSERT_TRUE(journal.find_namespace(7, &row));
  EXPECT_EQ(row.path, sp(u"/Team"));
  EXPECT_FALSE(row.flagged);
  ASSERT_TRUE(journal.find_namespace(9, &row));
  EXPECT_TRUE(row.flagged);
  EXPECT_FALSE(journal.find_namespace(8, &row));
  EXPECT_FALSE(journal.find_namespace(0, &row));

  // Names that fold onto another's record are counted once each until the
  // next scan reports them again.
  journal.unsyncable_name(local("Docs/readme.txt"));
  journal.unsyncable_name(local("Docs/readme.txt"));
  journal.unsyncable_name(local("Docs/README.TXT"));
  EXPECT_EQ(journal.unsyncable_count(), 2u);
  journal.clear_unsyncable();
  EXPECT_EQ(journal.unsyncable_count(), 0u);

  db_.close_sync_db();
  EXPECT_FALSE(links_.is_open()) << "the scan compares only with it open";
}

// The journal leaves out of a removed folder's listing what selective sync
// keeps off the computer (the engine's stored ignore list, as cloud_oper
// reads it): a local removal of the folder never becomes a removal of the
// excluded folder's cloud items.
TEST_F(EngineScanLinksTest, JournalListingSkipsFoldersKeptOffTheComputer) {
  platform::at_exit_list exits;  // the engine's singletons go with it
  DatabaseSync* engine_db = DatabaseSync::GetInstance();
  fs::create_directories(dir_ / "engine_db");
  ASSERT_TRUE(engine_db->open_sync_db(wide(dir_ / "engine_db")));
  ASSERT_TRUE(engine_db->set_selective_sync_ignore_list({u"/A/Off"}));
  cloud_oper::GetInstance()->set_full_cloud(false);  // as the stored flag says
  engine_journal_links journal(&db_);
  tree_.set_links(&journal);
  for (const auto& [path, dir] : std::vector<std::pair<const char16_t*, int>>{
           {u"/A", 1},
           {u"/A/keep.txt", 0},
           {u"/A/Off", 1},
           {u"/A/Off/x.txt", 0},
           {u"/A/Offside.txt", 0}}) {
    put(record(path, kLocalStateCommitted, 0, static_cast<uint8_t>(dir)));
  }
  std::deque<server_path> listed;
  tree_.list_subtree_paths(sp(u"/A"), &listed, /*include_removed=*/false,
                           /*skip_excluded=*/true);
  std::vector<server_path> got(listed.begin(), listed.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<server_path>{sp(u"/A"), sp(u"/A/Offside.txt"),
                                           sp(u"/A/keep.txt")}));
  EXPECT_TRUE(journal.is_ignored_by_selective_sync(sp(u"/A/Off"), true));
  EXPECT_FALSE(journal.is_ignored_by_selective_sync(sp(u"/A"), true));
  // The cloud-file operations' root is the engine's sync folder.
  EXPECT_EQ(journal.cloud_operations_root(), local_path(wide(dir_ / "Sync")));
  tree_.set_links(&(JournalFixture::links_));
  engine_db->close_sync_db();
}

}  // namespace

}  // namespace engine
