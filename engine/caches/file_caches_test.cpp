/*
 * Exercises the two file caches against real folders in a fresh test folder, under a manual clock
 * fixed at noon on 2024-03-01, so that day folders, log lines and ages come out as constants. The
 * plain fixture calls the cache directly from the test thread. The derived fixture starts the
 * engine's threads and runs init, clears and purges on the sync thread, because the deletions
 * finish in the background and have to be waited for. Both lay out day folders first and call init
 * afterwards, since init is what lists and measures the folders it finds. Results are checked
 * twice where possible: in the files on disk and in the accountant's counters.
 */
#include "engine/caches/file_caches.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/worker_threads.h"
#include "engine/database/engine_constants.h"
#include "engine/database/path_key.h"
#include "engine/test/frame_env.h"
#include "engine/test/neutral_cache_links.h"
#include "engine/test/sync_thread_call.h"
#include "platform/base/clock.h"
#include "platform/fs/test_folder_test_util.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// 2024-03-01 12:00:00 UTC, local time = UTC.
constexpr int64_t kNowUs = 1709294400LL * 1000000;
constexpr int64_t kDayUs = 86400LL * 1000000;

// Creates the missing parents, so one call lays out a day folder with its fan-out. An existing
// file is overwritten. The stream is a temporary that closes at the end of its statement, so the
// full size is on disk before the cache measures it.
void file_caches_write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty, so a comparison with "" also holds for a missing
// file.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Widens char by char, which is right for ASCII only; the hex keys and file names used here are
// ASCII.
std::u16string u16(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// The reverse of u16, with the same ASCII limit: a wider character would lose its upper bits.
std::string narrow(const std::u16string& s) {
  return std::string(s.begin(), s.end());
}

// A 20-byte content id, 2 + 17 + 1 bytes, the length move_to_cache insists on. Its first byte 0a
// and last byte 4f put its files under "0a/4f/".
const std::string kHash = std::string("\x0a\x11", 2) + std::string(17, '\x22') +
                          std::string("\x4f", 1);
// The 40 hex characters of kHash, 4 + 34 + 2, built without hex_key so that they can serve to
// check it.
const std::string kHex = "0a11" + [] {
  std::string s;
  for (int i = 0; i < 17; ++i)
    s += "22";
  return s;
}() + "4f";

TEST(CacheNames, DayFoldersAndFanOut) {
  // The process-wide clock points at this local object, so it has to be reset before the test
  // returns.
  platform::manual_clock clock(0, kNowUs, 0);
  platform::set_current_clock_for_testing(&clock);
  EXPECT_EQ(today_folder_name(), u"20240301");
  // 2024 is a leap year: 29 days before 1 March is 1 February, and 30 days before is 31 January.
  EXPECT_EQ(date_folder_name(kNowUs / 1000000 - 30 * 86400), u"20240131");
  // Noon UTC plus 13 hours is 01:00 on 2 March, so the folder name must follow local time and not
  // UTC.
  clock.set_utc_offset(13 * 3600);  // already the next day there
  EXPECT_EQ(today_folder_name(), u"20240302");
  platform::set_current_clock_for_testing(nullptr);

  // Covers one digit too few, one too many, and the letter O in place of a zero.
  const struct {
    std::u16string name;
    bool day;
  } days[] = {{u"20240301", true}, {u"2024030", false}, {u"202403011", false},
              {u"2024O301", false}, {u"abc", false}, {u"", false}};
  for (const auto& c : days)
    EXPECT_EQ(is_day_folder_name(c.name), c.day) << narrow(c.name);

  // Four characters is the shortest key with a folder: "abcd" gives "ab/cd/". With three, the
  // first two and last two would overlap, and the result is empty.
  const struct {
    std::u16string key;
    std::u16string fanout;
  } keys[] = {{u"0a11224f", u"0a/4f/"}, {u"abcd", u"ab/cd/"},
              {u"abc", u""}, {u"", u""}};
  for (const auto& c : keys)
    EXPECT_EQ(hash_fanout_folder(c.key), c.fanout) << narrow(c.key);
  EXPECT_EQ(hex_key(kHash), u16(kHex));
}

TEST(CacheNames, LongNamesAreCutAt200Characters) {
  const std::u16string key = u16(kHex);
  EXPECT_EQ(cache_file_mgr::cache_name(key, u"a.txt"), key + u"_a.txt");
  const std::u16string fits(159, u'n');  // 40 + 1 + 159 = 200
  EXPECT_EQ(cache_file_mgr::cache_name(key, fits), key + u"_" + fits);
  // One character over: 40 + 1 + 160 = 201. The cut leaves 200 and the suffix comes on top, so the
  // stored name has 204 characters.
  const std::u16string longer(160, u'n');
  EXPECT_EQ(cache_file_mgr::cache_name(key, longer),
            key + u"_" + std::u16string(159, u'n') + u"..._");
  // A pair of surrogates is never cut in half.
  const std::u16string pair = std::u16string(158, u'n') + u"\xD83D\xDE00x";
  // Key, underscore and 158 letters make 199 characters, so the pair's first half would be the
  // 200th and its second half the 201st. The cut moves back by one and drops the pair whole,
  // leaving 199 characters plus the suffix.
  EXPECT_EQ(cache_file_mgr::cache_name(key, pair),
            key + u"_" + std::u16string(158, u'n') + u"..._");
}

// A cache of deleted files over a sync folder of its own, on a manual clock.
class DeletedCacheTest : public ::testing::Test {
 protected:
  // The members, cache included, are built before this body runs, so the cache is constructed
  // under the previous clock and meets the manual one from init on. The engine-wide sync root is
  // set here separately from the path given to init; a test that changes one must change both.
  DeletedCacheTest() {
    platform::set_current_clock_for_testing(&clock);
    fs::create_directories(sync);
    set_sync_root_path(local_path(sync.u16string()));
  }
  // The cache goes first, while the manual clock is still installed. The clock pointer is then
  // cleared because the clock itself is a member and dies right after this body.
  ~DeletedCacheTest() override {
    cache.reset();
    platform::set_current_clock_for_testing(nullptr);
  }
  fs::path day(const std::string& name) { return root / name; }
  std::string config(const fs::path& folder) {
    return read(folder / "space_manage.config");
  }

  platform::manual_clock clock{0, kNowUs, 0};
  fs::path dir = fresh_test_folder();
  fs::path sync = dir / "sync";
  fs::path root = sync / ".zembra.cache" / ".delete";
  std::unique_ptr<cache_file_mgr> cache = std::make_unique<cache_file_mgr>();
};

// The folders are created out of order and mixed with near misses: seven digits, letters, and a
// trailing x. The list must come back ascending, which the oldest-first lookups and purges depend
// on.
TEST_F(DeletedCacheTest, InitListsOnlyDayFoldersAndWritesTheLimit) {
  for (const char* name : {"20240229", "2013050", "abc", "20240210", "2024021x"})
    fs::create_directories(day(name));
  file_caches_write(day("abc") / "keep", "k");
  // A sync root that does not exist makes init fail and leaves the cache uninitialised; the same
  // object can then be initialised with a valid root.
  EXPECT_FALSE(cache->init(local_path((dir / "none").u16string())));
  EXPECT_FALSE(cache->initialised());
  ASSERT_TRUE(cache->init(local_path(sync.u16string())));
  EXPECT_EQ(cache->root_path(), root.u16string() + u"/");
  EXPECT_EQ(cache->date_folders(),
            (std::vector<std::u16string>{u"20240210", u"20240229"}));
  EXPECT_EQ(config(root), "[config]\nmax_space=16106127360\n");
  EXPECT_EQ(config(day("20240301")), "") << "today has no folder yet";
  EXPECT_TRUE(fs::exists(day("abc") / "keep"));
}

// A stored limit outside the range moves to the nearest bound and is written back: 5000 becomes
// 10485760. A negative value ends at the upper bound, not the lower one, while 0 and unreadable
// text give the default.
TEST_F(DeletedCacheTest, TheLimitIsClamped) {
  const struct {
    const char* stored;
    const char* written;
  } cases[] = {{"5000", "10485760"},
               {"10485760", "10485760"},
               {"2000000000000", "1292785156096"},
               {"-5", "1292785156096"},
               {"0", "16106127360"},
               {"junk", "16106127360"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // A new cache for each case, so that no limit loaded for the previous case carries over.
    cache = std::make_unique<cache_file_mgr>();
    file_caches_write(root / "space_manage.config",
                      std::string("[config]\nmax_space=") + c.stored + "\n");
    ASSERT_TRUE(cache->init(local_path(sync.u16string())));
    EXPECT_EQ(config(root), std::string("[config]\nmax_space=") + c.written + "\n");
    EXPECT_EQ(std::to_string(cache->space().max_space()), c.written);
  }
}

TEST_F(DeletedCacheTest, ADayFolderIsMeasuredWithoutItsOwnFiles) {
  file_caches_write(day("20240220") / "0a/4f/x", std::string(1000, 'x'));
  file_caches_write(day("20240220") / "cache.log", std::string(77, 'l'));
  file_caches_write(day("20240221") / "0a/4f/y", std::string(500, 'y'));
  file_caches_write(day("20240221") / "space_manage.config",
                    "[config]\nused_space=123\n");
  ASSERT_TRUE(cache->init(local_path(sync.u16string())));
  EXPECT_EQ(config(day("20240220")), "[config]\nused_space=1000\n");
  EXPECT_EQ(config(day("20240221")), "[config]\nused_space=123\n")
      << "a recorded count is trusted";
  EXPECT_EQ(cache->space().get_total_used(), 1123);
  file_caches_write(day("20240220") / "space_manage.config",
                    "[config]\nused_space=0\n");
  EXPECT_EQ(cache->space().used_space_of(
                local_path(day("20240220").u16string()), true),
            0)
      << "a recorded 0 kept";
  EXPECT_EQ(cache->space().used_space_of(
                local_path(day("20240220").u16string()), false),
            1000)
      << "measured again: its own config is left out too";
}

TEST_F(DeletedCacheTest, MovesFilesInAndFindsThemByContent) {
  file_caches_write(sync / "docs/a.txt", "first");
  ASSERT_TRUE(cache->init(local_path(sync.u16string())));
  EXPECT_TRUE(cache->find_cached_file(kHash).empty());
  ASSERT_TRUE(cache->move_to_cache(local_path((sync / "docs/a.txt").u16string()),
                                   kHash));
  const fs::path stored = day("20240301") / "0a/4f" / (kHex + "_a.txt");
  EXPECT_FALSE(fs::exists(sync / "docs/a.txt"));
  EXPECT_EQ(read(stored), "first");
  EXPECT_EQ(cache->find_cached_file(kHash).str(), stored.u16string());
  EXPECT_EQ(cache->date_folders(), std::vector<std::u16string>{u"20240301"});
  EXPECT_EQ(cache->space().current_used(), 5);
  EXPECT_EQ(cache->space().get_total_used(), 5);
  // Paths in the log are relative to the sync root with a leading slash, date parts are not
  // zero-padded (12:0:0), and the line ends in CR LF.
  EXPECT_EQ(read(day("20240301") / "cache.log"),
            "/docs/a.txt|/.zembra.cache/.delete/20240301/0a/4f/" + kHex +
                "_a.txt|" + kHex + "|2024-3-1 12:0:0|1709294400\r\n");

  // The same name and bytes again replace the older copy, whose size
  // leaves first.
  file_caches_write(sync / "docs/a.txt", "first");
  // The counter has to go 5, 0, 5 here: leaving out the removal would give 10, and filing a second
  // copy would leave two entries in the folder.
  ASSERT_TRUE(cache->move_to_cache(local_path((sync / "docs/a.txt").u16string()),
                                   kHash));
  EXPECT_EQ(read(stored), "first");
  EXPECT_EQ(cache->space().current_used(), 5);
  EXPECT_EQ(std::distance(fs::directory_iterator(stored.parent_path()),
                          fs::directory_iterator()),
            1);

  // A missing path counts as success because there is nothing left to move. The other two are
  // refused and leave their source in place; the short hash comes with a real file so that the
  // hash alone decides.
  const struct {
    const char* what;
    fs::path path;
    std::string hash;
    bool result;
  } refused[] = {{"missing path: nothing to do", sync / "gone", kHash, true},
                 {"a folder", sync / "docs", kHash, false},
                 {"a hash of 19 bytes", sync / "b.txt", kHash.substr(1), false}};
  file_caches_write(sync / "b.txt", "b");
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cache->move_to_cache(local_path(c.path.u16string()), c.hash),
              c.result);
  }
  EXPECT_TRUE(fs::exists(sync / "b.txt"));
}

