#include "engine/scan/folder_watcher.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/scan/file_change_transaction.h"
#include "engine/scan/scan_test_util.h"
#include "engine/scan/tree_comparison.h"
#include "interfaces/plexa.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;
using paths = std::vector<std::u16string>;

// The watcher over a real folder and journal, its batches taken by a real
// intake (past its start-up scan) whose journal items the recording links
// keep; the manual clock drives the settle time.
class FolderWatcher : public scan_test::ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    intake_ = std::make_unique<file_change_transaction>(&tree_);
    intake_->set_links(&scan_);
    intake_->on_scan_complete(nullptr);
    watcher_ = std::make_unique<folder_watcher>(&tree_, intake_.get());
    watcher_->set_links(&scan_);
  }
  void TearDown() override {
    watcher_.reset();
    run_posted();
    intake_.reset();
    ScanFixture::TearDown();
  }

  void start(folder_watcher::options o = {}) {
    opts_ = o;
    ASSERT_NE(0u, watcher_->start(root(), o,
                                  [this](uint64_t) { ready_.store(true); }));
    ASSERT_TRUE(test_kit::eventually([&] { return ready_.load(); }));
  }
  // Waits until the watcher has read the notices of each path.
  void seen(const paths& wanted) {
    ASSERT_TRUE(test_kit::eventually([&] {
      for (const std::u16string& p : wanted)
        if (!watcher_->holds(server_path(p)))
          return false;
      return true;
    })) << "the watcher never saw " << wanted.size() << " paths";
  }
  // Past the settle time: the paths are handed over and the intake took
  // them. (A notice the watcher reads only after the clock moved waits a
  // settle time from then: the clock moves on until nothing waits.)
  void settle() {
    ASSERT_TRUE(test_kit::eventually([&] {
      run_posted();
      if (!watcher_->busy())
        return true;
      clock_.advance(opts_.settle_ms);
      return false;
    }));
  }
  // A synced file: its record's local half has the file's size and time
  // (a day old, so that an edit now has another time).
  void synced(const std::string& relative, const std::string& content = "x") {
    make(relative, content);
    const fs::path p = sync() / relative;
    struct stat st;
    ASSERT_EQ(0, ::stat(p.c_str(), &st));
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec -= 86400;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, p.c_str(), times, 0));
    record_as_on_disk(relative);
  }
  void record_as_on_disk(const std::string& relative) {
    struct stat st;
    ASSERT_EQ(0, ::stat((sync() / relative).c_str(), &st));
    file_journal_entry e = record(server(relative).c_str(), 1);
    e.local.fj_hash = std::string(20, '\x22');  // its content is stored
    e.local.size = st.st_size;
    e.local.mtime = journal_time_from_unix_ns(
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
        st.st_mtim.tv_nsec);
    put(e);
  }
  void synced_folder(const std::string& relative) {
    make(relative + "/");
    put(record(server(relative).c_str(), 1, 0, 1));
  }
  static std::u16string server(const std::string& relative) {
    return u"/" + platform::utf8_to_utf16(relative);
  }
  paths added() const {
    paths out;
    for (const local_add_item& a : scan_.adds)
      out.push_back(a.path.str());
    return out;
  }
  paths deleted() const {
    paths out;
    for (const local_delete_item& d : scan_.deletes)
      out.push_back(d.path.str());
    std::sort(out.begin(), out.end());
    return out;
  }

  folder_watcher::options opts_;
  std::atomic<bool> ready_{false};
  std::unique_ptr<file_change_transaction> intake_;
  std::unique_ptr<folder_watcher> watcher_;
};

