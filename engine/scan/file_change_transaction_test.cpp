/*
 * Runs the intake against a journal tree, real files in a sync folder and scan_, which records
 * what the intake passes on. A test puts records into the tree, makes files, sends requests and
 * compares the recorded lists with what it expects. Requests sent before complete() only wait in
 * the queue, so the place of that call decides whether a batch meets the flush, with its unchanged
 * test, or goes straight through. The recorded lists grow over a whole test, which is why some
 * tests clear them between steps.
 */
#include "engine/scan/file_change_transaction.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/path_key.h"
#include "engine/scan/scan_test_util.h"
#include "engine/scan/tree_comparison.h"

namespace engine {

namespace {

using scan_test::texts;

// The intake is built with a tree but no scanner, so scanner() would fall back to the engine's
// singleton; the tests here do not start a scan.
class Intake : public scan_test::ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    intake_ = std::make_unique<file_change_transaction>(&tree_);
    intake_->set_links(&scan_);
  }
  void TearDown() override {
    // The intake keeps plain pointers to tree_ and scan_, so it is destroyed before the base class
    // tears its own state down.
    intake_.reset();
    ScanFixture::TearDown();
  }

  // has_source keeps its default, so path is read as a local path below the sync folder.
  file_request request(int32_t kind,
                       const std::string& relative,
                       uint8_t is_dir = 0) const {
    file_request r;
    r.kind = kind;
    r.is_dir = is_dir;
    r.path = journal_test::wide(sync() / relative);
    return r;
  }
  // check_unchanged matters only after complete(); a queued batch is flushed with the test
  // switched on regardless.
  void add(std::vector<file_request> batch, bool check_unchanged = false) {
    intake_->add_requests(
        std::make_unique<std::vector<file_request>>(std::move(batch)),
        check_unchanged);
  }
  void complete(std::vector<server_path> filtered = {}) {
    intake_->on_scan_complete(
        std::make_unique<std::vector<server_path>>(std::move(filtered)));
  }
  // A record whose local half matches the file on disk (size and time).
  file_journal_entry settled_file(const char16_t* path,
                                  const std::string& relative,
                                  uint8_t state) {
    make(relative, "content");
    struct stat st;
    // Read back after the file is written, so the record holds the size and time that
    // make_add_item will find.
    EXPECT_EQ(0, ::stat((sync() / relative).c_str(), &st));
    file_journal_entry e = record(path, state);
    e.local.size = st.st_size;
    // Seconds are widened to 64 bits before the multiplication, and the sum goes through the same
    // conversion as in make_add_item, so the two times compare equal.
    e.local.mtime = journal_time_from_unix_ns(
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
        st.st_mtim.tv_nsec);
    put(e);
    return e;
  }
  // Lists the adds of all hand-overs since scan_.adds was last cleared, in the order they were
  // passed on.
  std::vector<std::u16string> added() const {
    std::vector<std::u16string> out;
    for (const local_add_item& a : scan_.adds)
      out.push_back(a.path.str());
    return out;
  }
  std::vector<std::u16string> deleted() const {
    std::vector<std::u16string> out;
    for (const local_delete_item& d : scan_.deletes)
      out.push_back(d.path.str());
    return out;
  }

  std::unique_ptr<file_change_transaction> intake_;
};

TEST_F(Intake, QueuesTheNewestRequestPerPathUntilTheScanCompletes) {
  make("a.txt");
  make("b.txt");
  add({request(kRequestChanged, "a.txt"), request(kRequestChanged, "b.txt")});
  // The removal of a.txt replaces the change queued above and goes to the back, so the order
  // becomes b.txt, a.txt, A.txt.
  add({request(kRequestRemoved, "a.txt"), request(kRequestChanged, "A.txt")});
  ASSERT_FALSE(intake_->scan_done());
  const std::vector<file_request> queued = intake_->pending();
  ASSERT_EQ(queued.size(), 3u);  // letter case tells paths apart here
  EXPECT_EQ(queued[0].path, journal_test::wide(sync() / "b.txt"));
  EXPECT_EQ(queued[1].path, journal_test::wide(sync() / "a.txt"));
  EXPECT_EQ(queued[1].kind, kRequestRemoved);
  EXPECT_EQ(queued[2].path, journal_test::wide(sync() / "A.txt"));
  EXPECT_TRUE(scan_.adds.empty());

  // The flush: a.txt exists again, so its removal is stale; A.txt is gone,
  // so its change is stale; b.txt is new to the journal.
  complete({server_path(u"/filtered")});
  EXPECT_TRUE(intake_->scan_done());
  EXPECT_TRUE(intake_->pending().empty());
  EXPECT_EQ(texts(scan_.forgotten), std::vector<std::u16string>{u"/filtered"});
  EXPECT_EQ(added(), std::vector<std::u16string>{u"/b.txt"});
  EXPECT_TRUE(scan_.deletes.empty());
  // The two stale requests leave no trace: only b.txt is checked and notified.
  EXPECT_EQ(texts(scan_.checked), std::vector<std::u16string>{u"/b.txt"});
  EXPECT_EQ(texts(scan_.notified), std::vector<std::u16string>{u"/b.txt"});
  // Each report is made once per hand-over that has adds, and the flush was a single hand-over.
  EXPECT_EQ(scan_.e1123, 1);
  EXPECT_EQ(scan_.e1125, 1);

  // After the scan a batch goes through at once.
  make("c.txt");
  add({request(kRequestChanged, "c.txt")});
  EXPECT_EQ(added(), (std::vector<std::u16string>{u"/b.txt", u"/c.txt"}));
}

