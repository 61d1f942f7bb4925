#include "engine/content_manager/comp_tree.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/content_manager/journal_paths.h"
#include "engine/content_manager/journal_record.h"
#include "engine/content_manager/journal_test_util.h"
#include "engine/database/journal_entry_states.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

using namespace journal_test;
namespace fs = std::filesystem;

using JournalStore = JournalFixture;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The raw bytes under `key` of a closed journal.
std::string raw_value(const fs::path& db, const std::string& key) {
  leveldb::DB* opened = nullptr;
  EXPECT_TRUE(leveldb::DB::Open(leveldb::Options(), db.string(), &opened).ok());
  std::unique_ptr<leveldb::DB> hold(opened);
  std::string value;
  if (hold)
    hold->Get(leveldb::ReadOptions(), key, &value);
  return value;
}

TEST_F(JournalStore, OpenWritesRootAndVersionAndReopenKeepsVersion) {
  const fs::path db = dir_ / "config" / "file_journal";
  // Made anew under the usual umask, which would leave its files 0644.
  const mode_t umask_before = ::umask(022);
  tree_.close();
  fs::remove_all(db);
  ASSERT_TRUE(tree_.open(config()));
  EXPECT_EQ(mode_of(db), 0700u);
  EXPECT_EQ(tree_.version(), "0.0.0");
  file_journal_entry root;
  ASSERT_TRUE(tree_.get_entry(sp(u"/"), &root));
  EXPECT_EQ(root.path, sp(u"/"));
  EXPECT_EQ(root.local.state, 0);
  EXPECT_EQ(root.updated.dir, 255);

  // The root gets a local half; a later version text is stored by hand.
  root.local.state = 1;
  root.local.dir = 1;
  put(root);
  tree_.close();
  // Every file leveldb made is the owner's alone, whatever the umask let
  // it have (tables, log, manifest, LOG, LOCK).
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(db)) {
    EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
    ++files;
  }
  EXPECT_GE(files, 4u);
  ::umask(umask_before);
  EXPECT_EQ(raw_value(db, kJournalVersionKey), "0.0.0");
  {
    leveldb::DB* opened = nullptr;
    ASSERT_TRUE(
        leveldb::DB::Open(leveldb::Options(), db.string(), &opened).ok());
    std::unique_ptr<leveldb::DB> hold(opened);
    ASSERT_TRUE(
        hold->Put(leveldb::WriteOptions(), kJournalVersionKey, "1.2.3").ok());
  }
  ASSERT_TRUE(tree_.open(config()));
  EXPECT_EQ(tree_.version(), "1.2.3");
  ASSERT_TRUE(tree_.get_entry(sp(u"/"), &root));
  EXPECT_EQ(root.local.state, 0);  // a fresh root record over the old one

  // A folder that cannot hold a database keeps the journal that is open.
  fs::create_directories(dir_ / "blocked");
  std::ofstream(dir_ / "blocked" / "file_journal") << "not a folder";
  EXPECT_FALSE(tree_.open(wide(dir_ / "blocked")));
  EXPECT_TRUE(tree_.get_entry(sp(u"/"), &root));

  EXPECT_TRUE(tree_.destroy_db());
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(tree_.get_entry(sp(u"/"), &root));
  EXPECT_FALSE(tree_.put_entry(record(u"/a", 1)));
}

// A log whose records cannot all be read opens, keeping what can, but not
// clean; a log cut by a kill at its end, or emptied, opens clean (records
// lost that way show as the cursor's copy behind, not here). The cursor's
// copy is kept across opens.
TEST_F(JournalStore, AnOpenThatDroppedDamagedRecordsIsNotClean) {
  const fs::path db = dir_ / "config" / "file_journal";
  EXPECT_TRUE(tree_.opened_clean());
  int32_t cursor = -1;
  EXPECT_FALSE(tree_.cloud_cursor(&cursor)) << "none stored yet";
  ASSERT_TRUE(tree_.set_cloud_cursor(41));
  put(record(u"/a.txt", 1));
  tree_.close();
  EXPECT_FALSE(tree_.opened_clean()) << "closed";
  auto newest_log = [&] {
    fs::path newest;
    for (const auto& e : fs::directory_iterator(db))
      if (e.path().extension() == ".log" &&
          (newest.empty() || e.path().filename() > newest.filename()))
        newest = e.path();
    return newest;
  };
  auto bytes_of = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  auto write = [](const fs::path& f, const std::string& b) {
    std::ofstream(f, std::ios::binary | std::ios::trunc) << b;
  };

  // Clean: reopened as it was written.
  ASSERT_TRUE(tree_.open(config()));
  EXPECT_TRUE(tree_.opened_clean());
  ASSERT_TRUE(tree_.cloud_cursor(&cursor));
  EXPECT_EQ(cursor, 41);
  file_journal_entry e;
  EXPECT_TRUE(tree_.get_entry(sp(u"/a.txt"), &e));

  // A record of this run's log spoilt in its middle.
  ASSERT_TRUE(tree_.set_cloud_cursor(42));
  put(record(u"/b.txt", 1));
  tree_.close();
  fs::path log = newest_log();
  std::string b = bytes_of(log);
  ASSERT_GT(b.size(), 24u);
  for (size_t i = 8; i < 24; ++i)
    b[i] = static_cast<char>(~b[i]);
  write(log, b);
  ASSERT_TRUE(tree_.open(config()));
  EXPECT_FALSE(tree_.opened_clean());
  EXPECT_TRUE(tree_.get_entry(sp(u"/a.txt"), &e)) << "kept from before";
  ASSERT_TRUE(tree_.cloud_cursor(&cursor));
  EXPECT_EQ(cursor, 41) << "the copy went with the spoilt records";

  // A log whose last record a kill cut short: clean.
  ASSERT_TRUE(tree_.set_cloud_cursor(43));
  put(record(u"/c.txt", 1));
  tree_.close();
  log = newest_log();
  b = bytes_of(log);
  ASSERT_GT(b.size(), 4u);
  b.resize(b.size() - 3);
  write(log, b);
  ASSERT_TRUE(tree_.open(config()));
  EXPECT_TRUE(tree_.opened_clean());
}

