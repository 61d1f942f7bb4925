// The engine syncing a folder with the test cloud, end to end: plexa.so
// through the real host and framework, signed in with a password, and the
// state of both sides read from the disk and the cloud's control API. Files
// are small so that the whole group stays fast; every wait is bounded and
// contents come from a seeded source (the seed is printed on failure).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/utils/base64.h"
#include "tests/e2e/sync_fixture.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

class SyncTest : public sync_fixture {
 protected:
  // `count` files spread over nested folders ("/d3/s1/f17.bin"), with
  // seeded contents of up to 4 KiB (a few empty).
  std::map<std::string, std::string> some_files(size_t count) {
    std::map<std::string, std::string> files;
    for (size_t i = 0; i < count; ++i) {
      const std::string path = "/d" + std::to_string(i % 7) + "/s" +
                               std::to_string(i % 3) + "/f" +
                               std::to_string(i) + ".bin";
      const std::string pick = random_bytes(2);
      const size_t size = i % 25 == 0
                              ? 0
                              : (static_cast<unsigned char>(pick[0]) << 8 |
                                 static_cast<unsigned char>(pick[1])) %
                                    4096;
      files[path] = random_bytes(size);
    }
    return files;
  }
  // Whether every file is in the cloud with its size.
  bool cloud_has(const std::map<std::string, std::string>& files) {
    const tree_map tree = cloud_tree();
    for (const auto& [path, bytes] : files) {
      const auto it = tree.find(path);
      if (it == tree.end() || it->second.is_dir ||
          it->second.size != bytes.size())
        return false;
    }
    return true;
  }
  // Whether every file is in the folder with its content.
  bool folder_has(const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files)
      if (read_local(path) != bytes)
        return false;
    return true;
  }
  void expect_cloud_content(const std::map<std::string, std::string>& files) {
    const tree_map tree = cloud_tree();
    for (const auto& [path, bytes] : files) {
      const auto got = cloud_content(path, tree);
      ASSERT_TRUE(got.has_value()) << path;
      EXPECT_TRUE(*got == bytes) << path << ": " << got->size() << " bytes, "
                                 << bytes.size() << " expected";
    }
  }
  // Every content of the files whose path starts with `prefix`.
  std::multiset<std::string> local_contents(const std::string& prefix) {
    std::multiset<std::string> out;
    // A file the engine moves between the listing and the read is passed
    // over; the next look sees it where it went.
    for (const auto& [path, item] : local_tree())
      if (!item.is_dir && path.rfind(prefix, 0) == 0)
        if (auto bytes = read_local(path))
          out.insert(std::move(*bytes));
    return out;
  }
  // The request log after `since`, and its last number.
  nlohmann::json log_entries(int64_t since) {
    const auto reply = cloud_.control(
        "GET", "/ctl/log?since=" + std::to_string(since), {});
    const auto j = nlohmann::json::parse(reply.body, nullptr, false);
    return j.is_object() && j.contains("entries") ? j["entries"]
                                                  : nlohmann::json::array();
  }
  int64_t last_log_seq() {
    const auto reply = cloud_.control("GET", "/ctl/log?since=0", {});
    const auto j = nlohmann::json::parse(reply.body, nullptr, false);
    return j.is_object() ? j.value("last", int64_t{0}) : 0;
  }
  // Requests after `since` to `path` (its query left out).
  size_t count_requests(int64_t since, const std::string& path) {
    size_t n = 0;
    for (const auto& e : log_entries(since)) {
      const std::string target = e.value("target", std::string());
      n += target.substr(0, target.find('?')) == path;
    }
    return n;
  }
  // Counts the engine's commits from now on: a rule that only delays each
  // by a millisecond, whose match count the cloud keeps.
  int count_commits() {
    const int id = cloud_.add_rule(
        R"({"match":{"sync_cmd":7},"action":"delay","ms":1,"times":0})");
    EXPECT_NE(id, 0) << cloud_.last_error();
    return id;
  }
  int seen_by_rule(int id) {
    const auto j = nlohmann::json::parse(
        cloud_.control("GET", "/ctl/rules", {}).body, nullptr, false);
    if (j.is_object() && j.contains("rules"))
      for (const auto& r : j["rules"])
        if (r.value("id", 0) == id)
          return r.value("seen", -1);
    return -1;
  }
  std::multiset<std::string> cloud_contents(const std::string& prefix) {
    std::multiset<std::string> out;
    const tree_map tree = cloud_tree();
    for (const auto& [path, item] : tree)
      if (!item.is_dir && path.rfind(prefix, 0) == 0)
        out.insert(cloud_content(path, tree).value_or("<content not stored>"));
    return out;
  }
};

