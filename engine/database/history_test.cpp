/*
 * Exercises HistorySqlite on real database files: table creation, versions, writing, reading into
 * client records, and trimming. Most tests write through the store and read back through the read
 * helper, which supplies the client's buffer. Where the file itself matters, a raw_db connection
 * prepares or inspects it, and the store is closed or destroyed around that use. Insertion order
 * is significant throughout, because the ids it produces decide which rows are newest and which
 * are trimmed.
 */
#include "engine/database/history.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/store_test_util.h"

namespace engine {

namespace {

using store_test::raw_db;

// Spelled out again instead of shared with the store, so a change to the store's statement fails
// the schema comparison. The text is compared exactly, double spaces included.
constexpr char kCreate[] =
    "CREATE TABLE history (  id INTEGER PRIMARY KEY NOT NULL,  server_path "
    "TEXT NOT NULL,  is_dir INTEGER,  op_type INTEGER,  op_time INTEGER,  "
    "mtime INTEGER,  ctime INTEGER,  file_size INTEGER,  nsid INTEGER,  "
    "fj_hash TEXT)";
constexpr char16_t kRoot[] = u"/home/u/Sync";

// Derives the fields from n so that a mixed-up column or row shows. For n = 2: op_time 1002, mtime
// 2002, ctime 3002, size 200 and a hash of 40 times "c". The n % 6 keeps the hash letter within a
// to f for n of 0 and above.
OperatrionHistory record(const std::u16string& path, int64_t n) {
  OperatrionHistory r;
  r.server_path = path;
  r.is_dir = 0;
  r.op_type = 4;
  r.op_time = 1000 + n;
  r.fj_hash = std::string(40, static_cast<char>('a' + n % 6));
  r.nsid = 7;
  r.file_size = 100 * n;
  r.mtime = 2000 + n;
  r.ctime = 3000 + n;
  return r;
}

// Calls to open_store within one test use the same file, so rows written through an earlier store
// are still there for the next one.
class HistoryTest : public store_test::StoreTest {
 protected:
  std::unique_ptr<HistorySqlite> open_store() {
    auto store = std::make_unique<HistorySqlite>();
    store->set_path(wide(file("historys.db")), true);
    EXPECT_TRUE(store->open());
    return store;
  }
  // Reads up to `capacity` rows into a buffer filled with 0xCC first.
  std::vector<tagOPERATRION_HISTORY> read(HistorySqlite& store,
                                          uint32_t capacity,
                                          const std::u16string& root = kRoot) {
    std::vector<tagOPERATRION_HISTORY> items(capacity);
    // The filler makes leftovers visible: a byte that read_history failed to zero would come back
    // as 0xCC.
    std::memset(items.data(), 0xCC, items.size() * sizeof(items[0]));
    tagOPERATRION_HISTORY_SET set;
    set.capacity = capacity;
    set.items = items.data();
    EXPECT_TRUE(store.read_history(set, root));
    // Drops the unused tail, so the size of the returned vector is the number of records handed
    // over.
    items.resize(set.count);
    return items;
  }
  // The zero-terminated path of a record, copied out (records are packed).
  static std::u16string path_of(const tagOPERATRION_HISTORY& item) {
    char16_t path[300];
    // Copying avoids a misaligned char16_t pointer into the packed record. The length search stops
    // inside the array because paths have at most 298 units and the rest of the 300-unit field is
    // zero.
    std::memcpy(path, item.path, sizeof(path));
    return std::u16string(path, std::char_traits<char16_t>::length(path));
  }
};

TEST_F(HistoryTest, NewFileHasTheExactTableAtVersionOne) {
  // The store is gone before the raw connection looks, so the check sees what was left in the
  // file.
  open_store().reset();
  raw_db db(file("historys.db"));
  EXPECT_EQ(db.schema(), std::vector<std::string>{kCreate});
  EXPECT_EQ(db.user_version(), 1);
}

// The table and a row exist in all four files, so the stored version alone decides whether opening
// works. A refused file must also keep its version and its row.
TEST_F(HistoryTest, StoredVersionsAboveZeroOpenUnchanged) {
  struct {
    int stored;
    bool opens;
  } cases[] = {{1, true}, {7, true}, {0, false}, {-3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string path =
        file(std::string("v").append(std::to_string(c.stored)).append(".db"));
    {
      raw_db db(path);
      db.exec(kCreate);
      db.exec("INSERT INTO history (server_path) VALUES ('/kept')");
      db.set_user_version(c.stored);
    }
    HistorySqlite store;
    store.set_path(wide(path), true);
    EXPECT_EQ(store.open(), c.opens);
    EXPECT_EQ(store.is_open(), c.opens);
    store.close();
    raw_db db(path);
    EXPECT_EQ(db.user_version(), c.stored);
    EXPECT_EQ(db.scalar("SELECT server_path FROM history"), "/kept");
  }
  EXPECT_EQ(reports(), 0);
}

TEST_F(HistoryTest, RowsComeBackNewestFirstWithEveryField) {
  auto store = open_store();
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(
        store->add_history(record(u"/f" + std::u16string(1, u'0' + n), n)));
  int32_t count = -1;
  ASSERT_TRUE(store->count_history(&count));
  EXPECT_EQ(count, 3);

  // Room for five with three rows stored: reading ends because the rows run out, not because the
  // buffer is full.
  auto items = read(*store, 5);
  ASSERT_EQ(items.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Rows were added as n = 1, 2, 3 and come back reversed, so item 0 must hold n = 3, with the
    // path ending in "/f3" and op_time 1003.
    int n = 3 - i;
    SCOPED_TRACE(n);
    const auto& item = items[i];
    EXPECT_EQ(path_of(item),
              std::u16string(kRoot) + u"/f" + std::u16string(1, u'0' + n));
    EXPECT_EQ(std::string(item.fj_hash, 40),
              std::string(40, static_cast<char>('a' + n)));
    EXPECT_EQ(item.op_type, 4);
    // The braces make an aligned copy. The 64-bit fields start at byte 642 of the packed record,
    // and the macro takes its arguments by reference, which a packed field cannot provide.
    EXPECT_EQ(int64_t{item.op_time}, 1000 + n);
    EXPECT_EQ(int64_t{item.nsid}, 7);
    EXPECT_EQ(int64_t{item.file_size}, 100 * n);
    EXPECT_EQ(int64_t{item.mtime}, 2000 + n);
    EXPECT_EQ(int64_t{item.ctime}, 3000 + n);
    EXPECT_EQ(item.is_local_path, 0);
  }
  // The limit is the capacity.
  EXPECT_EQ(read(*store, 2).size(), 2u);

  // Null items read nothing and succeed.
  tagOPERATRION_HISTORY_SET none;
  none.capacity = 5;
  // A stale count must be reset to 0 even though there is no buffer to fill.
  none.count = 9;
  EXPECT_TRUE(store->read_history(none, kRoot));
  EXPECT_EQ(none.count, 0u);
}

// The record as the client reads it, laid out by hand from the field table:
// path (300 UTF-16LE units), fj_hash (40 bytes), is_dir, op_type, op_time,
// nsid, file_size, mtime, ctime (little-endian 64-bit each), is_local_path.
TEST_F(HistoryTest, RecordLayoutIsPackedAndZeroFilled) {
  auto store = open_store();
  OperatrionHistory r;
  r.server_path = u"/photos/a.jpg";
  r.is_dir = 1;
  r.op_type = 2;
  // Eight different bytes, so a swapped or shifted byte in the little-endian field would show.
  r.op_time = 0x0102030405060708;
  r.fj_hash = "abc";  // shorter than the field: the rest must be zero
  r.nsid = -2;
  r.file_size = 0x1122;
  r.mtime = 0x33;
  r.ctime = 0x4455667788;
  ASSERT_TRUE(store->add_history(r));
  auto items = read(*store, 1, u"/s");
  ASSERT_EQ(items.size(), 1u);

  std::string expected;
  // ASCII characters become UTF-16LE by adding a zero byte: the 15 characters give 30 bytes, and
  // the resize below pads them to the field's 600.
  for (char c : std::string("/s/photos/a.jpg")) {
    expected.push_back(c);
    expected.push_back('\0');
  }
  expected.resize(600, '\0');
  expected += std::string("abc") + std::string(37, '\0');
  expected += "\x01\x02";
  expected += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
  expected += std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
  // The explicit length is needed because the literal contains NUL bytes, at which the plain
  // constructor would stop.
  expected += std::string("\x22\x11\0\0\0\0\0\0", 8);
  expected += std::string("\x33\0\0\0\0\0\0\0", 8);
  expected += std::string("\x88\x77\x66\x55\x44\0\0\0", 8);
  expected += '\0';
  // 600 path bytes, 40 hash bytes, 2 single bytes, 5 times 8 for the integers and 1 for
  // is_local_path make 683.
  ASSERT_EQ(expected.size(), 683u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&items[0]), 683),
            expected);
}

// Covers both branches of history_local_path through a full write and read. In the "Sync2" case
// the root is 12 units long and unit 12 of the stored path is "2", not "/", so the matching prefix
// does not make it local.
TEST_F(HistoryTest, StoredPathsBecomeLocalPaths) {
  struct {
    std::u16string stored;
    std::u16string root;
    std::u16string local;
    uint8_t is_local;
  } cases[] = {
      {u"/photos/a.jpg", u"/home/u/Sync", u"/home/u/Sync/photos/a.jpg", 0},
      {u"/home/u/Sync/x/y.txt", u"/home/u/Sync", u"/home/u/Sync/x/y.txt", 1},
      {u"/home/u/Sync", u"/home/u/Sync/", u"/home/u/Sync", 1},
      // Not at a component boundary: a server path like any other.
      {u"/home/u/Sync2/z", u"/home/u/Sync", u"/home/u/Sync/home/u/Sync2/z", 0},
      {u"//a//b/", u"/home/u/Sync/", u"/home/u/Sync/a/b", 0},
      {u"/", u"/home/u/Sync", u"/home/u/Sync", 0},
      {u"/d/\u6587\u4ef6.txt", u"/r", u"/r/d/\u6587\u4ef6.txt", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::utf16_to_utf8(c.stored));
    auto store = open_store();
    // The cases share one file; a count below 1 empties it, so the single record read belongs to
    // this case.
    ASSERT_TRUE(store->delete_oldest_history(0));
    ASSERT_TRUE(store->add_history(record(c.stored, 1)));
    auto items = read(*store, 1, c.root);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(path_of(items[0]), c.local);
    EXPECT_EQ(items[0].is_local_path, c.is_local);
  }
}

// A stored path with "." or ".." would lead the client outside the folder
// (or to another name of a place in it): such rows are not handed over.
TEST_F(HistoryTest, PathsThatStepOutOfTheFolderAreRefused) {
  auto store = open_store();
  const std::u16string root = u"/home/u/Sync";
  // Both kinds of stored path appear, since the component check starts after the root for a local
  // path and at the beginning for a server path. The strings with a NUL are given their lengths,
  // or they would be cut at it.
  const std::u16string refused[] = {
      u"/../../a",         u"/a/../../b",        u"..",
      u"/a/./b",           u"/home/u/Sync/../x", u"/home/u/Sync/a/..",
      u"/home/u/Sync/./a",
      // A NUL ends the client's record: "..\0x" would read as "..".
      std::u16string(u"..\0x", 4), std::u16string(u"/home/u/Sync/..\0x", 17),
      std::u16string(u"/a\0", 3),
  };
  // Dots inside a longer name are harmless: components are compared whole, so "a..b" and "..c"
  // pass.
  ASSERT_TRUE(store->add_history(record(u"/kept/a..b/..c", 1)));
  int64_t time = 2;
  for (const std::u16string& path : refused)
    ASSERT_TRUE(store->add_history(record(path, time++)));
  ASSERT_TRUE(store->add_history(record(u"/home/u/Sync/kept.txt", time)));
  // Twelve rows are stored and up to 20 are read, so the refused ones are missing because they
  // were skipped, not because the limit cut them off.
  const auto items = read(*store, 20, root);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(path_of(items[0]), u"/home/u/Sync/kept.txt");
  EXPECT_EQ(path_of(items[1]), u"/home/u/Sync/kept/a..b/..c");
}

TEST_F(HistoryTest, OverLongPathsAreSkippedAndNotCounted) {
  auto store = open_store();
  const std::u16string root = u"/r";  // 2 units, plus "/" before the path
  // Builds a server path whose local form has the wanted length. For 298 that is "/" and 295 times
  // "x", which with the 2 units of the root makes 298.
  auto path_of_length = [&](size_t local_length) {
    return u"/" + std::u16string(local_length - root.size() - 1, u'x');
  };
  // Oldest first: 298 units (fits), 1, 299 (too long), 10.
  ASSERT_TRUE(store->add_history(record(path_of_length(298), 1)));
  ASSERT_TRUE(store->add_history(record(u"/one", 2)));
  ASSERT_TRUE(store->add_history(record(path_of_length(299), 3)));
  ASSERT_TRUE(store->add_history(record(u"/ten", 4)));

  auto all = read(*store, 10, root);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(path_of(all[0]), u"/r/ten");
  EXPECT_EQ(path_of(all[1]), u"/r/one");
  EXPECT_EQ(path_of(all[2]).size(), 298u);
  EXPECT_EQ(int64_t{all[2].op_time}, 1001);

  // The skipped row still counts towards the rows read.
  auto three = read(*store, 3, root);
  // The limit of 3 reads "/ten", the 299-unit row and "/one". The middle one is skipped without a
  // replacement, so two records come back and the oldest row is not reached.
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(path_of(three[1]), u"/r/one");
}

// A trigger makes one insert in the middle of a list fail, which shows whether the rows before it
// survive.
TEST_F(HistoryTest, AListIsWrittenWholeOrNotAtAll) {
  auto store = open_store();
  store->close();
  {
    // The third record of the list is refused by the file itself.
    raw_db db(file("historys.db"));
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON history WHEN "
        "NEW.server_path = '/bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // The trigger is part of the file's schema, so it still acts on the store's own connection after
  // reopening.
  ASSERT_TRUE(store->open());
  std::vector<OperatrionHistory> list = {record(u"/a", 1), record(u"/b", 2),
                                         record(u"/bad", 3), record(u"/c", 4)};
  EXPECT_FALSE(store->add_history_list(list));
  int32_t count = -1;
  ASSERT_TRUE(store->count_history(&count));
  // "/a" and "/b" had been inserted before "/bad" failed; the rollback took them out again.
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(store->add_history(record(u"/bad", 5)));

  // Index 2 is "/bad". Without it the same list goes in, so the failed attempt left the store
  // usable.
  list.erase(list.begin() + 2);
  EXPECT_TRUE(store->add_history_list(list));
  EXPECT_TRUE(store->add_history_list({}));
  ASSERT_TRUE(store->count_history(&count));
  EXPECT_EQ(count, 3);
  auto items = read(*store, 5, u"/r");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(path_of(items[0]), u"/r/c");
  EXPECT_EQ(path_of(items[2]), u"/r/a");
  EXPECT_EQ(reports(), 0);
}

// Follows the ids through two rounds of trimming, since the smallest ids are what
// delete_oldest_history removes.
TEST_F(HistoryTest, TrimmingDeletesTheOldestRows) {
  auto store = open_store();
  std::vector<OperatrionHistory> rows;
  for (int n = 1; n <= 10; ++n)
    rows.push_back(record(u"/f" + std::u16string(1, u'a' + n), n));
  ASSERT_TRUE(store->add_history_list(rows));
  ASSERT_TRUE(store->delete_oldest_history(3));
  store->close();
  {
    raw_db db(file("historys.db"));
    EXPECT_EQ(db.scalar("SELECT group_concat(id) FROM (SELECT id FROM "
                        "history ORDER BY id)"),
              "4,5,6,7,8,9,10");
  }
  ASSERT_TRUE(store->open());

  // The owner's rule at opening: above 10000 rows, keep the newest 5000.
  rows.clear();
  // Seven rows are left from the first round, so 9994 more make 10001, one above the threshold.
  // SQLite continues after the largest id, 10, which gives the new rows 11 to 10004.
  for (int n = 0; n < 9994; ++n)
    rows.push_back(record(u"/g", n));
  ASSERT_TRUE(store->add_history_list(rows));
  int32_t count = 0;
  ASSERT_TRUE(store->count_history(&count));
  ASSERT_EQ(count, 10001);
  // Deletes 10001 - 5000 = 5001 rows, ids 4 to 5004, which leaves 5005 to 10004.
  ASSERT_TRUE(store->delete_oldest_history(count - 5000));
  ASSERT_TRUE(store->count_history(&count));
  EXPECT_EQ(count, 5000);
  store->close();
  {
    raw_db db(file("historys.db"));
    EXPECT_EQ(db.scalar("SELECT min(id) FROM history"), "5005");
    EXPECT_EQ(db.scalar("SELECT max(id) FROM history"), "10004");
  }

  ASSERT_TRUE(store->open());
  // Zero does not mean "delete nothing" here: a count below 1 empties the table.
  ASSERT_TRUE(store->delete_oldest_history(0));
  ASSERT_TRUE(store->count_history(&count));
  EXPECT_EQ(count, 0);
}

}  // namespace

}  // namespace engine
