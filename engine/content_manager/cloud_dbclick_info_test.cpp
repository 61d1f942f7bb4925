/*
 * Checks the store against real leveldb files in a fresh folder: key folding, recovery from a
 * deleted or damaged database, and refusal to open without a folder. The tests drive store_
 * through its public methods and compare the stored bytes through raw(), which opens the same
 * database directly. Since raw() closes store_ first, the next call on store_ also exercises the
 * opening on demand.
 */
#include "engine/content_manager/cloud_dbclick_info.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/fs/test_folder_test_util.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

class CloudDbclick : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_folder();
    db_ = dir_ / "cloud_dbclick";
    store_.set_folder(platform::utf8_to_utf16(dir_.string()));
  }

  // The raw records of the closed store.
  std::map<std::string, std::string> raw() {
    // leveldb allows one handle per database, so the open below would fail while store_ still held
    // it.
    store_.close();
    leveldb::DB* opened = nullptr;
    EXPECT_TRUE(
        leveldb::DB::Open(leveldb::Options(), db_.string(), &opened).ok());
    std::unique_ptr<leveldb::DB> db(opened);
    std::map<std::string, std::string> out;
    // A failed open leaves the pointer null; the empty map lets the test go on after the recorded
    // failure.
    if (!db)
      return out;
    // Declared after db and so destroyed before it, as leveldb requires of iterators.
    std::unique_ptr<leveldb::Iterator> it(
        db->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next())
      out[it->key().ToString()] = it->value().ToString();
    return out;
  }

  fs::path dir_;
  fs::path db_;
  CloudDbclickInfo store_;
};

TEST_F(CloudDbclick, KeysAreLowerCasedOnPutGetAndRemove) {
  ASSERT_TRUE(store_.put(local_path(u"/Cache/Report.DOCX"),
                         server_path(u"/Docs/Report.DOCX")));
  ASSERT_TRUE(store_.put(local_path(u"/Cache/\u00c4rger.txt"),
                         server_path(u"/\u00c4rger.txt")));
  struct stat st {};
  ASSERT_EQ(::stat(db_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  server_path cloud;
  for (const char16_t* spelling :
       {u"/Cache/Report.DOCX", u"/cache/report.docx", u"/CACHE/REPORT.docx"}) {
    EXPECT_TRUE(store_.get(local_path(spelling), &cloud));
    EXPECT_EQ(cloud, server_path(u"/Docs/Report.DOCX"));
  }
  // Letters outside ASCII are kept as they are.
  EXPECT_FALSE(store_.get(local_path(u"/cache/\u00e4rger.txt"), &cloud));

  // Plain bytes: the lower-cased local path and the server path, UTF-8.
  const std::map<std::string, std::string> want = {
      {"/cache/report.docx", "/Docs/Report.DOCX"},
      {"/cache/\xc3\x84rger.txt", "/\xc3\x84rger.txt"}};
  EXPECT_EQ(raw(), want);

  EXPECT_TRUE(store_.remove(local_path(u"/CACHE/Report.docx")));
  EXPECT_FALSE(store_.get(local_path(u"/cache/report.docx"), &cloud));
  EXPECT_TRUE(store_.remove(local_path(u"/cache/never-there")));

  // The tree comparison removes copies by the store's own keys.
  ASSERT_TRUE(store_.put(local_path(u"/Cache/b"), server_path(u"/b")));
  auto copies = std::make_unique<std::vector<local_path>>();
  for (const auto& [key, value] : raw())
    copies->push_back(local_path(platform::utf8_to_utf16(key)));
  store_.remove_records(std::move(copies));
  EXPECT_TRUE(raw().empty());
}

TEST_F(CloudDbclick, ReopensAfterItsFolderWasDeleted) {
  ASSERT_TRUE(store_.put(local_path(u"/c/a"), server_path(u"/a")));
  // store_ still has its handle open here; the missing CURRENT file is what makes the next call
  // drop it.
  fs::remove_all(db_);
  server_path cloud;
  EXPECT_FALSE(store_.get(local_path(u"/c/a"), &cloud));  // a new, empty store
  EXPECT_TRUE(fs::is_directory(db_));
  ASSERT_TRUE(store_.put(local_path(u"/c/b"), server_path(u"/b")));
  EXPECT_TRUE(store_.get(local_path(u"/c/b"), &cloud));
  // Only "/c/b" counts: "/c/a" went with the deleted folder.
  EXPECT_EQ(raw().size(), 1u);

  EXPECT_TRUE(store_.destroy_db());
  EXPECT_FALSE(fs::exists(db_));
}

TEST_F(CloudDbclick, OnlyACorruptStoreIsDeleted) {
  ASSERT_TRUE(store_.put(local_path(u"/c/a"), server_path(u"/a")));
  // Releases the database's lock, so that the second handle below can take it.
  store_.close();

  // Held by another user of the files: the open fails, the records stay.
  {
    leveldb::DB* other = nullptr;
    ASSERT_TRUE(
        leveldb::DB::Open(leveldb::Options(), db_.string(), &other).ok());
    std::unique_ptr<leveldb::DB> hold(other);
    server_path cloud;
    // A held lock is not reported as corruption, so both open attempts fail without deleting
    // anything.
    EXPECT_FALSE(store_.get(local_path(u"/c/a"), &cloud));
    EXPECT_FALSE(store_.put(local_path(u"/c/b"), server_path(u"/b")));
  }
  server_path cloud;
  EXPECT_TRUE(store_.get(local_path(u"/c/a"), &cloud));
  EXPECT_EQ(cloud, server_path(u"/a"));
  // Closed before the damage, because an open store only checks that CURRENT exists, not what it
  // contains.
  store_.close();

  // Damaged: deleted and made anew, empty.
  std::ofstream(db_ / "CURRENT", std::ios::trunc) << "MANIFEST-x";
  // Without a newline at its end, CURRENT is corrupt to leveldb. The first attempt deletes the
  // database and the second creates it, so the read fails for want of a record, not of a store.
  EXPECT_FALSE(store_.get(local_path(u"/c/a"), &cloud));
  EXPECT_TRUE(store_.put(local_path(u"/c/b"), server_path(u"/b")));
  EXPECT_EQ(raw().size(), 1u);
}

TEST_F(CloudDbclick, NoFolderNoStore) {
  CloudDbclickInfo unset;
  EXPECT_FALSE(unset.open());
  EXPECT_FALSE(unset.put(local_path(u"/c/a"), server_path(u"/a")));
  // An empty list returns before the store is opened, so the missing folder does not matter here.
  unset.remove_records(std::make_unique<std::vector<local_path>>());
  EXPECT_FALSE(unset.destroy_db());
}

}  // namespace

}  // namespace engine
