/*
 * Runs the block cache folder's functions on real files in a fresh test folder and the manager's
 * timer on a simulated frame clock. Each clean-up test lays out a folder, runs the removal and
 * compares the complete set of names left, so both a survivor too many and one too few are caught.
 * Served caches are not opened here; the subjects are the folder path, the timer and what clean-up
 * takes or leaves.
 */
#include "engine/block_cache/local_cache_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/test/frame_env.h"
#include "platform/fs/test_folder_test_util.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

local_path wide(const fs::path& p) {
  return local_path(p.u16string());
}

void write(const fs::path& p, const std::string& text = "x") {
  std::ofstream(p) << text;
}

// Names of the direct entries only; what a subfolder holds needs a call of its own.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

class LocalCacheManagerTest : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so the manager and its timer end while `env`
  // still exists. It also gives each test a new manager, since the instance is shared by the
  // process.
  ~LocalCacheManagerTest() override { local_cache_manager::Destroy(); }

  local_cache_manager* manager() { return local_cache_manager::GetInstance(); }

  engine_test::frame_env env;
  fs::path dir = fresh_test_folder();
};

TEST_F(LocalCacheManagerTest, FolderBelowTheRootAndItsTimer) {
  EXPECT_TRUE(manager()->get_cache_path().empty());
  ASSERT_NE(env.frame().timer_sink(0), nullptr) << "the 10 s check is armed";
  // 30000 ms at one call per 10000 ms gives the 3 calls expected below; a timer that fired once
  // would give 1.
  const size_t calls = env.frame().advance(30000);
  EXPECT_EQ(calls, 3u) << "repeating every 10 s";

  const struct {
    std::u16string root;
    std::u16string folder;  // empty: no folder
  } cases[] = {
      {(dir / "Sync").u16string(), (dir / "Sync/.zembra.cache/l").u16string()},
      {(dir / "Two").u16string() + u"/",
       (dir / "Two/.zembra.cache/l").u16string()},
      {u"relative/Sync", u""},
      {u"", u""},
  };
  // One manager takes all the roots in turn, so the relative root also proves that a path set
  // earlier is cleared and not kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::path(c.root).string());
    manager()->set_root_path(local_path(c.root));
    EXPECT_EQ(manager()->get_cache_path().str(), c.folder);
    if (!c.folder.empty()) {
      EXPECT_TRUE(fs::is_directory(fs::path(c.folder)));
    }
  }
  EXPECT_FALSE(fs::exists("relative")) << "nothing made beside the process";

  local_cache_manager::Destroy();
  // Destroy has to take the timer with it, or the frame would go on calling a deleted handler.
  EXPECT_EQ(env.frame().timer_sink(0), nullptr);
}

TEST_F(LocalCacheManagerTest, CleanUpKeepsOnlyOtherFolders) {
  manager()->set_root_path(wide(dir / "Sync"));
  const fs::path cache = dir / "Sync/.zembra.cache/l";
  ASSERT_TRUE(fs::is_directory(cache));
  // The target of the links below, placed beside the cache so that any removal through a link
  // would show.
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "inner");
  write(outside / "file.txt");
  write(outside / "inner/0");

  write(cache / "abc.qd");
  write(cache / "abc.cfg");
  write(cache / "abc");
  // The nested folder checks that a signature folder is emptied to its full depth; removing only
  // its direct files would leave it behind.
  fs::create_directories(cache / "abc.sig/nested");
  write(cache / "abc.sig/0");
  write(cache / "abc.sig/1");
  write(cache / "abc.sig/nested/2");
  fs::create_directories(cache / "keep");
  write(cache / "keep/inside");
  fs::create_symlink(outside / "file.txt", cache / "file-link");
  // The three links cover a file, a folder whose name carries the mark and a folder without it.
  // All must go as plain entries, even "linked-folder", whose name as a real folder would have
  // been kept.
  fs::create_symlink(outside, cache / "linked.sig");
  fs::create_symlink(outside, cache / "linked-folder");

  manager()->clean_cache_folder();
  // Comparing the inside of "keep" as well shows that clean-up does not descend into folders it
  // leaves.
  EXPECT_EQ(names_in(cache), (std::set<std::string>{"keep"}));
  EXPECT_EQ(names_in(cache / "keep"), (std::set<std::string>{"inside"}));
  EXPECT_TRUE(fs::exists(outside / "file.txt")) << "links are not followed";
  EXPECT_TRUE(fs::exists(outside / "inner/0"));

  manager()->clean_cache_folder();  // nothing left to do
  EXPECT_EQ(names_in(cache), (std::set<std::string>{"keep"}));
}

