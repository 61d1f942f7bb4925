// The engine keeps the user's data safe, end to end (plexa.so through the
// real host against the test cloud): a path new on both sides at the first
// sync keeps both versions, an upload cut short by a stop is stored whole
// before its commit, a first sync of thousands of files in a new folder
// reaches the cloud, a local edit the scan cannot see is not lost to a cloud
// change or removal, and the status says "up to date" only when nothing waits: a
// deletion of what the cloud never held is done, an unreadable file is
// reported once and the status settles.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "interfaces/plexa.h"
#include "tests/e2e/sync_fixture.h"
#include "tests/kit/eventually.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

// The status of the engine: "up to date" (0), "syncing" (1), "cannot sync
// some files" (2), "paused" (3).
constexpr char kUpToDate[] = "OnSyncStatusChanged(0, 0, ";
constexpr char kCannotSync[] = "OnSyncStatusChanged(0, 2, ";

// Root reads every file whatever its mode: while it lives, the calling
// thread (and the threads it starts) run without the capabilities that
// override file permissions, so that a file of mode 000 cannot be read.
// Nothing to drop for another user.
class no_permission_override {
 public:
  no_permission_override() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &header_, saved_) != 0)
      return;
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    dropped[0].effective &=
        ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    changed_ = ::syscall(SYS_capset, &header_, dropped) == 0;
  }
  ~no_permission_override() {
    if (changed_)
      ::syscall(SYS_capset, &header_, saved_);
  }
  no_permission_override(const no_permission_override&) = delete;
  no_permission_override& operator=(const no_permission_override&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

// The engine's notice of a file it cannot read (an item not synced, cause
// 1), as the event line reads.
std::string unreadable_notice(const fs::path& file) {
  return "OnUserDirectoryTreeChanged(" + std::to_string(kPlexaNotSyncedNotice) +
         ", " + std::to_string(kNotSyncedUnreadableFile) + ", , , " +
         file.string() + ")";
}

class SafetyTest : public sync_fixture {
 protected:
  // Starts the sync with a new file at `path` and waits until it is in the
  // cloud and the engine is idle.
  void first_sync_of(const std::string& path) {
    write_local(path, random_bytes(100));
    const size_t mark = host_->events().count();
    ASSERT_NO_FATAL_FAILURE(start_sync());
    ASSERT_TRUE(wait_until([&] { return cloud_tree().count(path) > 0; },
                           "the first sync"));
    ASSERT_TRUE(wait_idle(mark)) << event_dump();
  }
  // The same with the file's bytes given: waits until the cloud holds them.
  void first_sync_of(const std::string& path, const std::string& bytes) {
    write_local(path, bytes);
    const size_t mark = host_->events().count();
    ASSERT_NO_FATAL_FAILURE(start_sync());
    ASSERT_TRUE(wait_until([&] { return cloud_content(path) == bytes; },
                           "the first sync"));
    ASSERT_TRUE(wait_idle(mark)) << event_dump();
  }
  // Syncs /A/x.txt; then the cloud gets /A/f1.bin, whose download the
  // storage service refuses from then on (until the rules are cleared).
  void sync_a_then_hold_a_new_cloud_file() {
    ASSERT_NO_FATAL_FAILURE(first_sync_of("/A/x.txt"));

    ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/"},"action":"status",)"
                              R"("http":503,"times":0})"),
              0)
        << cloud_.last_error();
    ASSERT_TRUE(put_cloud_file("/A/f1.bin", random_bytes(100 * 1024)));
    ASSERT_NO_FATAL_FAILURE(push_cloud_change());
    ASSERT_TRUE(wait_until([&] { return faults_by_service()["storage"] > 0; },
                           "the download of the cloud's version refused"))
        << request_dump();
  }
  // Starts the stopped engine again; its scan finds the user's file at
  // `path`, which then reaches the cloud and stays in the folder.
  void restart_and_expect_uploaded(const std::string& path,
                                   const std::string& bytes) {
    ASSERT_NO_FATAL_FAILURE(start_engine());
    const size_t mark = host_->events().count();
    ASSERT_NO_FATAL_FAILURE(start_sync());
    ASSERT_TRUE(wait_until([&] { return cloud_content(path) == bytes; },
                           "the user's file in the cloud"))
        << event_dump() << request_dump();
    ASSERT_TRUE(wait_idle(mark)) << event_dump();
    EXPECT_EQ(read_local(path), bytes);
  }
  std::multiset<std::string> local_contents(const std::regex& name) {
    std::multiset<std::string> out;
    for (const auto& [path, item] : local_tree())
      if (!item.is_dir && std::regex_match(path, name))
        if (auto bytes = read_local(path))
          out.insert(std::move(*bytes));
    return out;
  }
  std::multiset<std::string> cloud_contents(const std::regex& name) {
    std::multiset<std::string> out;
    const tree_map tree = cloud_tree();
    for (const auto& [path, item] : tree)
      if (!item.is_dir && std::regex_match(path, name))
        out.insert(cloud_content(path, tree).value_or("<content not stored>"));
    return out;
  }
  size_t count_events(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& line : host_->events().lines())
      n += line.rfind(prefix, 0) == 0;
    return n;
  }
  // Counts the engine's commits from now on: a rule that only delays each
  // by a millisecond, whose match count the cloud keeps.
  void count_commits() {
    commit_rule_ = cloud_.add_rule(
        R"({"match":{"sync_cmd":7},"action":"delay","ms":1,"times":0})");
    ASSERT_NE(commit_rule_, 0) << cloud_.last_error();
  }
  int commits() { return rule_seen(commit_rule_); }
  // How many requests the fault rule `id` matched so far (-1: not found).
  int rule_seen(int id) {
    const auto j = nlohmann::json::parse(
        cloud_.control("GET", "/ctl/rules", {}).body, nullptr, false);
    if (j.is_object() && j.contains("rules"))
      for (const auto& r : j["rules"])
        if (r.value("id", 0) == id)
          return r.value("seen", -1);
    return -1;
  }
  int commit_rule_ = 0;
};