// The helpers themselves: what is put in the cloud reads back byte for
// byte by path, and a removed file leaves the listing.
TEST_F(SyncTest, TheCloudReadsBackWhatATestPutsThere) {
  const std::string a = random_bytes(5000), b = random_bytes(1);
  ASSERT_TRUE(put_cloud_file("/x/y/a.bin", a));
  ASSERT_TRUE(put_cloud_file("/b.bin", b));
  ASSERT_TRUE(put_cloud_file("/empty.bin", ""));
  const tree_map tree = cloud_tree();
  EXPECT_EQ(tree.size(), 5u) << "two folders and three files";
  EXPECT_TRUE(tree.at("/x").is_dir);
  EXPECT_EQ(tree.at("/x/y/a.bin").size, 5000u);
  EXPECT_EQ(cloud_content("/x/y/a.bin"), a);
  EXPECT_EQ(cloud_content("/b.bin"), b);
  EXPECT_EQ(cloud_content("/empty.bin"), "");
  EXPECT_EQ(cloud_content("/x"), std::nullopt) << "a folder has no content";
  ASSERT_TRUE(delete_cloud("/b.bin"));
  EXPECT_FALSE(delete_cloud("/b.bin"));
  EXPECT_EQ(cloud_tree().count("/b.bin"), 0u);
  EXPECT_EQ(cloud_content("/b.bin"), std::nullopt);
}

TEST_F(SyncTest, AnEmptyFolderAndAnEmptyCloudStayEmpty) {
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  EXPECT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_EQ(local_tree(), tree_map{});
  EXPECT_EQ(cloud_tree(), tree_map{});
}

TEST_F(SyncTest, LocalFilesReachTheCloud) {
  const auto files = some_files(100);
  for (const auto& [path, bytes] : files)
    write_local(path, bytes);
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_has(files); },
                         "the local files in the cloud"));
  EXPECT_TRUE(wait_idle(mark)) << event_dump();
  expect_cloud_content(files);
  EXPECT_TRUE(folder_has(files)) << "the folder is left as it was";
}

TEST_F(SyncTest, CloudFilesReachTheFolder) {
  const auto files = some_files(100);
  for (const auto& [path, bytes] : files)
    ASSERT_TRUE(put_cloud_file(path, bytes)) << path;
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return folder_has(files); },
                         "the cloud files in the folder"));
  EXPECT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_EQ(cloud_tree().size(), local_tree().size());
}

