// The engine's own stores and folders (plexa.so through the real host
// against the test cloud). What the cloud holds is never hidden by records
// a store lost: a journal whose log was spoilt (bytes inverted, random
// bytes, emptied) while it held the record of a cloud file not yet
// downloaded makes the engine list the whole cloud tree again, and the
// file arrives. Cloud paths in the engine's own cache folder are never
// brought into it, and nothing of it reaches the cloud.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/sync_fixture.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

// The journal's newest log file (leveldb's "NNNNNN.log"), empty when none.
fs::path newest_log(const fs::path& journal) {
  fs::path newest;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(journal, ec)) {
    if (e.path().extension() == ".log" &&
        (newest.empty() || e.path().filename() > newest.filename()))
      newest = e.path();
  }
  return newest;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_all(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> paths_of(const tree_map& tree) {
  std::vector<std::string> out;
  for (const auto& [path, item] : tree)
    out.push_back(path);
  return out;
}

class StoresTest : public sync_fixture {};

// Each way of spoiling the log the run's records are in: the run that
// listed a new cloud file (its download held by the storage service) kept
// its record there, and the listing's cursor, in the engine database, went
// past it.
TEST_F(StoresTest, ACloudFileWhoseRecordASpoiltJournalLogLostArrives) {
  const struct {
    const char* name;
    void (*spoil)(const fs::path& log);
  } cases[] = {
      {"16 bytes inverted",
       [](const fs::path& log) {
         std::string bytes = read_all(log);
         for (size_t i = 0; i < 16 && i < bytes.size(); ++i)
           bytes[i] = static_cast<char>(~bytes[i]);
         write_all(log, bytes);
       }},
      {"random bytes",
       [](const fs::path& log) {
         std::string bytes = read_all(log);
         std::mt19937 random(7);
         for (char& c : bytes)
           c = static_cast<char>(random());
         write_all(log, bytes);
       }},
      {"emptied", [](const fs::path& log) { write_all(log, {}); }},
  };
  const std::string first = random_bytes(1000);
  write_local("/a.txt", first);
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_content("/a.txt") == first; },
                         "the first sync"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();

  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/new" + std::to_string(n++) + ".bin";
    // A fresh run: its log holds only what this run writes.
    stop_engine();
    ASSERT_NO_FATAL_FAILURE(start_engine());
    mark = host_->events().count();
    ASSERT_NO_FATAL_FAILURE(start_sync());
    ASSERT_TRUE(wait_idle(mark)) << event_dump();

    const int refused = faults_by_service()["storage"];
    ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/"},)"
                              R"("action":"status","http":503,"times":0})"),
              0)
        << cloud_.last_error();
    const std::string bytes = random_bytes(100 * 1024);
    ASSERT_TRUE(put_cloud_file(path, bytes));
    ASSERT_NO_FATAL_FAILURE(push_cloud_change());
    ASSERT_TRUE(wait_until(
        [&] { return faults_by_service()["storage"] > refused; },
        "the download of the new cloud file refused"))
        << request_dump();
    stop_engine();

    const fs::path log = newest_log(config_dir() / "file_journal");
    ASSERT_FALSE(log.empty()) << "no journal log in " << config_dir();
    c.spoil(log);
    ASSERT_TRUE(cloud_.clear_rules());

    ASSERT_NO_FATAL_FAILURE(start_engine());
    mark = host_->events().count();
    ASSERT_NO_FATAL_FAILURE(start_sync());
    ASSERT_TRUE(wait_idle(mark)) << event_dump();
    EXPECT_TRUE(read_local(path) == bytes)
        << "the cloud file is not in the folder once the engine says it is "
           "up to date\n"
        << event_dump();
    EXPECT_TRUE(read_local("/a.txt") == first);
    EXPECT_TRUE(cloud_content("/a.txt") == first);
    EXPECT_EQ(paths_of(local_tree()), paths_of(cloud_tree()))
        << request_dump();
  }
}