TEST_F(JournalStore, PresenceFilterAnswersMissesAndKnowsEarlierRecords) {
  put(record(u"/Docs", 1, 0, 1));
  put(record(u"/Docs/A.txt", 1));

  // A path never written: no store read.
  file_journal_entry e;
  const uint64_t before = tree_.store_reads();
  for (const char16_t* path : {u"/nothing", u"/Docs/b.txt", u"/Doc"})
    EXPECT_FALSE(tree_.get_entry(sp(path), &e)) << std::u16string(path).size();
  EXPECT_EQ(tree_.store_reads(), before);
  EXPECT_TRUE(tree_.get_entry(sp(u"/Docs/A.txt"), &e));
  EXPECT_EQ(tree_.store_reads(), before + 1);

  // Another journal object (as in a new process) finds what this one wrote
  // as soon as it opens, and still answers unknown paths from the filter.
  tree_.close();
  comp_tree later;
  ASSERT_TRUE(later.open(config()));
  const uint64_t fresh = later.store_reads();
  EXPECT_TRUE(later.get_entry(sp(u"/docs/a.TXT"), &e));
  EXPECT_EQ(e.path, sp(u"/Docs/A.txt"));  // the stored spelling
  EXPECT_EQ(e.local.state, 1);
  EXPECT_FALSE(later.get_entry(sp(u"/Docs/b.txt"), &e));
  EXPECT_EQ(later.store_reads(), fresh + 1);
}

// A list update adds to the filter only the paths it makes: records it
// rewrites, stored by an earlier process and named in any letter case,
// stay found by every spelling, and a record it makes is found too.
TEST_F(JournalStore, RecordsRewrittenOrMadeByAListUpdateAreFoundByPath) {
  put(record(u"/Docs", 1, 0, 1));
  put(record(u"/Docs/A.txt", 1));
  put(record(u"/Docs/b.txt", 1));
  tree_.close();
  comp_tree later;
  ASSERT_TRUE(later.open(config()));
  const std::vector<server_path> paths = {sp(u"/docs/a.TXT"),
                                          sp(u"/Docs/b.txt"), sp(u"/Docs/New")};
  std::vector<bool> written;
  ASSERT_TRUE(later.update_entries(
      paths,
      [](size_t, file_journal_entry& r, bool found) {
        r.local.state = kLocalStatePending;
        r.local.size = found ? 7 : 9;
        return true;
      },
      &written, nullptr));
  EXPECT_EQ(std::vector<bool>({true, true, true}), written);
  struct {
    const char16_t* asked;
    const char16_t* stored;
    int64_t size;
  } cases[] = {
      {u"/Docs/A.txt", u"/Docs/A.txt", 7}, {u"/DOCS/a.txt", u"/Docs/A.txt", 7},
      {u"/docs/B.TXT", u"/Docs/b.txt", 7}, {u"/Docs/New", u"/Docs/New", 9},
      {u"/docs/new", u"/Docs/New", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::utf16_to_utf8(c.asked));
    file_journal_entry e;
    ASSERT_TRUE(later.get_entry(sp(c.asked), &e));
    EXPECT_EQ(sp(c.stored), e.path);
    EXPECT_EQ(c.size, e.local.size);
  }
}

// A journal large enough that its open reads the store in several ranges
// side by side: every record is known to the filter, and the index of
// changed records holds exactly the records of a local change, however the
// records fall among the ranges.
TEST_F(JournalStore, AnOpenReadInRangesKnowsEveryRecordAndEveryChange) {
  constexpr int kFolders = 40;
  constexpr int kFilesPerFolder = 300;
  const uint8_t states[] = {kLocalStateCommitted, kLocalStateCommitted,
                            kLocalStatePending,   kLocalStateCommitted,
                            kLocalStateFailed,    kLocalStateDeleted};
  std::vector<std::u16string> paths;
  std::set<std::u16string> changed;
  for (int f = 0; f < kFolders; ++f) {
    // Names that share a long start, one folder with a name beyond ASCII.
    const std::u16string folder =
        u"/Shared start of every folder/" +
        (f == 7 ? std::u16string(u"\u00e9t\u00e9") : std::u16string(u"d")) +
        platform::utf8_to_utf16(std::to_string(f));
    put(record(folder.c_str(), kLocalStateCommitted, 0, 1));
    paths.push_back(folder);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      const std::u16string path =
          folder + u"/a file name long enough to fill the tables " +
          platform::utf8_to_utf16(std::to_string(i)) + u".txt";
      const uint8_t state = states[(f * kFilesPerFolder + i) % 6];
      put(record(path.c_str(), state));
      paths.push_back(path);
      if (is_local_change_state(state))
        changed.insert(path);
    }
  }
  tree_.close();

  comp_tree later;
  ASSERT_TRUE(later.open(config()));
  EXPECT_GE(later.last_fill_ranges(), 2u);
  file_journal_entry e;
  size_t found = 0;
  for (const std::u16string& path : paths)
    found += later.get_entry(server_path(path), &e) ? 1 : 0;
  EXPECT_EQ(found, paths.size());
  std::vector<file_journal_entry> listed;
  later.list_changed_entries(&listed);
  std::set<std::u16string> listed_paths;
  for (const file_journal_entry& entry : listed)
    listed_paths.insert(entry.path.str());
  EXPECT_EQ(listed.size(), changed.size());
  EXPECT_TRUE(listed_paths == changed);
  // A path never written is still turned away without a read.
  const uint64_t before = later.store_reads();
  EXPECT_FALSE(later.get_entry(sp(u"/Shared start of every folder/none"), &e));
  EXPECT_EQ(later.store_reads(), before);
}

