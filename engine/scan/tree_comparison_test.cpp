#include "engine/scan/tree_comparison.h"

#include <leveldb/db.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/content_manager/cloud_dbclick_info.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_record.h"
#include "engine/database/journal_entry_states.h"
#include "engine/scan/file_change_transaction.h"
#include "engine/scan/scan_test_util.h"
#include "interfaces/plexa.h"
#include "platform/fs/fault_file_system.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

using scan_test::texts;

class TreeComparison : public scan_test::ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    dbclick_.set_folder(config());
    intake_ = std::make_unique<file_change_transaction>(&tree_);
    intake_->set_links(&scan_);
  }
  void TearDown() override {
    platform::set_file_system_for_testing(nullptr);
    intake_.reset();
    dbclick_.close();
    ScanFixture::TearDown();
  }

  struct results {
    std::vector<std::u16string> filtered, stray, cloud, icons;
    bool operator==(const results&) const = default;
  };
  results compare(const std::atomic<bool>* keep_going = nullptr) {
    tree_comparison comparison(&tree_, &scan_, &dbclick_, intake_.get(),
                               keep_going);
    std::vector<server_path> filtered, cloud;
    std::vector<local_path> stray;
    scan_.icons.clear();
    EXPECT_TRUE(comparison.tree_detect_file(root(), &filtered, &stray, &cloud));
    results r;
    r.filtered = texts(filtered);
    r.cloud = texts(cloud);
    r.icons = texts(scan_.icons);
    for (const local_path& p : stray)
      r.stray.push_back(p.str());
    return r;
  }
  // A record whose states read back (the comparison recomputes them from
  // the other fields): a settled local half and a cloud half in
  // `updated_state` 0, 4 or 6.
  file_journal_entry rec(const char16_t* path,
                         uint8_t updated_state,
                         uint8_t dir = 0) {
    file_journal_entry e = record(path, 1, updated_state, dir);
    if (!dir)
      e.local.fj_hash = std::string(20, '\x22');
    e.updated.dir = updated_state == 0 ? 0 : dir;
    if (updated_state == 4) {
      e.updated.fj_hash = std::string(20, '\x11');
      e.updated.url = 0;
    } else if (updated_state == 6 && !dir) {
      e.updated.fj_hash = std::string(20, '\x11');
    }
    return e;
  }
  std::u16string local_text(const std::string& relative) const {
    return local(relative).str();
  }
  // The paths of every stored record but the root, in key order.
  std::vector<std::u16string> stored() {
    std::vector<std::pair<std::string, std::string>> records;
    tree_.read_records(std::string("\x1f") + '\0', 1000, &records);
    std::vector<std::u16string> out;
    for (const auto& [key, value] : records) {
      file_journal_entry e;
      decode_journal_entry(value, &e);
      out.push_back(e.path.str());
    }
    return out;
  }

  CloudDbclickInfo dbclick_;
  std::unique_ptr<file_change_transaction> intake_;
};

TEST_F(TreeComparison, EmptyJournalExaminesOnlyLocalItems) {
  make("a.txt");
  make("x/.zembra");
  make("x/y/b.txt");
  const results r = compare();
  EXPECT_TRUE(r.cloud.empty());
  EXPECT_TRUE(r.icons.empty());  // no record was processed
  EXPECT_EQ(r.stray, std::vector<std::u16string>{local_text("x")});
  EXPECT_TRUE(stored().empty());
}

TEST_F(TreeComparison, RecordsOfADeletedFolderGoToTheCloudList) {
  make("kept.txt");
  put(rec(u"/gone", 4, 1));
  put(rec(u"/gone/a", 4));
  put(rec(u"/gone/b", 0));
  put(rec(u"/kept.txt", 6));
  put(rec(u"/~$draft.docx", 4));
  put(rec(u"/.zembra.cache", 4, 1));
  const results r = compare();
  EXPECT_EQ(r.cloud,
            (std::vector<std::u16string>{u"/gone", u"/gone/a", u"/kept.txt"}));
  EXPECT_EQ(r.filtered,
            (std::vector<std::u16string>{u"/.zembra.cache", u"/~$draft.docx"}));
  EXPECT_EQ(r.icons, (std::vector<std::u16string>{u"/gone", u"/gone/a",
                                                  u"/gone/b", u"/kept.txt"}));
}