// The content id a file comes with is what the journal last knew of its
// path; a file edited since comes under the same id. One with other bytes
// never replaces the file filed under its name: it takes a numbered name,
// which the lookup by content id still finds.
TEST_F(DeletedCacheTest, AFileWithOtherBytesUnderATakenNameKeepsBoth) {
  ASSERT_TRUE(cache->init(local_path(sync.u16string())));
  const fs::path folder = day("20240301") / "0a/4f";
  const struct {
    std::string bytes;
    std::string stored_as;
  } moves[] = {{"first", kHex + "_a.txt"},
               {"edited since", kHex + "_2_a.txt"},
               {"edited again", kHex + "_3_a.txt"}};
  for (const auto& m : moves) {
    SCOPED_TRACE(m.bytes);
    file_caches_write(sync / "docs/a.txt", m.bytes);
    ASSERT_TRUE(cache->move_to_cache(
        local_path((sync / "docs/a.txt").u16string()), kHash));
    EXPECT_FALSE(fs::exists(sync / "docs/a.txt"));
  }
  // Read back after all three moves, so that a later move overwriting an earlier file would show.
  for (const auto& m : moves)
    EXPECT_EQ(read(folder / m.stored_as), m.bytes) << m.stored_as;
  // The three files are counted separately: 5 + 12 + 12 = 29 bytes.
  EXPECT_EQ(cache->space().current_used(), 5 + 12 + 12);
  const std::u16string found = cache->find_cached_file(kHash).str();
  // rfind with position 0 is a starts-with test. All three names share the key and underscore, so
  // whichever the lookup meets first is accepted.
  EXPECT_EQ(found.rfind(folder.u16string() + u"/" + u16(kHex) + u"_", 0), 0u)
      << narrow(found);
}

