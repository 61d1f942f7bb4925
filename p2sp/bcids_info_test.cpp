/*
 * Checks the id list, the reference comparison and the block and content ids against values worked
 * out separately with OpenSSL digests. Small helpers turn a letter into a 20-byte id and the
 * content id into a string, so that expectations can be written as plain comparisons. Steps within
 * a test share their objects, so their order matters: later sizes and contents rest on the earlier
 * adds, copies and sorts.
 */
#include "p2sp/bcids_info.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

namespace p2sp {

namespace {

std::string digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest sets the length to the digest's real size, 20 for SHA-1 and 16 for MD5; passing it
  // on keeps zero bytes inside the digest.
  EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}
std::string sha1(const std::string& d) {
  return digest(EVP_sha1(), d);
}
std::string md5(const std::string& d) {
  return digest(EVP_md5(), d);
}

std::string id_of(char c) {
  return std::string(kBcidSize, c);
}
// The pointer lives only as long as the string. A temporary such as id_of('a') lasts until the
// full call ends, and the list has copied its bytes by then.
const uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}
std::string gcid(bcids_info& ids) {
  uint8_t out[kBcidSize];
  // Zeroed so that a compute_gcid that returns without writing yields twenty zero bytes, not stray
  // stack contents.
  std::memset(out, 0, sizeof(out));
  compute_gcid(ids, out);
  return std::string(reinterpret_cast<char*>(out), sizeof(out));
}

constexpr uint32_t kBlock = 4194304;

TEST(BcidsInfo, BlockArithmetic) {
  EXPECT_EQ(default_block_size(0), kBlock);
  EXPECT_EQ(default_block_size(1ull << 40), kBlock);
  bcids_info ids(kBlock);
  struct row {
    uint32_t block;
    uint64_t file_size;
    byte_range expected;
  } rows[] = {
      {0, 0, {0, kBlock}},                         // size unknown: whole blocks
      {7, 0, {7ull * kBlock, kBlock}},             //
      {2, 10ull << 20, {2ull * kBlock, 2 << 20}},  // the last, cut
      {1, 10ull << 20, {kBlock, kBlock}},          //
      {0, 100, {0, 100}},                          //
  };
  for (const row& r : rows)
    EXPECT_EQ(ids.block_range(r.block, r.file_size), r.expected) << r.block;
  EXPECT_EQ(ids.block_index(0), 0u);
  EXPECT_EQ(ids.block_index(kBlock - 1), 0u);
  EXPECT_EQ(ids.block_index(kBlock), 1u);
  // The offset is 2^54 + 2^22, which still fits 64 bits; the quotient is 2^32 + 1, so only the
  // final cast drops anything and leaves 1.
  EXPECT_EQ(ids.block_index((1ull << 32) * kBlock + kBlock), 1u)
      << "the low 32 bits of the quotient";
}

TEST(BcidsInfoDeathTest, BlockIndexNeedsABlockSize) {
  // The constructor's default leaves the block size at 0, the value the assert rejects.
  bcids_info none;
  EXPECT_DEATH(none.block_index(5),
               "_block_size != 0 not true, detail: vexal_assert file: "
               "bcids_info line: 132");
}

TEST(BcidsInfo, SetAddGetAndCopy) {
  bcids_info ids(kBlock);
  ids.set_bcid(4, bytes(id_of('a')));
  ids.set_bcid(4, bytes(id_of('b')));
  EXPECT_EQ(ids.size(), 1u) << "set_bcid overwrites";
  // Puts 'c' behind 'b' under the same block number, so the lookup below shows that the earlier
  // entry is the one answered.
  ids.add_bcid(4, bytes(id_of('c')));
  EXPECT_EQ(ids.size(), 2u) << "add_bcid adds a second entry";
  EXPECT_EQ(std::memcmp(ids.get_bcid(4), id_of('b').data(), kBcidSize), 0);
  EXPECT_EQ(ids.get_bcid(5), nullptr);

  bcids_info other(kBlock);
  other.set_bcid(4, bytes(id_of('z')));
  // Copies 'b' and then 'c' over the single entry in `other`, which therefore stays one entry.
  ids.copy_into(other, true);
  EXPECT_EQ(other.size(), 1u);
  EXPECT_EQ(std::memcmp(other.get_bcid(4), id_of('c').data(), kBcidSize), 0)
      << "the last of the copied entries wins";
  // Appending adds both entries to the one already there: 1 + 2 = 3.
  ids.copy_into(other, false);
  EXPECT_EQ(other.size(), 3u);
  ids.clear();
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(ids.block_size(), kBlock);
}