// The engine watches no folder: the user's changes made while it was
// stopped reach the cloud through the start-up scan, another client's
// changes made while it runs reach the folder once the cloud's push channel
// tells of them, and a file changed on both sides keeps both versions, the
// local one under a conflict name "f(<computer><label><time>).txt".
TEST_F(SyncTest, EditsRenamesDeletesAndAConflictConverge) {
  std::map<std::string, std::string> start = {
      {"/a.txt", random_bytes(300)},     {"/b.txt", random_bytes(300)},
      {"/c.txt", random_bytes(300)},     {"/d.txt", random_bytes(300)},
      {"/e.txt", random_bytes(300)},     {"/f.txt", random_bytes(300)},
      {"/keep/g.txt", random_bytes(300)}};
  for (const auto& [path, bytes] : start)
    write_local(path, bytes);
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_has(start); }, "the first sync"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  stop_engine();

  // While the engine is stopped: the user's edit, rename, delete and
  // version of f, and another client's version of f, so that neither side
  // heard of the other's change.
  const std::string local_edit = random_bytes(400);
  const std::string mine = random_bytes(600), theirs = random_bytes(700);
  write_local("/a.txt", local_edit);
  std::filesystem::rename(root() / "c.txt", root() / "c2.txt");
  std::filesystem::remove(root() / "d.txt");
  write_local("/f.txt", mine);
  ASSERT_TRUE(put_cloud_file("/f.txt", theirs));

  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  const std::multiset<std::string> both = {mine, theirs};
  ASSERT_TRUE(wait_until(
      [&] {
        const tree_map cloud = cloud_tree();
        return cloud_content("/a.txt") == local_edit &&
               cloud.count("/c2.txt") && !cloud.count("/c.txt") &&
               !cloud.count("/d.txt") && local_contents("/f") == both &&
               cloud_contents("/f") == both;
      },
      "the changes made while the engine was stopped on both sides"));

  // Another client's edit and delete while the engine runs.
  const std::string cloud_edit = random_bytes(500);
  ASSERT_TRUE(put_cloud_file("/b.txt", cloud_edit));
  ASSERT_TRUE(delete_cloud("/e.txt"));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until(
      [&] {
        return read_local("/b.txt") == cloud_edit &&
               !local_tree().count("/e.txt");
      },
      "another client's changes in the folder"));
  EXPECT_TRUE(wait_idle(mark)) << event_dump();

  const tree_map folder = local_tree(), cloud = cloud_tree();
  std::set<std::string> folder_paths, cloud_paths;
  for (const auto& [path, item] : folder)
    folder_paths.insert(path);
  for (const auto& [path, item] : cloud)
    cloud_paths.insert(path);
  EXPECT_EQ(folder_paths, cloud_paths) << "the same names on both sides";
  EXPECT_EQ(read_local("/c2.txt"), start["/c.txt"]);
  EXPECT_EQ(cloud_content("/c2.txt"), start["/c.txt"]);
  EXPECT_EQ(read_local("/keep/g.txt"), start["/keep/g.txt"]);
  EXPECT_EQ(cloud_content("/b.txt"), cloud_edit);
  EXPECT_FALSE(cloud.count("/e.txt"));
  EXPECT_FALSE(folder.count("/d.txt"));
  // The other client's version keeps the name; the local one is renamed.
  EXPECT_EQ(read_local("/f.txt"), theirs);
  EXPECT_EQ(cloud_content("/f.txt"), theirs);
  const std::regex conflict_name(
      R"(/f\(.+\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\)\.txt)");
  size_t renamed = 0;
  for (const auto& [path, item] : folder)
    if (std::regex_match(path, conflict_name)) {
      ++renamed;
      EXPECT_EQ(read_local(path), mine) << path;
      EXPECT_EQ(cloud_content(path), mine) << path;
    }
  EXPECT_EQ(renamed, 1u) << "one conflict name, made of the file's stem, "
                            "the computer, the label and the time";
}

TEST_F(SyncTest, RestartsOfTheEngineAndTheCloudAreSurvived) {
  const auto files = some_files(200);
  for (const auto& [path, bytes] : files)
    write_local(path, bytes);
  ASSERT_NO_FATAL_FAILURE(start_sync());
  // Stopped once the upload is under way, not before and not after.
  ASSERT_TRUE(wait_until(
      [&] {
        size_t n = 0;
        for (const auto& [path, item] : cloud_tree())
          n += !item.is_dir;
        return n >= 20;
      },
      "the upload under way"));
  stop_engine();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(cloud_.stop()) << cloud_.last_error();
  ASSERT_TRUE(cloud_.start_on_same_ports()) << cloud_.last_error();
  ASSERT_TRUE(wait_until([&] { return cloud_has(files); },
                         "every file in the cloud after both restarts"));
  expect_cloud_content(files);
}