// The same path new on both sides at the first sync: the other client's
// version keeps the name on both sides and the local one is kept beside it
// under a conflict name, also in the cloud; the same content on both sides
// is simply adopted. Before, the local version replaced the cloud's (a
// commit naming no version) and the cloud's then replaced the local one.
TEST_F(SafetyTest, APathNewOnBothSidesKeepsBothVersions) {
  const std::string mine = random_bytes(300), theirs = random_bytes(500);
  const std::string twin = random_bytes(200);
  write_local("/same.txt", mine);
  write_local("/twin.txt", twin);
  ASSERT_TRUE(put_cloud_file("/same.txt", theirs));
  ASSERT_TRUE(put_cloud_file("/twin.txt", twin));
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  const std::regex same(R"(/same.*\.txt)");
  const std::multiset<std::string> both = {mine, theirs};
  ASSERT_TRUE(wait_until(
      [&] {
        return local_contents(same) == both && cloud_contents(same) == both &&
               read_local("/same.txt") == theirs &&
               cloud_content("/same.txt") == theirs;
      },
      "both versions of /same.txt on both sides"));
  EXPECT_TRUE(wait_idle(mark)) << event_dump();
  // Neither side lost or doubled anything.
  const std::regex conflict_name(
      R"(/same\(.+\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\)\.txt)");
  for (const auto& [path, item] : local_tree()) {
    if (path != "/same.txt" && path.rfind("/same", 0) == 0) {
      EXPECT_TRUE(std::regex_match(path, conflict_name)) << path;
    }
  }
  EXPECT_EQ(local_contents(std::regex("/twin.*")),
            std::multiset<std::string>{twin});
  EXPECT_EQ(cloud_contents(std::regex("/twin.*")),
            std::multiset<std::string>{twin});
}

// Two local names that differ only in case (twin.txt beside TWIN.txt,
// which the cloud holds: it tells names apart without their case): the one
// the cloud holds syncs, the other stays local only and is reported by its
// path as a file that cannot be synced, as every other such file is, instead
// of being only counted ("1 file cannot be synced" naming nothing).
TEST_F(SafetyTest, ALocalNameFoldingOntoAnotherIsReportedByItsPath) {
  const std::string mine = random_bytes(200), theirs = random_bytes(300);
  write_local("/TWIN.txt", theirs);
  write_local("/twin.txt", mine);
  ASSERT_TRUE(put_cloud_file("/TWIN.txt", theirs));
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_FALSE(host_->events()
                   .wait_for("OnInvalidFileIgnored(" +
                                 (root() / "twin.txt").string() + ")",
                             mark, kWaitMs)
                   .empty())
      << event_dump();
  EXPECT_FALSE(host_->events().wait_for(kCannotSync, mark, kWaitMs).empty())
      << event_dump();
  EXPECT_EQ(read_local("/twin.txt"), mine);
  EXPECT_EQ(read_local("/TWIN.txt"), theirs);
  EXPECT_EQ(cloud_contents(std::regex("/(twin|TWIN).*")),
            std::multiset<std::string>{theirs});
}

// A synced file edited while the engine was stopped so that its size and
// time stay the same (the scan cannot tell), while another client changed
// it in the cloud: the cloud's version is not placed over the user's edit
// into the cache of deleted files; the content is compared first, and the
// edit is kept under a conflict name on both sides.
TEST_F(SafetyTest, AnEditKeepingSizeAndTimeIsKeptBesideACloudChange) {
  const std::string first = random_bytes(400);
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/e.txt", first));
  stop_engine();

  const fs::path file = root() / "e.txt";
  const auto time = fs::last_write_time(file);
  const std::string edit = random_bytes(400), theirs = random_bytes(300);
  write_local("/e.txt", edit);
  fs::last_write_time(file, time);
  ASSERT_TRUE(put_cloud_file("/e.txt", theirs));

  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  const std::regex e(R"(/e.*\.txt)");
  const std::multiset<std::string> both = {edit, theirs};
  ASSERT_TRUE(wait_until(
      [&] {
        return local_contents(e) == both && cloud_contents(e) == both &&
               read_local("/e.txt") == theirs;
      },
      "the edit beside the cloud's version on both sides"));
  EXPECT_TRUE(wait_idle(mark)) << event_dump();
}

// A synced folder removed by another client while this engine was stopped,
// and a new local file put in it meanwhile: the folder is made again in the
// cloud and the new file reaches it, as the engine's own work and not its
// periodic check of the cloud (nothing is pushed: the first answer to its
// push connection comes a minute after it connected); the status says up to
// date only then.
TEST_F(SafetyTest, ANewFileInAFolderTheCloudDeletedIsUploaded) {
  const std::string old_file = random_bytes(100);
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/d/old.txt", old_file));
  stop_engine();

  ASSERT_TRUE(delete_cloud("/d"));
  const std::string added = random_bytes(200);
  write_local("/d/new.txt", added);

  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = host_->events().count();
  const int64_t started = log_clock_ms();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_NO_FATAL_FAILURE(
      expect_in_cloud_unprompted("/d/new.txt", added, started));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_EQ(cloud_content("/d/new.txt"), added) << request_dump();
  EXPECT_EQ(read_local("/d/new.txt"), added);
}

// The same while the engine runs, the cloud's removal unseen (nothing
// pushed): the commit of the new file is refused, its folder being gone in
// the cloud. The engine asks the cloud at once, keeps the folder whose
// removal it learns, makes it again and commits the file; the synced file
// the cloud removed goes from the folder too.
TEST_F(SafetyTest, ANewFileInAFolderTheCloudDeletedUnseenIsUploaded) {
  const std::string old_file = random_bytes(100);
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/d/old.txt", old_file));

  ASSERT_TRUE(delete_cloud("/d"));
  const size_t mark = host_->events().count();
  const int64_t written = log_clock_ms();
  const std::string added = random_bytes(200);
  write_local("/d/new.txt", added);
  ASSERT_NO_FATAL_FAILURE(
      expect_in_cloud_unprompted("/d/new.txt", added, written));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_EQ(read_local("/d/new.txt"), added);
  EXPECT_FALSE(read_local("/d/old.txt"));
  EXPECT_EQ(cloud_tree().count("/d/old.txt"), 0u);
}

// A folder both sides removed while the engine was stopped, made again by
// the user with a new file while the engine's commit of its removal waits
// for the cloud's answer (held by a rule): the answer does not make the
// folder's new record read as synced. Folder and file reach the cloud as
// the engine's own work, not at its periodic check of the cloud.
TEST_F(SafetyTest, AFolderMadeAgainWhileItsRemovalIsCommittedReachesTheCloud) {
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/B/f1.txt"));
  stop_engine();
  ASSERT_TRUE(delete_cloud("/B"));
  fs::remove_all(root() / "B");
  const int held = cloud_.add_rule(
      R"({"match":{"sync_cmd":7},"action":"delay","ms":15000,"times":1})");
  ASSERT_NE(held, 0) << cloud_.last_error();

  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = host_->events().count();
  const int64_t started = log_clock_ms();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return rule_seen(held) > 0; },
                         "the commit of the removal of /B"))
      << request_dump();
  const std::string added = random_bytes(300);
  write_local("/B/f3.txt", added);
  ASSERT_NO_FATAL_FAILURE(
      expect_in_cloud_unprompted("/B/f3.txt", added, started));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_EQ(read_local("/B/f3.txt"), added);
  EXPECT_EQ(cloud_tree().count("/B/f1.txt"), 0u);
  EXPECT_FALSE(read_local("/B/f1.txt"));
}

