/*
 * Exercises cloud_oper, which decides what selective sync keeps out of the local folder, through
 * the SelSyncTest fixture. Tests set up journal records, the stored ignore list or files on disk,
 * call oper_, then compare its answer with what reached the database, the fake links_ and the
 * recording observer_. Two inputs drive the path tests: the full-cloud flag and the ignore list.
 * Because the flag starts on and overrides the list, tests about the list switch it off first.
 * Later tests cover the work built on those rules: renames, reloads, conversions, deletes and
 * concurrent reads.
 */
#include "engine/selsync/cloud_oper.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine/database/path_key.h"
#include "engine/selsync/selsync_test_util.h"
#include "platform/text/utf.h"

namespace engine {
namespace selsync_test {
namespace {

namespace fs = std::filesystem;

using oper_paths = path_list;

class CloudOperTest : public SelSyncTest {
 protected:
  // Writes the list through db_ rather than oper_, so the tests also show that oper_ follows what
  // the database holds. The helper must return void because ASSERT_TRUE leaves by a plain return;
  // on failure it ends only this helper, and the calling test goes on.
  void exclude(const oper_paths& folders) {
    ASSERT_TRUE(db_->set_selective_sync_ignore_list(folders));
  }
  // Wrapping the path in server_path picks the server-side overload;
  // LocalPathsAnswerAsTheirServerPaths covers the one taking a local_path.
  bool ignored(const std::u16string& path, bool dir) {
    return oper_->is_ignored_by_selective_sync(server_path(path), dir);
  }
};

TEST_F(CloudOperTest, StartsInFullCloudUntilTheDatabasesSayOtherwise) {
  EXPECT_TRUE(oper_->full_cloud());
  EXPECT_TRUE(ignored(u"/x", true));
  oper_->set_full_cloud(false);
  EXPECT_FALSE(ignored(u"/x", true));
}

// Each row replaces the stored list and then asks about one path. A match must end at a separator,
// so "/a" covers "/a/x.txt" but not "/ab/x". ASCII letters match regardless of case while "Ä" and
// "ä" stay different. An excluded path stands for a folder: the same name asked about as a file is
// not ignored. A parent such as "/" or "/a" is not ignored because of something excluded below it.
TEST_F(CloudOperTest, PathTestTable) {
  oper_->set_full_cloud(false);
  struct {
    oper_paths list;
    std::u16string path;
    bool dir;
    bool ignored;
  } cases[] = {
      {{u"/a"}, u"/a", true, true},
      {{u"/a"}, u"/a/x.txt", false, true},
      {{u"/a"}, u"/A/x.txt", false, true},
      {{u"/a"}, u"/ab/x", false, false},
      {{u"/a"}, u"/a", false, false},  // a file below the root
      {{u"/a"}, u"/", true, false},
      {{u"/a"}, u"/a/", true, true},  // trailing separator dropped
      {{u"/Ä"}, u"/ä/x.txt", false, false},
      {{u"/Ä"}, u"/Ä/x.txt", false, true},
      {{u"/a/b"}, u"/a", true, false},
      {{u"/a"}, u"/a/" + std::u16string(600, u'n') + u"/f", false, true},
      {{}, u"/a/b", true, false},
      {{u"/a"}, u"/a/b", true, true},  // listed again after the empty list
  };
  // Rows run in order against one oper_, so the last row also proves that the empty list before it
  // left nothing behind that blocks a later match.
  for (const auto& c : cases) {
    // The label is cut to 12 characters because one row's path has 3 + 600 + 2 = 605. Each UTF-16
    // unit is narrowed to a char, which garbles "Ä" in the label but does not touch the path under
    // test.
    SCOPED_TRACE(std::string(
        c.path.begin(), c.path.begin() + std::min<size_t>(12, c.path.size())));
    exclude(c.list);
    EXPECT_EQ(ignored(c.path, c.dir), c.ignored);
  }
}

TEST_F(CloudOperTest, LocalPathsAnswerAsTheirServerPaths) {
  oper_->set_full_cloud(false);
  exclude({u"/a"});
  EXPECT_TRUE(oper_->is_ignored_by_selective_sync(local(u"/a/x.txt"), false));
  EXPECT_FALSE(oper_->is_ignored_by_selective_sync(local(u"/b/x.txt"), false));
  // Same rule as in the table: "/a" asked about as a file is not the excluded folder.
  EXPECT_FALSE(oper_->is_ignored_by_selective_sync(local(u"/a"), false));
  // This path has an "a" folder in it but lies outside the sync folder, so it has no server path
  // that the list could match.
  EXPECT_FALSE(
      oper_->is_ignored_by_selective_sync(local_path(u"/elsewhere/a/x"), true));
}

TEST_F(CloudOperTest, IgnoredDescendant) {
  oper_->set_full_cloud(false);
  exclude({u"/a/b"});
  EXPECT_TRUE(oper_->has_ignored_descendant(server_path(u"/a")));
  // Unlike the ignore test, this lookup tells upper from lower case: "/A" does not find the
  // excluded "/a/b".
  EXPECT_FALSE(oper_->has_ignored_descendant(server_path(u"/A")));
  // A folder is not its own descendant, so the excluded folder itself answers false.
  EXPECT_FALSE(oper_->has_ignored_descendant(server_path(u"/a/b")));
  oper_->set_full_cloud(true);  // the sync folder has no sub-folder
  EXPECT_TRUE(oper_->has_ignored_descendant(server_path(u"/q")));
}

// In full cloud, folders and whatever lies below them are ignored, while a file directly in the
// root is not. Selective sync counts as active although this test put nothing in the list.
TEST_F(CloudOperTest, FullCloudTable) {
  oper_->set_full_cloud(true);
  ASSERT_TRUE(oper_->full_cloud());
  EXPECT_TRUE(ignored(u"/x", true));
  EXPECT_TRUE(ignored(u"/x/y.txt", false));
  EXPECT_FALSE(ignored(u"/x.txt", false));
  EXPECT_TRUE(oper_->is_sel_sync_active());
}

TEST_F(CloudOperTest, FullCloudHoldsOnlyWhileTheSyncFolderHasNoSubFolder) {
  { std::ofstream(root_ / "only-a-file.txt") << "x"; }
  // Neither a plain file nor the ".zembra.cache" folder counts as a sub-folder, so full cloud can
  // still be switched on.
  fs::create_directories(root_ / ".zembra.cache");
  oper_->set_full_cloud(true);
  EXPECT_TRUE(oper_->full_cloud());
  fs::create_directories(root_ / "docs");
  // The request for true is checked against the disk at the time of the call: with "docs" present
  // it ends up off, even though it was on before.
  oper_->set_full_cloud(true);
  EXPECT_FALSE(oper_->full_cloud());
  fs::remove(root_ / "docs");
  oper_->set_full_cloud(false);
  EXPECT_FALSE(oper_->full_cloud());
}

// Leaving full cloud must not bring the whole tree down at once, so the top-level folders known to
// the journal go into the ignore list. "/a/b" needs no item of its own since "/a" covers it, and
// the files are not listed. A folder unknown at that moment, such as "/d", is not excluded.
TEST_F(CloudOperTest, LeavingFullCloudExcludesTheTopLevelCloudFolders) {
  add_entry(u"/a", true);
  add_entry(u"/a/b", true);
  add_entry(u"/a/f.txt", false);
  add_entry(u"/c", true);
  add_entry(u"/top.txt", false);
  oper_->set_full_cloud(true);
  oper_->leave_full_cloud_if_set();
  EXPECT_FALSE(oper_->full_cloud());
  EXPECT_EQ(oper_->ignore_list(), (oper_paths{u"/a", u"/c"}));
  // The stored form puts a "|" after each path, the last one included.
  EXPECT_EQ(stored("selective_sync_ignore_list"), "/a|/c|");
  EXPECT_FALSE(observer_.changed.empty());
  EXPECT_TRUE(ignored(u"/a/b", true));
  EXPECT_FALSE(ignored(u"/d", true));
  // Stored as "0": the next opening reads full cloud off.
  db_->close_sync_db();
  {
    // The inner block ends the raw handle's life before the database is opened again below.
    store_test::raw_db raw((config_ / "filecache.db").string());
    EXPECT_EQ(raw.scalar("SELECT value FROM config WHERE key='full_cloud'"),
              "0");
  }
  ASSERT_TRUE(db_->open_sync_db(wide(config_.string())));
  // Once off, leave_full_cloud_if_set changes nothing.
  observer_.changed.clear();
  oper_->leave_full_cloud_if_set();
  EXPECT_TRUE(observer_.changed.empty());
}

// The flag tells the two halves of a rename apart: false notes the target as pending, true
// completes it. Completion moves a pending path into the ignore list and is a no-op for a path
// that is not pending, so the repeated call adds no second "/a/new".
TEST_F(CloudOperTest, RenameOfAnExcludedFolderStaysExcluded) {
  oper_->set_full_cloud(false);
  oper_->track_excluded_rename(server_path(u"/a/new"), true);  // no request
  EXPECT_TRUE(oper_->ignore_list().empty());
  oper_->track_excluded_rename(server_path(u"/a/new"), false);
  EXPECT_TRUE(oper_->is_pending_rename(server_path(u"/a/new")));
  oper_->track_excluded_rename(server_path(u"/a/new"), true);
  oper_->track_excluded_rename(server_path(u"/a/new"), true);
  EXPECT_EQ(oper_->ignore_list(), (oper_paths{u"/a/new"}));
  EXPECT_FALSE(oper_->is_pending_rename(server_path(u"/a/new")));
  EXPECT_EQ(stored("selective_sync_ignore_list"), "/a/new|");
  // Below an excluded parent nothing is tracked.
  oper_->track_excluded_rename(server_path(u"/a/new/inner"), false);
  EXPECT_FALSE(oper_->is_pending_rename(server_path(u"/a/new/inner")));
}

// These variants need a journal record for the path before they call it ignored; a path without
// one answers false whatever the list says. entry_ignored_by_selective_sync takes its list from
// the caller, while journal_path_ignored_by_selective_sync uses the one in force.
TEST_F(CloudOperTest, JournalVariants) {
  oper_->set_full_cloud(false);
  add_entry(u"/a", true);
  add_entry(u"/a/f.txt", false);
  add_entry(u"/A2", true);
  add_entry(u"/top.txt", false);
  exclude({u"/a"});
  EXPECT_TRUE(
      oper_->entry_ignored_by_selective_sync(server_path(u"/a"), {u"/a"}));
  // The caller's list is matched without regard to case, so "/A" covers "/a/f.txt".
  EXPECT_TRUE(oper_->entry_ignored_by_selective_sync(server_path(u"/a/f.txt"),
                                                     {u"/A"}));
  EXPECT_FALSE(oper_->entry_ignored_by_selective_sync(server_path(u"/a/f.txt"),
                                                      {u"/b"}));
  EXPECT_FALSE(oper_->entry_ignored_by_selective_sync(
      server_path(u"/a/none.txt"), {u"/a"}));  // no record
  EXPECT_FALSE(oper_->entry_ignored_by_selective_sync(server_path(u""), {}));
  EXPECT_FALSE(
      oper_->entry_ignored_by_selective_sync(server_path(u"/top.txt"), {u"/"}));
  // An empty list excludes nothing, unless the whole tree stays in the
  // cloud, where the record still decides.
  EXPECT_FALSE(
      oper_->entry_ignored_by_selective_sync(server_path(u"/a/f.txt"), {}));
  oper_->set_full_cloud(true);
  EXPECT_TRUE(
      oper_->entry_ignored_by_selective_sync(server_path(u"/a/f.txt"), {}));
  EXPECT_FALSE(
      oper_->entry_ignored_by_selective_sync(server_path(u"/a/none.txt"), {}));
  EXPECT_FALSE(
      oper_->entry_ignored_by_selective_sync(server_path(u"/top.txt"), {}));
  oper_->set_full_cloud(false);
  EXPECT_TRUE(
      oper_->journal_path_ignored_by_selective_sync(server_path(u"/a/f.txt")));
  // "/A2" has a record and begins like "/a", but the match has to stop at a separator.
  EXPECT_FALSE(
      oper_->journal_path_ignored_by_selective_sync(server_path(u"/A2")));
  EXPECT_FALSE(
      oper_->journal_path_ignored_by_selective_sync(server_path(u"/a/x")));
}

TEST_F(CloudOperTest, LocalChangesAndCloudPathWalks) {
  oper_->set_full_cloud(false);
  add_entry(u"/a", true);
  add_entry(u"/a/s", true);
  add_entry(u"/a/s/f.txt", false);
  add_entry(u"/b", true);
  add_entry(u"/b/c.txt", false, 0, 4);
  EXPECT_TRUE(oper_->has_no_local_changes(server_path(u"/a")));
  EXPECT_FALSE(oper_->has_no_local_changes(server_path(u"/none")));
  // One changed file two levels down is enough to turn the answer for "/a" to false.
  add_entry(u"/a/s/f.txt", false, 2);
  EXPECT_FALSE(oper_->has_no_local_changes(server_path(u"/a")));
  add_entry(u"/a/s/f.txt", false, 1);
  add_entry(u"/a", true, 3);
  EXPECT_FALSE(oper_->has_no_local_changes(server_path(u"/a")));

  file_journal_entry b;
  ASSERT_TRUE(tree_.get_entry(server_path(u"/b"), &b));
  oper_paths out;
  // For "/b" the walk yields the file recorded with the trailing 4 and not the folder it started
  // from.
  oper_->collect_cloud_paths(b, &out);
  EXPECT_EQ(out, (oper_paths{u"/b/c.txt"}));
  exclude({u"/a/s"});
  file_journal_entry a;
  ASSERT_TRUE(tree_.get_entry(server_path(u"/a"), &a));
  out.clear();
  oper_->collect_cloud_paths(a, &out);
  // The excluded folder is reported twice and its file not under its own path, so whoever uses
  // this output has to cope with duplicates.
  EXPECT_EQ(out, (oper_paths{u"/a/s", u"/a/s"}));

  out.clear();
  oper_->list_folders_from_journal(server_path(u"/"), &out);
  EXPECT_EQ(out, (oper_paths{u"/a", u"/b"}));
  // The call appends rather than replaces: an unknown folder adds nothing, and the two items from
  // the call before remain. Only direct sub-folders are listed, which is why "/a/s" was missing
  // above.
  oper_->list_folders_from_journal(server_path(u"/none"), &out);
  EXPECT_EQ(out.size(), 2u);
}

// The lists an earlier generation kept in "pref.db" move into the folder's
// file cache once; the sync data of the old generation is emptied.
TEST_F(CloudOperTest, ReloadTakesOverTheLegacyListsOnce) {
  links_.legacy_ignore = {u"/a"};
  links_.legacy_to_update = {u"/b"};
  oper_->reload_selsync_config(wide(config_.string()));
  EXPECT_EQ(stored("selective_sync_ignore_list"), "/a|");
  EXPECT_EQ(stored("selective_sync_to_update_list"), "/b|");
  EXPECT_EQ(links_.legacy_cleared, 1);
  EXPECT_EQ(oper_->ignore_list(), (oper_paths{u"/a"}));
  EXPECT_EQ(oper_->to_update_list(), (oper_paths{u"/b"}));
  ASSERT_EQ(observer_.loaded.size(), 1u);
  EXPECT_EQ(observer_.loaded[0], (oper_paths{u"/a"}));
  EXPECT_EQ(links_.sel_sync_used, 1);

  // The next reload reads the file cache.
  oper_->update_list_item(u"/c", true);
  oper_->reload_selsync_config(wide(config_.string()));
  EXPECT_EQ(links_.legacy_cleared, 1);
  EXPECT_EQ(oper_->ignore_list(), (oper_paths{u"/a", u"/c"}));
  oper_paths applied;
  // A reload also records the list as applied, so the applied copy matches the one in memory.
  db_->get_applied_ignore_list(&applied);
  EXPECT_EQ(applied, (oper_paths{u"/a", u"/c"}));
}

TEST_F(CloudOperTest, ReloadWithoutListsTellsNobody) {
  oper_->reload_selsync_config(wide(config_.string()));
  EXPECT_TRUE(observer_.loaded.empty());
  EXPECT_EQ(links_.sel_sync_used, 0);
  // A folder without a file cache leaves the lists as they were.
  oper_->update_list_item(u"/kept", true);
  oper_->reload_selsync_config(wide((dir_ / "nowhere").string()));
  EXPECT_EQ(oper_->ignore_list(), (oper_paths{u"/kept"}));
  EXPECT_EQ(observer_.loaded.size(), 1u);
}

// The flags are bits. Bit 2 answers from the journal at once, bit 1 alone sends a request and
// delivers no list yet, and 0 delivers just the root although the journal knows two folders.
TEST_F(CloudOperTest, SelectionListFlags) {
  oper_->set_full_cloud(false);
  add_entry(u"/a", true);
  add_entry(u"/a/b", true);
  oper_->get_sel_sync_list(3);  // bit 2 wins: the journal, no request
  EXPECT_TRUE(links_.requests.empty());
  ASSERT_EQ(links_.lists.size(), 1u);
  // Three items: the root, "/a" and "/a/b", so the inner folder is at index 2.
  EXPECT_EQ(links_.lists[0].size(), 3u);
  EXPECT_EQ(links_.lists[0][2], (sel_sync_item{2, 1, u"b", 1}));
  oper_->get_sel_sync_list(1);
  EXPECT_EQ(links_.requests, (oper_paths{u"/#1"}));
  EXPECT_TRUE(oper_->redownload_busy());
  EXPECT_EQ(links_.lists.size(), 1u);
  oper_->get_sel_sync_list(0);
  ASSERT_EQ(links_.lists.size(), 2u);
  EXPECT_EQ(links_.lists[1].size(), 1u);  // the root alone
}

// The number picks the target list: 1 to cloud, 2 to local, 3 open. Duplicates are kept, a local
// path is stored as its server path, and only the paths given with 1 show up in converted_paths.
TEST_F(CloudOperTest, RequestPathsAreCollectedAsTheyCome) {
  oper_->collect_request_paths({u"/a", u"/a"}, 1);
  oper_->collect_request_paths({local(u"/b").str()}, 2);
  oper_->collect_request_paths({u"/c"}, 3);
  EXPECT_EQ(oper_->to_cloud_list(), (oper_paths{u"/a", u"/a"}));
  EXPECT_EQ(oper_->converted_paths(), (oper_paths{u"/a", u"/a"}));
  EXPECT_EQ(oper_->to_local_list(), (oper_paths{u"/b"}));
  EXPECT_EQ(oper_->open_list(), (oper_paths{u"/c"}));
}

TEST_F(CloudOperTest, DeleteQueueRemovesContentsBeforeTheirFolder) {
  fs::create_directories(root_ / "a");
  { std::ofstream(root_ / "a" / "x.txt") << "x"; }
  fs::create_directories(root_ / "full");
  { std::ofstream(root_ / "full" / "keep.txt") << "x"; }
  // The folder is queued ahead of its file on purpose. Removal is not recursive, so "a" can only
  // vanish if the drain takes "x.txt" first.
  oper_->queue_delete({local(u"/a").str(), ""});
  oper_->queue_delete({local(u"/a/x.txt").str(), ""});
  oper_->queue_delete({local(u"/full").str(), ""});
  // A path that does not exist does not make the drain fail.
  oper_->queue_delete({local(u"/missing").str(), ""});
  EXPECT_TRUE(oper_->drain_delete_queue());
  EXPECT_FALSE(fs::exists(root_ / "a"));
  // Never recursive: a folder with content stays.
  EXPECT_TRUE(fs::exists(root_ / "full" / "keep.txt"));
  EXPECT_TRUE(oper_->drain_delete_queue());
}

TEST_F(CloudOperTest, ConversionsRefreshOverlaysOrDropCloudInfo) {
  add_entry(u"/a", true);
  add_entry(u"/a/s", true);
  add_entry(u"/a/s/f.txt", false);
  add_entry(u"/b", true);
  add_entry(u"/b/g.txt", false);
  oper_->add_to_cloud(u"/a");
  oper_->add_to_cloud(u"/unknown");  // no record: no refresh, no walk
  observer_.changed.clear();
  EXPECT_TRUE(oper_->apply_cloud_conversion());
  // The walk covers the whole subtree, parents before their contents.
  EXPECT_EQ(links_.icons, (oper_paths{u"/a#4", u"/a/s#4", u"/a/s/f.txt#4"}));
  // One notice covers the whole batch, not one per path; the local conversion below adds exactly
  // one more.
  EXPECT_EQ(observer_.changed.size(), 1u);

  for (const char16_t* p : {u"/b", u"/b/g.txt", u"/gone"}) {
    cloud_info_record row;
    row.server_path = platform::utf16_to_utf8(p);
    // Rows are keyed by the hash of the server path, and the lookups below use the hex form of
    // that same hash.
    row.path_hash = make_path_hash(server_path(p));
    row.dl_path = "/somewhere";
    ASSERT_TRUE(db_->put_cloud_info(row, true));
  }
  oper_->add_to_local(u"/b");
  oper_->add_to_local(u"/gone");  // the row goes even without a record
  EXPECT_TRUE(oper_->apply_local_conversion());
  cloud_info_record out;
  for (const char16_t* p : {u"/b", u"/b/g.txt", u"/gone"}) {
    EXPECT_FALSE(db_->get_cloud_info(
        path_hash_hex(make_path_hash(server_path(p))), &out));
  }
  EXPECT_EQ(observer_.changed.size(), 2u);
}

// The tests are asked from many threads (pipe server, frame, scan, hashing)
// while the sync thread changes the list, full cloud and the renames.
TEST_F(CloudOperTest, PathTestsFromManyThreads) {
  oper_->set_full_cloud(false);
  add_entry(u"/a", true);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The answers are thrown away since they change from moment to moment; the loop exists to
    // expose crashes, deadlocks or, under a thread sanitizer, data races.
    readers.emplace_back([&] {
      while (!stop.load()) {
        oper_->is_ignored_by_selective_sync(server_path(u"/a/x.txt"), false);
        oper_->journal_path_ignored_by_selective_sync(server_path(u"/a"));
        oper_->has_ignored_descendant(server_path(u"/"));
        oper_->is_pending_rename(server_path(u"/r"));
      }
    });
  }
  // The two remainders go through all four pairings of list and flag every six rounds: rounds 0 to
  // 3 give on/on, off/off, on/off and off/on. Even rounds start the rename of "/r" and odd rounds
  // complete it.
  for (int i = 0; i < 200; ++i) {
    oper_->update_list_item(u"/a", i % 2 == 0);
    oper_->set_full_cloud(i % 3 == 0);
    oper_->track_excluded_rename(server_path(u"/r"), i % 2 == 1);
  }
  stop.store(true);
  for (std::thread& t : readers)
    t.join();
  // The last round, i = 199, passed false for "/a", so it is listed again here. Full cloud must be
  // off too, otherwise the final check could pass without the list.
  oper_->set_full_cloud(false);
  oper_->update_list_item(u"/a", true);
  EXPECT_TRUE(
      oper_->is_ignored_by_selective_sync(server_path(u"/a/x.txt"), false));
}

// The work at database open stores both lists as they are in memory.
TEST_F(CloudOperTest, StoredSelectionIsWrittenBack) {
  oper_->update_list_item(u"/x", true);
  links_.legacy_ignore = {u"/p"};
  links_.legacy_to_update = {u"/q"};
  ASSERT_FALSE(oper_->take_over_pref_lists());
  EXPECT_TRUE(oper_->apply_stored_selection());
  // "/x" is gone, so the legacy list replaces the one in memory instead of being merged into it.
  EXPECT_EQ(stored("selective_sync_ignore_list"), "/p|");
  EXPECT_EQ(stored("selective_sync_to_update_list"), "/q|");
}

}  // namespace
}  // namespace selsync_test
}  // namespace engine