TEST_F(DeletedCacheTest, AStoredNameBeyondThePathLimitIsTheBareKey) {
  // A sync folder deep enough that key + "_" + name no longer fits.
  const fs::path deep = sync / std::string(200, 'd');
  // With 200 characters for this folder name, 38 for the cache folders and slashes, 40 for the key
  // and 10 for "_photo.jpg", the path has at least 288 characters, beyond the limit of 259.
  fs::create_directories(deep);
  set_sync_root_path(local_path(deep.u16string()));
  file_caches_write(deep / "photo.jpg", "p");
  ASSERT_TRUE(cache->init(local_path(deep.u16string())));
  ASSERT_TRUE(cache->move_to_cache(local_path((deep / "photo.jpg").u16string()),
                                   kHash));
  const fs::path bare =
      deep / ".zembra.cache/.delete/20240301/0a/4f" / kHex;
  EXPECT_EQ(read(bare), "p");
  EXPECT_TRUE(cache->find_cached_file(kHash).empty())
      << "the lookup wants '_' after the key";
}

TEST_F(DeletedCacheTest, TheOldestDayIsFoundFirst) {
  file_caches_write(day("20240215") / "0a/4f" / (kHex + "_old.txt"), "old");
  file_caches_write(day("20240228") / "0a/4f" / (kHex + "_new.txt"), "new");
  // The oldest day holds a file that begins with the key but lacks the underscore, so the search
  // has to pass over it and go on to 20240215. All three days are less than 30 days old, so init
  // does not purge them.
  file_caches_write(day("20240210") / "0a/4f" / (kHex + "nounderscore"), "no");
  ASSERT_TRUE(cache->init(local_path(sync.u16string())));
  EXPECT_EQ(cache->find_cached_file(kHash).str(),
            (day("20240215") / "0a/4f" / (kHex + "_old.txt")).u16string());
  cache->stop();
  EXPECT_TRUE(cache->find_cached_file(kHash).empty()) << "stopped";
}