// The same while the engine runs: the new file is written after the scan
// (the engine watches no folder), the cloud's removal of the folder arrives
// and keeps the folder for that file; the next start's scan uploads it.
TEST_F(SafetyTest, ANewFileInAFolderTheCloudDeletedWhileRunningIsUploaded) {
  const std::string old_file = random_bytes(100);
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/d/old.txt", old_file));

  const std::string added = random_bytes(200);
  write_local("/d/new.txt", added);
  ASSERT_TRUE(delete_cloud("/d"));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return !fs::exists(root() / "d" / "old.txt"); },
                         "the cloud's removal in the folder"));
  EXPECT_EQ(read_local("/d/new.txt"), added);
  stop_engine();
  restart_and_expect_uploaded("/d/new.txt", added);
}

// Files edited while the engine was stopped, whose first versions the
// engine committed itself without seeing them listed before the stop: after
// the restart the listing names those versions while the edits wait for
// their commits. The engine downloads none of them again (over an edit
// just committed, or putting an edit aside as a conflict copy): the status
// never says up to date while the folder holds an older version than the
// cloud.
TEST_F(SafetyTest, EditsMadeWhileStoppedAreNotUndoneByTheEnginesOwnCommits) {
  std::map<std::string, std::string> first, edited;
  for (int i = 0; i < 10; ++i) {
    const std::string path = "/e" + std::to_string(i) + ".txt";
    first[path] = random_bytes(300 + 10 * i);
    edited[path] = random_bytes(400 + 10 * i);
    write_local(path, first[path]);
  }
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& [path, bytes] : first)
          if (cloud_content(path) != bytes)
            return false;
        return true;
      },
      "the first sync"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  stop_engine();

  for (const auto& [path, bytes] : edited)
    write_local(path, bytes);
  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& [path, bytes] : edited)
          if (cloud_content(path) != bytes)
            return false;
        return true;
      },
      "the edits in the cloud"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  // Up to date means the folder holds what the cloud holds: the edits.
  size_t files = 0;
  for (const auto& [path, item] : local_tree()) {
    if (item.is_dir)
      continue;
    ++files;
    const auto bytes = read_local(path);
    EXPECT_TRUE(edited.count(path) && bytes == edited[path])
        << path << " is not the edit (" << (bytes ? bytes->size() : 0)
        << " bytes; the first version had "
        << (first.count(path) ? first[path].size() : 0) << ")";
  }
  EXPECT_EQ(files, edited.size()) << "no conflict copies";
}

// A stop in the middle of an upload (the storage service holding the later
// chunks) leaves the storage id of an unfinished object in the journal. The
// next run asks the storage service again and finishes the upload before
// the commit: the cloud tree never names content the storage does not hold
// whole (the test cloud refuses such a commit).
TEST_F(SafetyTest, AnUploadStoppedHalfwayIsStoredWholeBeforeItsCommit) {
  const std::string big = random_bytes(9 * 1024 * 1024 + 1000);  // 3 blocks
  write_local("/big.bin", big);
  ASSERT_NE(cloud_.add_rule(R"({"match":{"method":"POST",)"
                            R"("path":"/rest/1.0/file/chunk"},)"
                            R"("action":"stall","after":1,"times":0})"),
            0)
      << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] { return cloud_.logged_count("POST", "/rest/1.0/file/chunk") >= 2; },
      "the upload under way, its second chunk held"));
  stop_engine();
  ASSERT_TRUE(cloud_.clear_rules());
  EXPECT_EQ(cloud_tree().count("/big.bin"), 0u);

  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_content("/big.bin") == big; },
                         "the whole file in the cloud"));
  EXPECT_TRUE(wait_idle(mark)) << event_dump();
}

// A new folder of 5,000 files (all but 50 of them empty, those a few bytes) on
// a first sync: every commit carries a folder before what it holds, so the
// cloud never refuses the files for a missing parent and the sync ends.
TEST_F(SafetyTest, AFirstSyncOfThousandsOfFilesInANewFolderEnds) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 5000; ++i) {
    const std::string path =
        "/new/sub" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
    files[path] = i % 100 == 0 ? random_bytes(1 + i % 60) : std::string();
  }
  for (const auto& [path, bytes] : files)
    write_local(path, bytes);
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  // The status says up to date only once nothing waits (the tree of 5,000
  // entries is read once then, not polled, which would load the cloud).
  // 5,000 commits take minutes under the sanitizers on a loaded machine: the
  // bound is ten minutes, as the program's ctest bound leaves room for.
  ASSERT_TRUE(wait_idle(mark, 600000)) << event_dump();
  const tree_map tree = cloud_tree();
  size_t missing = 0;
  for (const auto& [path, bytes] : files) {
    const auto it = tree.find(path);
    missing += it == tree.end() || it->second.size != bytes.size();
  }
  EXPECT_EQ(missing, 0u) << "of " << files.size() << " files";
  EXPECT_EQ(cloud_content("/new/sub0/f0.txt"), files["/new/sub0/f0.txt"]);
}

// A file that never reached the cloud (the storage service refused it) and
// was deleted before the next run: its deletion is done when the cloud
// answers that it holds no such path, instead of being sent again about
// once a second for ever while the status says up to date.
TEST_F(SafetyTest, ADeletionOfWhatTheCloudNeverHeldIsDone) {
  write_local("/empty.txt", "");  // needs no storage: committed at once
  write_local("/gone.txt", random_bytes(100));
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/"},)"
                            R"("action":"status","http":503,"times":0})"),
            0)
      << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_tree().count("/empty.txt") > 0; },
                         "the empty file in the cloud"));
  stop_engine();
  ASSERT_TRUE(cloud_.clear_rules());
  EXPECT_EQ(cloud_tree().count("/gone.txt"), 0u);
  fs::remove(root() / "gone.txt");

  ASSERT_NO_FATAL_FAILURE(count_commits());
  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_EQ(cloud_tree().count("/gone.txt"), 0u);
  // Settled: a cloud change arrives and is applied (a few seconds), and
  // meanwhile no commit went out.
  const int settled = commits();
  const std::string later = random_bytes(50);
  ASSERT_TRUE(put_cloud_file("/later.txt", later));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return read_local("/later.txt") == later; },
                         "a later cloud change in the folder"));
  EXPECT_EQ(commits(), settled) << request_dump();
}