// A cloud removal recorded and not applied yet (the engine stopped in
// between), in rows as the journal writes them: a file's removal keeps no
// content id. Each goes to the cloud list whether or not its item is still
// on disk; a file with nothing waiting does not.
TEST_F(TreeComparison, RecordedCloudRemovalsGoToTheCloudListAfterAStop) {
  make("gone/synced.txt");
  make("gone/kept.txt");
  auto removed = [&](const char16_t* path, uint8_t dir) {
    file_journal_entry e = rec(path, 0, dir);
    e.updated.state = kUpdatedStateDeleted;  // what the cloud's removal stores
    e.updated.dir = dir;
    e.updated.url = kNoUrl;
    return e;
  };
  put(removed(u"/gone", 1));
  put(removed(u"/gone/absent.txt", 0));
  put(rec(u"/gone/kept.txt", 0));
  put(removed(u"/gone/synced.txt", 0));
  EXPECT_EQ(compare().cloud,
            (std::vector<std::u16string>{u"/gone", u"/gone/absent.txt",
                                         u"/gone/synced.txt"}));
}

TEST_F(TreeComparison, MissingAncestorsGetPlaceholdersAndAreComparedInOrder) {
  make("a/b/c");
  put(rec(u"/a/b/c", 4));
  put(rec(u"/z", 4));
  const results r = compare();
  EXPECT_EQ(stored(),
            (std::vector<std::u16string>{u"/a", u"/a/b", u"/a/b/c", u"/z"}));
  file_journal_entry placeholder;
  ASSERT_TRUE(tree_.get_entry(server_path(u"/a/b"), &placeholder));
  EXPECT_EQ(placeholder.updated.state, 4);
  EXPECT_EQ(placeholder.updated.dir, 1);
  EXPECT_EQ(placeholder.updated.size, 0);
  EXPECT_EQ(placeholder.updated.ns, 0);
  EXPECT_EQ(placeholder.updated.fj_hash, std::string(20, '\xff'));
  EXPECT_EQ(placeholder.local.state, 0);
  // Made nearest first, then compared from the top down.
  EXPECT_EQ(r.icons, (std::vector<std::u16string>{u"/a/b", u"/a", u"/a",
                                                  u"/a/b", u"/a/b/c", u"/z"}));
  EXPECT_EQ(r.cloud,
            (std::vector<std::u16string>{u"/a", u"/a/b", u"/a/b/c", u"/z"}));
  EXPECT_EQ(texts(scan_.cloud_queue),
            (std::vector<std::u16string>{u"/a/b", u"/a"}));
}

TEST_F(TreeComparison, PlaceholderThatCannotBeWrittenIsNotRetriedForEver) {
  // A record under a folder whose name the journal refuses (a damaged or
  // foreign record): its placeholder write fails.
  tree_.close();
  {
    leveldb::DB* raw = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(),
                                  (dir_ / "config" / "file_journal").string(),
                                  &raw)
                    .ok());
    std::unique_ptr<leveldb::DB> db(raw);
    file_journal_entry e = rec(u"/bad\\name/f", 4);
    std::string value;
    encode_journal_entry(e, &value);
    ASSERT_TRUE(db->Put(leveldb::WriteOptions(),
                        journal_key(server_path(u"/bad\\name/f")), value)
                    .ok());
  }
  ASSERT_TRUE(tree_.open(config()));
  put(rec(u"/ok", 4));
  const results r = compare();
  EXPECT_EQ(r.cloud, (std::vector<std::u16string>{u"/bad\\name/f", u"/ok"}));
  EXPECT_TRUE(scan_.cloud_queue.empty());
}

TEST_F(TreeComparison, SelectiveSyncPrefixStopsTheLocalWalk) {
  scan_.to_update = {server_path(u"/ex")};
  put(rec(u"/ex", 0, 1));
  put(rec(u"/ex/rec.txt", 4));
  make("ex/rec.txt");
  make("ex/.zembra");   // under the excluded folder: not examined
  make("ex2/.zembra");  // a sibling that merely extends the name
  make("Ex/.zembra");   // another spelling of the excluded folder
  const results r = compare();
  EXPECT_EQ(r.cloud, std::vector<std::u16string>{u"/ex/rec.txt"});
  EXPECT_EQ(r.stray, std::vector<std::u16string>{local_text("ex2")});
  EXPECT_EQ(links_.unsyncable, std::vector<local_path>{local("Ex")});
}

