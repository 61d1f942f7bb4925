// History events: the records built per operation type, the pairing of
// names with entries, and the rows the history thread writes in posting
// order.
#include "engine/database/history_events.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/core/worker_threads.h"
#include "engine/database/database_sync.h"
#include "engine/database/store_test_util.h"
#include "engine/test/frame_env.h"
#include "platform/base/at_exit.h"

namespace engine {

namespace {

using store_test::raw_db;

// 2024-01-01 00:00 UTC (the manual clock's start) in microseconds since
// 1601-01-01.
constexpr int64_t kStartOpTime = 13348540800LL * 1000000;

// Gives folders the size 4096 as well, so a folder record with size 0 shows that
// make_history_record left the size out.
file_journal_entry entry(const char16_t* path, bool dir) {
  file_journal_entry e;
  e.path = server_path(path);
  e.local.state = 1;
  e.local.dir = dir ? 1 : 0;
  e.local.size = 4096;
  e.local.mtime = 111;
  e.local.ctime = 222;
  e.local.ns = 9;
  e.local.fj_hash = "hash";
  return e;
}

// Runs the real history thread against a store file in the test's folder. The store is opened and
// closed on that thread through on_history_thread. TearDown needs its order: closing is itself a
// task, so it must come before the threads stop.
class HistoryEventsTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(start_engine_threads());
  }
  void TearDown() override {
    close_history();
    stop_engine_threads();
    StoreTest::TearDown();
  }
  // Runs `work` on the history thread and waits for it.
  void on_history_thread(std::function<void()> work) {
    struct task : WaitableTask {
      explicit task(std::function<void()> w) : work(std::move(w)) {}
      void Run() override { work(); }
      std::function<void()> work;
    };
    // The wait lets callers capture locals by reference: the work has ended before the caller's
    // frame can go.
    ASSERT_TRUE(history_db_thread::RunWaitableTask(
        FROM_HERE, std::make_unique<task>(std::move(work))));
  }
  void open_history() {
    bool opened = false;
    on_history_thread([&] {
      opened =
          DatabaseSync::GetInstance()->open_history_db(wide(dir_.string()));
    });
    ASSERT_TRUE(opened);
  }
  void close_history() {
    on_history_thread([] { DatabaseSync::GetInstance()->close_history_db(); });
  }
  // Closing goes through the same queue as the events, so it waits until the rows posted earlier
  // are written. After that the file is read over a separate connection, and a test has to reopen
  // the store before posting more.
  std::vector<std::vector<std::string>> rows(const std::string& columns) {
    close_history();
    raw_db raw(file("historys.db"));
    return raw.query("SELECT " + columns + " FROM history ORDER BY id");
  }

  // Declared before env_ and therefore destroyed after it.
  platform::at_exit_list exits_;  // the DatabaseSync singleton's
  engine_test::frame_env env_;
};

// Calls make_history_record directly, without the store. The entries for "/f" are alike, so
// differences between their records come from the operation type alone.
TEST_F(HistoryEventsTest, FieldsFollowTheOperationType) {
  struct row {
    const char* name;
    file_journal_entry e;
    uint8_t type;
    int64_t size, mtime, ctime;
    const char* hash;
  } const rows[] = {
      {"download of a file", entry(u"/f", false), 4, 4096, 111, 222, "hash"},
      {"upload of a file", entry(u"/f", false), 2, 4096, 111, 222, "hash"},
      {"download of a folder", entry(u"/d", true), 4, 0, 111, 222, "hash"},
      {"deletion", entry(u"/f", false), 6, 0, 0, 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    OperatrionHistory h = make_history_record(r.e, r.type, u"/given");
    EXPECT_EQ(h.server_path, u"/given");
    EXPECT_EQ(h.op_type, r.type);
    EXPECT_EQ(h.is_dir, r.e.local.dir);
    EXPECT_EQ(h.nsid, 9);
    // The clock has not moved yet: Unix second 1704067200 plus 11644473600 gives 13348540800, the
    // start in seconds since 1601.
    EXPECT_EQ(h.op_time, kStartOpTime);
    EXPECT_EQ(h.file_size, r.size);
    EXPECT_EQ(h.mtime, r.mtime);
    EXPECT_EQ(h.ctime, r.ctime);
    EXPECT_EQ(h.fj_hash, r.hash);
  }
  // A local removal waiting for the server: the pending details say folder.
  file_journal_entry removed = entry(u"/gone", true);
  removed.local.mark_local_removed("action");
  EXPECT_EQ(make_history_record(removed, 6, u"/gone").is_dir, 1);
  // The clock advances in milliseconds while op_time counts microseconds, hence 1500 here and
  // 1500000 below.
  env_.clock().advance(1500);
  EXPECT_EQ(make_history_record(removed, 6, u"/gone").op_time,
            kStartOpTime + 1500000);
}

// Mixes single events and batches so that the ids show one common order across both forms.
TEST_F(HistoryEventsTest, RowsAreWrittenInPostingOrder) {
  open_history();
  set_history_event(entry(u"/first", false), 4, false, u"/ignored");
  set_history_event(entry(u"/own", false), 4, true, u"/second");
  // Names that do not pair (one too few) are ignored.
  std::vector<std::u16string> short_names = {u"/n1"};
  // One name for two entries: both keep their own paths, and as deletions they carry size 0 and no
  // hash.
  set_history_event({entry(u"/third", false), entry(u"/fourth", true)}, 6,
                    &short_names);
  // Paired names: an empty one keeps the entry's own path.
  std::vector<std::u16string> names = {u"/fifth renamed", u""};
  set_history_event({entry(u"/fifth", false), entry(u"/sixth", false)}, 4,
                    &names);
  // The empty batch adds no row, so "/seventh" directly follows "/sixth" below.
  set_history_event(std::vector<file_journal_entry>{}, 4, nullptr);
  set_history_event({entry(u"/seventh", true)}, 4, nullptr);
  EXPECT_EQ(rows("server_path, op_type, is_dir, file_size, fj_hash"),
            (std::vector<std::vector<std::string>>{
                {"/first", "4", "0", "4096", "hash"},
                {"/second", "4", "0", "4096", "hash"},
                {"/third", "6", "0", "0", ""},
                {"/fourth", "6", "1", "0", ""},
                {"/fifth renamed", "4", "0", "4096", "hash"},
                {"/sixth", "4", "0", "4096", "hash"},
                {"/seventh", "4", "1", "0", "hash"},
            }));
}

TEST_F(HistoryEventsTest, AClosedHistoryStoreDropsTheEvents) {
  set_history_event(entry(u"/lost", false), 4, false, u"");
  set_history_event({entry(u"/lost too", false)}, 4, nullptr);
  // Opening is queued behind the two events above, so both have already run against the closed
  // store. Opening does not bring them back, and "/kept" is the single row.
  open_history();
  set_history_event(entry(u"/kept", false), 4, false, u"");
  EXPECT_EQ(rows("server_path"),
            (std::vector<std::vector<std::string>>{{"/kept"}}));
}

}  // namespace

}  // namespace engine
