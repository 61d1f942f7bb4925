/*
 * Runs whole scans over a real folder tree and checks both what changed on disk and what the scan
 * posted. The fixture wires a scanner and a change intake to the same recording links, scan_,
 * whose fields a test sets before the run and reads after it. run_scan() drives one pass: start,
 * wait for the end, join, then run the posted tasks, on which the expectations about scan_ and the
 * intake depend. Failures come from a fault_file_system installed as the current one. The last
 * test does its own hand-over between threads to stop in mid-scan.
 */
#include "engine/scan/dirtraverse.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/content_manager/cloud_dbclick_info.h"
#include "engine/scan/file_change_transaction.h"
#include "engine/scan/scan_test_util.h"
#include "platform/fs/fault_file_system.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

using scan_test::texts;

// A missing file reads as an empty string, so comparing with non-empty text also proves that the
// file exists.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScanThread : public scan_test::ScanFixture {
 protected:
  void SetUp() override {
    ScanFixture::SetUp();
    dbclick_.set_folder(config());
    intake_ = std::make_unique<file_change_transaction>(&tree_);
    intake_->set_links(&scan_);
    scanner_ = std::make_unique<dirtraverse>(&tree_, intake_.get(), &dbclick_);
    scanner_->set_links(&scan_);
  }
  void TearDown() override {
    // The scanner goes first: its destructor joins a run still under way, and it holds bare
    // pointers to the intake and to dbclick_.
    scanner_.reset();
    platform::set_file_system_for_testing(nullptr);
    intake_.reset();
    dbclick_.close();
    ScanFixture::TearDown();
  }
  // One whole run, then what it posted.
  void run_scan() {
    scanner_->start(root());
    // Waiting comes before stop(), which would otherwise cut the run short. With a missing root no
    // thread starts and run_ended() is still true, so this passes at once.
    ASSERT_TRUE(test_kit::eventually([&] { return scanner_->run_ended(); }));
    scanner_->stop();
    run_posted();
  }
  file_journal_entry cloud_file(const char16_t* path) {
    file_journal_entry e = record(path, 0, 4);
    e.updated.fj_hash = std::string(20, '\x11');
    e.updated.url = 0;
    return e;
  }

  CloudDbclickInfo dbclick_;
  std::unique_ptr<file_change_transaction> intake_;
  std::unique_ptr<dirtraverse> scanner_;
};

// Of the six listed paths only Photos and Held are folders below the root, so two tips are
// expected. The missing path, the plain file, the root itself and "/../config", which would lead
// out of the sync folder, are passed over without one.
TEST_F(ScanThread, RenamesExcludedFoldersAsideWithATip) {
  make("Photos/p.jpg");
  make("Held/x");
  make("file_only");
  scan_.ignore_list = {server_path(u"/Photos"),  server_path(u"/Held"),
                       server_path(u"/missing"), server_path(u"/file_only"),
                       server_path(u"/"),        server_path(u"/../config")};
  platform::fault_file_system fs;
  // Only this rename fails; it must neither stop the loop nor hold back completion.
  fs.fail_rename((sync() / "Held").string(), platform::kErrorSharingViolation);
  platform::set_file_system_for_testing(&fs);
  run_scan();

  // PC1 is the computer name, <10092> the label's string id as the links render it, and the rest
  // the test clock's time.
  const std::string renamed = "Photos(PC1<10092>2024-01-01-00-00-00)";
  EXPECT_FALSE(std::filesystem::exists(sync() / "Photos"));
  EXPECT_TRUE(std::filesystem::exists(sync() / renamed / "p.jpg"));
  EXPECT_TRUE(std::filesystem::exists(sync() / "Held" / "x"));
  EXPECT_TRUE(std::filesystem::exists(sync() / "file_only"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "config"));
  ASSERT_EQ(scan_.tips.size(), 2u);
  EXPECT_EQ(scan_.tips[0].first, dirtraverse::kTipKind);
  EXPECT_EQ(scan_.tips[0].second, u"<15803>|<15804>Photos\uff0c<15805>" +
                                      platform::utf8_to_utf16(renamed) +
                                      u"\u3002");
  EXPECT_EQ(scan_.tips[1].second, u"<15803>|<15804>Held\uff0c<15806>");
  EXPECT_TRUE(intake_->scan_done());
}

// The cases tell dots apart: an extension, a dot in a folder's own name, a leading dot and a dot
// in the parent folder. Only the first is split.
TEST_F(ScanThread, TimestampedNamesKeepTheExtensionOfFilesOnly) {
  std::tm when{};
  when.tm_year = 124;
  when.tm_mon = 1;
  when.tm_mday = 3;
  when.tm_hour = 4;
  when.tm_min = 5;
  when.tm_sec = 6;
  struct {
    const char16_t* path;
    bool is_dir;
    const char16_t* want;
  } cases[] = {
      {u"/s/Report.doc", false, u"/s/Report(PC1L2024-02-03-04-05-06).doc"},
      {u"/s/Photos.2023", true, u"/s/Photos.2023(PC1L2024-02-03-04-05-06)"},
      {u"/s/.hidden", false, u"/s/.hidden(PC1L2024-02-03-04-05-06)"},
      {u"/s.d/noext", false, u"/s.d/noext(PC1L2024-02-03-04-05-06)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        make_timestamped_name(local_path(c.path), u"PC1", u"L", when, c.is_dir)
            .str(),
        c.want);
  }
  // No locale pack, no label: a blank keeps the name apart from the time.
  EXPECT_EQ(
      make_timestamped_name(local_path(u"/s/a.txt"), u"PC1", u"", when, false)
          .str(),
      u"/s/a(PC1 2024-02-03-04-05-06).txt");
}