// Each case sends one change for a file that has a record and looks at whether an add comes out.
// Only the cases with check_unchanged go through a queue.
TEST_F(Intake, TheFlushDropsFilesThatBringNothingNew) {
  struct {
    const char* name;
    uint8_t state;
    bool touched;  // size differs from the record
    bool downloading;
    bool check_unchanged;
    bool added;
  } cases[] = {
      {"settled, same size and time, at the flush", 1, false, false, true,
       false},
      {"settled, same size and time, a direct batch", 1, false, false, false,
       true},
      {"settled, another size", 1, true, false, true, true},
      {"pending change, same size and time", 2, false, false, true, true},
      {"being downloaded", 1, true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scan_.adds.clear();
    // The flags make the name, giving f1c, f1, f1tc, f2c and f1tdc, so no case meets the record or
    // the download mark of another.
    const std::string name =
        std::string("f") + std::to_string(c.state) + (c.touched ? "t" : "") +
        (c.downloading ? "d" : "") + (c.check_unchanged ? "c" : "");
    const server_path path(u"/" + platform::utf8_to_utf16(name));
    settled_file(path.str().c_str(), name, c.state);
    // The text grows from 7 characters to 16, so the size differs from the record even if the file
    // time should not.
    if (c.touched)
      make(name, "a longer content");
    if (c.downloading)
      scan_.downloading.insert(make_path_hash(path));
    if (c.check_unchanged) {
      // An intake never returns to queueing once its scan is done, so every flush case needs a new
      // one.
      file_change_transaction fresh(&tree_);
      fresh.set_links(&scan_);
      // The false given here is not used: the request is queued, and the flush turns the unchanged
      // test on.
      fresh.add_requests(std::make_unique<std::vector<file_request>>(
                             1, request(kRequestChanged, name)),
                         false);
      fresh.on_scan_complete(nullptr);
    } else {
      // Ends the queueing, so the next batch is processed at once with its own check_unchanged of
      // false. Repeating it is harmless with an empty queue.
      complete();
      add({request(kRequestChanged, name)});
    }
    EXPECT_EQ(scan_.adds.size(), c.added ? 1u : 0u);
  }
}

// The rows follow the branches of unchanged() for folders. An updated state of 6 settles the
// matter before the local state is read, and a local state of 0 falls to the default, which counts
// as changed.
TEST_F(Intake, FoldersAreUnchangedUnlessTheyAreAShareRoot) {
  struct {
    const char16_t* path;
    uint8_t local_state;
    uint8_t updated_state;
    int64_t ns;
    bool added;
  } cases[] = {
      {u"/cloud_removed", 1, 6, 0, false},
      {u"/pending", 2, 0, 0, false},
      {u"/settled", 1, 0, 0, false},
      {u"/share", 1, 0, 7, true},  // namespace 7 has its root here
      {u"/other_share", 1, 0, 8, false},
      {u"/new", 0, 0, 0, true},
  };
  // Both rows exist, but only the first names the folder that carries its number; /other_share
  // therefore fails the path comparison and stays unchanged.
  scan_.namespaces[7] = {server_path(u"/share"), 0};
  scan_.namespaces[8] = {server_path(u"/elsewhere"), 0};
  std::vector<file_request> batch;
  std::vector<std::u16string> want;
  for (const auto& c : cases) {
    file_journal_entry e = record(c.path, c.local_state, c.updated_state, 1);
    e.local.ns = c.ns;
    put(e);
    // Drops the leading slash, since make and request take names relative to the sync folder.
    const std::string name = platform::utf16_to_utf8(c.path).substr(1);
    make(name + "/");
    batch.push_back(request(kRequestChanged, name, 1));
    if (c.added)
      want.push_back(c.path);
  }
  // Sent before complete() so that the flush applies the unchanged test; sent afterwards, the
  // batch would go through without it.
  add(std::move(batch));
  complete();
  EXPECT_EQ(added(), want);
  for (const local_add_item& a : scan_.adds)
    EXPECT_EQ(a.url, 255);
}

TEST_F(Intake, RemovedFolderGivesItsSubtreeDeepestFirstWithoutDuplicates) {
  // These are records only. With files on disk, the removals of /d/b and /d/a would be dropped as
  // stale.
  put(record(u"/d", 1, 0, 1));
  file_journal_entry hashed = record(u"/d/a", 1);
  // A hash that is not empty is all withdraw_transfers looks at, so the bytes themselves do not
  // matter.
  hashed.local.fj_hash = std::string(20, '\x01');
  put(hashed);
  put(record(u"/d/b", 2));
  put(record(u"/d/c", 1, 0, 1));
  put(record(u"/d/c/e", 2));
  put(record(u"/d b", 1));  // a sibling whose name extends the folder's
  complete();

  // /d/b first on its own, then the folder, then /d/a again.
  add({request(kRequestRemoved, "d/b"), request(kRequestRemoved, "d", 1),
       request(kRequestRemoved, "d/a")});
  // /d/b comes first by its own request and is skipped when the folder's subtree reaches it; the
  // last request, for /d/a, finds its hash already in the set. Five items remain from three
  // requests.
  EXPECT_EQ(deleted(), (std::vector<std::u16string>{u"/d/b", u"/d/c/e", u"/d/c",
                                                    u"/d/a", u"/d"}));
  EXPECT_EQ(texts(scan_.checked), deleted());
  std::set<std::string> actions;
  for (const local_delete_item& d : scan_.deletes) {
    EXPECT_EQ(d.path_hash, make_path_hash(d.path));
    actions.insert(d.action_id);
  }
  // Each delete carries an action id of its own, even within one folder's removal.
  EXPECT_EQ(actions.size(), 5u);
  // A hashed file leaves the upload queues; the others their hashing.
  EXPECT_EQ(texts(scan_.upload_removed), std::vector<std::u16string>{u"/d/a"});
  // The folders /d and /d/c are in neither list, because withdraw_transfers returns early for a
  // folder.
  EXPECT_EQ(texts(scan_.hash_cancelled),
            (std::vector<std::u16string>{u"/d/b", u"/d/c/e"}));
  // A single entry, because complete() found an empty queue and handed nothing over.
  EXPECT_EQ(scan_.check_forced, std::vector<bool>{true});
}

// The folder watcher's batches: the unchanged test always (a file the
// engine placed brings nothing new), and a folder's removal is stale once
// the folder is back; before the scan completes they queue like any other.
TEST_F(Intake, WatchedChangesAreTestedAsTheFlushTestsThem) {
  settled_file(u"/placed.txt", "placed.txt", 1);
  make("back/");
  put(record(u"/back", 1, 0, 1));
  put(record(u"/gone", 1, 0, 1));
  put(record(u"/gone/x", 1));
  make("new.txt");
  auto watched = [&](std::vector<file_request> batch) {
    intake_->add_watched_changes(
        std::make_unique<std::vector<file_request>>(std::move(batch)));
  };
  watched({request(kRequestChanged, "new.txt")});
  // The watcher's route ends in add_requests, so its batch is held like a direct one.
  EXPECT_EQ(intake_->pending().size(), 1u) << "queued until the scan ends";
  complete();
  EXPECT_EQ(added(), std::vector<std::u16string>{u"/new.txt"});

  scan_.adds.clear();
  // placed.txt matches its record in size and time, and back is on disk again, so neither gives an
  // item. gone is missing, so its subtree is removed, with the file ahead of the folder.
  watched({request(kRequestChanged, "placed.txt"),
           request(kRequestRemoved, "back", 1),
           request(kRequestRemoved, "gone", 1)});
  EXPECT_TRUE(added().empty());
  EXPECT_EQ(deleted(), (std::vector<std::u16string>{u"/gone/x", u"/gone"}));
}

TEST_F(Intake, RemovalsInsideExcludedFoldersAreNoChange) {
  put(record(u"/kept_off", 1, 0, 1));
  put(record(u"/kept_off/f", 1));
  scan_.ignore_list = {server_path(u"/kept_off")};
  complete();

  // The file is not on disk, so the exclusion is what stops this removal and not the staleness
  // test.
  add({request(kRequestRemoved, "kept_off/f")});
  EXPECT_TRUE(scan_.deletes.empty());
  file_request sourced;
  sourced.kind = kRequestRemoved;
  // The source flag makes path a server path and lets the request past both the exclusion test and
  // the look at the disk.
  sourced.has_source = true;
  sourced.path = u"/kept_off/f";
  add({sourced});
  EXPECT_EQ(deleted(), std::vector<std::u16string>{u"/kept_off/f"});

  // The comparison's own requests pass every filter.
  scan_.deletes.clear();
  scan_.checked.clear();
  intake_->apply_detected_changes(std::make_unique<std::vector<file_request>>(
      1, request(kRequestRemoved, "kept_off/f")));
  EXPECT_EQ(deleted(), std::vector<std::u16string>{u"/kept_off/f"});
  // The ordinary route forces the check, the comparison's route does not; back() picks the latest
  // call.
  EXPECT_EQ(scan_.check_forced.back(), false);
}

// A first scan finds every file of the folder: its requests go to the
// journal and the change manager a slice at a time, each path once, in the
// order found, each slice's items recorded before its paths are checked.
TEST_F(Intake, DetectedChangesGoInSlicesEachPathOnceInOrder) {
  const size_t slice = file_change_transaction::kDetectedSlice;
  struct {
    size_t requests;
    // Running totals of the items recorded at each check, not slice sizes: 1001 requests give
    // 1000, then 1001. A batch of exactly one slice has one entry, so the empty hand-over after it
    // adds none.
    std::vector<size_t> items_at_check;
  } cases[] = {
      {1, {1}},
      {slice, {slice}},
      {slice + 1, {slice, slice + 1}},
      {2 * slice + 7, {slice, 2 * slice, 2 * slice + 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requests);
    scan_.adds.clear();
    scan_.deletes.clear();
    scan_.checked.clear();
    scan_.check_forced.clear();
    scan_.items_at_check.clear();
    auto batch = std::make_unique<std::vector<file_request>>();
    std::vector<std::u16string> expected;
    for (size_t i = 0; i < c.requests; ++i) {
      // Every third one a removal; one that has no journal path between.
      const std::string name = std::string("d")
                                   .append(std::to_string(i / 100))
                                   .append("/f")
                                   .append(std::to_string(i));
      // The test creates none of these files. The ordinary route would drop the changes as stale,
      // while this one adds them without asking the disk.
      batch->push_back(
          request(i % 3 == 2 ? kRequestRemoved : kRequestChanged, name));
      expected.push_back(
          std::u16string(u"/").append(platform::utf8_to_utf16(name)));
      // Placed in the middle of the first slice, at 500. If the skipped request counted, that
      // slice would close with 999 items. The batch of one request never gets this far.
      if (i == slice / 2) {
        file_request outside;
        outside.kind = kRequestChanged;
        outside.path = journal_test::wide(dir_ / "outside.txt");
        batch->push_back(outside);
      }
    }
    intake_->apply_detected_changes(std::move(batch));

    EXPECT_EQ(texts(scan_.checked), expected);
    std::vector<std::u16string> recorded;
    // Adds and deletes are recorded in separate lists, so the original order is woven back
    // together: requests 0, 1, 2, 3 are adds 0 and 1, delete 0, add 2.
    for (size_t i = 0, a = 0, d = 0; i < c.requests; ++i) {
      if (i % 3 == 2)
        recorded.push_back(scan_.deletes.at(d++).path.str());
      else
        recorded.push_back(scan_.adds.at(a++).path.str());
    }
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(scan_.adds.size() + scan_.deletes.size(), c.requests);
    EXPECT_EQ(scan_.items_at_check, c.items_at_check);
    EXPECT_EQ(scan_.check_forced,
              std::vector<bool>(c.items_at_check.size(), false));
  }
}

TEST_F(Intake, RequestsOutsideTheSyncFolderAreLeftAlone) {
  complete();
  // The file really exists beside the sync folder, so its request is dropped for its place and not
  // as a change to a missing file.
  make("../outside.txt");
  file_request outside;
  outside.kind = kRequestChanged;
  outside.path = journal_test::wide(dir_ / "outside.txt");
  file_request climbing;
  climbing.kind = kRequestRemoved;
  // Makes the text count as a server path, so the climbing form reaches the validity test instead
  // of the local translation.
  climbing.has_source = true;
  climbing.path = u"/../config";
  add({outside, climbing});
  // The comparison's loop has its own test for an empty server path, so the same request is sent
  // that way too.
  intake_->apply_detected_changes(
      std::make_unique<std::vector<file_request>>(1, climbing));
  EXPECT_TRUE(scan_.adds.empty());
  EXPECT_TRUE(scan_.deletes.empty());
  EXPECT_TRUE(scan_.checked.empty());
}

TEST_F(Intake, RefreshedFoldersComeFromTheDiskOrFromTheirRecord) {
  make("here/");
  put(record(u"/here", 1, 0, 1));
  file_journal_entry off = record(u"/off/kept", 1, 0, 1);
  // A value no file made by this test would have, which shows below whether the time came from the
  // record or from the disk.
  off.local.mtime = 1234;
  off.local.size = 0;
  put(off);
  put(record(u"/file", 1));
  scan_.ignore_list = {server_path(u"/off")};
  // /file is no folder and /unknown has no record, so neither gives an item.
  const std::vector<server_path> asked = {
      server_path(u"/here"), server_path(u"/off/kept"), server_path(u"/file"),
      server_path(u"/unknown")};
  intake_->refresh_directories(asked);
  EXPECT_EQ(added(), (std::vector<std::u16string>{u"/here", u"/off/kept"}));
  ASSERT_EQ(scan_.adds.size(), 2u);
  EXPECT_EQ(scan_.adds[0].is_dir, 1);
  EXPECT_GT(scan_.adds[0].mtime, 1234);  // read from the disk
  EXPECT_EQ(scan_.adds[1].mtime, 1234);  // taken from the record
  EXPECT_EQ(scan_.adds[1].url, 255);
  // The check still covers all four paths, in the order asked.
  EXPECT_EQ(scan_.checked, asked);
  EXPECT_EQ(scan_.check_forced, std::vector<bool>{true});
}

TEST_F(Intake, DelayedDeleteChecksFiveTicksThenStops) {
  const std::filesystem::path never = sync() / "never";
  const std::filesystem::path late = sync() / "late";
  intake_->delete_later(local_path(journal_test::wide(never)));
  // The timer already runs for the first path, so this one shares its ticks.
  intake_->delete_later(local_path(journal_test::wide(late)));
  EXPECT_TRUE(intake_->delete_timer_running());
  // late appears before the third tick and is removed in it. never is counted up to 4 by the
  // fourth tick and dropped at the fifth, which empties the list and stops the timer.
  for (int tick = 1; tick <= 5; ++tick) {
    if (tick == 3)
      make("late");
    clock_.advance(file_change_transaction::kDeleteTickMs);
    run_posted();
    if (tick == 3) {
      EXPECT_FALSE(std::filesystem::exists(late));
      EXPECT_EQ(intake_->delete_later_count(), 1u);
    }
    if (tick < 5) {
      EXPECT_TRUE(intake_->delete_timer_running());
    }
  }
  EXPECT_EQ(intake_->delete_later_count(), 0u);
  EXPECT_FALSE(intake_->delete_timer_running());
}

TEST_F(Intake, ScanResultsAreHandedOnOnlyWhenWellFormed) {
  put(record(u"/share", 1, 0, 1));
  // One path with two infos: the lengths differ, so nothing is queued, not even the first pair.
  intake_->queue_cache_downloads(
      std::make_unique<std::vector<server_path>>(1, server_path(u"/a")),
      std::make_unique<std::vector<CacheDLInfo>>(2));
  EXPECT_TRUE(scan_.download_paths.empty());
  intake_->queue_cache_downloads(
      std::make_unique<std::vector<server_path>>(1, server_path(u"/a")),
      std::make_unique<std::vector<CacheDLInfo>>(1));
  EXPECT_EQ(texts(scan_.download_paths), std::vector<std::u16string>{u"/a"});
  intake_->queue_downloads(
      std::make_unique<std::vector<server_path>>(1, server_path(u"/b")));
  EXPECT_EQ(texts(scan_.cloud_queue), std::vector<std::u16string>{u"/b"});
  intake_->remove_missing_shares(
      std::make_unique<std::vector<server_path>>(1, server_path(u"/gone")));
  EXPECT_EQ(texts(scan_.removed_shares), std::vector<std::u16string>{u"/gone"});
  // unknown has no record, so only share reaches the marker check.
  intake_->check_added_shares(std::make_unique<std::vector<local_path>>(
      std::vector<local_path>{local("share"), local("unknown")}));
  ASSERT_EQ(scan_.checked_markers.size(), 1u);
  EXPECT_EQ(scan_.checked_markers[0], local("share"));
}

}  // namespace

}  // namespace engine