// A tenth of the requests of the sync, storage and push services fail, are
// delayed or lose their connection, at places drawn from the seed, and a few
// pings are never answered; both sides still converge and nothing is lost.
//
// Rules are tried in order and a request that one rule spoils is not seen by
// the later ones, so rule i fires after the sum of the first i gaps: one
// spoiled request in ten on average, spread over the whole sync rather than
// bunched at its start. A dropped request costs the engine its whole
// time-out (15 s for a ping, a minute for a storage request, two to five
// for a tree listing, an update or a commit), so drops hit only pings: a
// dropped commit alone would outlast every wait of this group.
TEST_F(SyncTest, FaultsOnATenthOfTheRequestsLoseNothing) {
  const auto up = some_files(40);
  std::map<std::string, std::string> down;
  for (const auto& [path, bytes] : some_files(40))
    down["/cloud" + path] = bytes;
  for (const auto& [path, bytes] : up)
    write_local(path, bytes);
  for (const auto& [path, bytes] : down)
    ASSERT_TRUE(put_cloud_file(path, bytes)) << path;
  auto pick = [&](int below) {
    const std::string b = random_bytes(1);
    return static_cast<unsigned char>(b[0]) % below;
  };
  // First a few faults kept for the sync and the storage service alone, so
  // that each is hit whatever the mix of requests: a rule sees only the
  // requests its match fits. The storage service may see only two requests
  // for these files (one ask by hash naming all 40, one upload batch), so
  // its first fault comes within those.
  struct service {
    const char* match;
    int gap;  // the gaps between its faults are below this
  };
  const service kService[] = {{R"({"query":"protocoltype=0&type=1"})", 4},
                              {R"({"path":"/rest/"})", 2}};
  const char* const kSpoil[] = {R"("action":"status","http":503)",
                                R"("action":"close","when":"after_headers")"};
  for (const auto& [match, gap] : kService) {
    int seen = 0;
    for (const char* spoil : kSpoil) {
      seen += pick(gap);
      const std::string rule = std::string(R"({"match":)") + match + "," +
                               spoil + R"(,"after":)" + std::to_string(seen) +
                               "}";
      ASSERT_NE(cloud_.add_rule(rule), 0)
          << rule << ": " << cloud_.last_error();
    }
  }
  int after = 0;
  for (int i = 0; i < 60; ++i) {
    after += pick(19);
    const int kind = pick(9);
    const std::string action =
        kind < 4   ? R"({"match":{},"action":"status","http":503)"
        : kind < 7 ? R"({"match":{},"action":"delay","ms":300)"
                   : R"({"match":{},"action":"close","when":"after_headers")";
    const std::string rule =
        action + R"(,"after":)" + std::to_string(after) + "}";
    ASSERT_NE(cloud_.add_rule(rule), 0) << rule << ": " << cloud_.last_error();
  }
  // Counted in pings only: the first few of them.
  int pings = 0;
  for (int i = 0; i < 2; ++i) {
    pings += pick(3);
    const std::string rule =
        R"({"match":{"sync_cmd":5},"action":"drop","after":)" +
        std::to_string(pings) + "}";
    ASSERT_NE(cloud_.add_rule(rule), 0) << rule << ": " << cloud_.last_error();
  }
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_has(up) && folder_has(down); },
                         "both sides converged through the faults"));
  expect_cloud_content(up);
  // The faults did hit the sync and the storage service on the way.
  const auto faults = faults_by_service();
  EXPECT_GT(faults.count("sync") ? faults.at("sync") : 0, 0) << request_dump();
  EXPECT_GT(faults.count("storage") ? faults.at("storage") : 0, 0)
      << request_dump();
}