// Each id is one outcome: 5 has a wrong marker that is replaced, 9 has none and gets one, 12 has
// no folder and is reported, 14 is passed over through to_update, and 15 fails the path check, so
// it is neither created nor reported.
TEST_F(ScanThread, RewritesShareMarkersAndReportsMissingShares) {
  scan_.namespaces[5] = {server_path(u"/s1"), 0};
  scan_.namespaces[9] = {server_path(u"/s2"), 0};
  scan_.namespaces[12] = {server_path(u"/gone"), 0};
  scan_.namespaces[14] = {server_path(u"/skipped"), 0};
  scan_.namespaces[15] = {server_path(u"/../escape"), 0};
  scan_.to_update = {server_path(u"/skipped")};
  make("s1/.zembra", "999");
  make("s2/");
  make("skipped/");
  run_scan();
  EXPECT_EQ(read(sync() / "s1" / ".zembra"), "5");
  EXPECT_EQ(read(sync() / "s2" / ".zembra"), "9");
  EXPECT_FALSE(std::filesystem::exists(sync() / "skipped" / ".zembra"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "escape"));
  EXPECT_EQ(scan_.rebuilt_icons,
            (std::vector<local_path>{local("s1"), local("s2")}));
  EXPECT_EQ(texts(scan_.removed_shares), std::vector<std::u16string>{u"/gone"});
}

// A marker that already names its namespace is left as it is (no moment
// without one): a create refused there would end the share scan.
TEST_F(ScanThread, AMarkerThatNamesItsNamespaceIsNotRewritten) {
  scan_.namespaces[21] = {server_path(u"/kept"), 0};
  scan_.namespaces[22] = {server_path(u"/gone"), 0};
  make("kept/.zembra", "21");
  platform::fault_file_system fs;
  // This fault must not be reached. If the scan did try to create the marker, it would end at id
  // 21, and id 22, visited after it, would not be reported.
  fs.fail_create((sync() / "kept" / ".zembra").string(),
                 platform::kErrorAccessDenied);
  platform::set_file_system_for_testing(&fs);
  run_scan();
  EXPECT_EQ(read(sync() / "kept" / ".zembra"), "21");
  EXPECT_EQ(scan_.rebuilt_icons, std::vector<local_path>{local("kept")});
  EXPECT_EQ(texts(scan_.removed_shares), std::vector<std::u16string>{u"/gone"});
}

// The ids fix the order: /gone is noted as missing first, then /held fails. The early return drops
// that note, so removed_shares is empty, and /after is not visited.
TEST_F(ScanThread, MarkerThatCannotBeWrittenEndsTheShareScan) {
  scan_.namespaces[1] = {server_path(u"/gone"), 0};
  scan_.namespaces[2] = {server_path(u"/held"), 0};
  scan_.namespaces[3] = {server_path(u"/after"), 0};
  make("held/");
  make("after/");
  platform::fault_file_system fs;
  fs.fail_create((sync() / "held" / ".zembra").string(),
                 platform::kErrorAccessDenied);
  platform::set_file_system_for_testing(&fs);
  run_scan();
  EXPECT_TRUE(scan_.removed_shares.empty());
  EXPECT_TRUE(scan_.rebuilt_icons.empty());
  EXPECT_FALSE(std::filesystem::exists(sync() / "after" / ".zembra"));
  EXPECT_TRUE(intake_->scan_done());  // the run itself completes
}

