/*
 * Runs the store on a database file and checks it from two sides: through its own loads, and by
 * closing it and reading the rows over a separate raw connection. The fixture opens a store for
 * each test, and the expected rows and device numbers count on it being empty at first. table()
 * closes and reopens the store, so what a test does after calling it also runs on data read back
 * from the file.
 */
#include "engine/database/usb_import.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/store_test_util.h"

namespace engine {

namespace {

using store_test::raw_db;
using rows = std::vector<std::vector<std::string>>;

// The type, size and local path are the same for each item; the size and path are filled in so
// that the load test can show they are not stored. An empty target or device hash ends up as NULL.
import_file_item item(const std::string& hash,
                      const std::string& target,
                      const std::string& device_hash,
                      uint8_t is_uploaded = 0) {
  import_file_item i;
  i.type = 1;
  i.name = hash;
  i.tar_size_mtime = target;
  i.device_hash = device_hash;
  i.is_uploaded = is_uploaded;
  i.size = 1024;
  i.local_path = local_path(u"/home/u/Sync/a.jpg");
  return i;
}

svr_file_item server_item(const std::string& hash, uint8_t type) {
  svr_file_item i;
  i.name = hash;
  i.type = type;
  return i;
}

class UsbImportSqliteTest : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ = std::make_unique<UsbImportSqlite>();
    store_->set_path(wide(path()), true);
    ASSERT_TRUE(store_->open());
  }
  // The reverse of SetUp(): the store is destroyed before the base fixture ends.
  void TearDown() override {
    store_.reset();
    StoreTest::TearDown();
  }
  std::string path() const { return file("usbimport.db"); }

  // Every row of usb_import_info, ordered by svr_hash.
  rows table() {
    // The store is closed while the raw connection reads, and the inner block closes that
    // connection before the store opens again. Cells come back as text: a NULL as "NULL", numbers
    // as digits.
    store_->close();
    rows out;
    {
      raw_db db(path());
      out = db.query(
          "SELECT svr_hash, tar_size_mtime, device_hash, file_type, "
          "is_uploaded, device_index FROM usb_import_info ORDER BY svr_hash");
    }
    // EXPECT, because the ASSERT macros can't be used in a function that returns a value.
    EXPECT_TRUE(store_->open());
    return out;
  }

  std::unique_ptr<UsbImportSqlite> store_;
};

TEST_F(UsbImportSqliteTest, NewFileHasTheThreeTablesAndAnyVersionOpens) {
  store_->close();
  {
    raw_db db(path());
    EXPECT_EQ(db.schema(),
              (std::vector<std::string>{
                  "CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  "
                  "value BLOB)",
                  "CREATE TABLE usb_device (  device_no INTEGER PRIMARY KEY "
                  "NOT NULL,  device_info TEXT NOT NULL UNIQUE)",
                  "CREATE TABLE usb_import_info (  svr_hash TEXT PRIMARY KEY "
                  "NOT NULL,  tar_size_mtime TEXT UNIQUE,  device_hash TEXT "
                  "UNIQUE,  file_type INTEGER NOT NULL,  is_uploaded INTEGER "
                  "NOT NULL,  device_index INTEGER)"}));
    EXPECT_EQ(db.user_version(), 1);
  }
  // One version below the current 1 and one above it; both must open and still be in the file
  // afterwards.
  for (int version : {0, 3}) {
    SCOPED_TRACE(version);
    {
      raw_db db(path());
      db.set_user_version(version);
    }
    ASSERT_TRUE(store_->open());
    store_->close();
    raw_db db(path());
    EXPECT_EQ(db.user_version(), version);
  }
}

TEST_F(UsbImportSqliteTest, ServerHashesAreRecordedAsUploadedUntilAnEmptyOne) {
  // A row with keys, a device and is_uploaded 0, so that any change made by the server's report of
  // the same hash would show. The type 7 reported below must not reach it.
  ASSERT_TRUE(store_->put_item(item("known", "t0", "d0", 0), 4));
  // No call below can set 99, so the checks prove that `last` was written.
  int32_t last = 99;
  EXPECT_FALSE(store_->add_server_hashes(
      {server_item("s1", 2), server_item("", 3), server_item("s3", 3)},
      &last));
  // The empty name is at position 1 and stops the loop there. "s1" before it is kept; "s3" gets in
  // only with the next call.
  EXPECT_EQ(last, 1);
  ASSERT_TRUE(store_->add_server_hashes(
      {server_item("known", 7), server_item("s3", 3)}, &last));
  // An item that is already known counts as handled too.
  EXPECT_EQ(last, 1);
  EXPECT_TRUE(store_->add_server_hashes({}, &last));
  EXPECT_EQ(last, -1);
  EXPECT_EQ(table(), (rows{{"known", "t0", "d0", "1", "0", "4"},
                           {"s1", "NULL", "NULL", "2", "1", "NULL"},
                           {"s3", "NULL", "NULL", "3", "1", "NULL"}}));
}

