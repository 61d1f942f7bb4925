/*
 * Checks the stored value format byte by byte, then the store on a real leveldb database in a
 * fresh folder. The value tests call the encoder and decoder directly. The store tests use the
 * fixture: reopen gives a test its ThumbnailDb, while raw_get and raw_put close that object and
 * open the same directory with plain leveldb, to see or plant exact bytes. After either raw call
 * db is null, so a test must call reopen before using it again.
 */
#include "engine/caches/thumbnail_db.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs/test_folder_test_util.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list)
    out.push_back(static_cast<char>(b));
  return out;
}

const std::string kThumbnailDbHash(20, '\x5a');

TEST(ThumbnailValue, LayoutOfStoredBlobs) {
  // The payload field is 12 plus the padded image: one byte and four bytes both give 16, five
  // bytes give 20. Only the two length fields tell the first two sizes apart.
  const struct {
    const char* what;
    std::string image;
    std::string stored;
  } cases[] = {
      {"one byte, three of padding", "\xAB",
       bytes({16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  //
              0xAB, 0, 0, 0})},
      {"four bytes, no padding", "JPEG",
       bytes({16, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0,  //
              'J', 'P', 'E', 'G'})},
      {"five bytes", "12345",
       bytes({20, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0,  //
              '1', '2', '3', '4', '5', 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    thumbnail_blob blob;
    blob.length = static_cast<uint32_t>(c.image.size());
    blob.image = c.image;
    EXPECT_EQ(thumbnail_value_encode(blob), c.stored);
    thumbnail_blob back;
    ASSERT_TRUE(thumbnail_value_decode(c.stored, &back));
    EXPECT_EQ(back.image, c.image);
    EXPECT_EQ(back.length, c.image.size());
    EXPECT_EQ(back.reserved, 0u);
  }
}

TEST(ThumbnailValue, RefusesValuesThatDoNotDecode) {
  // The header is the value's size less its payload: 8 - 8 leaves 0 and 12 - 7 leaves 5, both
  // refused. With 8 - 4 the body has 4 bytes, too few for two fields; with 12 - 8 it has 8 and
  // ends before the data length.
  const struct {
    const char* what;
    std::string value;
  } cases[] = {
      {"empty", ""},
      {"shorter than 4", bytes({1, 0, 0})},
      {"payload longer than the value", bytes({200, 0, 0, 0, 1, 0, 0, 0})},
      {"no header (payload = value)", bytes({8, 0, 0, 0, 1, 0, 0, 0})},
      {"header not a multiple of 4",
       bytes({7, 0, 0, 0, 9, 1, 0, 0, 0, 0, 0, 0})},
      {"no room for length and reserved", bytes({4, 0, 0, 0, 1, 0, 0, 0})},
      {"length 0", bytes({16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          'x', 0, 0, 0})},
      {"no data-length field", bytes({8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
      {"data length past the payload",
       bytes({16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0,  //
              'x', 0, 0, 0})},
      {"data length past the payload by 2^32 - 1",
       bytes({16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255,  //
              'x', 0, 0, 0})},
      {"lengths disagree",
       bytes({16, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  //
              'x', 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    thumbnail_blob out;
    out.image = "untouched";
    EXPECT_FALSE(thumbnail_value_decode(c.value, &out));
    EXPECT_EQ(out.image, "untouched");
  }
}

class ThumbnailDbTest : public ::testing::Test {
 protected:
  std::string raw_get(const std::string& key) {
    db.reset();
    leveldb::DB* raw = nullptr;
    EXPECT_TRUE(leveldb::DB::Open(leveldb::Options(), store.string(), &raw).ok());
    std::string value;
    const bool found = raw && raw->Get(leveldb::ReadOptions(), key, &value).ok();
    delete raw;
    return found ? value : "<none>";
  }
  // The store must already exist, as default leveldb options do not create one; a test calls
  // reopen once beforehand.
  void raw_put(const std::string& key, const std::string& value) {
    db.reset();
    leveldb::DB* raw = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), store.string(), &raw).ok());
    ASSERT_TRUE(raw->Put(leveldb::WriteOptions(), key, value).ok());
    delete raw;
  }
  void reopen() {
    // The assignment destroys the previous object, and so releases its lock on the directory,
    // before open runs.
    db = std::make_unique<ThumbnailDb>();
    db->open(dir.u16string());
  }

  fs::path dir = fresh_test_folder();
  fs::path store = dir / "Thumbnail" / "thumb_cache";
  std::unique_ptr<ThumbnailDb> db;
};

TEST_F(ThumbnailDbTest, KindsAreIndependentKeysAndValuesAreStoredAsLaidOut) {
  reopen();
  ASSERT_TRUE(db->is_open());
  EXPECT_EQ(db->db_path(), store.string());
  EXPECT_TRUE(db->put(kThumbnailDbHash, 1, "\xAB"));
  std::string image;
  EXPECT_FALSE(db->get(kThumbnailDbHash, 0, &image)) << "kind 0 is another key";
  EXPECT_TRUE(db->put(kThumbnailDbHash, 0, "small"));
  ASSERT_TRUE(db->get(kThumbnailDbHash, 1, &image));
  EXPECT_EQ(image, "\xAB");
  ASSERT_TRUE(db->get(kThumbnailDbHash, 0, &image));
  EXPECT_EQ(image, "small");
  EXPECT_FALSE(db->put(kThumbnailDbHash, 1, ""))
      << "an empty image is not stored";
  // Has to come last, since raw_get closes db. It also shows that the refused empty put left the
  // earlier value in place.
  EXPECT_EQ(raw_get(kThumbnailDbHash + "1"),
            bytes({16,   0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  //
                   0xAB, 0, 0, 0}));
}

TEST_F(ThumbnailDbTest, AValueThatDoesNotDecodeIsAMissAndIsRemoved) {
  reopen();
  db.reset();
  // Kind 1 claims length 0; kind 0 claims length 3 against a data length of 1.
  raw_put(kThumbnailDbHash + "1", bytes({16, 0, 0, 0, 0, 0, 0,   0, 0, 0,
                                         0,  0, 1, 0, 0, 0, 'x', 0, 0, 0}));
  raw_put(kThumbnailDbHash + "0", bytes({16, 0, 0, 0, 3, 0, 0,   0, 0, 0,
                                         0,  0, 1, 0, 0, 0, 'x', 0, 0, 0}));
  reopen();
  std::string image;
  EXPECT_FALSE(db->get(kThumbnailDbHash, 1, &image));
  EXPECT_FALSE(db->get(kThumbnailDbHash, 0, &image));
  // Read without ThumbnailDb, so a value that was refused but not deleted would still show up
  // here.
  EXPECT_EQ(raw_get(kThumbnailDbHash + "1"), "<none>");
  EXPECT_EQ(raw_get(kThumbnailDbHash + "0"), "<none>");
}

TEST_F(ThumbnailDbTest, ACorruptStoreIsMadeAfresh) {
  reopen();
  // This entry makes the later miss proof that the store was rebuilt and not just reopened.
  ASSERT_TRUE(db->put(kThumbnailDbHash, 1, "old"));
  db.reset();
  // A manifest that is not one.
  for (const auto& entry : fs::directory_iterator(store)) {
    if (entry.path().filename().string().rfind("MANIFEST", 0) == 0)
      std::ofstream(entry.path(), std::ios::binary | std::ios::trunc)
          << "not a manifest";
  }
  reopen();
  ASSERT_TRUE(db->is_open());
  std::string image;
  EXPECT_FALSE(db->get(kThumbnailDbHash, 1, &image)) << "empty";
  EXPECT_TRUE(db->put(kThumbnailDbHash, 1, "new"));
  ASSERT_TRUE(db->get(kThumbnailDbHash, 1, &image));
  EXPECT_EQ(image, "new");
}

// With a plain file named Thumbnail the database directory cannot be created, so both attempts in
// open fail.
TEST_F(ThumbnailDbTest, AStoreThatCannotOpenAnswersFalse) {
  // A file where the folder should be.
  std::ofstream(dir / "Thumbnail") << "in the way";
  reopen();
  EXPECT_FALSE(db->is_open());
  std::string image;
  EXPECT_FALSE(db->put(kThumbnailDbHash, 1, "x"));
  EXPECT_FALSE(db->get(kThumbnailDbHash, 1, &image));
}

}  // namespace

}  // namespace engine