TEST_F(ScanThread, CompletionIsPostedUnlessTheFileCacheStoreIsClosed) {
  // The older journal table moves into the journal before the comparison;
  // while it cannot, nothing is compared (the next run tries again).
  struct {
    const char* name;
    bool root_exists;
    bool store_open;
    bool migration_ok;
    bool completed;
    // A closed store gives 0 because is_open() is tested first and the migration call is
    // short-circuited; a failing migration gives 1 call but no comparison. With no folder,
    // completion comes straight from start(), so neither is asked.
    int migrations;
  } cases[] = {
      {"a normal run", true, true, true, true, 1},
      {"no sync folder: at once, without a thread", false, true, true, true,
       0},
      {"store closed", true, false, true, false, 0},
      {"the old journal cannot move yet", true, true, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new intake and scanner, so scan_done() reflects that case alone, while
    // scan_ lives on and has its counters set back by hand.
    intake_ = std::make_unique<file_change_transaction>(&tree_);
    intake_->set_links(&scan_);
    scanner_ = std::make_unique<dirtraverse>(&tree_, intake_.get(), &dbclick_);
    scanner_->set_links(&scan_);
    scan_.open = c.store_open;
    scan_.migration_ok = c.migration_ok;
    scan_.migrations = 0;
    scan_.sel_sync_notices = 0;
    if (c.root_exists)
      std::filesystem::create_directories(sync());
    else
      std::filesystem::remove_all(sync());
    put(record(u"/~$filtered.doc", 1));
    run_scan();
    EXPECT_EQ(intake_->scan_done(), c.completed);
    EXPECT_EQ(scan_.sel_sync_notices, c.completed ? 1 : 0);
    EXPECT_EQ(scan_.migrations, c.migrations);
    if (!c.root_exists) {
      EXPECT_FALSE(scanner_->started());
    }
  }
  // A completed run hands the filtered records on.
  EXPECT_EQ(texts(scan_.forgotten),
            std::vector<std::u16string>{u"/~$filtered.doc"});
}

// A thread that has returned remains started until it is joined, so the third start() adds no run:
// two notices, not three.
TEST_F(ScanThread, OneRunPerStart) {
  run_scan();
  EXPECT_EQ(scan_.sel_sync_notices, 1);
  scanner_->start(root());
  ASSERT_TRUE(test_kit::eventually([&] { return scanner_->run_ended(); }));
  scanner_->start(root());  // still marked started: ignored
  scanner_->stop();
  run_posted();
  EXPECT_EQ(scan_.sel_sync_notices, 2);
}

// Four records take four routes: /off/stored has a target and uses it, /off/made has an empty one
// and gets a path in the cache folder, /off/no_info has none and is adopted, and /on lies outside
// the ignored folder and goes to the ordinary downloads.
TEST_F(ScanThread, QueuesTheDownloadsTheComparisonFound) {
  scan_.ignore_list = {server_path(u"/off")};
  scan_.cache_folder = local_path(u"/cache/k");
  scan_.cloud_info[server_path(u"/off/stored")] = local_path(u"/dl/stored");
  scan_.cloud_info[server_path(u"/off/made")] = local_path();
  put(cloud_file(u"/off/stored"));
  put(cloud_file(u"/off/made"));
  put(cloud_file(u"/off/no_info"));
  put(cloud_file(u"/on"));
  run_scan();
  EXPECT_EQ(texts(scan_.download_paths),
            (std::vector<std::u16string>{u"/off/made", u"/off/stored"}));
  ASSERT_EQ(scan_.download_infos.size(), 2u);
  EXPECT_EQ(scan_.download_infos[0].target, local_path(u"/cache/k/made"));
  EXPECT_TRUE(scan_.download_infos[0].new_target);
  EXPECT_EQ(scan_.download_infos[1].target, local_path(u"/dl/stored"));
  EXPECT_FALSE(scan_.download_infos[1].new_target);
  EXPECT_FALSE(scan_.download_infos[1].is_dir);
  // /off itself became a placeholder folder, kept off the disk and without
  // a stored target: its cloud version is adopted as well.
  EXPECT_EQ(texts(scan_.adopted),
            (std::vector<std::u16string>{u"/off", u"/off/no_info"}));
  EXPECT_EQ(texts(scan_.cloud_queue),
            (std::vector<std::u16string>{u"/off", u"/on"}));
}

TEST_F(ScanThread, StoppingMidScanWritesAndPostsNothing) {
  scan_.namespaces[4] = {server_path(u"/share"), 0};
  make("share/");
  put(record(u"/deep/a/b", 1));
  // The scan thread waits inside its first listing until stop() has been
  // asked for.
  std::mutex m;
  std::condition_variable cv;
  // inside tells the test that the scan has reached a listing, and release lets the scan go on;
  // both are guarded by m.
  bool inside = false, release = false;
  platform::fault_file_system fs;
  fs.reorder_listings([&](std::vector<platform::fs_entry>&) {
    std::unique_lock<std::mutex> hold(m);
    inside = true;
    cv.notify_all();
    cv.wait(hold, [&] { return release; });
  });
  platform::set_file_system_for_testing(&fs);
  scanner_->start(root());
  {
    std::unique_lock<std::mutex> hold(m);
    ASSERT_TRUE(
        cv.wait_for(hold, std::chrono::seconds(60), [&] { return inside; }));
  }
  // stop() joins, and the scan is held until release is set, so calling it on this thread would
  // wait for ever.
  std::thread stopper([&] { scanner_->stop(); });
  // The scan is let go only after the flag is cleared, so its next check is sure to read false.
  ASSERT_TRUE(test_kit::eventually([&] { return scanner_->stopping(); }));
  {
    std::lock_guard<std::mutex> hold(m);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  // The hook refers to locals of this test and is taken out once the join has ended the thread
  // that calls it.
  fs.reorder_listings(nullptr);

  EXPECT_EQ(run_posted(), 0u);
  EXPECT_FALSE(intake_->scan_done());
  EXPECT_FALSE(tree_.has_entry(server_path(u"/deep")));
  EXPECT_FALSE(std::filesystem::exists(sync() / "share" / ".zembra"));
}

}  // namespace

}  // namespace engine