// A restart on a folder that is in sync moves no content either way and
// leaves every file as it was: the same inode and the modification time to
// the nanosecond. The times are set with nanoseconds that are neither whole
// seconds nor whole microseconds, so that a time cut to any coarser unit on
// the way shows.
TEST_F(SyncTest, ARestartOfASyncedFolderMovesNothingAndKeepsEveryTime) {
  const auto files = some_files(40);
  for (const auto& [path, bytes] : files)
    write_local(path, bytes);
  long nanos = 123456789;
  for (const auto& [path, bytes] : files) {
    const timespec times[2] = {{1700000000, 0},
                               {1700000000 + nanos % 1000, nanos}};
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, (root() / path.substr(1)).c_str(), times, 0), 0)
        << path;
    nanos = (nanos * 7 + 13) % 1000000000;
  }
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  ASSERT_TRUE(cloud_has(files)) << request_dump();
  expect_cloud_content(files);

  struct file_state {
    ino_t inode;
    timespec mtime;
  };
  auto states = [&] {
    std::map<std::string, file_state> out;
    for (const auto& [path, bytes] : files) {
      struct stat st {};
      if (::stat((root() / path.substr(1)).c_str(), &st) == 0)
        out[path] = {st.st_ino, st.st_mtim};
    }
    return out;
  };
  const auto before = states();
  ASSERT_EQ(before.size(), files.size());
  const tree_map cloud_before = cloud_tree();

  // Every request from here on is looked at; a commit of the sync service
  // is counted by a rule that never applies.
  const auto log_last = [&] {
    const auto reply = cloud_.control("GET", "/ctl/log?since=0", {});
    return nlohmann::json::parse(reply.body, nullptr, false)
        .value("last", uint64_t{0});
  };
  const uint64_t since = log_last();
  constexpr int kCommit = 7;
  const int commits =
      cloud_.add_rule(R"({"match":{"sync_cmd":)" + std::to_string(kCommit) +
                      R"(},"action":"status","http":503,"after":1000000000})");
  ASSERT_NE(commits, 0) << cloud_.last_error();

  stop_engine();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_idle(mark)) << event_dump();

  // Nothing was made again: no path's icon is refreshed twice (a record
  // applied refreshes it once more), and no status counts a change to sync.
  const std::vector<std::string> lines = host_->events().lines();
  std::map<std::string, int> icons;
  for (size_t i = mark; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string icon = "OnIconChanged(";
    if (line.rfind(icon, 0) == 0 && line.back() == ')')
      ++icons[line.substr(icon.size(), line.size() - icon.size() - 1)];
    if (line.rfind("OnUpdateInfoChanged(", 0) == 0) {
      const size_t open = line.find('{');
      const size_t close = line.rfind('}');
      ASSERT_TRUE(open != std::string::npos && close > open) << line;
      const auto info = nlohmann::json::parse(
          line.substr(open, close - open + 1), nullptr, false);
      ASSERT_TRUE(info.is_object()) << line;
      const nlohmann::json::json_pointer count("/sync_change_count/count");
      EXPECT_EQ(0, info.value(count, 0)) << line;
    }
  }
  for (const auto& [path, times] : icons)
    EXPECT_EQ(times, 1) << path;

  const auto after = states();
  for (const auto& [path, was] : before) {
    ASSERT_TRUE(after.count(path)) << path;
    const file_state& now = after.at(path);
    EXPECT_EQ(now.inode, was.inode) << path;
    EXPECT_EQ(now.mtime.tv_sec, was.mtime.tv_sec) << path;
    EXPECT_EQ(now.mtime.tv_nsec, was.mtime.tv_nsec) << path;
  }
  EXPECT_EQ(local_tree().size(), before.size() + 3 * 7 + 7)
      << "the files, their folders and nothing else";
  EXPECT_EQ(cloud_tree(), cloud_before);

  // No content went up or came down, and nothing was committed.
  const char* const kContent[] = {
      "/rest/1.2/file/head", "/rest/1.0/file", "/rest/1.1/file/chunk",
      "/rest/2.2/file",      "/dl/",           "/gcid2",
      "/blocklist"};
  const auto reply =
      cloud_.control("GET", "/ctl/log?since=" + std::to_string(since), {});
  const auto log = nlohmann::json::parse(reply.body, nullptr, false);
  ASSERT_TRUE(log.is_object() && log.contains("entries")) << reply.body;
  EXPECT_GT(log["entries"].size(), 0u) << "the restart spoke to the cloud";
  for (const auto& e : log["entries"]) {
    const std::string target = e.value("target", std::string());
    for (const char* route : kContent)
      EXPECT_NE(target.rfind(route, 0), 0u)
          << e.value("method", std::string()) << " " << target;
  }
  const auto rules = nlohmann::json::parse(
      cloud_.control("GET", "/ctl/rules", {}).body, nullptr, false);
  int seen = -1;
  for (const auto& r : rules.value("rules", nlohmann::json::array()))
    if (r.value("id", 0) == commits)
      seen = r.value("seen", -1);
  EXPECT_EQ(seen, 0) << "commits of the sync service after the restart";
}

// A restart still takes another client's change committed between two of
// this client's commits: the folder goes up in one commit while the storage
// service refuses every request, another client then adds a file (no push
// tells the engine of it), and the files go up in a second commit once
// storage answers again. That commit's answer has the root one version
// further on than its own items account for, so the stored root version
// stays after the folder's commit: the restart's update lists this client's
// own commits again (they yield nothing) and the other client's file, which
// reaches the folder.
TEST_F(SyncTest, ARestartTakesAnotherClientsChangeMadeBetweenItsOwnCommits) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 6; ++i)
    files["/mine/f" + std::to_string(i) + ".bin"] = random_bytes(300 + i);
  for (const auto& [path, bytes] : files)
    write_local(path, bytes);
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/"},)"
                            R"("action":"status","http":503,"times":0})"),
            0)
      << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_tree().count("/mine") == 1; },
                         "the folder committed alone"));
  EXPECT_FALSE(cloud_has(files)) << "no file could be stored yet";

  const std::map<std::string, std::string> theirs = {
      {"/mine/theirs.bin", random_bytes(500)}};
  ASSERT_TRUE(put_cloud_file(theirs.begin()->first, theirs.begin()->second));
  ASSERT_TRUE(cloud_.clear_rules()) << cloud_.last_error();
  size_t mark = host_->events().count();
  ASSERT_TRUE(wait_until([&] { return cloud_has(files); },
                         "the files committed after the other client's"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  // The running engine has not taken it (its own commits moved its version
  // past the other client's change): the restart is what must bring it.
  ASSERT_FALSE(read_local(theirs.begin()->first).has_value())
      << "the other client's file came before the restart";

  stop_engine();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return folder_has(theirs); },
                         "the other client's file in the folder"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_TRUE(folder_has(files));
  expect_cloud_content(files);
  expect_cloud_content(theirs);
  EXPECT_EQ(local_tree().size(), files.size() + 2)
      << "the files, the other client's and the folder";
}

