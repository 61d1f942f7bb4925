// The thumbnail store: its key and value against bytes written out by hand,
// and the store itself in a real leveldb folder of a signed-in account.
#include "client/finder/data/thumbnail_cache.h"

#include <gtest/gtest.h>

#include <QImage>

#include <leveldb/db.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/common/zembra_paths.h"
#include "client/coresync/account/account_test_util.h"
#include "client/coresync/account/user.h"
#include "client/finder/data/file_item_info.h"
#include "client/finder/data/thumbnail_record.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values)
    out.push_back(static_cast<char>(v));
  return out;
}

// A 2 x 1 record: name "a.jpg", folder "/s/", time 0x0000000100000002, an
// opaque pixel (blue 0x10, green 0x20, red 0x30) and a half-transparent red.
// clang-format off
const std::string kGolden = Bytes({
    0x38, 0, 0, 0,                                      // payload: 56 bytes
    5, 0, 0, 0,                                         // name: 5 units
    'a', 0, '.', 0, 'j', 0, 'p', 0, 'g', 0, 0, 0,       //   and padding
    3, 0, 0, 0,                                         // folder: 3 units
    '/', 0, 's', 0, '/', 0, 0, 0,                       //   and padding
    1, 0, 0, 0,                                         // time, high half
    2, 0, 0, 0,                                         // time, low half
    1, 0, 0, 0,                                         // height
    2, 0, 0, 0,                                         // width
    8, 0, 0, 0,                                         // 8 pixel bytes
    0x10, 0x20, 0x30, 0xFF, 0x00, 0x00, 0x80, 0x80,     // B G R A, B G R A
});
// clang-format on
constexpr uint64_t kTime = 0x0000000100000002ULL;

FileItemInfo Item() {
  FileItemInfo item;
  item.sFileName = u"a.jpg";
  item.sFolderPath = u"/s/";
  item.fileData.ftLastWriteTime = kTime;
  auto image =
      std::make_unique<QImage>(2, 1, QImage::Format_ARGB32_Premultiplied);
  image->setPixel(0, 0, qRgba(0x30, 0x20, 0x10, 0xFF));
  image->setPixel(1, 0, qRgba(0x80, 0x00, 0x00, 0x80));
  item.pThumbnail = std::move(image);
  return item;
}

TEST(ThumbnailRecord, KeysAndTheValueAsWrittenByHand) {
  // MD5 of the UTF-16LE bytes, letter case kept.
  EXPECT_EQ(MakePathKey(u"/home/u/a.jpg"), "a4f846200b2260de9d92af03acafeebe");
  EXPECT_EQ(MakePathKey(u"/home/u/A.jpg"), "45d43ee75d8593a9cdbb91aec8cdddf7");

  ThumbnailRecord r;
  r.name = u"a.jpg";
  r.folder = u"/s/";
  r.time = kTime;
  r.height = 1;
  r.width = 2;
  r.pixels = kGolden.substr(kGolden.size() - 8);
  EXPECT_EQ(EncodeThumbnailRecord(r), kGolden);

  ThumbnailRecord back;
  ASSERT_TRUE(DecodeThumbnailRecord(kGolden, &back));
  EXPECT_EQ(back.name, u"a.jpg");
  EXPECT_EQ(back.folder, u"/s/");
  EXPECT_EQ(back.time, kTime);
  EXPECT_EQ(back.pixels, r.pixels);

  // A pixel block that does not fit the size: no picture; broken headers
  // and cut values: nothing.
  std::string wrong_size = kGolden;
  wrong_size[0x28] = 3;  // height 3
  ASSERT_TRUE(DecodeThumbnailRecord(wrong_size, &back));
  EXPECT_TRUE(back.pixels.empty());
  EXPECT_FALSE(DecodeThumbnailRecord(kGolden.substr(0, 40), &back));
  std::string long_name = kGolden;
  long_name[4] = 100;
  EXPECT_FALSE(DecodeThumbnailRecord(long_name, &back));
  EXPECT_FALSE(DecodeThumbnailRecord("", &back));
}