// Whether a record is there: a record of a local change is known from the
// index of changed records without a store read, any other from the store;
// both answers follow writes and removals.
TEST_F(JournalStore, WhetherARecordIsThereFollowsWritesAndRemovals) {
  struct state_case {
    const char16_t* path;
    uint8_t local_state;
    uint64_t store_reads;
  };
  const state_case cases[] = {
      {u"/pending", kLocalStatePending, 0},
      {u"/failed", kLocalStateFailed, 0},
      {u"/removed", kLocalStateDeleted, 0},
      {u"/committed", kLocalStateCommitted, 1},
  };
  for (const state_case& c : cases) {
    SCOPED_TRACE(platform::utf16_to_utf8(c.path));
    put(record(c.path, c.local_state));
    const uint64_t before = tree_.store_reads();
    EXPECT_TRUE(tree_.has_entry(sp(c.path)));
    EXPECT_EQ(tree_.store_reads() - before, c.store_reads);
    ASSERT_TRUE(tree_.delete_subtree(sp(c.path)));
    EXPECT_FALSE(tree_.has_entry(sp(c.path)));
    put(record(c.path, c.local_state));
    EXPECT_TRUE(tree_.has_entry(sp(c.path)));
    // Committed since: known from the store.
    put(record(c.path, kLocalStateCommitted));
    EXPECT_TRUE(tree_.has_entry(sp(c.path)));
  }
  tree_.close();
  EXPECT_FALSE(tree_.has_entry(sp(u"/pending")));
}

// Reads by path keep table blocks in a cache that outlives each database
// the journal opens: what they find is always what the store holds now,
// after updates, after a reopen and after the journal is made anew.
TEST_F(JournalStore, ReadsByPathFindWhatIsStoredAcrossUpdatesAndReopens) {
  constexpr int kFiles = 3000;
  auto path_of = [](int i) {
    std::u16string p = u"/Docs/f";
    for (char c : std::to_string(i))
      p.push_back(static_cast<char16_t>(c));
    return server_path(p);
  };
  auto write_all = [&](int64_t base, int step) {
    std::vector<file_journal_entry> list;
    for (int i = 0; i < kFiles; i += step) {
      file_journal_entry e = record(path_of(i).str().c_str(), 1);
      e.local.size = base + i;
      list.push_back(std::move(e));
    }
    ASSERT_TRUE(tree_.put_new_entries(list));
  };
  // Every size read by path must be `expected(i)`.
  auto check_all = [&](const std::function<int64_t(int)>& expected,
                       const char* stage) {
    int wrong = 0;
    for (int i = 0; i < kFiles; ++i) {
      file_journal_entry e;
      if (!tree_.get_entry(path_of(i), &e) || e.local.size != expected(i))
        ++wrong;
    }
    EXPECT_EQ(wrong, 0) << stage;
  };
  write_all(0, 1);
  // Reopened, the records are in tables, read (and cached) block by block.
  tree_.close();
  ASSERT_TRUE(tree_.open(config()));
  check_all([](int i) { return int64_t{i}; }, "from tables");
  // Every third record written again while its block is cached.
  write_all(100000, 3);
  auto updated = [](int i) { return i % 3 == 0 ? 100000 + i : int64_t{i}; };
  check_all(updated, "after updates");
  tree_.close();
  ASSERT_TRUE(tree_.open(config()));
  check_all(updated, "after a reopen");
  // A journal made anew holds other records under the same keys.
  ASSERT_TRUE(tree_.destroy_db());
  ASSERT_TRUE(tree_.open(config()));
  write_all(200000, 1);
  tree_.close();
  ASSERT_TRUE(tree_.open(config()));
  check_all([](int i) { return 200000 + int64_t{i}; }, "in the new journal");
}

TEST_F(JournalStore, LookupsByServerAndLocalForms) {
  put(record(u"/Docs/a.txt", 1));
  struct {
    const char* name;
    bool local;
    std::u16string path;
    bool found;
  } cases[] = {
      {"server", false, u"/Docs/a.txt", true},
      {"trailing separator", false, u"/Docs/a.txt/", true},
      {"other case", false, u"/docs/a.TXT", true},
      {"backslashes", false, u"\\Docs\\a.txt", true},
      {"local", true, wide(dir_ / "Sync" / "Docs" / "a.txt"), true},
      {"local, trailing separator", true,
       wide(dir_ / "Sync" / "Docs" / "a.txt") + u"/", true},
      {"local outside the sync folder", true,
       wide(dir_ / "Sync2" / "Docs" / "a.txt"), false},
      {"invalid server path", false, u"/Docs/../Docs/a.txt", false},
      {"relative", false, u"Docs/a.txt", false},
  };
  for (const auto& c : cases) {
    file_journal_entry e;
    const bool found = c.local ? tree_.get_entry(local_path(c.path), &e)
                               : tree_.get_entry(server_path(c.path), &e);
    EXPECT_EQ(found, c.found) << c.name;
    if (found) {
      EXPECT_EQ(e.path, sp(u"/Docs/a.txt")) << c.name;
    }
  }
}

