/*
 * Compares the byte form of a transfer item with bytes spelled out by hand, for an ordinary path
 * and for one over the length limit.
 */
#include "engine/upload/upload_transfer_item.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {

namespace {

std::string bytes_of(
    const std::array<uint8_t, upload_transfer_item::kSize>& a) {
  return std::string(a.begin(), a.end());
}

TEST(UploadTransferItem, ByteLayout) {
  upload_transfer_item item;
  item.kind = upload_transfer_item::KIND_UPLOADING;
  item.local_path = u"/h/\u00e9\u4e2d";
  // Every byte differs, so a swapped order would show.
  item.size = 0x0102030405060708ull;
  item.bytes_done = 0x1122;
  item.speed = 0xFFFFFFFFFFFFFFFFull;

  std::string want;
  // The explicit lengths keep the zero bytes, at the first of which a plain literal would end.
  want += std::string("\x07\0\0\0", 4);
  want += std::string("/\0h\0/\0\xE9\0\x2D\x4E", 10);
  want += std::string(512 - 10, '\0');
  want += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
  want += std::string("\x22\x11\0\0\0\0\0\0", 8);
  want += std::string(8, '\xFF');
  ASSERT_EQ(want.size(), 540u);
  EXPECT_EQ(bytes_of(item.to_bytes()), want);
}

TEST(UploadTransferItem, LongPathIsCutAndStillTerminated) {
  upload_transfer_item item;
  item.kind = upload_transfer_item::KIND_STORED;
  item.local_path = std::u16string(300, u'x');
  const std::string got = bytes_of(item.to_bytes());
  std::string path;
  for (int i = 0; i < 255; ++i)
    path += std::string("x\0", 2);
  EXPECT_EQ(got.substr(4, 510), path);
  EXPECT_EQ(got.substr(514, 2), std::string(2, '\0')) << "terminator";
  // The figures were left at 0, so any other byte here would mean that the path had run past its
  // field.
  EXPECT_EQ(got.substr(516), std::string(24, '\0'));
}

}  // namespace

}  // namespace engine