TEST_F(TreeComparison, ShareMarkerIsAcceptedOnlyUnderANamespaceRoot) {
  scan_.namespaces[5] = {server_path(u"/Share"), 0};
  make("share/.zembra");  // the root, spelled otherwise
  make("other/.zembra");
  make("share/deeper/.zembra");
  put(rec(u"/share", 0, 1));
  put(rec(u"/share/.zembra", 0));
  const results r = compare();
  EXPECT_EQ(r.stray, (std::vector<std::u16string>{local_text("other"),
                                                  local_text("share/deeper")}));
}

TEST_F(TreeComparison, FoldedTwinsAreReportedAndLeftAlone) {
  make("Dir/.zembra");
  make("dir/.zembra");
  make("dir/x.txt");
  make("DIR/y.txt");
  put(rec(u"/dir", 0, 1));
  const results r = compare();
  // The journal's spelling is compared; the others are reported.
  EXPECT_EQ(r.stray, std::vector<std::u16string>{local_text("dir")});
  std::vector<local_path> reported = links_.unsyncable;
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<local_path>{local("DIR"), local("Dir")}));
  for (const char* p : {"Dir/.zembra", "dir/.zembra", "dir/x.txt", "DIR/y.txt"})
    EXPECT_TRUE(std::filesystem::exists(sync() / p)) << p;
  EXPECT_EQ(stored(), std::vector<std::u16string>{u"/dir"});
}

TEST_F(TreeComparison, ListingOrderDoesNotChangeTheResult) {
  scan_.namespaces[1] = {server_path(u"/A b"), 0};
  for (const char* p : {"A/x", "A/.zembra", "A b/.zembra", "A b/y", "a.txt",
                        "B/.zembra", "B/c/d", "\xc3\x84/.zembra", "A0"}) {
    make(p);
  }
  put(rec(u"/A", 4, 1));
  put(rec(u"/A/gone", 4));
  put(rec(u"/A b/y", 4));
  put(rec(u"/B/c/d", 6));
  put(rec(u"/C/e", 4));
  compare();  // writes the placeholder folders once
  const results plain = compare();
  EXPECT_EQ(plain.cloud, (std::vector<std::u16string>{
                             u"/A", u"/A/gone", u"/A b", u"/A b/y", u"/B",
                             u"/B/c", u"/B/c/d", u"/C", u"/C/e"}));
  EXPECT_EQ(plain.stray,
            (std::vector<std::u16string>{local_text("A"), local_text("B"),
                                         local_text("\xc3\x84")}));

  std::vector<std::function<void(std::vector<platform::fs_entry>&)>> orders = {
      [](auto& v) { std::reverse(v.begin(), v.end()); },
      [](auto& v) {
        std::sort(v.begin(), v.end(),
                  [](const auto& a, const auto& b) { return a.name > b.name; });
      },
      [](auto& v) {
        if (!v.empty())
          std::rotate(v.begin(), v.begin() + 1, v.end());
      },
  };
  platform::fault_file_system fs;
  platform::set_file_system_for_testing(&fs);
  for (size_t i = 0; i < orders.size(); ++i) {
    SCOPED_TRACE(i);
    fs.reorder_listings(orders[i]);
    EXPECT_TRUE(compare() == plain);
  }
}

TEST_F(TreeComparison, UnreadableFolderCountsAsEmpty) {
  make("locked/f");
  put(rec(u"/locked", 4, 1));
  put(rec(u"/locked/f", 4));
  platform::fault_file_system fs;
  fs.fail_list((sync() / "locked").string(), platform::kErrorAccessDenied);
  platform::set_file_system_for_testing(&fs);
  const results r = compare();
  EXPECT_EQ(r.cloud, (std::vector<std::u16string>{u"/locked", u"/locked/f"}));
}