// A record read without its block lists is the whole record less them,
// found or missed as the whole read is.
TEST_F(JournalStore, ARecordReadWithoutBlocksIsTheWholeRecordLessItsBlocks) {
  file_journal_entry stored = record(u"/Docs/b.bin", kLocalStateCommitted, 3);
  stored.local.size = 9000;
  stored.local.mtime = 7;
  stored.local.ns = 4;
  stored.local.fj_hash = std::string(20, '\x11');
  stored.local.django_id = "dj";
  stored.updated.size = 5000;
  stored.updated.fj_hash = std::string(20, '\x33');
  for (int i = 0; i < 3; ++i) {
    block_base b;
    b.set_index(static_cast<uint32_t>(i));
    b.set_hash(std::string(20, static_cast<char>('\x40' + i)));
    stored.local.blocklist.push_back(b);
    if (i < 2)
      stored.updated.blocklist.push_back(b);
  }
  put(stored);
  put(record(u"/", kLocalStateCommitted, 0, 1));
  struct {
    const char* name;
    std::u16string path;
    bool found;
  } cases[] = {
      {"a file", u"/Docs/b.bin", true},
      {"other case", u"/docs/B.BIN", true},
      {"the root", u"/", true},
      {"missing", u"/Docs/c.bin", false},
      {"invalid", u"/Docs/../b.bin", false},
  };
  for (const auto& c : cases) {
    file_journal_entry whole, bare;
    EXPECT_EQ(tree_.get_entry(server_path(c.path), &whole), c.found) << c.name;
    EXPECT_EQ(tree_.get_entry_without_blocks(server_path(c.path), &bare),
              c.found)
        << c.name;
    EXPECT_TRUE(bare.local.blocklist.empty()) << c.name;
    EXPECT_TRUE(bare.updated.blocklist.empty()) << c.name;
    if (c.path == u"/Docs/b.bin") {
      EXPECT_EQ(whole.local.blocklist.size(), 3u);
      EXPECT_EQ(whole.updated.blocklist.size(), 2u);
    }
    whole.local.blocklist.clear();
    whole.updated.blocklist.clear();
    std::string a, b;
    encode_journal_entry(whole, &a);
    encode_journal_entry(bare, &b);
    EXPECT_EQ(a, b) << c.name;
  }
}