// Each kind of change made while the watcher runs reaches the intake once
// it has settled, as the requests the start-up comparison would make of it;
// what the scan leaves out stays out.
TEST_F(FolderWatcher, EachSettledChangeReachesTheIntakeByTheScansRules) {
  struct watch_case {
    const char* name;
    std::function<void()> before;  // before the watcher starts
    std::function<void()> act;
    paths seen;  // what the watcher holds once it has read the notices
    paths adds;  // in order
    paths deletes;  // sorted
  };
  const fs::path s = sync();
  const fs::path outside = dir_ / "outside.txt";
  std::ofstream(outside) << "outside";
  scan_.ignore_list = {server_path(u"/c9/off")};
  const std::vector<watch_case> cases = {
      {"a new file", [&] { make("c1/"); }, [&] { make("c1/new.txt"); },
       {u"/c1/new.txt"},
       {u"/c1/new.txt"}, {}},
      {"an edit keeping the size", [&] { synced("c2/f.txt", "content"); },
       [&] { make("c2/f.txt", "CONTENT"); }, {u"/c2/f.txt"}, {u"/c2/f.txt"},
       {}},
      {"a removal", [&] { synced("c3/f.txt"); },
       [&] { fs::remove(s / "c3/f.txt"); }, {u"/c3/f.txt"}, {},
       {u"/c3/f.txt"}},
      {"a rename", [&] { synced("c4/a.txt"); },
       [&] { fs::rename(s / "c4/a.txt", s / "c4/b.txt"); },
       {u"/c4/a.txt", u"/c4/b.txt"}, {u"/c4/b.txt"}, {u"/c4/a.txt"}},
      {"a move to another folder",
       [&] {
         synced_folder("c5/A");
         synced_folder("c5/B");
         synced("c5/A/f.txt");
       },
       [&] { fs::rename(s / "c5/A/f.txt", s / "c5/B/f.txt"); },
       {u"/c5/A/f.txt", u"/c5/B/f.txt"}, {u"/c5/B/f.txt"}, {u"/c5/A/f.txt"}},
      {"a new folder with files; a record elsewhere stays",
       [&] {
         synced_folder("c6");
         put(record(u"/c6/old.txt", 1));  // its file gone long ago
       },
       [&] {
         fs::create_directories(s / "c6/N/sub");
         make("c6/N/x");
         make("c6/N/sub/y");
       },
       {u"/c6/N"}, {u"/c6/N", u"/c6/N/sub", u"/c6/N/sub/y", u"/c6/N/x"}, {}},
      {"a folder renamed",
       [&] {
         synced_folder("c7/D");
         synced("c7/D/f.txt");
       },
       [&] { fs::rename(s / "c7/D", s / "c7/E"); }, {u"/c7/D", u"/c7/E"},
       {u"/c7/E", u"/c7/E/f.txt"}, {u"/c7/D", u"/c7/D/f.txt"}},
      {"a file in the renamed folder, watched under its new name", [] {},
       [&] { make("c7/E/g.txt"); }, {u"/c7/E/g.txt"}, {u"/c7/E/g.txt"}, {}},
      {"a folder removed",
       [&] {
         synced_folder("c8/D");
         synced_folder("c8/D/s");
         synced("c8/D/f.txt");
         synced("c8/D/s/g");
       },
       [&] { fs::remove_all(s / "c8/D"); }, {u"/c8/D"}, {},
       {u"/c8/D", u"/c8/D/f.txt", u"/c8/D/s", u"/c8/D/s/g"}},
      {"links, a FIFO, ignored names and a folder kept off the disk",
       [&] { make("c9/"); },
       [&] {
         fs::create_symlink(outside, s / "c9/link");
         fs::create_directory_symlink(dir_, s / "c9/link-dir");
         ASSERT_EQ(0, ::mkfifo((s / "c9/pipe").c_str(), 0644));
         make("c9/.zembra.cache/x");
         make("c9/x.qd");
         make("c9/.zembra");
         make("c9/off/y");
         make("c9/bad\xff.txt");  // not UTF-8
         make("c9/real.txt");
       },
       {u"/c9/link", u"/c9/pipe", u"/c9/off", u"/c9/real.txt"},
       {u"/c9/real.txt"}, {}},
      {"another spelling of a synced name, and a rename to one",
       [&] {
         synced("c11/a.txt");
         synced("c11/b.txt");
       },
       [&] {
         make("c11/A.txt", "another");
         fs::rename(s / "c11/b.txt", s / "c11/B.txt");
       },
       {u"/c11/A.txt", u"/c11/b.txt", u"/c11/B.txt"}, {}, {}},
      {"a file placed and given its times by the engine",
       [&] { make("c10/"); },
       [&] {
         make("c10/placed.bin", "downloaded");
         record_as_on_disk("c10/placed.bin");
         ::chmod((s / "c10/placed.bin").c_str(), 0600);
       },
       {u"/c10/placed.bin"}, {}, {}},
  };
  for (const watch_case& c : cases)
    c.before();
  ASSERT_NO_FATAL_FAILURE(start());
  // Every folder is watched before the start is reported.
  size_t folders = 1;
  for (auto it = fs::recursive_directory_iterator(s);
       it != fs::recursive_directory_iterator(); ++it)
    folders += it->is_directory() && !it->is_symlink();
  EXPECT_EQ(watcher_->watch_count(), folders);
  EXPECT_FALSE(watcher_->busy());

  for (const watch_case& c : cases) {
    SCOPED_TRACE(c.name);
    scan_.adds.clear();
    scan_.deletes.clear();
    c.act();
    // From the moment the change is made, before the watcher has read it.
    EXPECT_TRUE(watcher_->busy()) << "an unread change counts as waiting";
    ASSERT_NO_FATAL_FAILURE(seen(c.seen));
    EXPECT_TRUE(watcher_->busy()) << "the status waits for the watcher";
    run_posted();
    EXPECT_TRUE(scan_.adds.empty() && scan_.deletes.empty())
        << "nothing before the settle time";
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(added(), c.adds);
    EXPECT_EQ(deleted(), c.deletes);
  }
  EXPECT_TRUE(scan_.watch_troubles.empty());
  // The other spelling is reported as the scan reports it; the renamed one
  // is compared in its record's place (unchanged), as the scan compares it.
  ASSERT_EQ(links_.unsyncable.size(), 1u);
  EXPECT_EQ(links_.unsyncable[0], local("c11/A.txt"));
  // The links, the FIFO and the name that is not UTF-8 are said with their
  // causes, as the scan says them.
  std::set<std::pair<int32_t, std::u16string>> not_synced;
  {
    std::lock_guard<std::mutex> hold(scan_.mutex);
    for (const auto& [cause, path] : scan_.not_synced)
      not_synced.insert({cause, path.str()});
  }
  EXPECT_EQ(not_synced,
            (std::set<std::pair<int32_t, std::u16string>>{
                {kNotSyncedLink, local("c9/link").str()},
                {kNotSyncedLink, local("c9/link-dir").str()},
                {kNotSyncedSpecialFile, local("c9/pipe").str()},
                {kNotSyncedNameNotUtf8, local("c9/bad\\xFF.txt").str()}}));
}