// A file that never reached the cloud (the storage service refused it),
// removed while the engine was stopped, where another client meanwhile put
// a small file of that name among others: the cloud's small files come in
// one batch, and the one at the removed file's path becomes its synced
// version. Before, the batch wrote the file and its record kept the cloud
// version waiting beside the local removal, which the cloud refused (it
// names no version) again and again: the status never said up to date.
TEST_F(SafetyTest, ACloudFileInABatchOverARemovalOfAFileNeverSyncedSettles) {
  write_local("/mine.txt", random_bytes(100));
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/"},)"
                            R"("action":"status","http":503,"times":0})"),
            0)
      << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return faults_by_service()["storage"] > 0; },
                         "the upload refused"))
      << request_dump();
  stop_engine();
  ASSERT_TRUE(cloud_.clear_rules());
  fs::remove(root() / "mine.txt");
  // More than four small files: fetched as one batch.
  std::map<std::string, std::string> cloud_files;
  for (const char* path :
       {"/mine.txt", "/s1.txt", "/s2.txt", "/s3.txt", "/s4.txt", "/s5.txt"}) {
    cloud_files[path] = random_bytes(200);
    ASSERT_TRUE(put_cloud_file(path, cloud_files[path]));
  }

  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_idle(mark)) << event_dump() << request_dump();
  for (const auto& [path, bytes] : cloud_files) {
    EXPECT_EQ(read_local(path), bytes) << path;
    EXPECT_EQ(cloud_content(path), bytes) << path;
  }
  // They came in one request, several file ids joined by "|".
  const auto log = nlohmann::json::parse(
      cloud_.control("GET", "/ctl/log?since=0", {}).body, nullptr, false);
  bool batched = false;
  if (log.is_object() && log.contains("entries"))
    for (const auto& e : log["entries"]) {
      const std::string target = e.value("target", std::string());
      batched = batched || (target.rfind("/rest/1.0/file?", 0) == 0 &&
                            target.find("%7c") != std::string::npos);
    }
  EXPECT_TRUE(batched) << request_dump();
}

// An edit the engine recorded but could not hash (the file unreadable), of
// a file then deleted while the engine was stopped: the record keeps no
// content id, and the next start finds the file removed all the same. The
// removal reaches the cloud and the status settles, instead of the change
// waiting for a content no start hashes again.
TEST_F(SafetyTest, AnEditNeverHashedOfAFileDeletedWhileStoppedIsRemoved) {
  const std::string first = random_bytes(300);
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/f.txt", first));
  stop_engine();

  no_permission_override no_override;
  write_local("/f.txt", random_bytes(500));
  ASSERT_EQ(::chmod((root() / "f.txt").c_str(), 0), 0);
  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_FALSE(host_->events()
                   .wait_for(unreadable_notice(root() / "f.txt"), mark,
                             kWaitMs)
                   .empty())
      << event_dump();
  stop_engine();

  fs::remove(root() / "f.txt");
  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_tree().count("/f.txt") == 0; },
                         "the removal in the cloud"));
  EXPECT_FALSE(host_->events().wait_for(kUpToDate, mark, kWaitMs).empty())
      << event_dump();
  stop_engine();
}

// A file the engine cannot read is reported once, by its path, as a file
// that cannot be read (the notice of an item not synced, cause 1, not the
// event of a name that cannot be used), and counted among the files that
// cannot be synced; the status settles there ("cannot sync some files")
// instead of syncing for ever, and the other files sync. Once it can be
// read it syncs too.
TEST_F(SafetyTest, AnUnreadableFileIsReportedOnceAndTheStatusSettles) {
  // The engine's threads must start without the permission override.
  stop_engine();
  no_permission_override no_override;
  write_local("/fine.txt", random_bytes(100));
  write_local("/locked.txt", random_bytes(100));
  ASSERT_EQ(::chmod((root() / "locked.txt").c_str(), 0), 0);
  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  const std::string report = unreadable_notice(root() / "locked.txt");
  ASSERT_FALSE(host_->events().wait_for(report, mark, kWaitMs).empty())
      << event_dump();
  ASSERT_FALSE(host_->events().wait_for(kCannotSync, mark, kWaitMs).empty())
      << event_dump();
  ASSERT_TRUE(wait_until([&] { return cloud_tree().count("/fine.txt") > 0; },
                         "the readable file in the cloud"));
  // The hashing tries the file again every 10 s: over a retry and a cloud
  // change the report is not repeated and the status does not go back to
  // syncing. (A check that nothing happens needs its time; it is not a
  // wait for something to happen.)
  const size_t settled = host_->events().count();
  const std::string later = random_bytes(50);
  ASSERT_TRUE(put_cloud_file("/later.txt", later));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return read_local("/later.txt") == later; },
                         "a later cloud change in the folder"));
  std::this_thread::sleep_for(std::chrono::seconds(11));
  EXPECT_EQ(count_events(report), 1u) << event_dump();
  EXPECT_TRUE(host_->events()
                  .wait_for("OnSyncStatusChanged(0, 1, ", settled, 0)
                  .empty())
      << event_dump();
  EXPECT_EQ(cloud_tree().count("/locked.txt"), 0u);

  // Readable again: the retry hashes and uploads it, and the status
  // reaches up to date.
  const size_t readable = host_->events().count();
  ASSERT_EQ(::chmod((root() / "locked.txt").c_str(), 0644), 0);
  ASSERT_TRUE(wait_until([&] { return cloud_tree().count("/locked.txt") > 0; },
                         "the file in the cloud once readable"));
  EXPECT_FALSE(host_->events().wait_for(kUpToDate, readable, kWaitMs).empty())
      << event_dump();
  stop_engine();
}


// Names that differ only in letter case, which the cloud takes for one name:
// another client's "/Report.txt" and a local "/report.txt" on the first
// sync, and two local names "/Notes.txt" and "/notes.txt". Whatever the
// engine makes of them, no version is lost (each is in the folder, and the
// cloud's stays in the cloud), the status settles, and no commit goes out
// again and again.
TEST_F(SafetyTest, NamesDifferingOnlyInLetterCaseLoseNothingAndSettle) {
  const std::string theirs = random_bytes(300), mine = random_bytes(400);
  const std::string upper = random_bytes(500), lower = random_bytes(600);
  ASSERT_TRUE(put_cloud_file("/Report.txt", theirs));
  write_local("/report.txt", mine);
  write_local("/Notes.txt", upper);
  write_local("/notes.txt", lower);
  ASSERT_NO_FATAL_FAILURE(start_sync());
  auto in_folder = [&](const std::string& bytes) {
    return local_contents(std::regex(R"(/.*)")).count(bytes) > 0;
  };
  auto in_cloud = [&](const std::string& bytes) {
    return cloud_contents(std::regex(R"(/.*)")).count(bytes) > 0;
  };
  const std::vector<const std::string*> versions = {&theirs, &mine, &upper,
                                                    &lower};
  ASSERT_TRUE(wait_until(
      [&] {
        for (const std::string* v : versions)
          if (!in_folder(*v))
            return false;
        return in_cloud(theirs);
      },
      "every version in the folder, the cloud's one in the cloud"))
      << event_dump();
  // Settled: "up to date", or "cannot sync" for a name the cloud cannot
  // hold beside another, with nothing moving (no transfer, change or
  // listing in the last report).
  auto settled = [&] {
    return test_kit::eventually(
        [&] {
          std::string status, info;
          for (const std::string& line : host_->events().lines())
            if (line.rfind("OnSyncStatusChanged(0, ", 0) == 0)
              status = line;
            else if (line.rfind("OnUpdateInfoChanged(", 0) == 0)
              info = line;
          if (status.rfind(kUpToDate, 0) == 0)
            return true;
          if (status.rfind(kCannotSync, 0) != 0)
            return false;
          for (const char* busy :
               {"sync_uploading", "sync_downloading", "sync_change_count",
                "sync_indexing_file", "sync_get_down_list"})
            if (info.find(busy) != std::string::npos)
              return false;
          return true;
        },
        kWaitMs);
  };
  ASSERT_TRUE(settled()) << event_dump();
  ASSERT_NO_FATAL_FAILURE(count_commits());
  // Settled: a later cloud change is applied, and meanwhile no commit went
  // out.
  const int before = commits();
  const std::string later = random_bytes(50);
  ASSERT_TRUE(put_cloud_file("/later.txt", later));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return read_local("/later.txt") == later; },
                         "a later cloud change in the folder"));
  EXPECT_TRUE(settled()) << event_dump();
  EXPECT_EQ(commits(), before) << request_dump();
  for (const std::string* v : versions)
    EXPECT_TRUE(in_folder(*v)) << "a version lost from the folder";
  EXPECT_TRUE(in_cloud(theirs));
}