// Midnight is noticed by the next accounting call, not by a timer: moving the clock alone changes
// nothing until add_used_space runs. That call writes yesterday's 100 to its day folder, starts
// today from the recorded value and then adds 30.
TEST_F(DeletedCacheTest, CountsRollOverAtMidnightAndNeverGoBelowZero) {
  file_caches_write(sync / "a", std::string(100, 'a'));
  ASSERT_TRUE(cache->init(local_path(sync.u16string())));
  ASSERT_TRUE(cache->move_to_cache(local_path((sync / "a").u16string()), kHash));
  EXPECT_EQ(cache->space().current_used(), 100);
  // Tomorrow's folder already holds a file nobody counted.
  file_caches_write(day("20240302") / "ff/ff/stray", std::string(40, 's'));
  clock.set_wall_time_us(kNowUs + kDayUs);
  file_caches_write(sync / "b", std::string(30, 'b'));
  cache->space().add_used_space(local_path((sync / "b").u16string()));
  EXPECT_EQ(config(day("20240301")), "[config]\nused_space=100\n")
      << "yesterday's count reached its file";
  EXPECT_EQ(cache->space().current_date(), u"20240302");
  EXPECT_EQ(cache->space().current_used(), 30) << "from a recorded 0";
  EXPECT_EQ(cache->space().get_total_used(), 130);

  // Removing more than today's count is ignored, since 30 - 200 would be negative. Removing
  // exactly 30 is still allowed and brings the count to 0, leaving yesterday's 100 as the total.
  file_caches_write(sync / "big", std::string(200, 'x'));
  cache->space().remove_used_space(local_path((sync / "big").u16string()));
  EXPECT_EQ(cache->space().current_used(), 30) << "larger: left as it is";
  EXPECT_EQ(cache->space().get_total_used(), 130);
  cache->space().remove_used_space(local_path((sync / "b").u16string()));
  EXPECT_EQ(cache->space().current_used(), 0) << "equal: brought to 0";
  EXPECT_EQ(cache->space().get_total_used(), 100);
}