// What the walk leaves out is told once per path with its cause: a folder
// that cannot be listed (and a new one is not made in the cloud: nothing
// is known of what it holds), a name that is not UTF-8, a link, a FIFO.
TEST_F(TreeComparison, ItemsLeftOutAreToldAndAnUnlistedFolderIsNotNew) {
  make("new/x.txt");
  make("odd/y.txt");
  make("ok/z.txt");
  make(std::string("bad") + '\xff' + ".txt");
  std::filesystem::create_symlink("/etc/hostname", sync() / "link");
  ASSERT_EQ(::mkfifo((sync() / "pipe").c_str(), 0600), 0);
  platform::fault_file_system fs;
  fs.fail_list((sync() / "new").string(), platform::kErrorAccessDenied);
  fs.fail_list((sync() / "odd").string(), platform::kErrorInvalidFunction);
  platform::set_file_system_for_testing(&fs);
  compare();
  run_posted();
  std::vector<std::u16string> added;
  for (const local_add_item& a : scan_.adds)
    added.push_back(a.path.str());
  EXPECT_EQ(added,
            (std::vector<std::u16string>{u"/ok", u"/ok/z.txt"}));
  const std::vector<std::pair<int32_t, local_path>> told = {
      {kNotSyncedNameNotUtf8, local_path(local_text("bad") + u"\\xFF.txt")},
      {kNotSyncedLink, local("link")},
      {kNotSyncedUnreadableFolder, local("new")},
      {kNotSyncedFolderUnlisted, local("odd")},
      {kNotSyncedSpecialFile, local("pipe")},
  };
  auto sorted = [](std::vector<std::pair<int32_t, local_path>> v) {
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
      return a.second.str() < b.second.str();
    });
    return v;
  };
  EXPECT_EQ(sorted(scan_.not_synced), sorted(told));
  // The next pass says nothing again.
  compare();
  run_posted();
  EXPECT_EQ(scan_.not_synced.size(), told.size());
}

TEST_F(TreeComparison, LocalChangesSinceTheJournalBecomeRequests) {
  // On disk: new items, an unchanged and a changed file, a file that took a
  // folder's place, a file the journal only knows as removed.
  make("new/deep/n.txt");
  make("same.txt", "same");
  make("edited.txt", "now longer");
  make("was_dir");
  make("back.txt");
  make("kept/k.txt");
  make("locked/l.txt");
  auto settled = [&](const char16_t* path, const std::string& relative) {
    file_journal_entry e = rec(path, 0);
    struct stat st;
    EXPECT_EQ(0, ::stat((sync() / relative).c_str(), &st));
    e.local.size = st.st_size;
    e.local.mtime = journal_time_from_unix_ns(
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
        st.st_mtim.tv_nsec);
    return e;
  };
  put(settled(u"/same.txt", "same.txt"));
  file_journal_entry edited = settled(u"/edited.txt", "edited.txt");
  edited.local.size = 3;
  put(edited);
  put(rec(u"/was_dir", 0, 1));
  file_journal_entry back = record(u"/back.txt", kLocalStateDeleted);
  back.local.dir = 255;  // what a removal leaves
  put(back);
  // Gone from disk: a file and a folder with its contents; a synced file
  // whose cloud version changed meanwhile (it comes back with it); records under a folder that cannot be
  // read and under one selective sync keeps off the disk.
  put(rec(u"/gone.txt", 0));
  put(rec(u"/old", 0, 1));
  put(rec(u"/old/a.txt", 0));
  put(rec(u"/changed_in_cloud.txt", 4));
  // A local change not committed yet whose file went while a cloud version
  // waits: a removal all the same (its upload has nothing left to send).
  file_journal_entry pending = rec(u"/pending_gone.txt", 4);
  build_pending_details(std::string(), 0, &pending.local.pending_details,
                        nullptr, 0);
  put(pending);
  put(rec(u"/kept", 0, 1));
  put(settled(u"/kept/k.txt", "kept/k.txt"));
  put(rec(u"/locked", 0, 1));
  put(rec(u"/locked/other.txt", 0));
  put(rec(u"/off", 0, 1));
  put(rec(u"/off/far.txt", 0));
  scan_.ignore_list = {server_path(u"/off")};
  platform::fault_file_system fs;
  fs.fail_list((sync() / "locked").string(), platform::kErrorAccessDenied);
  platform::set_file_system_for_testing(&fs);

  compare();
  run_posted();
  platform::set_file_system_for_testing(nullptr);

  std::vector<std::u16string> added;
  for (const local_add_item& a : scan_.adds)
    added.push_back(a.path.str());
  EXPECT_EQ(added, (std::vector<std::u16string>{
                       u"/back.txt", u"/edited.txt", u"/new", u"/new/deep",
                       u"/new/deep/n.txt", u"/was_dir"}));
  for (const local_add_item& a : scan_.adds) {
    const bool folder = a.path.str() == u"/new" || a.path.str() == u"/new/deep";
    EXPECT_EQ(a.is_dir, folder ? 1 : 0)
        << platform::utf16_to_utf8(a.path.str());
  }
  std::vector<std::u16string> removed;
  for (const local_delete_item& d : scan_.deletes)
    removed.push_back(d.path.str());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed,
            (std::vector<std::u16string>{u"/gone.txt", u"/old", u"/old/a.txt",
                                         u"/pending_gone.txt"}));
}