// A folder moved away while the engine was stopped, into which another
// client meanwhile put a file: the removal of the folder's old path must not
// take that file along (the engine never saw it). The cloud refuses the
// removal of a folder that holds items the request does not name; the engine
// fetches the new file, keeps the folder it needs, and both sides settle
// holding the moved folder and the other client's file.
TEST_F(SafetyTest, AFolderMovedAwayKeepsWhatAnotherClientPutIntoIt) {
  const std::string mine = random_bytes(300);
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/A/A/f1.txt", mine));
  stop_engine();

  std::error_code ec;
  fs::rename(root() / "A", root() / "A2", ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string theirs = random_bytes(400);
  ASSERT_TRUE(put_cloud_file("/A/A/f2.txt", theirs));

  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        return cloud_content("/A2/A/f1.txt") == mine &&
               read_local("/A/A/f2.txt") == theirs;
      },
      "the moved folder in the cloud, the other client's file in the folder"))
      << event_dump() << request_dump();
  ASSERT_TRUE(wait_idle(mark)) << event_dump() << request_dump();
  EXPECT_EQ(cloud_content("/A/A/f2.txt"), theirs) << request_dump();
  EXPECT_EQ(cloud_content("/A/A/f1.txt"), std::nullopt);
  EXPECT_EQ(read_local("/A/A/f1.txt"), std::nullopt);
  EXPECT_EQ(read_local("/A2/A/f1.txt"), mine);
  // Settled for good: a later cloud change is applied, and meanwhile no
  // commit went out (the refused removal is not sent again).
  ASSERT_NO_FATAL_FAILURE(count_commits());
  const int before = commits();
  const std::string later = random_bytes(50);
  ASSERT_TRUE(put_cloud_file("/later.txt", later));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return read_local("/later.txt") == later; },
                         "a later cloud change in the folder"));
  EXPECT_EQ(commits(), before) << request_dump();
  EXPECT_EQ(cloud_content("/A/A/f2.txt"), theirs);
}

// A file edited (or put in place) locally while the engine was stopped,
// whose path another client meanwhile emptied in the cloud (the file
// deleted, or moved away): the local version is what is left of that path,
// so it goes to the cloud and the status settles.
TEST_F(SafetyTest, ALocalEditOfAFileTheCloudRemovedReachesTheCloud) {
  const std::string first = random_bytes(300);
  write_local("/f.txt", first);
  write_local("/g.txt", first + "g");
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        return cloud_content("/f.txt") == first &&
               cloud_content("/g.txt") == first + "g";
      },
      "the first sync"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  stop_engine();

  const std::string edit = random_bytes(500);
  write_local("/f.txt", edit);
  write_local("/g.txt", "");
  ASSERT_TRUE(delete_cloud("/f.txt"));
  ASSERT_TRUE(delete_cloud("/g.txt"));

  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        return cloud_content("/f.txt") == edit &&
               cloud_content("/g.txt") == std::string();
      },
      "the local versions in the cloud"))
      << event_dump() << request_dump();
  ASSERT_TRUE(wait_idle(mark)) << event_dump() << request_dump();
  EXPECT_EQ(read_local("/f.txt"), edit);
}

// A synced file replaced by another client, whose download did not happen
// before the engine stopped, and edited meanwhile (its size changed, so the
// scan sees it and hashes it again): the download of the cloud's version
// waits for the hash of the local file, then keeps the edit beside it under
// a conflict name, on both sides. Before, the hash never reached the waiting download: it waited for
// ever and the status never said up to date.
TEST_F(SafetyTest, AnEditHashedAfterStartIsKeptBesideACloudChange) {
  const std::string first = random_bytes(2000);
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/h.txt", first));
  stop_engine();

  // The engine learns of the cloud's version but cannot fetch it before it
  // stops: its download is queued again at the next start, before the scan
  // has hashed the edit.
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/"},"action":"status",)"
                            R"("http":503,"times":0})"),
            0)
      << cloud_.last_error();
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  const std::string theirs = random_bytes(3000);
  ASSERT_TRUE(put_cloud_file("/h.txt", theirs));
  ASSERT_TRUE(wait_until([&] { return faults_by_service()["storage"] > 0; },
                         "a download of the cloud's version refused"))
      << request_dump();
  stop_engine();
  ASSERT_TRUE(cloud_.clear_rules());
  const std::string edit = random_bytes(3 * 1024 * 1024 + 17);
  write_local("/h.txt", edit);

  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  const std::regex h(R"(/h.*\.txt)");
  const std::multiset<std::string> both = {edit, theirs};
  ASSERT_TRUE(wait_until(
      [&] {
        return local_contents(h) == both && cloud_contents(h) == both &&
               read_local("/h.txt") == theirs;
      },
      "the edit beside the cloud's version on both sides"))
      << event_dump() << request_dump();
  EXPECT_TRUE(wait_idle(mark)) << event_dump();
}

// A file the user put in the folder while the engine runs, at a path where
// the cloud's new version waits for its download, in a folder the cloud then
// removes: the cloud's version goes with its folder, the user's file stays
// and reaches the cloud at the next start.
TEST_F(SafetyTest, AUserFileWhereAWaitingDownloadsFolderIsRemovedIsUploaded) {
  ASSERT_NO_FATAL_FAILURE(sync_a_then_hold_a_new_cloud_file());
  const std::string mine = random_bytes(1799);
  write_local("/A/f1.bin", mine);
  ASSERT_TRUE(delete_cloud("/A"));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return !fs::exists(root() / "A" / "x.txt"); },
                         "the cloud's removal in the folder"))
      << event_dump();
  ASSERT_TRUE(cloud_.clear_rules());
  stop_engine();
  restart_and_expect_uploaded("/A/f1.bin", mine);
}