// The cache's work on the engine's sync thread, with its tips recorded.
class CacheOnSyncThreadTest : public DeletedCacheTest {
 protected:
  // Records each tip as "kind text". Tips can arrive on another thread while the test thread polls
  // count(), so both take the lock.
  class tips : public engine_test::neutral_cache_links {
   public:
    void post_tip(int32_t kind, const std::u16string& text,
                  const std::u16string&) override {
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back(std::to_string(kind) + " " + narrow(text));
    }
    size_t count() {
      std::lock_guard<std::mutex> hold(lock);
      return seen.size();
    }
    std::mutex lock;
    std::vector<std::string> seen;
  };

  // The env member is built after the base fixture and replaces its clock, so the time has to be
  // set again here; the base fixture's clock member no longer drives the cache.
  CacheOnSyncThreadTest() {
    // The frame's clock is the process clock now; it shows the same day.
    env.clock().set_wall_time_us(kNowUs);
    EXPECT_TRUE(start_engine_threads());
    cache->set_links(&tip_log);
  }
  // The cache is stopped on the sync thread, where its timers were started, while that thread
  // still runs. tip_log is destroyed before the base fixture releases the cache, which does not
  // own its links, so stopping has to come first.
  ~CacheOnSyncThreadTest() override {
    on_sync([this] { cache->stop(); });
    stop_engine_threads();
  }
  // Callers read locals filled in by fn right after this returns, so it relies on
  // run_on_sync_thread waiting for fn. A failed ASSERT leaves only this helper; the calling test
  // goes on.
  void on_sync(std::function<void()> fn) {
    ASSERT_TRUE(engine_test::run_on_sync_thread(std::move(fn)));
  }
  // Polls until the delete worker's batch is back. The flag starts as true, so a call that never
  // ran counts as still busy.
  bool idle() {
    return test_kit::eventually([&] {
      bool busy = true;
      engine_test::run_on_sync_thread([&] { busy = cache->batch_busy(); });
      return !busy;
    });
  }