// A spoilt log lost the records of a folder's removal in the cloud, which
// the engine had applied: the journal shows the folder and its file synced
// again, the cloud holds neither, and the user has since made the folder
// again with a new file in it. The whole listing does not name the folder;
// the new file's commit is refused as one whose folder the cloud does not
// hold. The folder is made again in the cloud and the file follows, as the
// engine's own work, not its periodic check of the cloud minutes later.
TEST_F(StoresTest, ANewFileInAFolderASpoiltLogShowsSyncedReachesTheCloud) {
  const std::string old_file = random_bytes(100);
  write_local("/d/old.txt", old_file);
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] { return cloud_content("/d/old.txt") == old_file; },
      "the first sync"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  // A fresh run: its log holds only what this run writes.
  stop_engine();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_idle(mark)) << event_dump();

  ASSERT_TRUE(delete_cloud("/d"));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return !fs::exists(root() / "d"); },
                         "the cloud's removal of /d applied"));
  stop_engine();
  const fs::path log = newest_log(config_dir() / "file_journal");
  ASSERT_FALSE(log.empty()) << "no journal log in " << config_dir();
  write_all(log, {});

  const std::string added = random_bytes(200);
  write_local("/d/new.txt", added);
  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = host_->events().count();
  const int64_t started = log_clock_ms();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_NO_FATAL_FAILURE(
      expect_in_cloud_unprompted("/d/new.txt", added, started));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  EXPECT_TRUE(read_local("/d/new.txt") == added);
  EXPECT_FALSE(read_local("/d/old.txt"));
  EXPECT_EQ(paths_of(local_tree()), paths_of(cloud_tree())) << request_dump();
}

// Another client put files under the names of the engine's cache folder:
// at the top (over a file of the engine's there), deeper in it, and in a
// folder of that name further down. None is downloaded, the engine's file
// is left as it was, no conflict copy of it reaches the cloud, and the
// skipped folders are told once each; the other files sync as ever.
TEST_F(StoresTest, CloudPathsInTheEnginesCacheFolderAreNeverSynced) {
  write_local("/a.txt", "a");
  size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_content("/a.txt") == "a"; },
                         "the first sync"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  const fs::path cache = root() / ".zembra.cache";
  ASSERT_TRUE(fs::is_directory(cache)) << "the engine made no cache folder";
  // A file of the engine's own there (as its day counts are).
  write_all(cache / "own.ini", "the engine's own\n");

  const std::vector<std::string> reserved = {
      "/.zembra.cache/own.ini", "/.zembra.cache/x.bin",
      "/.zembra.cache/deep/y.txt", "/docs/.zembra.cache/z.txt"};
  for (const std::string& path : reserved)
    ASSERT_TRUE(put_cloud_file(path, "cloud bytes of " + path));
  ASSERT_TRUE(put_cloud_file("/docs/ok.txt", "ok"));
  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return read_local("/docs/ok.txt") == "ok"; },
                         "the cloud's other file"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  // Told once each: the folder, not each path in it.
  const fs::path deeper = root() / "docs" / ".zembra.cache";
  auto told = [&](const std::string& what) {
    const std::string events = event_dump(100000);
    size_t n = 0;
    for (size_t at = events.find(what); at != std::string::npos;
         at = events.find(what, at + 1))
      ++n;
    return n;
  };
  auto expect_told_once_each = [&] {
    EXPECT_EQ(told("OnInvalidFileIgnored(" + cache.string() + ")"), 1u)
        << event_dump(100000);
    EXPECT_EQ(told("OnInvalidFileIgnored(" + deeper.string() + ")"), 1u)
        << event_dump(100000);
    EXPECT_EQ(told("OnInvalidFileIgnored("), 2u) << event_dump(100000);
  };
  expect_told_once_each();
  // Nor after a restart.
  stop_engine();
  ASSERT_NO_FATAL_FAILURE(start_engine());
  mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_idle(mark)) << event_dump();

  EXPECT_EQ(read_all(cache / "own.ini"), "the engine's own\n");
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(cache, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    EXPECT_EQ(name.find("conflict"), std::string::npos) << it->path();
    EXPECT_NE(name, "x.bin") << it->path();
    EXPECT_NE(name, "deep") << it->path();
  }
  EXPECT_FALSE(fs::exists(deeper)) << "downloaded";
  const std::vector<std::string> cloud = paths_of(cloud_tree());
  const std::vector<std::string> expected = {"/.zembra.cache",
                                             "/.zembra.cache/deep",
                                             "/.zembra.cache/deep/y.txt",
                                             "/.zembra.cache/own.ini",
                                             "/.zembra.cache/x.bin",
                                             "/a.txt",
                                             "/docs",
                                             "/docs/.zembra.cache",
                                             "/docs/.zembra.cache/z.txt",
                                             "/docs/ok.txt"};
  EXPECT_EQ(cloud, expected) << "nothing of the engine's reached the cloud";
  EXPECT_EQ(cloud_content("/.zembra.cache/own.ini"),
            "cloud bytes of /.zembra.cache/own.ini");
}

}  // namespace

}  // namespace e2e