TEST_F(UsbImportSqliteTest, ItemWritesFollowTheUploadedRule) {
  // put_item: a new row takes the item's byte.
  ASSERT_TRUE(store_->put_item(item("a", "ta", "da", 1), 1));
  ASSERT_TRUE(store_->put_item(item("b", "tb", "db", 0), 1));
  // put_items: new rows are uploaded.
  int32_t last = 0;
  ASSERT_TRUE(store_->put_items({item("c", "tc", "dc", 0)}, 2, &last));
  EXPECT_EQ(last, 0);
  // The last three columns are file_type, is_uploaded and device_index. "a" and "b" keep the bytes
  // they were given, 1 and 0, while "c" was given 0 and has 1 because it came in a batch.
  EXPECT_EQ(table(), (rows{{"a", "ta", "da", "1", "1", "1"},
                           {"b", "tb", "db", "1", "0", "1"},
                           {"c", "tc", "dc", "1", "1", "2"}}));

  // Imported again: put_item sets the row back to not uploaded and keeps its
  // device_hash; put_items keeps is_uploaded and takes the device_hash.
  import_file_item again = item("a", "ta2", "other", 1);
  // A new type, which the update must write, next to a device hash "other", which it must not.
  again.type = 2;
  ASSERT_TRUE(store_->put_item(again, 3));
  ASSERT_TRUE(store_->put_items({item("b", "tb2", "db2", 1)}, 3, &last));
  // Succeeds although the batch already set the byte: the row only has to exist.
  ASSERT_TRUE(store_->mark_uploaded("c"));
  EXPECT_FALSE(store_->mark_uploaded("nothing"));
  EXPECT_FALSE(store_->mark_uploaded(""));
  EXPECT_FALSE(store_->put_item(item("", "t", "d"), 1));
  EXPECT_EQ(table(), (rows{{"a", "ta2", "da", "2", "0", "3"},
                           {"b", "tb2", "db2", "1", "0", "3"},
                           {"c", "tc", "dc", "1", "1", "2"}}));

  // Files without a device key or target key do not collide with each other.
  ASSERT_TRUE(
      store_->put_items({item("e", "", ""), item("f", "", "")}, 5, &last));
  // A third row without keys, this time through the single write.
  ASSERT_TRUE(store_->put_item(item("g", "", ""), 5));
}

TEST_F(UsbImportSqliteTest, RepeatedUniqueKeysFailAndLeaveTheFileUnchanged) {
  ASSERT_TRUE(store_->put_item(item("a", "ta", "da"), 1));
  const rows before = table();
  EXPECT_FALSE(store_->put_item(item("b", "ta", "db"), 1));  // target key
  EXPECT_FALSE(store_->put_item(item("b", "tb", "da"), 1));  // device key
  import_file_item moved = item("c", "tc", "dc");
  // The insert of "c" goes through; giving it the target key of "a" then makes the UPDATE break
  // the unique column, not the INSERT.
  ASSERT_TRUE(store_->put_item(moved, 1));
  moved.tar_size_mtime = "ta";
  EXPECT_FALSE(store_->put_item(moved, 1));  // an update that collides
  int32_t last = 0;
  EXPECT_FALSE(store_->put_items(
      {item("x", "tx", "dx"), item("y", "ty", "dy"), item("z", "tz", "da")}, 2,
      &last));
  // Position 2 is "z", which repeats the device key of "a". "x" and "y" were written before it and
  // are undone with it, so the table below holds only "a" and "c".
  EXPECT_EQ(last, 2);
  EXPECT_EQ(table(), (rows{before[0], {"c", "tc", "dc", "1", "0", "1"}}));
  EXPECT_EQ(reports(), 0);
}