  engine_test::frame_env env;
  tips tip_log;
};

// In the form tips::post_tip records: the kind, a space, then the text.
constexpr char kTip[] = "17 CLEAR_CACHE_OK_9254E336-7415-4e3c-B2A8-C9A8809C4C36";

// Puts folders on both sides of the age limit: 20240131 is exactly 30 days old and goes, 20240201
// is 29 days old and stays.
TEST_F(CacheOnSyncThreadTest, ThePurgeDropsDayFoldersThirtyDaysOld) {
  for (const char* name : {"20240120", "20240131", "20240201", "20240301"})
    file_caches_write(day(name) / "ab/cd/file", name);
  // This file has to be deleted too, because "ab/cd" cannot be removed while anything is left in
  // it.
  file_caches_write(day("20240131") / "ab/cd/desktop.ini", "ignored");
  file_caches_write(day("2024013") / "ab/cd/file", "not a day");
  bool ok = false;
  on_sync([&] { ok = cache->init(local_path(sync.u16string())); });
  ASSERT_TRUE(ok);
  // Purged days leave the list during init, before the worker has deleted their files; the disk is
  // checked only after idle().
  EXPECT_EQ(cache->date_folders(),
            (std::vector<std::u16string>{u"20240201", u"20240301"}));
  ASSERT_TRUE(idle());
  EXPECT_TRUE(fs::is_directory(day("20240131"))) << "the day folder stays";
  EXPECT_FALSE(fs::exists(day("20240131") / "ab/cd/file"));
  EXPECT_FALSE(fs::exists(day("20240131") / "ab"));
  EXPECT_FALSE(fs::exists(day("20240120") / "ab"));
  EXPECT_TRUE(fs::exists(day("20240201") / "ab/cd/file")) << "29 days: kept";
  EXPECT_TRUE(fs::exists(day("2024013") / "ab/cd/file"));
  // A purge by age posts no tip, unlike the clear-all command.
  EXPECT_EQ(tip_log.count(), 0u);
}