// Records read together come back in the order asked, each as a lookup
// alone finds it, whatever the order of the paths and the table blocks
// they lie in.
TEST_F(JournalStore, RecordsReadTogetherAreTheRecordsReadAlone) {
  // A few records, read by one iterator; then enough to be read in ranges
  // side by side, every one of them.
  struct {
    int files;
    int every;
  } cases[] = {{2000, 3}, {18000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    std::vector<file_journal_entry> list;
    for (int i = 0; i < c.files; ++i) {
      file_journal_entry e = record(
          (u"/D" + std::u16string(1, static_cast<char16_t>(u'a' + i % 7)) +
           u"/f" + platform::utf8_to_utf16(std::to_string(i)))
              .c_str(),
          kLocalStateCommitted);
      e.local.size = i;
      list.push_back(std::move(e));
    }
    ASSERT_TRUE(tree_.put_new_entries(list));
    tree_.close();
    ASSERT_TRUE(tree_.open(config()));  // in tables, read block by block
    std::vector<server_path> paths;
    for (int i = c.files - 1; i >= 0; i -= c.every)  // longest, greatest first
      paths.push_back(list[static_cast<size_t>(i)].path);
    for (const char16_t* p : {u"/Da/f0/", u"/DB/F1", u"/", u"/Dz/none",
                              u"/Da/../f0", u"relative", u"/Da/f0"})
      paths.emplace_back(p);
    std::vector<std::string> stored;
    tree_.read_stored_entries(paths, &stored);
    ASSERT_EQ(stored.size(), paths.size());
    int wrong = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      file_journal_entry alone, together;
      const bool found = tree_.get_entry(paths[i], &alone);
      if (found != !stored[i].empty()) {
        ++wrong;
        continue;
      }
      if (!found)
        continue;
      decode_journal_entry(stored[i], &together);
      std::string a, b;
      encode_journal_entry(alone, &a);
      encode_journal_entry(together, &b);
      if (a != b)
        ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(stored[paths.size() - 4].empty()) << "a path with no record";
    EXPECT_FALSE(stored[paths.size() - 7].empty()) << "a trailing separator";
  }
}

TEST(JournalPaths, ConversionsStopAtTheSyncFolder) {
  ASSERT_TRUE(set_sync_root_path(local_path(u"/home/u/sync")));
  struct {
    std::u16string server;
    std::u16string local;  // empty: no local path
  } to_local[] = {
      {u"/", u"/home/u/sync"},
      {u"/a", u"/home/u/sync/a"},
      {u"/Docs/\u6587.txt", u"/home/u/sync/Docs/\u6587.txt"},
      {u"/..", u""},
      {u"/a/../../etc", u""},
      {u"/a/./b", u""},
      {u"//a", u""},
      {u"/a/", u""},
      {u"a", u""},
      {u"", u""},
      {u"/a\\b", u""},
      {std::u16string(u"/a\0b", 4), u""},
      {u"/a\x1f"
       u"b",
       u""},
  };
  for (const auto& c : to_local) {
    local_path out(u"stale");
    EXPECT_EQ(server_to_local_path(server_path(c.server), &out),
              !c.local.empty())
        << c.server.size();
    EXPECT_EQ(out.str(), c.local) << c.server.size();
  }

  struct {
    std::u16string local;
    std::u16string server;  // empty: none
  } to_server[] = {
      {u"/home/u/sync", u"/"},
      {u"/home/u/sync/", u"/"},
      {u"/home/u/sync/a/b", u"/a/b"},
      {u"/home/u/sync2/a", u""},
      {u"/home/u/syn", u""},
      {u"/home/u/SYNC/a", u""},
      {u"/home/u", u""},
  };
  for (const auto& c : to_server) {
    server_path out;
    EXPECT_EQ(local_to_server_path(local_path(c.local), &out),
              !c.server.empty())
        << c.local.size();
    EXPECT_EQ(out.str(), c.server) << c.local.size();
  }

  local_path out;
  ASSERT_TRUE(set_sync_root_path(local_path(u"/")));
  EXPECT_TRUE(server_to_local_path(server_path(u"/a"), &out));
  EXPECT_EQ(out.str(), u"/a");
  EXPECT_EQ(parent_server_path(server_path(u"/a/b")), server_path(u"/a"));
  EXPECT_EQ(parent_server_path(server_path(u"/a")), server_path(u"/"));
  EXPECT_EQ(parent_server_path(server_path(u"/")), server_path());
}

TEST_F(JournalStore, WritesRefuseInvalidServerPaths) {
  file_journal_entry e;
  for (const char16_t* path : {u"/a/../b", u"/a//b", u"/.", u"", u"/x\\y"}) {
    EXPECT_FALSE(tree_.put_entry(record(path, 1)));
    EXPECT_FALSE(tree_.create_entry(server_path(path), &e));
    EXPECT_FALSE(tree_.get_or_create_entry(server_path(path), &e));
  }
  std::vector<file_journal_entry> all;
  EXPECT_FALSE(tree_.list_descendants(record(u"/", 0), &all));
}

TEST_F(JournalStore, RecordQueries) {
  put(record(u"/one", 1, 0, 1));
  put(record(u"/one/child", 1));
  put(record(u"/empty", 1, 0, 1));
  put(record(u"/file", 1));
  put(record(u"/nofolder/child", 1));  // no record of its own folder
  put(record(u"/one b", 1));
  struct {
    const char16_t* path;
    bool has_entry;
    bool has_children;
  } cases[] = {
      {u"/", true, true},          {u"/one", true, true},
      {u"/ONE", true, true},       {u"/one/child", true, false},
      {u"/empty", true, false},    {u"/file", true, false},
      {u"/nofolder", false, true}, {u"/missing", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tree_.has_entry(sp(c.path)), c.has_entry)
        << std::u16string(c.path).size();
    file_journal_entry e;
    e.path = sp(c.path);
    EXPECT_EQ(tree_.has_children(e), c.has_children)
        << std::u16string(c.path).size();
  }

  // get_or_create keeps what is stored, and creates what is not.
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_or_create_entry(sp(u"/file"), &e));
  EXPECT_EQ(e.local.state, 1);
  ASSERT_TRUE(tree_.get_or_create_entry(sp(u"/new"), &e));
  EXPECT_EQ(e.local.state, 0);
  EXPECT_TRUE(tree_.get_entry(sp(u"/new"), &e));
  // create_entry writes an empty record over a stored one.
  ASSERT_TRUE(tree_.create_entry(sp(u"/file"), &e));
  ASSERT_TRUE(tree_.get_entry(sp(u"/file"), &e));
  EXPECT_EQ(e.local.state, 0);
}

TEST_F(JournalStore, UpdatesOfOneRecordDoNotLoseEachOther) {
  file_journal_entry e = record(u"/counter", 1);
  e.local.size = 0;
  put(e);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Half the threads count in the local half, half in the updated one:
        // each write keeps the other half as it is at that moment.
        tree_.update_entry(sp(u"/counter"),
                           [t](file_journal_entry& r, bool found) {
                             if (!found)
                               return false;
                             ++(t % 2 ? r.updated.mtime : r.local.size);
                             return true;
                           });
        if (i % 50 == 0)
          tree_.put_entry(record(u"/other", 1));
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  ASSERT_TRUE(tree_.get_entry(sp(u"/counter"), &e));
  EXPECT_EQ(e.local.size, kThreads / 2 * kRounds);
  EXPECT_EQ(e.updated.mtime, -1 + kThreads / 2 * kRounds);

  // A change that would move the record to another key is not written.
  EXPECT_FALSE(
      tree_.update_entry(sp(u"/counter"), [](file_journal_entry& r, bool) {
        r.path = server_path(u"/elsewhere");
        return true;
      }));
  EXPECT_FALSE(tree_.has_entry(sp(u"/elsewhere")));
  // A change may create the record; it is then found through the filter.
  EXPECT_TRUE(tree_.update_entry(
      sp(u"/made"),
      [](file_journal_entry& r, bool found) {
        r.local.state = found ? 9 : 1;
        return true;
      },
      &e));
  EXPECT_EQ(e.local.state, 1);
  EXPECT_TRUE(tree_.get_entry(sp(u"/made"), &e));
}