// The running engine takes its own commits in from the update after them
// without fetching them, and still takes every change another client made
// between them: after the first sync another client edits one of this
// client's files and adds one, no push telling of it, then this client
// commits one more file; the push that follows brings an update that lists
// all of it. The other client's edit and file reach the folder; this
// client's files stay as they are (same inode and time: not fetched again).
TEST_F(SyncTest, TheUpdateAfterOwnCommitsTakesTheChangesOfAnotherClientBetweenThem) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 8; ++i)
    files["/mine/f" + std::to_string(i) + ".bin"] = random_bytes(200 + i);
  for (const auto& [path, bytes] : files)
    write_local(path, bytes);
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_has(files); }, "the first sync"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();

  struct file_state {
    ino_t inode;
    timespec mtime;
  };
  auto state_of = [&](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat((root() / path.substr(1)).c_str(), &st), 0) << path;
    return file_state{st.st_ino, st.st_mtim};
  };

  const std::string edited_path = "/mine/f3.bin";
  const std::map<std::string, std::string> theirs = {
      {"/mine/theirs.bin", random_bytes(500)},
      {edited_path, random_bytes(321)}};
  for (const auto& [path, bytes] : theirs)
    ASSERT_TRUE(put_cloud_file(path, bytes)) << path;
  const std::map<std::string, std::string> later = {
      {"/mine/later.bin", random_bytes(260)}};
  mark = host_->events().count();
  write_local(later.begin()->first, later.begin()->second);
  ASSERT_TRUE(wait_until([&] { return cloud_has(later); },
                         "this client's commit after the other client's"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();

  std::map<std::string, file_state> before;
  for (const auto& [path, bytes] : files)
    if (path != edited_path)
      before[path] = state_of(path);
  before[later.begin()->first] = state_of(later.begin()->first);

  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return folder_has(theirs); },
                         "the other client's changes in the folder"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  for (const auto& [path, was] : before) {
    const file_state now = state_of(path);
    EXPECT_EQ(now.inode, was.inode) << path;
    EXPECT_EQ(now.mtime.tv_sec, was.mtime.tv_sec) << path;
    EXPECT_EQ(now.mtime.tv_nsec, was.mtime.tv_nsec) << path;
  }
  std::map<std::string, std::string> all = files;
  for (const auto& [path, bytes] : theirs)
    all[path] = bytes;
  all.insert(later.begin(), later.end());
  EXPECT_TRUE(folder_has(all));
  expect_cloud_content(all);
  EXPECT_EQ(local_tree().size(), all.size() + 1) << "the files and the folder";
}