TEST_F(CacheOnSyncThreadTest, ClearAllTipsAtOnceOrAfterTheLastBatch) {
  bool ok = false;
  on_sync([&] { ok = cache->init(local_path(sync.u16string())); });
  ASSERT_TRUE(ok);
  // Nothing to delete: the tip comes at once.
  on_sync([&] { cache->CmdClearAllCache(); });
  EXPECT_EQ(tip_log.seen, std::vector<std::string>{kTip});
  EXPECT_FALSE(cache->is_clearing());

  // One day folder with files: all of it goes out in one batch, so the tip
  // comes at once too.
  file_caches_write(day("20240229") / "ab/cd/one", "1");
  // The folder was written behind the cache's back, so stop and init are needed to make it scan
  // again. The tip is checked before idle(): it comes once all the work is handed over, not once
  // the files are gone.
  on_sync([&] {
    cache->stop();
    cache->init(local_path(sync.u16string()));
    cache->CmdClearAllCache();
  });
  EXPECT_EQ(tip_log.count(), 2u);
  ASSERT_TRUE(idle());
  EXPECT_FALSE(fs::exists(day("20240229") / "ab/cd/one"));

  // Two day folders: the second waits for the first batch, and so does the
  // tip; a second clear meanwhile changes nothing.
  file_caches_write(day("20240227") / "ab/cd/two", "2");
  file_caches_write(day("20240228") / "ab/cd/three", "3");
  file_caches_write(sync / "today.txt", "t");
  size_t tips_then = 0;
  on_sync([&] {
    cache->stop();
    cache->init(local_path(sync.u16string()));
    // Makes today's counter non-zero, so that the clear can be seen to reset it along with the day
    // list.
    cache->move_to_cache(local_path((sync / "today.txt").u16string()), kHash);
    EXPECT_GT(cache->space().current_used(), 0);
    cache->CmdClearAllCache();
    EXPECT_TRUE(cache->is_clearing());
    cache->CmdClearAllCache();
    // Taken inside the same task, right after both clears. Read after on_sync returned, the count
    // could already include the third tip.
    tips_then = tip_log.count();
    EXPECT_EQ(cache->space().current_used(), 0) << "today was cleared";
    EXPECT_TRUE(cache->date_folders().empty());
    EXPECT_EQ(cache->space().get_total_used(), 0);
  });
  EXPECT_EQ(tips_then, 2u);
  ASSERT_TRUE(test_kit::eventually([&] { return tip_log.count() == 3; }));
  ASSERT_TRUE(idle());
  EXPECT_FALSE(cache->is_clearing());
  // The day folders remain, but their bookkeeping files must be gone as well for them to be empty.
  for (const char* name : {"20240227", "20240228", "20240301"})
    EXPECT_TRUE(fs::is_empty(day(name))) << name;
}