// The content id is the service's: none, one, several blocks; the order in
// which blocks were computed does not matter.
TEST(BcidsInfo, ContentIdInBlockOrder) {
  bcids_info ids(kBlock);
  EXPECT_EQ(gcid(ids), std::string(20, '\xFF'));
  ids.set_bcid(0, bytes(id_of('a')));
  EXPECT_EQ(gcid(ids), id_of('a'));
  // Added as 3, 1, 2, so the a, b, c, d order expected below can come only from sorting.
  ids.set_bcid(3, bytes(id_of('d')));
  ids.set_bcid(1, bytes(id_of('b')));
  ids.set_bcid(2, bytes(id_of('c')));
  uint8_t serial[4 * kBcidSize];
  // Four entries of 20 bytes. With no destination the call reports this size, which `serial` above
  // must hold.
  EXPECT_EQ(ids.serialize(nullptr), 80u);
  EXPECT_EQ(ids.serialize(serial), 80u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 80),
            id_of('a') + id_of('b') + id_of('c') + id_of('d'));
  const std::string expected =
      sha1(id_of('a') + id_of('b') + id_of('c') + id_of('d'));
  EXPECT_EQ(gcid(ids), expected);
  bcids_info reversed(kBlock);
  // 'd' - 'a' is 3, so the blocks go in as 3, 2, 1, 0 with the same id for each number as in the
  // first list.
  for (char c : {'d', 'c', 'b', 'a'})
    reversed.add_bcid(static_cast<uint32_t>(c - 'a'), bytes(id_of(c)));
  EXPECT_EQ(gcid(reversed), expected);
}

TEST(ReferenceBcids, FillAndCompare) {
  reference_bcids ref;
  EXPECT_EQ(ref.kind(), 0u);
  EXPECT_FALSE(ref.is_cleared());
  EXPECT_FALSE(ref.is_required());
  bcid_entry supplied[3];
  for (int i = 0; i < 3; ++i) {
    supplied[i].block = 90;  // not used: the place in the list counts
    std::memcpy(supplied[i].bcid, id_of(static_cast<char>('a' + i)).data(),
                kBcidSize);
  }
  ref.set_required(true);
  ref.fill(100, supplied, 3, kBlock);
  EXPECT_EQ(ref.kind(), 100u);
  EXPECT_EQ(ref.bcids().block_size(), kBlock);
  // This would be null if fill had kept the elements' number 90. ASSERT ends the test here, before
  // memcmp could read through a null pointer.
  ASSERT_NE(ref.bcids().get_bcid(2), nullptr);
  EXPECT_EQ(std::memcmp(ref.bcids().get_bcid(2), id_of('c').data(), 20), 0);

  // The two result lists have block size 0, which does no harm because compare only appends to
  // them.
  bcids_info calculated(kBlock), failing, matching;
  calculated.set_bcid(1, bytes(id_of('b')));  // matches
  calculated.set_bcid(0, bytes(id_of('x')));  // differs
  calculated.set_bcid(7, bytes(id_of('a')));  // no reference for block 7
  // Entries are visited as stored, 1, 0, 7, so `failing` receives block 0 and then block 7.
  ref.compare(calculated, &failing, &matching);
  ASSERT_EQ(matching.size(), 1u);
  EXPECT_EQ(matching.entries()[0].block, 1u);
  ASSERT_EQ(failing.size(), 2u);
  EXPECT_EQ(failing.entries()[0].block, 0u);
  EXPECT_EQ(failing.entries()[1].block, 7u);

  ref.mark_cleared();
  EXPECT_TRUE(ref.is_cleared());
  EXPECT_FALSE(ref.has_bcids());
  EXPECT_TRUE(ref.is_required()) << "withdrawing leaves required to the caller";
  // A new fill puts a withdrawn reference back in use, here with an id for block 0 only.
  ref.fill(100, supplied, 1, kBlock);
  EXPECT_FALSE(ref.is_cleared());
}

// compute_bcid is the shared block id rule: 0, 1 and 4097 bytes, and a full
// block of identical sub-blocks, whose signature keeps one sub-block and one
// weak checksum while its id covers all 1024 digests.
TEST(ComputeBcid, SubBlockRule) {
  EXPECT_EQ(compute_bcid("", 0, nullptr), "");
  EXPECT_EQ(compute_bcid("q", 1, nullptr), sha1(md5("q")));
  const std::string d(4097, 'r');
  // 4097 bytes make one full sub-block and one of a single byte, so SHA-1 runs over two MD5s, 32
  // bytes.
  EXPECT_EQ(compute_bcid(d.data(), d.size(), nullptr),
            sha1(md5(d.substr(0, 4096)) + md5("r")));

  const std::string block(kBlock, 's');
  block_signature signature;
  std::string all;
  // 4194304 / 4096 = 1024 digests of 16 bytes, so the expected id is the SHA-1 of 16384 bytes.
  for (int i = 0; i < 1024; ++i)
    all += md5(std::string(4096, 's'));
  EXPECT_EQ(compute_bcid(block.data(), block.size(), &signature), sha1(all));
  EXPECT_EQ(signature.block_id, sha1(all));
  ASSERT_EQ(signature.segments.size(), 1u);
  // Equal sub-blocks collapse into one entry, and the one kept has the offset of the first.
  const subblock_entry& only = signature.segments.begin()->second;
  EXPECT_EQ(only.offset, 0);
  EXPECT_EQ(only.length, 4096);
  EXPECT_EQ(signature.weak_sums.size(), 1u);

  // A last, shorter block keeps the nominal block size in its signature.
  block_signature last;
  compute_bcid(d.data(), d.size(), &last);
  EXPECT_EQ(last.block_size, static_cast<int>(kBlock));
}

}  // namespace

}  // namespace p2sp
