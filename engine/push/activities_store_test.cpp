// The notices store: the value layout against bytes written out by hand, the
// key split, the expiry rule, and the walk over a real leveldb database in a
// test folder.
#include "engine/push/activities_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/push/notification_image_handler.h"
#include "platform/base/clock.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

namespace engine {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b)
    s.push_back(static_cast<char>(v));
  return s;
}

// The value opens with a 4-byte little-endian count of the bytes after it: 0x21 is 33, and 4 + 33
// gives the 37 checked below. Seven texts follow, each a length word and its bytes. "ab" takes 4 +
// 2 and 2 of padding, five empty texts take 4 each, and the type, which comes last, takes 4 + 1: 8
// + 20 + 5 = 33.
TEST(ActivitiesStoreTest, ValueLayoutAgainstHandWrittenBytes) {
  activity_notice n;
  n.body = "ab";
  n.type = "c";
  const std::string golden =
      bytes({0x21, 0, 0, 0,                              //
             2,    0, 0, 0, 'a', 'b', 0, 0,              //
             0,    0, 0, 0, 0,   0,   0, 0, 0, 0, 0, 0,  //
             0,    0, 0, 0, 0,   0,   0, 0,              //
             1,    0, 0, 0, 'c'});
  ASSERT_EQ(golden.size(), 37u);
  // Both directions are held to the literal, since a round trip alone would pass if encoder and
  // decoder shared a mistake.
  EXPECT_EQ(activities_store::encode_notice(n), golden);
  EXPECT_EQ(activities_store::decode_notice(golden), n);

  // Uneven lengths pad each text but the last to a multiple of 4.
  activity_notice full{
      "xyz", "2024-01-01 00:00:00", "e", "h5", "img.png", "title", "type"};
  // The lengths 3, 19, 1, 2, 7 and 5 need 1, 1, 3, 2, 1 and 3 bytes of padding, so each pad size
  // from 1 to 3 is met.
  EXPECT_EQ(
      activities_store::decode_notice(activities_store::encode_notice(full)),
      full);

  // A value cut short: the text that does not fit and all after it read
  // empty; a length word beyond the value, or negative, likewise.
  activity_notice cut = activities_store::decode_notice(golden.substr(0, 13));
  // The 13 bytes are the leading word, the 8 of the body and one byte of the next length word. The
  // leading word still says 33, so the bytes really present must bound the read as well.
  EXPECT_EQ(cut.body, "ab");
  EXPECT_EQ(cut.type, "");
  std::string lying = golden;
  lying[4] = 0x7F;  // body claims 127 bytes
  // Without a usable body length the start of the next text is unknown, so the type reads empty
  // too, although its bytes are intact.
  EXPECT_EQ(activities_store::decode_notice(lying), activity_notice{});
  std::string negative = golden;
  // Byte 7 is the top byte of the body's length word; 0x80 there sets the sign bit.
  negative[7] = static_cast<char>(0x80);
  EXPECT_EQ(activities_store::decode_notice(negative), activity_notice{});
  // The length word names fewer bytes than the value holds: the rest is
  // not read.
  std::string short_payload = golden;
  // 8 covers just the body's length word, "ab" and its padding, so the payload ends before the
  // second length word.
  short_payload[0] = 8;
  EXPECT_EQ(activities_store::decode_notice(short_payload).body, "ab");
  EXPECT_EQ(activities_store::decode_notice(short_payload).type, "");
  EXPECT_EQ(activities_store::decode_notice(""), activity_notice{});
}