// The folder is watched while the engine runs: each kind of local change
// reaches the cloud without a restart, the status saying "syncing" on the
// way and "up to date" once the cloud holds it.
TEST_F(SyncTest, LocalChangesWhileRunningReachTheCloudWithoutARestart) {
  std::map<std::string, std::string> start = {
      {"/edit.txt", random_bytes(300)},    {"/same.txt", random_bytes(300)},
      {"/gone.txt", random_bytes(100)},    {"/old.txt", random_bytes(200)},
      {"/A/moved.txt", random_bytes(150)}, {"/B/keep.txt", random_bytes(50)},
      {"/R/r1.txt", random_bytes(120)},    {"/R/sub/r2.txt", random_bytes(80)},
      {"/D/d1.txt", random_bytes(60)},     {"/D/sub/d2.txt", random_bytes(70)}};
  for (const auto& [path, bytes] : start)
    write_local(path, bytes);
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_has(start); }, "the first sync"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();

  const std::string created = random_bytes(400), edited = random_bytes(500),
                    same_size = random_bytes(300), in_new = random_bytes(90),
                    in_new_sub = random_bytes(33);
  auto content_is = [&](const std::string& path, const std::string& bytes) {
    return cloud_content(path) == bytes;
  };
  auto absent = [&](const std::string& path) {
    return cloud_tree().count(path) == 0;
  };
  const fs::path r = root();
  struct step {
    const char* name;
    std::function<void()> act;
    std::function<bool()> done;  // the cloud holds the change
  };
  const std::vector<step> steps = {
      {"a file created", [&] { write_local("/new.txt", created); },
       [&] { return content_is("/new.txt", created); }},
      {"a file edited", [&] { write_local("/edit.txt", edited); },
       [&] { return content_is("/edit.txt", edited); }},
      {"a file edited in place, keeping its size",
       [&] {
         std::fstream f(r / "same.txt",
                        std::ios::binary | std::ios::in | std::ios::out);
         f.write(same_size.data(), static_cast<std::streamsize>(300));
       },
       [&] { return content_is("/same.txt", same_size); }},
      {"a file deleted", [&] { fs::remove(r / "gone.txt"); },
       [&] { return absent("/gone.txt"); }},
      {"a file renamed", [&] { fs::rename(r / "old.txt", r / "renamed.txt"); },
       [&] {
         return absent("/old.txt") &&
                content_is("/renamed.txt", start["/old.txt"]);
       }},
      {"a file moved to another folder",
       [&] { fs::rename(r / "A" / "moved.txt", r / "B" / "moved.txt"); },
       [&] {
         return absent("/A/moved.txt") &&
                content_is("/B/moved.txt", start["/A/moved.txt"]);
       }},
      {"a new folder with files",
       [&] {
         write_local("/N/x.txt", in_new);
         write_local("/N/sub/y.txt", in_new_sub);
       },
       [&] {
         return content_is("/N/x.txt", in_new) &&
                content_is("/N/sub/y.txt", in_new_sub);
       }},
      {"a folder renamed", [&] { fs::rename(r / "R", r / "R2"); },
       [&] {
         return absent("/R") && content_is("/R2/r1.txt", start["/R/r1.txt"]) &&
                content_is("/R2/sub/r2.txt", start["/R/sub/r2.txt"]);
       }},
      {"a folder deleted", [&] { fs::remove_all(r / "D"); },
       [&] { return absent("/D"); }},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.name);
    mark = host_->events().count();
    s.act();
    ASSERT_TRUE(wait_until(s.done, s.name));
    const size_t held = host_->events().count();
    EXPECT_TRUE(wait_idle(held)) << event_dump();
    EXPECT_FALSE(host_->events()
                     .wait_for("OnSyncStatusChanged(0, 1, ", mark, 1)
                     .empty())
        << "no \"syncing\" on the way\n"
        << event_dump();
  }
  std::set<std::string> folder_paths, cloud_paths;
  for (const auto& [path, item] : local_tree())
    folder_paths.insert(path);
  for (const auto& [path, item] : cloud_tree())
    cloud_paths.insert(path);
  EXPECT_EQ(folder_paths, cloud_paths) << "the same names on both sides";
}

// A file written in fifty pieces over three seconds is hashed and uploaded
// once, after its last write: one ask by its hash, one commit.
TEST_F(SyncTest, AFileWrittenInPiecesIsUploadedOnceAfterItsLastWrite) {
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  const int64_t since = last_log_seq();
  const int commits = count_commits();
  const std::string piece = random_bytes(1000);
  {
    std::ofstream out(root() / "grow.bin", std::ios::binary);
    for (int i = 0; i < 50; ++i) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      out.flush();
      // The writer's own pace, not a wait for the engine.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  }
  std::string whole;
  for (int i = 0; i < 50; ++i)
    whole += piece;
  ASSERT_TRUE(wait_until([&] { return cloud_content("/grow.bin") == whole; },
                         "the whole file in the cloud"));
  mark = host_->events().count();
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_EQ(count_requests(since, "/rest/1.2/file/head"), 1u)
      << request_dump();
  EXPECT_EQ(seen_by_rule(commits), 1) << request_dump();
}

// Files and folders the engine places in the folder, and a file it moves
// away for another client's removal, are not taken for the user's changes:
// no ask by hash, no commit.
TEST_F(SyncTest, WhatTheEnginePlacesIsNotUploadedBack) {
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  const int64_t since = last_log_seq();
  const int commits = count_commits();
  std::map<std::string, std::string> down = {
      {"/c/a.bin", random_bytes(200)},
      {"/c/sub/b.bin", random_bytes(40000)},
      {"/c/empty.bin", ""},
      {"/top.txt", random_bytes(3000)}};
  for (const auto& [path, bytes] : down)
    ASSERT_TRUE(put_cloud_file(path, bytes)) << path;
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return folder_has(down); },
                         "the cloud's files in the folder"));
  mark = host_->events().count();
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  ASSERT_TRUE(delete_cloud("/top.txt"));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return !local_tree().count("/top.txt"); },
                         "another client's removal in the folder"));
  mark = host_->events().count();
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_EQ(count_requests(since, "/rest/1.2/file/head"), 0u)
      << request_dump();
  EXPECT_EQ(seen_by_rule(commits), 0) << request_dump();
  EXPECT_TRUE(cloud_tree().count("/c/sub/b.bin"));
}