class ThumbnailStore : public client_test::AccountTest {
 protected:
  void SignIn(int64_t id) {
    User* u = UserMgr::CreateUser(u"ann", false);
    u->info.user_id = id;
  }
  std::string StorePath(int64_t id) {
    std::string user_data;
    PathService::Get(zembra::USER_DATA_FOLDER, &user_data);
    return user_data + "/" + std::to_string(id) + "/Thumb/thumb_cache";
  }
};

TEST_F(ThumbnailStore, SavedValuesLoadUntilTheTimeChangesAndRestartsEmpty) {
  SignIn(77);
  FileItemInfo item = Item();
  {
    ThumbnailCache cache;
    EXPECT_EQ(cache.path(), StorePath(77));
    ASSERT_TRUE(cache.Save(u"/s/a.jpg", item));
    FileItemInfo loaded;
    ASSERT_TRUE(cache.Load(u"/s/a.jpg", &loaded, kTime / 10));
    EXPECT_EQ(loaded.sFileName, u"a.jpg");
    EXPECT_EQ(loaded.sFolderPath, u"/s/");
    EXPECT_EQ(loaded.fileData.ftLastWriteTime, kTime);
    ASSERT_TRUE(loaded.pThumbnail);
    EXPECT_EQ(*loaded.pThumbnail, *item.pThumbnail);
    // Another spelling of the path is another key.
    EXPECT_FALSE(cache.Load(u"/s/A.jpg", &loaded, kTime / 10));
  }
  // Closed, the store stays on disk holding the value written by hand.
  {
    leveldb::DB* raw = nullptr;
    ASSERT_TRUE(
        leveldb::DB::Open(leveldb::Options(), StorePath(77), &raw).ok());
    std::unique_ptr<leveldb::DB> db(raw);
    std::string value;
    ASSERT_TRUE(
        db->Get(leveldb::ReadOptions(), MakePathKey(u"/s/a.jpg"), &value).ok());
    EXPECT_EQ(value, kGolden);
  }
  // A new start begins empty.
  ThumbnailCache cache;
  FileItemInfo loaded;
  EXPECT_FALSE(cache.Load(u"/s/a.jpg", &loaded, kTime / 10));
  // A stale entry goes with the lookup that finds it stale.
  ASSERT_TRUE(cache.Save(u"/s/a.jpg", item));
  EXPECT_FALSE(cache.Load(u"/s/a.jpg", &loaded, kTime / 10 + 1));
  EXPECT_FALSE(cache.Load(u"/s/a.jpg", &loaded, kTime / 10));
  EXPECT_TRUE(cache.Remove(u"/s/a.jpg"));  // a missing key is removed fine
  // A record without a thumbnail is not saved.
  FileItemInfo bare;
  EXPECT_FALSE(cache.Save(u"/s/b.jpg", bare));
}

TEST_F(ThumbnailStore, NoAccountNoStoreAndAnAccountChangeRebuilds) {
  ThumbnailCache cache;  // nobody signed in
  EXPECT_TRUE(cache.path().empty());
  FileItemInfo item = Item();
  EXPECT_FALSE(cache.Save(u"/s/a.jpg", item));
  EXPECT_FALSE(cache.Remove(u"/s/a.jpg"));
  FileItemInfo loaded;
  EXPECT_FALSE(cache.Load(u"/s/a.jpg", &loaded, kTime / 10));

  cache.Rebuild(5);
  EXPECT_EQ(cache.path(), StorePath(5));
  ASSERT_TRUE(cache.Save(u"/s/a.jpg", item));
  cache.Rebuild(6);
  EXPECT_EQ(cache.user_id(), 6);
  EXPECT_FALSE(cache.Load(u"/s/a.jpg", &loaded, kTime / 10));
}

}  // namespace