// The same with a start in between: the user's file is put while the engine
// is stopped, so the scan of its next start finds it while the cloud's
// version still waits for its download, and leaves the path to that
// download. The cloud then removes the folder: the cloud's version goes,
// and the user's file, which the scan has passed, reaches the cloud without
// another start. Before, it stayed in the folder only while the status said
// up to date.
TEST_F(SafetyTest, AUserFileTheScanLeftToARemovedDownloadIsUploaded) {
  ASSERT_NO_FATAL_FAILURE(sync_a_then_hold_a_new_cloud_file());
  stop_engine();

  const std::string mine = random_bytes(1799);
  write_local("/A/f1.bin", mine);
  const int refused = faults_by_service()["storage"];
  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(
      wait_until([&] { return faults_by_service()["storage"] > refused; },
                 "the download refused again after the start"))
      << request_dump();
  ASSERT_TRUE(delete_cloud("/A"));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return !fs::exists(root() / "A" / "x.txt"); },
                         "the cloud's removal in the folder"))
      << event_dump();
  ASSERT_TRUE(cloud_.clear_rules());
  ASSERT_TRUE(wait_until([&] { return cloud_content("/A/f1.bin") == mine; },
                         "the user's file in the cloud"))
      << event_dump() << request_dump();
  EXPECT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_EQ(read_local("/A/f1.bin"), mine);
}

// A synced file deleted while the engine was stopped: its next start
// records the deletion, whose commit the cloud does not take yet; another
// client then puts a new version at the path, and the user puts a file there
// again before that version arrives. Both stay, on both sides: the cloud's
// version at the path, the user's beside it under a conflict name. Before,
// the download took the user's file for the journal's own old version and
// deleted it (the journal keeps no content id for a deletion, so the cache
// of deleted files refused it). An empty version of the cloud's, made in
// place with no transfer, took the same way until it kept the user's file
// too (/e.txt).
TEST_F(SafetyTest, AFilePutBackWhereADeletionWaitsIsKeptBesideTheCloudsVersion) {
  // The user's files are met by the placement alone, not by the watcher
  // first, whatever the machine's pace.
  plexa_settings_.push_back({"folder_watch", "0"});
  write_local("/p.txt", random_bytes(400));
  write_local("/e.txt", random_bytes(500));
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        return cloud_tree().count("/p.txt") > 0 &&
               cloud_tree().count("/e.txt") > 0;
      },
      "the first sync"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  stop_engine();
  fs::remove(root() / "p.txt");
  fs::remove(root() / "e.txt");

  // The start's scan records the deletions; their commit is refused for now.
  ASSERT_NE(cloud_.add_rule(R"({"match":{"sync_cmd":7},"action":"status",)"
                            R"("http":500,"times":0})"),
            0)
      << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return faults_by_service()["sync"] > 0; },
                         "the deletion's commit refused"))
      << request_dump();

  // Another client's version, whose download is held for now.
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/"},"action":"status",)"
                            R"("http":503,"times":0})"),
            0)
      << cloud_.last_error();
  const std::string theirs = random_bytes(700);
  ASSERT_TRUE(put_cloud_file("/p.txt", theirs));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return faults_by_service()["storage"] > 0; },
                         "the download of the cloud's version refused"))
      << request_dump();

  // An empty version needs no download: the user's file is there first.
  const std::string mine_e = random_bytes(600);
  write_local("/e.txt", mine_e);
  ASSERT_TRUE(put_cloud_file("/e.txt", ""));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return read_local("/e.txt") == ""; },
                         "the cloud's empty /e.txt made in place"))
      << event_dump() << request_dump();

  const std::string mine = random_bytes(900);
  write_local("/p.txt", mine);
  ASSERT_TRUE(cloud_.clear_rules());
  const std::regex p(R"(/p.*\.txt)"), e(R"(/e.*\.txt)");
  const std::multiset<std::string> both = {mine, theirs};
  const std::multiset<std::string> both_e = {mine_e, ""};
  ASSERT_TRUE(wait_until(
      [&] {
        return local_contents(p) == both && cloud_contents(p) == both &&
               read_local("/p.txt") == theirs &&
               cloud_content("/p.txt") == theirs &&
               local_contents(e) == both_e && cloud_contents(e) == both_e &&
               cloud_content("/e.txt") == "";
      },
      "both versions of /p.txt and /e.txt on both sides"))
      << event_dump() << request_dump();
  EXPECT_TRUE(wait_idle(mark)) << event_dump();
}


// A new file whose upload is sent but not committed yet, when another client
// puts a version at its path; the user then removes the file while the
// engine runs (no scan sees it). The cloud's version takes the path and the
// status settles. Before, the upload of the removed file stayed queued and
// the status said "uploading 1 file" for ever.
TEST_F(SafetyTest, AnUploadOfAFileRemovedBeforeTheCloudsVersionArrivedEnds) {
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/x.txt"));
  stop_engine();

  // The new file is stored; its commit is refused for now.
  write_local("/u.txt", random_bytes(818));
  ASSERT_NE(cloud_.add_rule(R"({"match":{"sync_cmd":7},"action":"status",)"
                            R"("http":500,"times":0})"),
            0)
      << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return faults_by_service()["sync"] > 0; },
                         "the new file's commit refused"))
      << request_dump();

  // Another client's version, whose download is held for now.
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/"},"action":"status",)"
                            R"("http":503,"times":0})"),
            0)
      << cloud_.last_error();
  const std::string theirs = random_bytes(700);
  ASSERT_TRUE(put_cloud_file("/u.txt", theirs));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return faults_by_service()["storage"] > 0; },
                         "the download of the cloud's version refused"))
      << request_dump();

  mark = host_->events().count();
  fs::remove(root() / "u.txt");
  ASSERT_TRUE(cloud_.clear_rules());
  ASSERT_TRUE(wait_until([&] { return read_local("/u.txt") == theirs; },
                         "the cloud's version in the folder"))
      << event_dump() << request_dump();
  EXPECT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_EQ(cloud_content("/u.txt"), theirs);
  EXPECT_EQ(local_contents(std::regex("/u.*")),
            std::multiset<std::string>{theirs});
}