// Each synced file is looked at by its name in its folder held open, at
// every depth and after the walk comes back out of a subfolder: a file whose
// size or time changed while the engine was stopped is a change, one that
// kept both is none, whichever folder of the walk it lies in.
TEST_F(TreeComparison, FilesChangedWhileStoppedAreFoundInEveryFolder) {
  struct {
    const char* relative;
    const char16_t* path;
    int change;  // 0 none, 1 size, 2 time
  } files[] = {
      {"a.txt", u"/a.txt", 0},         {"b/c.txt", u"/b/c.txt", 1},
      {"b/d/e.txt", u"/b/d/e.txt", 0}, {"b/d/f.txt", u"/b/d/f.txt", 2},
      {"b/g.txt", u"/b/g.txt", 1},     {"b/h.txt", u"/b/h.txt", 0},
      {"z.txt", u"/z.txt", 2},
  };
  put(rec(u"/b", 0, 1));
  put(rec(u"/b/d", 0, 1));
  std::vector<std::u16string> expected;
  for (const auto& f : files) {
    make(f.relative, "content");
    const std::string whole = (sync() / f.relative).string();
    struct stat st;
    ASSERT_EQ(0, ::stat(whole.c_str(), &st));
    file_journal_entry e = rec(f.path, 0);
    e.local.size = st.st_size;
    e.local.mtime = journal_time_from_unix_ns(
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
        st.st_mtim.tv_nsec);
    put(e);
    if (f.change == 1)
      make(f.relative, "content grown");
    if (f.change == 2) {
      timespec times[2] = {st.st_atim, st.st_mtim};
      times[1].tv_sec -= 3600;
      ASSERT_EQ(0, ::utimensat(AT_FDCWD, whole.c_str(), times, 0));
    }
    if (f.change != 0)
      expected.push_back(f.path);
  }

  compare();
  run_posted();

  std::vector<std::u16string> added;
  for (const local_add_item& a : scan_.adds)
    added.push_back(a.path.str());
  EXPECT_EQ(added, expected);
  EXPECT_TRUE(scan_.deletes.empty());
}