// A list of updates in one write: each record as update_entry would leave
// it, a later update of the same record building on the earlier one, and
// what was not written told apart; the index of changed records follows.
TEST_F(JournalStore, UpdatesOfAListAreWrittenTogetherAsEachAlone) {
  for (const char16_t* path : {u"/a", u"/b"}) {
    file_journal_entry e = record(path, kLocalStateCommitted);
    e.local.size = 0;
    put(e);
  }
  struct {
    const char16_t* path;
    bool write;          // what the change answers
    int64_t size_seen;   // the local size the change is given (-2: none)
    bool written;
  } const cases[] = {
      {u"/a", true, 0, true},
      {u"/missing", false, -2, false},  // no record, none made
      {u"/a", true, 100, true},         // sees the write just above
      {u"/b", false, 0, false},         // read, left as it is
      {u"/new", true, -2, true},        // made by the change
      {u"/bad/../x", true, -2, false},  // not a server path
  };
  std::vector<server_path> paths;
  for (const auto& c : cases)
    paths.push_back(server_path(c.path));
  const uint64_t before = tree_.changed_generation();
  std::vector<bool> written;
  std::vector<file_journal_entry> records;
  std::vector<int64_t> seen(paths.size(), -3);
  EXPECT_TRUE(tree_.update_entries(
      paths,
      [&](size_t i, file_journal_entry& r, bool found) {
        seen[i] = found ? r.local.size : -2;
        r.local.size = (found ? r.local.size : 0) + 100;
        r.local.state = kLocalStatePending;
        return cases[i].write;
      },
      &written, &records));
  ASSERT_EQ(paths.size(), written.size());
  ASSERT_EQ(paths.size(), records.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(platform::utf16_to_utf8(cases[i].path));
    EXPECT_EQ(cases[i].written, written[i]);
    if (std::u16string_view(cases[i].path) != u"/bad/../x") {
      EXPECT_EQ(cases[i].size_seen, seen[i]);
    }
    // Each write hands back its own record: the second write of /a its
    // own, not the first one's.
    if (cases[i].written) {
      EXPECT_EQ(cases[i].size_seen < 0 ? 100 : cases[i].size_seen + 100,
                records[i].local.size);
      EXPECT_EQ(cases[i].path, records[i].path.str());
    }
  }
  // The last record handed back for a path is the stored one, byte for
  // byte.
  for (size_t i : {size_t{2}, size_t{4}}) {
    file_journal_entry stored;
    ASSERT_TRUE(tree_.get_entry(paths[i], &stored));
    std::string stored_bytes, handed_bytes;
    encode_journal_entry(stored, &stored_bytes);
    encode_journal_entry(records[i], &handed_bytes);
    EXPECT_EQ(stored_bytes, handed_bytes);
  }
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/a"), &e));
  EXPECT_EQ(200, e.local.size);
  ASSERT_TRUE(tree_.get_entry(sp(u"/b"), &e));
  EXPECT_EQ(0, e.local.size);
  ASSERT_TRUE(tree_.get_entry(sp(u"/new"), &e));
  EXPECT_EQ(100, e.local.size);
  EXPECT_FALSE(tree_.has_entry(sp(u"/missing")));
  // The written records are changed ones now, and the scan is told.
  EXPECT_NE(before, tree_.changed_generation());
  std::vector<file_journal_entry> changed;
  tree_.list_changed_entries(&changed);
  std::set<std::u16string> changed_paths;
  for (const file_journal_entry& c : changed)
    changed_paths.insert(c.path.str());
  EXPECT_TRUE(changed_paths.count(u"/a"));
  EXPECT_TRUE(changed_paths.count(u"/new"));
  EXPECT_FALSE(changed_paths.count(u"/b"));
}

// A long list is read in one pass of the store, in any order, and a path
// that comes again (once or more, with other repeated paths between) still
// builds on the record its earlier update wrote.
TEST_F(JournalStore, AListIsReadInOnePassAndARepeatedPathSeesItsLastWrite) {
  std::vector<server_path> paths;
  for (int i = 0; i < 40; ++i) {
    std::u16string path = u"/d/f";
    path.push_back(static_cast<char16_t>(u'0' + i / 10));
    path.push_back(static_cast<char16_t>(u'0' + i % 10));
    file_journal_entry e = record(path.c_str(), kLocalStatePending);
    e.local.size = 0;
    put(e);
    paths.push_back(server_path(path));
  }
  std::reverse(paths.begin() + 20, paths.end());  // half of it backwards
  // Repeats: one path twice more, two paths taking turns.
  const server_path a = paths[3], b = paths[30], c = paths[31];
  for (const server_path& p : {a, b, c, b, c, a})
    paths.push_back(p);
  const uint64_t reads = tree_.store_reads();
  std::vector<int64_t> seen;
  std::vector<bool> written;
  std::vector<file_journal_entry> records;
  EXPECT_TRUE(tree_.update_entries(
      paths,
      [&](size_t, file_journal_entry& r, bool found) {
        EXPECT_TRUE(found);
        seen.push_back(r.local.size);
        ++r.local.size;
        return true;
      },
      &written, &records));
  // The pass, and a read of each repeat after the write before it.
  EXPECT_EQ(reads + 1 + 6, tree_.store_reads());
  ASSERT_EQ(paths.size(), seen.size());
  std::map<std::u16string, int64_t> writes;
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[paths[i].str()]++, seen[i]);
    EXPECT_TRUE(written[i]);
    EXPECT_EQ(seen[i] + 1, records[i].local.size);
  }
  for (const auto& [path, count] : writes) {
    file_journal_entry e;
    ASSERT_TRUE(tree_.get_entry(server_path(path), &e));
    EXPECT_EQ(count, e.local.size) << platform::utf16_to_utf8(path);
  }
  EXPECT_EQ(3, writes[a.str()]);
  EXPECT_EQ(3, writes[b.str()]);
}