// A file written in pieces over three seconds is handed over once, after
// its last write; with a longest wait shorter than that, once when the wait
// runs out and again once it settles.
TEST_F(FolderWatcher, AFileWrittenInPiecesIsHandedOverAfterItsLastWrite) {
  struct {
    uint64_t max_wait_ms;
    size_t hand_overs;
  } cases[] = {{30000, 1}, {2000, 2}};
  make("w/");
  // The longest wait is the watcher's own setting: one watcher per case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_wait_ms);
    watcher_->stop();
    ready_.store(false);
    scan_.adds.clear();
    folder_watcher::options o;
    o.max_wait_ms = c.max_wait_ms;
    ASSERT_NO_FATAL_FAILURE(start(o));
    const std::string name = "w/big" + std::to_string(c.max_wait_ms);
    const server_path path(server(name));
    const std::string piece(1000, 'p');
    {
      std::ofstream out(sync() / name, std::ios::binary);
      uint64_t written_ms = 0;
      for (int i = 0; i < 50; ++i) {
        out.write(piece.data(), piece.size());
        out.flush();
        ASSERT_NO_FATAL_FAILURE(seen({path.str()}));
        clock_.advance(60);
        written_ms += 60;
        if (written_ms == 2100 && c.hand_overs == 2) {
          // The wait ran out while the file grows: handed over anyway.
          ASSERT_TRUE(test_kit::eventually([&] {
            run_posted();
            return scan_.adds.size() == 1;
          }));
        }
      }
      run_posted();
      EXPECT_EQ(scan_.adds.size(), c.hand_overs - 1) << "during the writes";
    }
    ASSERT_NO_FATAL_FAILURE(seen({path.str()}));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_EQ(scan_.adds.size(), c.hand_overs)
        << testing::PrintToString(added()) << " "
        << scan_.adds.front().size;
    EXPECT_EQ(scan_.adds.back().path, path);
    EXPECT_EQ(scan_.adds.back().size, 50000) << "the whole file, once";
  }
}