// A journal of several slices (the walk reads the one after the slice it
// compares while it compares it): every record is compared once, in key
// order, whichever slice it lies in; changes, removals and new files in the
// first, a middle and the last slice are all found, and a record under
// folders the journal lacks, in a later slice, gets its placeholders with a
// slice read ahead already.
TEST_F(TreeComparison, AJournalOfManySlicesIsComparedWholeInOrder) {
  constexpr int kPerFolder = 1100;  // three folders: four slices of records
  const char* folders[] = {"a", "b", "c"};
  std::vector<std::u16string> expected_adds, expected_removals, icons;
  for (const char* folder : folders) {
    const std::u16string wide_folder =
        u"/" + platform::utf8_to_utf16(folder);
    put(rec(wide_folder.c_str(), 0, 1));
    icons.push_back(wide_folder);
    for (int i = 0; i < kPerFolder; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s/f%04d", folder, i);
      const std::u16string path = u"/" + platform::utf8_to_utf16(name);
      // 0 unchanged, 1 grown, 2 removed, 3 new (no record)
      const int what = i % 397 == 5 ? 1 : i % 397 == 9 ? 2
                       : i % 397 == 13 ? 3 : 0;
      if (what != 3) {
        make(name, "content");
        struct stat st;
        ASSERT_EQ(0, ::stat((sync() / name).string().c_str(), &st));
        file_journal_entry e = rec(path.c_str(), 0);
        e.local.size = st.st_size;
        e.local.mtime = journal_time_from_unix_ns(
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
            st.st_mtim.tv_nsec);
        put(e);
        icons.push_back(path);
      }
      if (what == 1)
        make(name, "content grown");
      if (what == 2)
        std::filesystem::remove(sync() / name);
      if (what == 3)
        make(name, "new");
      if (what == 1 || what == 3)
        expected_adds.push_back(path);
      if (what == 2)
        expected_removals.push_back(path);
    }
    if (std::string(folder) == "b") {
      // In the third slice, with the fourth read ahead: the folders above
      // it have no records (nor a copy here). Made nearest first, then
      // compared from the top down.
      put(rec(u"/b/x/y/z.txt", 4));
      for (const char16_t* p : {u"/b/x/y", u"/b/x", u"/b/x", u"/b/x/y",
                                u"/b/x/y/z.txt"})
        icons.push_back(p);
    }
  }

  const results r = compare();
  run_posted();

  ASSERT_EQ(r.icons.size(), icons.size());
  EXPECT_EQ(r.icons, icons);
  file_journal_entry placeholder;
  EXPECT_TRUE(tree_.get_entry(server_path(u"/b/x"), &placeholder));
  EXPECT_TRUE(tree_.get_entry(server_path(u"/b/x/y"), &placeholder));
  std::vector<std::u16string> added, removed;
  for (const local_add_item& a : scan_.adds)
    added.push_back(a.path.str());
  for (const local_delete_item& d : scan_.deletes)
    removed.push_back(d.path.str());
  std::sort(added.begin(), added.end());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(added, expected_adds);
  EXPECT_EQ(removed, expected_removals);
  EXPECT_EQ(r.cloud, (std::vector<std::u16string>{u"/b/x", u"/b/x/y",
                                                  u"/b/x/y/z.txt"}));
}

// The committed records the walk reads, over several slices read ahead and
// a stretch read again after placeholders, answer for the update after it
// as they are stored (a file grown or removed on disk is still the
// committed version until the intake writes its record); a record with a
// cloud version waiting never does, and neither does one written after the
// walk, nor anything of a walk that was stopped.
TEST_F(TreeComparison, TheCommittedRecordsReadAnswerForTheUpdateUntilWritten) {
  constexpr int kPerFolder = 1100;  // two folders: three slices of records
  const std::string id(20, '\x22');  // rec's content id
  std::vector<std::u16string> committed;
  for (const char* folder : {"a", "b"}) {
    const std::u16string wide_folder = u"/" + platform::utf8_to_utf16(folder);
    put(rec(wide_folder.c_str(), 0, 1));
    for (int i = 0; i < kPerFolder; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s/f%04d", folder, i);
      const std::u16string path = u"/" + platform::utf8_to_utf16(name);
      file_journal_entry e = rec(path.c_str(), 0);
      e.local.size = 7;
      put(e);
      committed.push_back(path);
      // Most as the journal has them; some grown, some gone.
      if (i % 301 != 7)
        make(name, i % 301 == 5 ? "content grown" : "content");
    }
  }
  // Past the second slice, missing its folders: placeholders made, the
  // walk goes back over them.
  put(rec(u"/b/x/y/z.txt", 4));
  auto answers = [&](const std::u16string& path, bool is_dir, int64_t size) {
    return tree_.seen_unchanged(
        path, seen_records::listed_image(path, is_dir, size, id, 0));
  };

  compare();
  run_posted();
  for (const std::u16string& path : committed)
    ASSERT_TRUE(answers(path, false, 7)) << platform::utf16_to_utf8(path);
  EXPECT_TRUE(answers(u"/a", true, 0));
  EXPECT_TRUE(answers(u"/b", true, 0));
  EXPECT_FALSE(answers(u"/a/f0001", false, 8)) << "another size";
  EXPECT_FALSE(answers(u"/b/x/y/z.txt", false, -1)) << "a cloud version waits";
  EXPECT_FALSE(answers(u"/b/x", true, 0)) << "a placeholder";

  file_journal_entry written;
  ASSERT_TRUE(tree_.get_entry(server_path(u"/a/f0005"), &written));
  put(written);
  EXPECT_FALSE(answers(u"/a/f0005", false, 7)) << "written since";
  EXPECT_TRUE(answers(u"/a/f0006", false, 7));

  std::atomic<bool> keep_going{false};
  tree_comparison stopped(&tree_, &scan_, &dbclick_, intake_.get(),
                          &keep_going);
  std::vector<server_path> filtered, cloud;
  std::vector<local_path> stray;
  EXPECT_FALSE(stopped.tree_detect_file(root(), &filtered, &stray, &cloud));
  EXPECT_FALSE(answers(u"/a/f0006", false, 7)) << "a stopped walk";
  EXPECT_EQ(0u, tree_.seen_record_count());
}