// A list of paths is read right however its paths lie: one folder's
// neighbours, folders far apart, any order, records in tables and newer
// ones above them, paths removed (in the presence filter, not stored).
TEST_F(JournalStore, AListSeesEachRecordAsStoredWhereverItsPathsLie) {
  constexpr int kFolders = 12;
  constexpr int kFiles = 9;
  auto path_of = [](int folder, int file) {
    return server_path(u"/F" + platform::utf8_to_utf16(std::to_string(folder)) +
                       u"/g" + platform::utf8_to_utf16(std::to_string(file)));
  };
  std::vector<file_journal_entry> list;
  for (int d = 0; d < kFolders; ++d) {
    for (int f = 0; f < kFiles; ++f) {
      file_journal_entry e =
          record(path_of(d, f).str().c_str(), kLocalStatePending);
      e.local.size = d * 100 + f;
      list.push_back(std::move(e));
    }
  }
  ASSERT_TRUE(tree_.put_new_entries(list));
  tree_.close();
  ASSERT_TRUE(tree_.open(config()));  // in tables
  // Every fourth written again (above the tables), a few removed.
  std::vector<file_journal_entry> again;
  for (size_t i = 0; i < list.size(); i += 4) {
    file_journal_entry e = list[i];
    e.local.size += 10000;
    again.push_back(std::move(e));
  }
  ASSERT_TRUE(tree_.put_new_entries(again));
  for (int d : {3, 7})
    ASSERT_TRUE(tree_.delete_subtree(path_of(d, 4)));
  std::map<std::u16string, int64_t> stored;  // -1: no record
  for (int d = 0; d < kFolders; ++d) {
    for (int f = 0; f < kFiles; ++f) {
      file_journal_entry e;
      stored[path_of(d, f).str()] =
          tree_.get_entry(path_of(d, f), &e) ? e.local.size : -1;
    }
  }
  ASSERT_EQ(stored[path_of(3, 4).str()], -1);
  ASSERT_EQ(stored[path_of(0, 4).str()], 10004);  // written again

  auto all = [&] {
    std::vector<server_path> out;
    for (int d = 0; d < kFolders; ++d)
      for (int f = 0; f < kFiles; ++f)
        out.push_back(path_of(d, f));
    return out;
  };
  struct {
    const char* name;
    std::function<std::vector<server_path>()> paths;
  } cases[] = {
      {"every path in order", all},
      {"backwards",
       [&] {
         std::vector<server_path> p = all();
         std::reverse(p.begin(), p.end());
         return p;
       }},
      {"one file a folder, folders far apart",
       [&] {
         std::vector<server_path> p;
         for (int d : {11, 0, 6, 3, 9, 1})
           p.push_back(path_of(d, (d * 5) % kFiles));
         return p;
       }},
      {"spread, each folder's files together",
       [&] {
         std::vector<server_path> p;
         for (int d : {7, 2, 10, 3})
           for (int f : {8, 4, 1, 5, 6})
             p.push_back(path_of(d, f));
         return p;
       }},
      {"neighbours and far paths in turn",
       [&] {
         std::vector<server_path> p;
         for (int f = 0; f < kFiles; ++f) {
           p.push_back(path_of(5, f));
           p.push_back(path_of((f * 7) % kFolders, (f + 3) % kFiles));
         }
         return p;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<server_path> paths = c.paths();
    std::vector<int64_t> seen(paths.size(), -2);
    std::vector<bool> written;
    ASSERT_TRUE(tree_.update_entries(
        paths,
        [&](size_t i, file_journal_entry& r, bool found) {
          seen[i] = found ? r.local.size : -1;
          return false;  // nothing written: every case reads the same store
        },
        &written));
    int wrong = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (seen[i] != stored[paths[i].str()]) {
        ++wrong;
        ADD_FAILURE() << platform::utf16_to_utf8(paths[i].str()) << ": "
                      << seen[i] << " against "
                      << stored[paths[i].str()];
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(JournalStore, NamesThatFoldTogetherKeepTheFirstRecord) {
  std::ofstream(dir_ / "Sync" / "Report.txt") << "first";
  std::ofstream(dir_ / "Sync" / "report.txt") << "second";
  file_journal_side half;
  half.state = 1;
  half.dir = 0;
  half.size = 5;
  file_journal_entry out;
  ASSERT_TRUE(tree_.set_local_half_of_path(local("Report.txt"), half, &out));
  EXPECT_EQ(out.path, sp(u"/Report.txt"));

  half.size = 6;
  EXPECT_FALSE(tree_.set_local_half_of_path(local("report.txt"), half, &out));
  ASSERT_EQ(links_.unsyncable.size(), 1u);
  EXPECT_EQ(links_.unsyncable[0], local("report.txt"));
  file_journal_entry e;
  ASSERT_TRUE(tree_.get_entry(sp(u"/report.txt"), &e));
  EXPECT_EQ(e.path, sp(u"/Report.txt"));
  EXPECT_EQ(e.local.size, 5);

  // Names below a folder that another spelling holds are refused as well.
  fs::create_directories(dir_ / "Sync" / "Docs");
  fs::create_directories(dir_ / "Sync" / "docs");
  half.dir = 1;
  ASSERT_TRUE(tree_.set_local_half_of_path(local("Docs"), half, &out));
  half.dir = 0;
  EXPECT_FALSE(tree_.set_local_half_of_path(local("docs/x"), half, &out));
  EXPECT_FALSE(tree_.has_entry(sp(u"/docs/x")));

  // Once the first name is gone from disk and its local half is settled
  // away, the other spelling takes the record.
  fs::remove(dir_ / "Sync" / "Report.txt");
  ASSERT_TRUE(
      tree_.update_entry(sp(u"/Report.txt"), [](file_journal_entry& r, bool) {
        r.local.reset();
        return true;
      }));
  ASSERT_TRUE(tree_.set_local_half_of_path(local("report.txt"), half, &out));
  ASSERT_TRUE(tree_.get_entry(sp(u"/REPORT.TXT"), &e));
  EXPECT_EQ(e.path, sp(u"/report.txt"));
  EXPECT_EQ(e.local.size, 6);
  EXPECT_EQ(links_.unsyncable.size(), 2u);
}

TEST(JournalEntry, FolderAndStateTests) {
  struct {
    const char* name;
    uint8_t local_state;
    uint8_t local_dir;
    std::string pending;
    bool is_dir;
  } cases[] = {
      {"folder", 1, 1, "", true},
      {"file", 1, 0, "", false},
      {"unknown", 0, 255, "", false},
      {"removed folder", 6, 255, R"({"is_dir":"1","old_gcid":""})", true},
      {"removed file", 6, 255, R"({"is_dir":"0","old_gcid":"01"})", false},
      {"removed, unreadable details", 6, 255, "not json", true},
  };
  for (const auto& c : cases) {
    file_journal_entry e;
    e.local.state = c.local_state;
    e.local.dir = c.local_dir;
    e.local.pending_details = c.pending;
    EXPECT_EQ(e.is_dir(), c.is_dir) << c.name;
    EXPECT_EQ(e.local_is_settled(), c.local_state <= 1) << c.name;
  }
  file_journal_entry e;
  EXPECT_TRUE(e.updated_is_dir());  // 255 counts as a folder
  e.updated.dir = 0;
  EXPECT_FALSE(e.updated_is_dir());

  // A committed file removed here keeps its old hash and blocks.
  file_journal_side file;
  file.state = kLocalStateCommitted;
  file.dir = 0;
  file.size = 10;
  file.mtime = file.ctime = 3;
  file.ns = 8;
  file.fj_hash = std::string(20, '\x01');
  block_base block;
  block.set_index(0);
  block.set_hash(std::string(20, '\x02'));
  file.blocklist = {block};
  file.mark_local_removed("act");
  EXPECT_EQ(file.state, kLocalStateDeleted);
  EXPECT_EQ(file.dir, 255);
  EXPECT_EQ(file.size, -1);
  EXPECT_EQ(file.mtime, -1);
  EXPECT_EQ(file.ctime, -1);
  EXPECT_EQ(file.ns, 8);
  EXPECT_EQ(file.action_id, "act");
  EXPECT_TRUE(file.fj_hash.empty());
  EXPECT_TRUE(file.blocklist.empty());
  EXPECT_EQ(file.pending_details, R"({"is_dir":"0","old_gcid":")"
                                  "0101010101010101010101010101010101010101"
                                  R"(","old_blocklist":")"
                                  "0202020202020202020202020202020202020202"
                                  R"("})");

  // A file with pending details keeps them; a folder records its folder byte.
  file_journal_side pending;
  pending.dir = 0;
  pending.pending_details = "kept";
  pending.mark_local_removed("x");
  EXPECT_EQ(pending.pending_details, "kept");
  file_journal_side folder;
  folder.dir = 1;
  folder.fj_hash = "h";
  folder.mark_local_removed("y");
  EXPECT_EQ(folder.pending_details, R"({"is_dir":"1","old_gcid":""})");
}

TEST_F(JournalStore, NamespaceRootAndLocalFileTests) {
  file_journal_entry e = record(u"/Share", kLocalStatePending, 0, 1);
  e.local.ns = 5;
  links_.namespaces[5] = {sp(u"/share"), false};
  links_.namespaces[6] = {sp(u"/Share"), true};
  EXPECT_TRUE(e.is_namespace_root(tree_));
  e.local.ns = 6;  // flagged
  EXPECT_FALSE(e.is_namespace_root(tree_));
  e.local.ns = 7;  // unknown
  EXPECT_FALSE(e.is_namespace_root(tree_));
  e.local.ns = 5;
  e.local.state = kLocalStateCommitted;
  EXPECT_FALSE(e.is_namespace_root(tree_));
  e.local.state = kLocalStateFailed;
  e.path = sp(u"/Shared");
  EXPECT_FALSE(e.is_namespace_root(tree_));

  EXPECT_FALSE(e.local_file_exists());
  fs::create_directories(dir_ / "Sync" / "Shared");
  EXPECT_TRUE(e.local_file_exists());
  e.path = sp(u"/../Sync/Shared");
  EXPECT_FALSE(e.local_file_exists());
}

}  // namespace

}  // namespace engine