// A new file whose content is stored but whose commit the cloud refuses for
// now, when another client puts a version at its path: the cloud's version
// takes the path and the user's file is kept beside it under a conflict
// name, also in the cloud. An empty version of the cloud's is made in place
// rather than downloaded. Before, that way left the stored upload of the
// path queued: the copy, of the same content, waited behind it for ever
// ("uploading 2 files"), never asked for by its hash.
TEST_F(SafetyTest, AStoredFileRenamedAsideForTheCloudsVersionReachesTheCloud) {
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/x.txt"));
  struct arrival {
    const char* path;
    size_t theirs;  // the size of the other client's version
  };
  for (const arrival& c : {arrival{"/e.txt", 0}, arrival{"/n.txt", 700}}) {
    SCOPED_TRACE(c.path);
    const std::string path = c.path;
    const int refused = faults_by_service()["sync"];
    ASSERT_NE(cloud_.add_rule(R"({"match":{"sync_cmd":7},"action":"status",)"
                              R"("http":500,"times":0})"),
              0)
        << cloud_.last_error();
    // A commit names stored content only: the refusal comes once the file's
    // upload is stored.
    const std::string mine = random_bytes(29529);
    write_local(path, mine);
    ASSERT_TRUE(wait_until(
        [&] { return faults_by_service()["sync"] > refused; },
        "the new file's commit refused"))
        << request_dump();

    const std::string theirs = random_bytes(c.theirs);
    ASSERT_TRUE(put_cloud_file(path, theirs));
    ASSERT_NO_FATAL_FAILURE(push_cloud_change());
    const std::regex name("/" + path.substr(1, 1) + R"(.*\.txt)");
    const std::multiset<std::string> both = {mine, theirs};
    ASSERT_TRUE(wait_until(
        [&] {
          return read_local(path) == theirs && local_contents(name) == both;
        },
        "the user's file renamed aside for the cloud's version"))
        << event_dump() << request_dump();

    const size_t mark = host_->events().count();
    ASSERT_TRUE(cloud_.clear_rules());
    ASSERT_TRUE(wait_until(
        [&] {
          return cloud_contents(name) == both &&
                 cloud_content(path) == theirs;
        },
        "both versions in the cloud"))
        << event_dump() << request_dump();
    EXPECT_TRUE(wait_idle(mark)) << event_dump();
    EXPECT_EQ(local_contents(name), both);
  }
}


// The same while the engine is stopped, and the other client then removes
// its version: the user's removal and the cloud's agree, and the path stays
// gone on both sides. Before, the start's scan left the path to the cloud's
// change, and the removed file's stored upload was committed into the cloud
// after all (in the cloud only).
TEST_F(SafetyTest, AFileRemovedWhileItsUploadWaitedStaysRemoved) {
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/x.txt"));
  stop_engine();

  write_local("/u.txt", random_bytes(818));
  ASSERT_NE(cloud_.add_rule(R"({"match":{"sync_cmd":7},"action":"status",)"
                            R"("http":500,"times":0})"),
            0)
      << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return faults_by_service()["sync"] > 0; },
                         "the new file's commit refused"))
      << request_dump();
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/"},"action":"status",)"
                            R"("http":503,"times":0})"),
            0)
      << cloud_.last_error();
  ASSERT_TRUE(put_cloud_file("/u.txt", random_bytes(700)));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return faults_by_service()["storage"] > 0; },
                         "the download of the cloud's version refused"))
      << request_dump();
  stop_engine();

  fs::remove(root() / "u.txt");
  ASSERT_TRUE(delete_cloud("/u.txt"));
  ASSERT_TRUE(cloud_.clear_rules());
  ASSERT_NO_FATAL_FAILURE(count_commits());
  ASSERT_NO_FATAL_FAILURE(start_engine());
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return commits() > 0; }, "a commit of /u.txt"))
      << request_dump();
  ASSERT_TRUE(wait_idle(mark)) << event_dump() << request_dump();
  EXPECT_EQ(cloud_tree().count("/u.txt"), 0u) << request_dump();
  EXPECT_FALSE(read_local("/u.txt").has_value());
  EXPECT_EQ(cloud_content("/x.txt"), read_local("/x.txt"));
}

// A folder another client removed while the engine was stopped, where the
// user had removed a file: the engine takes the cloud's removal (the synced
// file goes into its cache) while the user's removal waits for its commit,
// refused for now; the engine stops, the user removes the folder, and the
// next start finds the folder's removal recorded. The folder stays gone on
// both sides. Before, the waiting removal was taken for a file of the
// user's, so the folder was kept and put back in the cloud, where it stayed
// empty under "up to date".
TEST_F(SafetyTest, AFolderRemovedOnBothSidesIsNotPutBackForALocalRemoval) {
  write_local("/A/f0.bin", random_bytes(19035));
  write_local("/A/f2.txt", random_bytes(2116));
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/x.txt"));
  ASSERT_TRUE(wait_until(
      [&] {
        const tree_map tree = cloud_tree();
        return tree.count("/A/f0.bin") > 0 && tree.count("/A/f2.txt") > 0;
      },
      "the folder synced"));
  stop_engine();
  fs::remove(root() / "A" / "f2.txt");
  ASSERT_TRUE(delete_cloud("/A"));

  const int refused = faults_by_service()["sync"];
  ASSERT_NE(cloud_.add_rule(R"({"match":{"sync_cmd":7},"action":"status",)"
                            R"("http":500,"times":0})"),
            0)
      << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        return !fs::exists(root() / "A" / "f0.bin") &&
               faults_by_service()["sync"] > refused;
      },
      "the cloud's removal taken, the user's refused"))
      << event_dump() << request_dump();
  stop_engine();
  const fs::path out = root().parent_path() / "moved-out";
  fs::create_directories(out);
  fs::rename(root() / "A", out / "A");
  ASSERT_TRUE(cloud_.clear_rules());

  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_idle(mark)) << event_dump() << request_dump();
  const tree_map tree = cloud_tree();
  EXPECT_EQ(tree.count("/A"), 0u) << request_dump();
  EXPECT_EQ(tree.count("/x.txt"), 1u);
  EXPECT_FALSE(fs::exists(root() / "A"));
}

// While the engine was stopped, another client put a file where the user
// then put one of the same name (a large one, hashed by the pool, and a
// small one): the start keeps both, the cloud's version at the name on both
// sides and the user's beside it under a conflict name, also in the cloud.
TEST_F(SafetyTest, ASameNamedFilePutOnBothSidesWhileStoppedKeepsBoth) {
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/x.txt"));
  stop_engine();

  const struct {
    const char* path;
    const char* name;  // the path and its conflict copies
    size_t mine, theirs;
  } cases[] = {
      {"/f0.bin", R"(/f0.*\.bin)", 1120330, 3384},
      {"/g.txt", R"(/g.*\.txt)", 300, 5000},
  };
  std::vector<std::string> mine, theirs;
  for (const auto& c : cases) {
    theirs.push_back(random_bytes(c.theirs));
    ASSERT_TRUE(put_cloud_file(c.path, theirs.back()));
    mine.push_back(random_bytes(c.mine));
    write_local(c.path, mine.back());
  }
  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::regex name(c.name);
    const std::multiset<std::string> both = {mine[i], theirs[i]};
    ASSERT_TRUE(wait_until(
        [&] {
          return local_contents(name) == both && cloud_contents(name) == both &&
                 read_local(c.path) == theirs[i] &&
                 cloud_content(c.path) == theirs[i];
        },
        std::string("both versions of ") + c.path + " on both sides"))
        << event_dump() << request_dump();
  }
  EXPECT_TRUE(wait_idle(mark)) << event_dump();
}