// The start's clean-up: the entries of the content ids a pending download
// names stay (its partial, state and signature files, or its whole file),
// everything else goes as in the full clean-up.
TEST_F(LocalCacheManagerTest, LeftoversOfDownloadsNoLongerPendingGo) {
  const fs::path cache = dir / "Sync/.zembra.cache/l";
  // Ties the hand-built path to the one the code derives, so the rest of the test works on the
  // right folder.
  ASSERT_EQ(block_cache_folder_of(wide(dir / "Sync")).str(), cache.u16string());
  EXPECT_TRUE(block_cache_folder_of(local_path(u"relative")).empty());
  fs::create_directories(cache);
  for (const char* id : {"aaa", "bbb", "ccc"}) {
    write(cache / (std::string(id) + ".qd"));
    write(cache / (std::string(id) + ".cfg"));
    fs::create_directories(cache / (std::string(id) + ".sig"));
    write(cache / (std::string(id) + ".sig/0"));
  }
  write(cache / "ddd");  // a whole file
  write(cache / "eee");
  fs::create_directories(cache / "other");

  // "ddd" has no extension and checks that a bare name is its own id; "zzz" matches no entry and
  // must have no effect.
  remove_block_cache_leftovers(wide(cache), {"aaa", "ddd", "zzz"});
  EXPECT_EQ(names_in(cache), (std::set<std::string>{"aaa.qd", "aaa.cfg",
                                                    "aaa.sig", "ddd",
                                                    "other"}));
  // A kept signature folder must keep its contents too, not just its name.
  EXPECT_EQ(names_in(cache / "aaa.sig"), (std::set<std::string>{"0"}));

  // Nothing pending: the full clean-up; a missing folder is nothing to do.
  remove_block_cache_leftovers(wide(cache), {});
  EXPECT_EQ(names_in(cache), (std::set<std::string>{"other"}));
  remove_block_cache_leftovers(wide(dir / "gone"), {"aaa"});
  // Cleaning a missing folder must not create it.
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

// What the start asks before it works out what to keep: whether the folder
// holds anything the clean-up would remove.
TEST_F(LocalCacheManagerTest, LeftoversAreWhatTheCleanUpWouldRemove) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    // The expected answer before clean-up; afterwards it must be false for every row.
    bool holds;
  } cases[] = {
      {"empty", {}, {}, false},
      {"another folder only", {}, {"other"}, false},
      {"a download's state", {"aaa.cfg"}, {}, true},
      {"a whole file", {"ddd"}, {"other"}, true},
      {"a signature folder", {}, {"aaa.sig"}, true},
  };
  for (const auto& c : cases) {
    const fs::path cache = dir / c.name;
    fs::create_directories(cache);
    for (const std::string& f : c.files)
      write(cache / f);
    for (const std::string& f : c.folders)
      fs::create_directories(cache / f);
    // Asking, cleaning and asking again holds the two functions to one rule. In the "a whole file"
    // row "other" survives the clean-up, and the second answer must still be false.
    EXPECT_EQ(block_cache_holds_leftovers(wide(cache)), c.holds) << c.name;
    remove_block_cache_leftovers(wide(cache), {});
    EXPECT_FALSE(block_cache_holds_leftovers(wide(cache)))
        << c.name << ": nothing left after the clean-up";
  }
  EXPECT_FALSE(block_cache_holds_leftovers(wide(dir / "gone")));
  // An empty path is what a root that is not absolute yields, and it must count as holding
  // nothing.
  EXPECT_FALSE(block_cache_holds_leftovers(local_path()));
}

}  // namespace

}  // namespace engine