// Where the links give overlay states apart, the walk queues them in runs
// of at most 256, every compared path in the walk's order, as the links
// that take one call a path get them; the last run goes when the walk ends.
TEST_F(TreeComparison, OverlayStatesGoInRunsInTheWalksOrder) {
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", i);
    make(std::string(i % 2 ? "d/" : "") + name);
    put(rec(platform::utf8_to_utf16(std::string(i % 2 ? "/d/" : "/") + name)
                .c_str(),
            0));
  }
  put(rec(u"/d", 0, 1));
  const std::vector<std::u16string> one_by_one = compare().icons;
  ASSERT_EQ(301u, one_by_one.size());
  EXPECT_TRUE(scan_.icon_run_sizes.empty());

  scan_.icon_runs = true;
  EXPECT_EQ(compare().icons, one_by_one);
  EXPECT_EQ(scan_.icon_run_sizes, (std::vector<size_t>{256, 45}));
  EXPECT_EQ(scan_.icon_run_states, std::vector<uint8_t>(301, 1));
}

// A local change recorded before its file was hashed keeps no content id
// (the hashing queue is not kept across a stop). Its file gone by the next
// start, it is a removal, whether it changed a synced file (the record names
// the version it replaced) or was new; a file still there is left to the
// hashing the first commit scan asks for.
TEST_F(TreeComparison, AChangeNotHashedBeforeItsFileWentIsARemoval) {
  struct {
    const char16_t* path;
    uint8_t state;
    bool replaced_synced;
    bool on_disk;
    bool removal;
  } cases[] = {
      {u"/edited_gone.txt", kLocalStatePending, true, false, true},
      {u"/new_gone.txt", kLocalStatePending, false, false, true},
      {u"/unreadable_gone.txt", kLocalStateFailed, true, false, true},
      {u"/edited_here.txt", kLocalStatePending, true, true, false},
  };
  for (const auto& c : cases) {
    file_journal_entry e = record(c.path, c.state);
    e.local.size = 2484;
    build_pending_details(c.replaced_synced ? std::string(20, '\x22')
                                            : std::string(),
                          0, &e.local.pending_details, nullptr, 0);
    put(e);
    if (c.on_disk)
      make(platform::utf16_to_utf8(std::u16string(c.path).substr(1)));
  }
  compare();
  run_posted();
  std::vector<std::u16string> removed;
  for (const local_delete_item& d : scan_.deletes)
    removed.push_back(d.path.str());
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::utf16_to_utf8(c.path));
    EXPECT_EQ(std::count(removed.begin(), removed.end(), c.path),
              c.removal ? 1 : 0);
  }
}

TEST_F(TreeComparison, StoppedComparisonWritesNothing) {
  put(rec(u"/a/b/c", 4));
  std::atomic<bool> keep_going{false};
  tree_comparison comparison(&tree_, &scan_, &dbclick_, intake_.get(),
                             &keep_going);
  std::vector<server_path> filtered, cloud;
  std::vector<local_path> stray;
  EXPECT_FALSE(comparison.tree_detect_file(root(), &filtered, &stray, &cloud));
  EXPECT_EQ(stored(), std::vector<std::u16string>{u"/a/b/c"});
  EXPECT_TRUE(cloud.empty());
  EXPECT_EQ(run_posted(), 0u);
}