// Small files go up fifty to a multipart request. Each file is still asked
// for by its hash, up to fifty files an ask, and reaches the cloud whole;
// what the batching saves is a request per file or two.
TEST_F(SyncTest, SmallFilesGoUpFiftyToARequest) {
  constexpr size_t kFiles = 200;
  constexpr size_t kPerBatch = 50;
  constexpr int64_t kSchedulePeriodMs = 5000;
  std::map<std::string, std::string> files;
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string pick = random_bytes(2);
    const size_t size = 64 + (static_cast<unsigned char>(pick[0]) << 4 |
                              static_cast<unsigned char>(pick[1]) >> 4);
    files["/s" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin"] =
        random_bytes(size);
  }
  for (const auto& [path, bytes] : files)
    write_local(path, bytes);

  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_has(files); },
                         "the local files in the cloud"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  expect_cloud_content(files);

  const auto reply = cloud_.control("GET", "/ctl/log?since=0", {});
  const auto log = nlohmann::json::parse(reply.body, nullptr, false);
  ASSERT_TRUE(log.is_object() && log.contains("entries")) << reply.body;
  size_t batches = 0, other_content = 0, most_asked = 0;
  std::set<std::string> asked;  // the contents asked for, hexadecimal
  int64_t first_ask_ms = -1, last_batch_ms = -1;
  for (const auto& e : log["entries"]) {
    const std::string target = e.value("target", std::string());
    const std::string path = target.substr(0, target.find('?'));
    const int64_t at_ms = e.value("time_ms", int64_t{0});
    if (path == "/rest/1.2/file/head") {
      // The form's JSON list, escaped: each file's item holds its gcid as
      // %22gcid%22%3a%22 and 40 hexadecimal digits.
      const std::string body =
          base64_decode(e.value("body_b64", std::string()));
      const std::string key = "%22gcid%22%3a%22";
      size_t in_request = 0;
      for (size_t at = body.find(key); at != std::string::npos;
           at = body.find(key, at + key.size())) {
        asked.insert(body.substr(at + key.size(), 40));
        ++in_request;
      }
      most_asked = std::max(most_asked, in_request);
      if (first_ask_ms < 0)
        first_ask_ms = at_ms;
    } else if (path == "/rest/2.2/file") {
      ++batches;
      last_batch_ms = at_ms;
    } else if (path.rfind("/rest/1.0/file", 0) == 0 ||
               path.rfind("/rest/1.1/file/chunk", 0) == 0) {
      ++other_content;
    }
  }
  EXPECT_EQ(asked.size(), kFiles) << "each file is asked for by its hash";
  EXPECT_LE(most_asked, kPerBatch) << "at most fifty to an ask";
  EXPECT_EQ(other_content, 0u) << "no small file goes alone";
  EXPECT_GE(batches, kFiles / kPerBatch) << "at most fifty to a request";
  // A batch goes when fifty files are ready, when no more are on their way,
  // or at a tick of the scheduling timer, which sends what is ready: beside
  // the full batches, at most one a tick while they went, and a last one (or
  // two, should the hashing fall behind the asks once). However slow the
  // machine, that is far below the one or two files a request that the
  // answers' pace alone makes.
  ASSERT_GE(last_batch_ms, first_ask_ms);
  const size_t ticks =
      static_cast<size_t>((last_batch_ms - first_ask_ms) / kSchedulePeriodMs);
  EXPECT_LE(batches, kFiles / kPerBatch + ticks + 2)
      << "requests of about fifty files each\n"
      << request_dump(60);
}

}  // namespace

}  // namespace e2e