// The limits: past the watch limit the folders without a watch are
// compared again every rescan period; notices lost to an overflow are
// found by comparing the whole folder once the flood settles. Each is told
// once.
TEST_F(FolderWatcher, TheWatchLimitAndAnOverflowFallBackToComparing) {
  for (const char* d : {"d1", "d2", "d3", "d4"})
    synced_folder(d);
  synced("o1");
  synced("o2");
  folder_watcher::options o;
  o.rescan_ms = 60000;
  o.limits.max_watches = 3;
  ASSERT_NO_FATAL_FAILURE(start(o));
  EXPECT_EQ(watcher_->watch_count(), 3u);
  ASSERT_EQ(scan_.watch_troubles.size(), 1u);
  EXPECT_EQ(scan_.watch_troubles[0].first, folder_watcher::kTroubleWatchLimit);

  // A file in each folder: those in watched folders are told, the others
  // found by the rescan (every period while the limit holds: the files are
  // found again and again, as the recording links write no records).
  for (const char* d : {"d1", "d2", "d3", "d4"})
    make(std::string(d) + "/new");
  clock_.advance(60000);
  const std::set<std::u16string> news = {u"/d1/new", u"/d2/new", u"/d3/new",
                                         u"/d4/new"};
  ASSERT_TRUE(test_kit::eventually([&] {
    clock_.advance(opts_.settle_ms);
    run_posted();
    const paths a = added();
    const std::set<std::u16string> got(a.begin(), a.end());
    return std::includes(got.begin(), got.end(), news.begin(), news.end());
  })) << "every new file found";
  EXPECT_EQ(scan_.watch_troubles.size(), 1u) << "told once";

  watcher_->stop();
  ready_.store(false);
  o.limits = {};
  o.limits.max_queued = 1;
  ASSERT_NO_FATAL_FAILURE(start(o));
  scan_.adds.clear();
  scan_.deletes.clear();
  // Two renames in the (watched) sync folder itself: a queue of one notice
  // overflows.
  fs::rename(sync() / "o1", sync() / "p1");
  fs::rename(sync() / "o2", sync() / "p2");
  ASSERT_TRUE(test_kit::eventually([&] {
    std::lock_guard<std::mutex> hold(scan_.mutex);
    return scan_.watch_troubles.size() == 2;
  })) << "the overflow told";
  EXPECT_EQ(scan_.watch_troubles[1].first, folder_watcher::kTroubleOverflow);
  ASSERT_NO_FATAL_FAILURE(seen({u"/p1", u"/p2"}));
  ASSERT_NO_FATAL_FAILURE(settle());
  const paths a = added();
  const std::set<std::u16string> got(a.begin(), a.end());
  EXPECT_TRUE(got.count(u"/p1") && got.count(u"/p2"));
  EXPECT_EQ(deleted(), (paths{u"/o1", u"/o2"}));
  EXPECT_EQ(scan_.watch_troubles.size(), 2u) << "told once";
}