// 6 + 6 + 1 = 13 MiB against a limit of 10 MiB, the smallest the clamp allows. Dropping the oldest
// day leaves 7 MiB, which fits, so the second day must survive.
TEST_F(CacheOnSyncThreadTest, OverTheLimitTheOldestDaysGo) {
  file_caches_write(root / "space_manage.config",
                    "[config]\nmax_space=10485760\n");
  file_caches_write(day("20240210") / "ab/cd/a", std::string(6 << 20, 'a'));
  file_caches_write(day("20240220") / "ab/cd/b", std::string(6 << 20, 'b'));
  file_caches_write(day("20240225") / "ab/cd/c", std::string(1 << 20, 'c'));
  bool ok = false;
  on_sync([&] { ok = cache->init(local_path(sync.u16string())); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(cache->space().get_total_used(), 13 << 20);
  on_sync([&] { cache->space().CheckSpaceAndClear(false); });
  EXPECT_EQ(cache->date_folders(),
            (std::vector<std::u16string>{u"20240220", u"20240225"}));
  // The total drops as soon as the day is dropped, without waiting for the worker to delete the
  // file.
  EXPECT_EQ(cache->space().get_total_used(), 7 << 20);
  ASSERT_TRUE(idle());
  EXPECT_FALSE(fs::exists(day("20240210") / "ab/cd/a"));
}

// The download side moves files in and looks them up, and the client asks
// the sizes, while the sync thread clears the cache: every move lands, every
// answer comes from a whole state (the ThreadSanitizer build checks the
// locking).
TEST_F(CacheOnSyncThreadTest, MovesLookupsAndClearsFromSeveralThreads) {
  bool ok = false;
  on_sync([&] { ok = cache->init(local_path(sync.u16string())); });
  ASSERT_TRUE(ok);
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i)
    file_caches_write(sync / std::string("f").append(std::to_string(i)),
                      std::string(10, 'x'));
  std::atomic<bool> moving{true};
  std::atomic<int> moved{0};
  std::thread mover([&] {
    for (int i = 0; i < kFiles; ++i) {
      std::string hash = kHash;
      // Gives each file its own content id. Byte 5 affects neither the first nor the last byte, so
      // all of them share the folder "0a/4f". At i = 34, which is 0x22, the id equals kHash, so
      // the reader's lookup can find a file.
      hash[5] = static_cast<char>(i);
      moved += cache->move_to_cache(
          local_path(
              (sync / std::string("f").append(std::to_string(i))).u16string()),
          hash);
    }
    moving = false;
  });
  std::thread reader([&] {
    while (moving) {
      EXPECT_GE(cache->space().get_total_used(), 0);
      cache->find_cached_file(kHash);
      cache->date_folders();
      cache->is_clearing();
    }
  });
  // Clears repeat for as long as files are moved. The mover ends both this loop and the reader's
  // by setting the flag.
  while (moving)
    on_sync([&] { cache->CmdClearAllCache(); });
  mover.join();
  reader.join();
  EXPECT_EQ(moved.load(), kFiles);
  // Checks the sources only: the cached copies may already have been removed by a clear.
  for (int i = 0; i < kFiles; ++i)
    EXPECT_FALSE(fs::exists(sync / std::string("f").append(std::to_string(i))));
  ASSERT_TRUE(idle());
}

TEST(CloudCache, FilesOfAFolderAreFoundByItsKeyAndName) {
  platform::manual_clock clock(0, kNowUs, 0);
  platform::set_current_clock_for_testing(&clock);
  const fs::path sync = fresh_test_folder() / "Sync";
  fs::create_directories(sync);
  cloud_cache_file_mgr cache;
  std::u16string folder;
  EXPECT_FALSE(cache.make_cache_path(server_path(u"/photos"), &folder))
      << "before init";
  ASSERT_TRUE(cache.init(local_path(sync.u16string())));
  const std::string key = make_path_hash(server_path(u"/photos"));
  const std::u16string hex = hex_key(key);
  ASSERT_TRUE(cache.make_cache_path(server_path(u"/photos"), &folder));
  // The key's hex form has 32 characters here, so substr(30) is its last two.
  EXPECT_EQ(folder, (sync / ".zembra.cache/.cloud/20240301").u16string() +
                        u"/" + hex.substr(0, 2) + u"/" + hex.substr(30) + u"/");
  file_caches_write(fs::path(folder) / "a.jpg", "jpg");
  // The lookup walks the listed days, not the disk, so a file in an unlisted day folder stays
  // invisible.
  EXPECT_TRUE(cache.find_cached_file(key, u"a.jpg").empty())
      << "not listed until the caller notes today's folder";
  cache.note_today_folder();
  // Files placed by a caller are not counted by themselves; this call adds the 3 bytes of "jpg".
  cache.space().add_used_space(local_path(folder + u"a.jpg"));
  EXPECT_EQ(cache.space().get_total_used(), 3);
  EXPECT_EQ(cache.find_cached_file(key, u"a.jpg").str(), folder + u"a.jpg");
  EXPECT_TRUE(cache.find_cached_file(key, u"../a.jpg").empty());
  EXPECT_TRUE(cache.find_cached_file(key, u"b.jpg").empty());

  // The comparison ignores case, so ".CLOUD" is inside. The root itself is not, and ".cloudy"
  // shows that a shared prefix is not enough: a separator has to follow.
  const struct {
    std::u16string path;
    bool inside;
  } cases[] = {
      {folder + u"a.jpg", true},
      {(sync / ".zembra.cache/.CLOUD/x").u16string(), true},
      {(sync / ".zembra.cache/.cloud").u16string(), false},
      {(sync / ".zembra.cache/.cloudy/x").u16string(), false},
      {(sync / "a.jpg").u16string(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cache.is_in_cache(local_path(c.path)), c.inside)
        << narrow(c.path);
  // Stopped while the manual clock is still installed, then the clock pointer is cleared before
  // the local clock goes out of scope.
  cache.stop();
  platform::set_current_clock_for_testing(nullptr);
}

}  // namespace

}  // namespace engine