// Two synced copies of one file (one content id) in two folders, each
// edited while the engine ran (it watches no folder: the edits are unseen),
// then both folders removed by another client: the engine keeps each edit in
// its cache of deleted files, both filed under the content id the journal
// knew. Before, the second went in under the same name and replaced the
// first, which was lost.
TEST_F(SafetyTest, UnseenEditsOfCopiesInFoldersTheCloudRemovedAreAllKept) {
  const std::string synced = random_bytes(3000);
  write_local("/B/f1.bin", synced);
  write_local("/C/f1.bin", synced);
  const size_t first = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        return cloud_content("/B/f1.bin") == synced &&
               cloud_content("/C/f1.bin") == synced;
      },
      "the first sync"));
  ASSERT_TRUE(wait_idle(first)) << event_dump();

  const std::string edit_b = random_bytes(2705), edit_c = random_bytes(1173);
  write_local("/B/f1.bin", edit_b);
  write_local("/C/f1.bin", edit_c);
  ASSERT_TRUE(delete_cloud("/B"));
  ASSERT_TRUE(delete_cloud("/C"));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  const fs::path cache = root() / ".zembra.cache" / ".delete";
  auto cached = [&] {
    std::multiset<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(cache, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file())
        if (auto bytes = read_local(
                "/" + fs::relative(it->path(), root()).generic_string()))
          out.insert(*bytes);
    return out;
  };
  ASSERT_TRUE(wait_until(
      [&] {
        return !fs::exists(root() / "B" / "f1.bin") &&
               !fs::exists(root() / "C" / "f1.bin");
      },
      "the cloud's removals applied"))
      << event_dump();
  const std::multiset<std::string> kept = cached();
  EXPECT_EQ(kept.count(edit_b), 1u);
  EXPECT_EQ(kept.count(edit_c), 1u);
}

// A new file the user moves, while its upload is under way, into a folder
// the move makes, with another file put at its old path at once (within the
// folder watcher's settle time, so the old path is never seen empty): both
// reach the cloud. The batch then read the old path's new bytes under the
// moved file's content id, so the cloud's answer named no stored file for
// it; the moved file, waiting on that same content, was taken as stored
// without a storage id and its commit waited for one for ever ("committing
// 1 file", the file in the folder only). The hash ask of the file is held
// so that the user's steps land while it waits: the moved file is hashed
// before the answer comes, the old path's new file after its batch.
TEST_F(SafetyTest, ANewFileMovedIntoANewFolderDuringItsUploadReachesTheCloud) {
  // A longer settle time than the 1.5 s default widens the windows below.
  stop_engine();
  plexa_settings_.push_back({"watch_settle_ms", "4000"});
  ASSERT_NO_FATAL_FAILURE(start_engine());
  write_local("/B/x.txt", random_bytes(100));
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/keep.txt"));

  const int held = cloud_.add_rule(
      R"({"match":{"path":"/rest/1.2/file/head"},"action":"delay",)"
      R"("ms":5500,"times":1})");
  ASSERT_NE(held, 0) << cloud_.last_error();
  const std::string mine = random_bytes(886);
  const std::string theirs = random_bytes(2491);
  write_local("/f3.txt", mine);
  ASSERT_TRUE(wait_until([&] { return rule_seen(held) > 0; },
                         "the new file's hash ask"))
      << request_dump();

  // Placed within the settle windows (4 s): the move first, the old path's
  // new file 2.5 s later, before that path would settle as removed.
  const size_t mark = host_->events().count();
  fs::create_directories(root() / "B" / "A");
  fs::rename(root() / "f3.txt", root() / "B" / "A" / "f0.bin");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  write_local("/f3.txt", theirs);

  ASSERT_TRUE(wait_until(
      [&] {
        return cloud_content("/B/A/f0.bin") == mine &&
               cloud_content("/f3.txt") == theirs;
      },
      "the moved file and the old path's new file in the cloud"))
      << event_dump() << request_dump();
  EXPECT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_EQ(read_local("/B/A/f0.bin"), mine);
  EXPECT_EQ(read_local("/f3.txt"), theirs);
}


// A folder another client removed, which the engine put back in the cloud
// for the user's unseen edit in it, and whose answer the engine never
// recorded (stopped while the commit's answer was held); while it was
// stopped the user moved the edited file out and removed the folder. The
// next start carries the removal to the cloud, and the moved file reaches
// the cloud at its new path.
TEST_F(SafetyTest, AFolderPutBackThenRemovedWhileStoppedLeavesTheCloud) {
  write_local("/A/A/f2.txt", random_bytes(400));
  ASSERT_NO_FATAL_FAILURE(first_sync_of("/keep.txt"));
  ASSERT_TRUE(wait_until([&] { return cloud_tree().count("/A/A/f2.txt") > 0; },
                         "the folder synced"));
  stop_engine();
  const std::string edit = random_bytes(20393);
  write_local("/A/A/f2.txt", edit);
  ASSERT_TRUE(delete_cloud("/A"));

  // Every commit is taken by the cloud, its answer held past the stop.
  const int held = cloud_.add_rule(
      R"({"match":{"sync_cmd":7},"action":"delay","ms":120000,"times":0})");
  ASSERT_NE(held, 0) << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] { return cloud_content("/A/A/f2.txt") == edit; },
      "the folder and the edit put back in the cloud"))
      << event_dump() << request_dump();
  stop_engine();
  ASSERT_TRUE(cloud_.clear_rules());

  std::error_code ec;
  fs::rename(root() / "A" / "A" / "f2.txt", root() / "f2.txt", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::remove_all(root() / "A");

  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        const tree_map tree = cloud_tree();
        return tree.count("/A") == 0 && cloud_content("/f2.txt", tree) == edit;
      },
      "the folder's removal and the moved file in the cloud"))
      << event_dump() << request_dump();
  ASSERT_TRUE(wait_idle(mark)) << event_dump() << request_dump();
  EXPECT_FALSE(fs::exists(root() / "A"));
  EXPECT_EQ(read_local("/f2.txt"), edit);
  EXPECT_EQ(cloud_tree().count("/keep.txt"), 1u);
}

}  // namespace

}  // namespace e2e