TEST_F(TreeComparison, DoubleClickCopiesAreReconciledThroughTheOpenStore) {
  const std::filesystem::path cache = dir_ / "cache";
  std::filesystem::create_directories(cache);
  auto copy_of = [&](const char* name, const std::string& content) {
    std::ofstream(cache / name, std::ios::binary) << content;
    return local_path(journal_test::wide(cache / name));
  };
  auto record_of = [&](const char16_t* path, const local_path& copy) {
    file_journal_entry e = rec(path, 4);
    struct stat st;
    EXPECT_EQ(0, ::stat(platform::utf16_to_utf8(copy.str()).c_str(), &st));
    e.local.size = st.st_size;
    e.local.mtime = journal_time_from_unix_ns(
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
        st.st_mtim.tv_nsec);
    put(e);
  };
  scan_.ignore_list = {server_path(u"/off")};
  const local_path same = copy_of("Same.doc", "same");
  record_of(u"/off/Same.doc", same);
  const local_path edited = copy_of("Edited.doc", "old");
  record_of(u"/off/Edited.doc", edited);
  copy_of("Edited.doc", "edited, longer");
  const local_path gone = copy_of("gone.doc", "x");
  record_of(u"/off/gone.doc", gone);
  std::filesystem::remove(cache / "gone.doc");
  const local_path synced = copy_of("synced.doc", "x");
  record_of(u"/on/synced.doc", synced);
  const local_path unknown = copy_of("unknown.doc", "x");
  // The store stays open, as while the engine runs.
  for (const auto& [copy, cloud] :
       std::vector<std::pair<local_path, const char16_t*>>{
           {same, u"/off/Same.doc"},
           {edited, u"/off/Edited.doc"},
           {gone, u"/off/gone.doc"},
           {synced, u"/on/synced.doc"},
           {unknown, u"/off/unknown.doc"}}) {
    ASSERT_TRUE(dbclick_.put(copy, server_path(cloud)));
  }

  compare();
  run_posted();
  // The edited copy is an add request with its copy as the source.
  ASSERT_EQ(scan_.adds.size(), 1u);
  EXPECT_EQ(scan_.adds[0].path, server_path(u"/off/Edited.doc"));
  EXPECT_EQ(scan_.adds[0].source_path, edited);
  EXPECT_EQ(scan_.adds[0].size, 14);
  // The gone copy and the one no longer kept off the disk are forgotten.
  std::vector<std::pair<local_path, server_path>> left;
  ASSERT_TRUE(dbclick_.list_records(&left));
  std::vector<std::u16string> clouds;
  for (const auto& [copy, cloud] : left)
    clouds.push_back(cloud.str());
  std::sort(clouds.begin(), clouds.end());
  EXPECT_EQ(clouds,
            (std::vector<std::u16string>{u"/off/Edited.doc", u"/off/Same.doc",
                                         u"/off/unknown.doc"}));

  // A second pass finds the edited copy again: nothing was left locked.
  scan_.adds.clear();
  compare();
  run_posted();
  EXPECT_EQ(scan_.adds.size(), 1u);
}

TEST(ResolveFoldedPath, FindsTheOneSpellingOnDisk) {
  const std::filesystem::path dir = fresh_test_folder();
  std::filesystem::create_directories(dir / "Cache" / "Sub");
  std::ofstream(dir / "Cache" / "Sub" / "Report.DOCX") << "x";
  std::ofstream(dir / "Cache" / "twin") << "x";
  std::ofstream(dir / "Cache" / "TWIN") << "x";
  const std::string base = dir.string();
  struct {
    std::string asked;
    std::string want;  // empty: not resolved
  } cases[] = {
      {"/Cache/Sub/Report.DOCX", "/Cache/Sub/Report.DOCX"},
      {"/cache/sub/report.docx", "/Cache/Sub/Report.DOCX"},
      {"/cache/twin", "/Cache/twin"},  // exact spelling first
      {"/cache/Twin", ""},             // two candidates
      {"/cache/none", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    // Only the part below the test folder is folded.
    local_path out;
    const bool found = resolve_folded_path(
        local_path(platform::utf8_to_utf16(base + c.asked)), &out);
    EXPECT_EQ(found, !c.want.empty());
    if (found) {
      EXPECT_EQ(platform::utf16_to_utf8(out.str()), base + c.want);
    }
  }
}

}  // namespace

}  // namespace engine