// A type may hold underscores itself, so the split is made from the right: in "a___7" the last
// "__" starts at index 2, which leaves "a_". What follows must be one whole signed decimal number
// that fits 64 bits.
TEST(ActivitiesStoreTest, KeysSplitAtTheLastDoubleUnderscore) {
  struct {
    const char* key;
    bool ok;
    const char* type;
    int64_t id;
  } cases[] = {
      {"news__1017", true, "news", 1017},
      {"a__b__5", true, "a__b", 5},
      {"a___7", true, "a_", 7},
      {"t__-3", true, "t", -3},
      {"t__+4", true, "t", 4},
      {"__9", true, "", 9},
      {"t__", false, "", 0},
      {"t__12x", false, "", 0},
      {"t__ 1", false, "", 0},
      {"plain", false, "", 0},
      {"t__99999999999999999999999", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string type;
    int64_t id = 0;
    EXPECT_EQ(activities_store::split_key(c.key, &type, &id), c.ok) << c.key;
    // The outputs of a failed split are not checked, so the type and id in those rows are fillers.
    if (c.ok) {
      EXPECT_EQ(type, c.type) << c.key;
      EXPECT_EQ(id, c.id) << c.key;
    }
  }
  EXPECT_EQ(activities_store::notice_key("a__b", 5), "a__b__5");
}

// The current time is passed in, so no clock takes part. A notice is still live during its expiry
// second. An empty text counts as expired, and a date alone means midnight: at 10:20:30 on March
// 5, "2024-03-05" is past and "2024-03-06" is still ahead.
TEST(ActivitiesStoreTest, ExpiryBoundary) {
  std::tm now{};
  now.tm_year = 2024 - 1900;
  now.tm_mon = 2;  // March
  now.tm_mday = 5;
  now.tm_hour = 10;
  now.tm_min = 20;
  now.tm_sec = 30;
  struct {
    const char* text;
    bool expired;
  } cases[] = {
      {"2024-03-05 10:20:30", false},  // the current second
      {"2024-03-05 10:20:29", true},   // one second earlier
      {"2024-03-05 10:20:31", false}, {"2024-03-05 11:00:00", false},
      {"2023-12-31 23:59:59", true},  {"2000-01-01 00:00:00", true},
      {"2025-01-01 00:00:00", false}, {"", true},
      {"2024-03-05", true},  // the time of day reads 0
      {"2024-03-06", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(activities_store::is_expired_at(c.text, now), c.expired)
        << c.text;
}

TEST(ActivitiesStoreTest, PictureNamesStayInTheirFolder) {
  struct {
    const char* type;
    uint64_t id;
    const char* url;
    const char* name;
  } cases[] = {
      {"news", 17, "http://h/p/x.png", "news_17.png"},
      {"news", 17, "http://h/p/x.PNG", "news_17.PNG"},
      {"news", 17, "noext", "news_17.jpg"},
      {"news", 17, "http://h/a.png?v=2", "news_17.png?v=2"},
      {"a/b", 5, "x.png", "a_b_5.png"},
      {"a\\b:c", 5, "x.png", "a_b_c_5.png"},
      {"..", 1, "x.png", ".._1.png"},
      {"t", 2, "http://h/x/../../etc", "t_2._etc"},
      {"t\n", 3, "x.jpg", "t__3.jpg"},
      {"t", 18446744073709551615ULL, "x.jpg", "t_18446744073709551615.jpg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notification_picture_name(c.type, c.id, c.url), c.name)
        << c.type << " " << c.url;
}

class ActivitiesStoreDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_current_clock_for_testing(&clock_);
    folder_ = fresh_test_folder();
    pictures_ = folder_ / "pictures";
    std::filesystem::create_directories(pictures_);
    store_.set_folder(platform::utf8_to_utf16((folder_ / "db").string()));
    std::filesystem::create_directories(folder_ / "db");
    store_.set_picture_folder_for_testing(pictures_.string());
  }
  // The clock is a member and dies with the fixture, so the global pointer to it has to be
  // withdrawn first.
  void TearDown() override { platform::set_current_clock_for_testing(nullptr); }

  static activity_notice notice(const std::string& type,
                                const std::string& expiry,
                                const std::string& img) {
    activity_notice n;
    n.type = type;
    n.expired_at = expiry;
    n.img_url = img;
    n.title = "t";
    return n;
  }
  void touch(const std::string& name) {
    ASSERT_TRUE(platform::write_file_atomic((pictures_ / name).string(), "p"));
  }

  platform::manual_clock clock_;  // 2024-01-01 00:00:00, UTC
  std::filesystem::path folder_;
  std::filesystem::path pictures_;
  activities_store store_;
};

TEST_F(ActivitiesStoreDbTest, WalkRebuildsPagingPicturesAndNotices) {
  activity_paging_map paging;
  std::vector<notification_image_req> images;
  std::vector<stored_notice> notices;
  store_.load_all(paging, images, &notices, false);
  EXPECT_TRUE(paging.empty() && images.empty() && notices.empty())
      << "an empty database changes nothing";

  // Equal to the manual clock's time, so still live; the next text lies one second before it.
  const char* current = "2024-01-01 00:00:00";
  const char* expired = "2023-12-31 23:59:59";
  ASSERT_TRUE(
      store_.put("news__7", notice("news", current, "http://h/old.png")));
  ASSERT_TRUE(store_.put("news__7", notice("news", current, "http://h/7.png")));
  ASSERT_TRUE(
      store_.put("news__12", notice("news", expired, "http://h/12.png")));
  ASSERT_TRUE(store_.put("a__b__5", notice("a__b", current, "x")));
  ASSERT_TRUE(store_.put("bad__key", notice("bad", current, "y.jpg")));
  touch("news_12.png");
  touch("news_7.png");

  store_.load_all(paging, images, &notices, false);
  ASSERT_EQ(paging.size(), 2u) << "a key without a number pages nothing";
  // The expired news__12 still widens the range to 12. Ids are compared as numbers, although the
  // walk meets "12" before "7".
  EXPECT_EQ(paging["news"].oldest_id, 7u);
  EXPECT_EQ(paging["news"].newest_id, 12u);
  EXPECT_TRUE(paging["news"].fetch_old && paging["news"].fetch_new);
  EXPECT_EQ(paging["a__b"].oldest_id, 5u);
  // Keys in byte order: a__b__5, bad__key, news__12, news__7.
  EXPECT_EQ(images, (std::vector<notification_image_req>{
                        {5, "a__b", "x"},
                        {0, "bad", "y.jpg"},
                        {7, "news", "http://h/7.png"}}))
      << "the later write of news__7 replaced the first";
  ASSERT_EQ(notices.size(), 3u);
  // The notices come in ascending id, while the pictures above follow the key order 5, 0, 7. The
  // key without a number counts as id 0.
  EXPECT_EQ(notices[0].id, 0u);
  EXPECT_EQ(notices[1].id, 5u);
  EXPECT_EQ(notices[2].id, 7u);
  EXPECT_FALSE(std::filesystem::exists(pictures_ / "news_12.png"))
      << "the expired notice's picture goes on the first load";
  EXPECT_TRUE(std::filesystem::exists(pictures_ / "news_7.png"));

  // Later loads keep the pictures of expired notices; flags stay as they
  // are for known types.
  paging["news"].fetch_old = false;
  // The first load deleted this file, so it is put back to see whether a later load leaves it.
  touch("news_12.png");
  images.clear();
  store_.load_all(paging, images, nullptr, true);
  EXPECT_TRUE(std::filesystem::exists(pictures_ / "news_12.png"));
  EXPECT_FALSE(paging["news"].fetch_old);
  EXPECT_EQ(images.size(), 3u);
}

// With no folder set, opening and writing report false, and a load returns with the paging map
// still empty.
TEST_F(ActivitiesStoreDbTest, WithoutFolderNothingOpens) {
  activities_store bare;
  EXPECT_FALSE(bare.open());
  EXPECT_FALSE(bare.put("a__1", activity_notice{}));
  activity_paging_map paging;
  std::vector<notification_image_req> images;
  bare.load_all(paging, images, nullptr, false);
  EXPECT_TRUE(paging.empty());
}

}  // namespace
}  // namespace engine
