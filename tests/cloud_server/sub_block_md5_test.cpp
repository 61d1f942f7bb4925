// The pieces' MD5s of a block, in the vector lanes and one by one, against
// OpenSSL's one-shot MD5 of each piece: every piece of its own bytes, so a
// digest written to another piece's place, a lane that reads its neighbour's
// words or a group's edge taken wrong all show.
#include "tests/cloud_server/sub_block_md5.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/cloud_server/account_codec.h"

namespace cloud {
namespace {

constexpr size_t kMd5Piece = 4096;
constexpr size_t kMd5Group = 8 * kMd5Piece;  // the pieces digested side by side

std::string md5s_one_shot(std::string_view data) {
  std::string md5s;
  for (size_t at = 0; at < data.size(); at += kMd5Piece)
    md5s += md5_raw(data.substr(at, kMd5Piece));
  return md5s;
}

TEST(SubBlockMd5, EveryPieceAsOneShotMd5GivesIt) {
#if defined(__x86_64__)
  // The lanes are taken where the processor has them.
  EXPECT_EQ(sub_block_lanes_available(), __builtin_cpu_supports("avx2") != 0);
#endif
  std::string data(2 * kMd5Group + 3 * kMd5Piece + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>((i * 131 + i / kMd5Piece * 7 + i / 61) % 256);
  const struct {
    size_t size;
    const char* what;
  } cases[] = {
      {0, "nothing"},
      {1, "one byte"},
      {kMd5Piece - 1, "a short piece"},
      {kMd5Piece, "one piece"},
      {kMd5Group - 1, "seven pieces and a short one"},
      {kMd5Group, "one group"},
      {kMd5Group + 1, "a group and a byte"},
      {kMd5Group + 5 * kMd5Piece, "a group and five pieces"},
      {2 * kMd5Group, "two groups"},
      {2 * kMd5Group + 3 * kMd5Piece + 17,
       "two groups, three pieces, a short one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string_view part = std::string_view(data).substr(0, c.size);
    const std::string want = md5s_one_shot(part);
    for (piece_digest_mode mode :
         {piece_digest_mode::lanes, piece_digest_mode::one_by_one}) {
      SCOPED_TRACE(mode == piece_digest_mode::lanes ? "lanes" : "one by one");
      std::string got = "kept";  // what was there stays in front
      ASSERT_TRUE(append_sub_block_md5s(part, got, mode));
      EXPECT_EQ(got, "kept" + want);
    }
  }
}

TEST(SubBlockMd5, LanesOfEqualPiecesAndOfOneChangedByte) {
  // Eight equal pieces give eight equal digests; one byte changed in one
  // piece changes that piece's digest alone.
  std::string data(kMd5Group, 'z');
  std::string same;
  ASSERT_TRUE(append_sub_block_md5s(data, same));
  ASSERT_EQ(same.size(), 8u * 16);
  for (size_t lane = 0; lane < 8; ++lane)
    EXPECT_EQ(same.substr(lane * 16, 16), md5_raw(std::string(kMd5Piece, 'z')));
  for (size_t lane = 0; lane < 8; ++lane) {
    SCOPED_TRACE(lane);
    std::string changed = data;
    changed[lane * kMd5Piece + kMd5Piece - 1] =
        'y';  // the last word of the piece
    std::string got;
    ASSERT_TRUE(append_sub_block_md5s(changed, got));
    EXPECT_EQ(got, md5s_one_shot(changed));
    for (size_t other = 0; other < 8; ++other)
      EXPECT_EQ(got.substr(other * 16, 16) == same.substr(other * 16, 16),
                other != lane);
  }
}

}  // namespace
}  // namespace cloud