// A watch lost without a removal (the file system mounted on a folder of
// the sync folder unmounted) is told, and the folder compared again and
// watched anew: what the mount held is gone from the folder, as the next
// start's scan would find.
TEST_F(FolderWatcher, ALostWatchIsToldAndItsFolderComparedAgain) {
  synced_folder("m");
  const fs::path mount = sync() / "m";
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  struct unmount_at_end {
    fs::path at;
    ~unmount_at_end() { ::umount2(at.c_str(), MNT_DETACH); }
  } guard{mount};
  synced("m/x");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(0, ::umount(mount.c_str()));
  ASSERT_TRUE(test_kit::eventually([&] {
    std::lock_guard<std::mutex> hold(scan_.mutex);
    return !scan_.watch_troubles.empty();
  })) << "the lost watch told";
  EXPECT_EQ(scan_.watch_troubles[0].first, folder_watcher::kTroubleWatchLost);
  EXPECT_EQ(scan_.watch_troubles[0].second, local("m").str());
  ASSERT_NO_FATAL_FAILURE(seen({u"/m"}));
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(deleted(), paths{u"/m/x"});
  scan_.deletes.clear();
  make("m/y");
  ASSERT_NO_FATAL_FAILURE(seen({u"/m/y"}));
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(added(), paths{u"/m/y"});
  EXPECT_EQ(scan_.watch_troubles.size(), 1u);
}

// The start's scan beside the set-up: `ready` runs at once, and a walker
// that waits for each folder's watch before it looks (as the scan lists)
// misses nothing made in the folder after that; a folder the set-up never
// reaches holds the walker only until the set-up is over.
TEST_F(FolderWatcher, TheScanBesideTheSetUpListsEachFolderOnceItIsWatched) {
  std::vector<std::string> folders;
  for (const char* top : {"a", "b", "c"}) {
    synced_folder(top);
    folders.push_back(top);
    for (const char* mid : {"x", "y"}) {
      const std::string m = std::string(top) + "/" + mid;
      synced_folder(m);
      folders.push_back(m);
      for (const char* low : {"p", "q", "r"}) {
        synced_folder(m + "/" + low);
        folders.push_back(m + "/" + low);
      }
    }
  }
  std::sort(folders.begin(), folders.end());  // the scan's order
  folder_watcher::options o;
  o.ready_at_open = true;
  opts_ = o;
  std::atomic<bool> walked{false};
  std::thread walker;
  ASSERT_NE(0u, watcher_->start(root(), o, [&](uint64_t) {
    walker = std::thread([&] {
      for (const std::string& f : folders) {
        watcher_->wait_watched(server_path(server(f)));
        make(f + "/new.txt");
      }
      watcher_->wait_watched(server_path(u"/not-there"));
      walked.store(true);
    });
    ready_.store(true);
  }));
  ASSERT_TRUE(test_kit::eventually(
      [&] { return walked.load() && ready_.load(); }));
  walker.join();
  paths wanted;
  for (const std::string& f : folders)
    wanted.push_back(server(f + "/new.txt"));
  ASSERT_NO_FATAL_FAILURE(seen(wanted));
  ASSERT_NO_FATAL_FAILURE(settle());
  paths got = added();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, wanted);
  EXPECT_EQ(watcher_->watch_count(), folders.size() + 1);
}

// A stop drops what was handed over and not yet taken; a new start
// watches afresh.
TEST_F(FolderWatcher, AStopDropsBatchesNotYetTaken) {
  ASSERT_NO_FATAL_FAILURE(start());
  make("late.txt");
  ASSERT_NO_FATAL_FAILURE(seen({u"/late.txt"}));
  // The file's last notices may be read after the clock moved: it moves on
  // until the batch is posted.
  ASSERT_TRUE(test_kit::eventually([&] {
    if (scan_.runner->pending_count() > 0)
      return true;
    clock_.advance(opts_.settle_ms);
    return false;
  })) << "the batch posted";
  watcher_->stop();
  EXPECT_FALSE(watcher_->busy());
  EXPECT_EQ(watcher_->run(), 0u);
  run_posted();
  EXPECT_TRUE(scan_.adds.empty());
  ready_.store(false);
  ASSERT_NO_FATAL_FAILURE(start());
  make("later.txt");
  ASSERT_NO_FATAL_FAILURE(seen({u"/later.txt"}));
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(added(), paths{u"/later.txt"});
}

}  // namespace

}  // namespace engine