TEST_F(UsbImportSqliteTest, DevicesAreNumberedFromOne) {
  EXPECT_EQ(store_->find_or_add_device("usb:vendor=1"), 1);
  // The quote and the SQL inside are plain text to the store, since the value is bound as a
  // parameter. The lookups that follow need the table to be still there.
  EXPECT_EQ(store_->find_or_add_device("camera'); DROP TABLE usb_device;--"),
            2);
  EXPECT_EQ(store_->find_or_add_device("usb:vendor=1"), 1);
  EXPECT_EQ(store_->find_or_add_device(""), 0);
  // The repeated lookup and the empty text in between used up no number.
  EXPECT_EQ(store_->find_or_add_device("phone"), 3);
  EXPECT_EQ(store_->find_or_add_device("camera'); DROP TABLE usb_device;--"),
            2);
}

TEST_F(UsbImportSqliteTest, ItemsAreLoadedByEachOfTheirKeys) {
  int32_t last = 0;
  ASSERT_TRUE(store_->put_items(
      {item("h1", "t1", "d1"), item("h2", "", "d2"), item("h3", "t3", "")}, 7,
      &last));
  ASSERT_TRUE(store_->add_server_hashes({server_item("s", 3)}, &last));
  ASSERT_TRUE(store_->put_item(item("h4", "t4", "d4"), 8));

  std::map<std::string, import_file_item> by_hash, by_target;
  ASSERT_TRUE(store_->load_items(by_hash, by_target));
  // The five are h1 to h4 and "s". Only h1, h3 and h4 have a target key, which gives three in the
  // other map.
  EXPECT_EQ(by_hash.size(), 5u);
  ASSERT_EQ(by_target.size(), 3u);
  EXPECT_EQ(by_target["t1"].name, "h1");
  EXPECT_EQ(by_target.count(""), 0u);
  const import_file_item& h1 = by_hash["h1"];
  EXPECT_EQ(h1.type, 1);
  // item() left the byte at 0; the batch write made it 1. h4 came through put_item() and keeps its
  // 0 below.
  EXPECT_EQ(h1.is_uploaded, 1);
  EXPECT_EQ(h1.device_hash, "d1");
  EXPECT_TRUE(h1.local_path.empty());  // not stored
  // item() had set 1024, but the table has no column for it, so the default comes back.
  EXPECT_EQ(h1.size, import_file_item().size);
  EXPECT_EQ(by_hash["s"].is_uploaded, 1);
  EXPECT_EQ(by_hash["h4"].is_uploaded, 0);

  std::map<std::string, import_file_item> by_device_hash;
  ASSERT_TRUE(store_->load_items_by_device_hash(by_device_hash));
  // d1, d2 and d4; h3 and "s" have no device hash.
  EXPECT_EQ(by_device_hash.size(), 3u);
  EXPECT_EQ(by_device_hash["d2"].name, "h2");

  std::map<std::string, import_file_item> device7;
  ASSERT_TRUE(store_->load_device_items(7, device7));
  ASSERT_EQ(device7.size(), 3u);
  EXPECT_EQ(device7[""].name, "h3");  // the empty key is a key too
  // d4 was stored for device 8.
  EXPECT_EQ(device7.count("d4"), 0u);
}

TEST_F(UsbImportSqliteTest, SettingsAndClearing) {
  ASSERT_TRUE(store_->set_value("usb_version", "1"));
  ASSERT_TRUE(store_->set_value("usb_version", "2"));
  // The value has bytes outside ASCII and must come back unchanged, byte for byte.
  ASSERT_TRUE(
      store_->set_value("AutoUploadJpegSvrPath", "/\xE5\xAF\xBC\xE5\x85\xA5"));
  std::map<std::string, std::string> values;
  ASSERT_TRUE(store_->load_all(values));
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {"AutoUploadJpegSvrPath", "/\xE5\xAF\xBC\xE5\x85\xA5"},
                        {"usb_version", "2"}}));

  ASSERT_TRUE(store_->put_item(item("a", "ta", "da"), 1));
  ASSERT_EQ(store_->find_or_add_device("dev"), 1);
  ASSERT_TRUE(store_->clear());
  // Emptied first, so that entries from the earlier load can't be taken for rows that survived
  // clear().
  values.clear();
  ASSERT_TRUE(store_->load_all(values));
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(table().empty());
  // An empty device table numbers from 1 again.
  EXPECT_EQ(store_->find_or_add_device("dev2"), 1);
}

}  // namespace

}  // namespace engine
