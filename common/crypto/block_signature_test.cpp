#include "common/crypto/block_signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/alloc/blockheap.h"

namespace {

// Reference digests straight from OpenSSL and a plain loop for the weak
// checksum, written apart from the code under test.
std::string digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), length);
}
std::string md5(const std::string& data) {
  return digest(EVP_md5(), data);
}
std::string sha1(const std::string& data) {
  return digest(EVP_sha1(), data);
}
uint32_t weak(const std::string& data) {
  uint32_t s1 = 0, s2 = 0;  // sums of signed bytes, modulo 2^32
  for (char c : data) {
    s1 += static_cast<uint32_t>(
        static_cast<int32_t>(static_cast<signed char>(c)));
    s2 += s1;
  }
  return (s2 << 16) | (s1 & 0xFFFF);
}

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i)
    s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

std::string pattern(size_t length) {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i)
    s[i] = static_cast<char>((i * 7 + i / 253) & 0xFF);
  return s;
}

// The stored form both ways: in a block of its own and as a string (the
// block hasher's), which must agree byte for byte.
std::string stored(const block_signature& signature) {
  void* buffer = nullptr;
  uint32_t length = 0;
  EXPECT_TRUE(signature.serialize(&buffer, &length));
  std::string out(static_cast<char*>(buffer), length);
  platform::block_free(buffer);
  EXPECT_EQ(signature.stored(), out);
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Ids worked out by hand (Python's hashlib over the rule: the SHA-1 of the
// 4096-byte segments' MD5s; the content id of two blocks the SHA-1 of their
// ids), so that the rule itself is pinned, not only agreement with a
// second implementation.
TEST(BlockSignature, IdsOfKnownData) {
  const std::string zeros_4097(4097, '\0');
  const std::string full_block(0x400000, '\0');
  struct row {
    std::string data;
    const char* block_id;
  } rows[] = {
      {"", ""},
      {"a", "b2df876e6342562c552a39598be5cb33691f919f"},
      {zeros_4097, "aa585a51ac7ded97462dda766bb5539b37a63f72"},
      {full_block, "f6c457b1b798977e72d78bcc7add7824da57411b"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(
        hex(compute_block_signature(r.data.data(), r.data.size(), nullptr)),
        r.block_id)
        << r.data.size();
  }
  // One block more than a full one, of one zero byte.
  content_id_builder builder;
  builder.add(full_block.data(), full_block.size());
  builder.add("", 1);
  EXPECT_EQ(hex(builder.finish()), "3ead567315bfbd53b54cf56d929145d9bd762889");
}

// The content id of a list of block ids: twenty 0xFF bytes for none, the one
// id itself, else the SHA-1 of the ids in order.
TEST(BlockSignature, ContentIdOfBlockIds) {
  const std::string a(20, 'a'), b(20, 'b');
  EXPECT_EQ(content_id_of_blocks(""), std::string(20, '\xFF'));
  EXPECT_EQ(content_id_of_blocks(a), a);
  EXPECT_EQ(content_id_of_blocks(a + b), sha1(a + b));
  EXPECT_NE(content_id_of_blocks(b + a), content_id_of_blocks(a + b));
}

TEST(BlockSignature, OneSegmentIsStoredInSeventyTwoBytes) {
  const std::string data = pattern(4096);
  block_signature signature;
  const std::string id =
      compute_block_signature(data.data(), data.size(), &signature);
  EXPECT_EQ(id, sha1(md5(data)));
  const std::string expected = le32(68) + le32(0x400000) + le32(20) + id +
                               le32(1) + le32(16) + md5(data) + le32(0) +
                               le32(4096) + le32(1) + le32(weak(data));
  ASSERT_EQ(expected.size(), 72u);
  EXPECT_EQ(stored(signature), expected);
}

TEST(BlockSignature, SegmentsOfFourKibibytesTheLastOneShorter) {
  const std::string data = pattern(4097);
  block_signature signature;
  const std::string id =
      compute_block_signature(data.data(), data.size(), &signature);
  const std::string first = data.substr(0, 4096), second = data.substr(4096);
  EXPECT_EQ(id, sha1(md5(first) + md5(second)));
  EXPECT_EQ(signature.block_id, id);
  EXPECT_EQ(signature.block_size, 0x400000);
  ASSERT_EQ(signature.segments.size(), 2u);
  const block_segment& tail = signature.segments.at(md5(second));
  EXPECT_EQ(tail.offset, 4096);
  EXPECT_EQ(tail.length, 1);
  EXPECT_EQ(tail.md5, md5(second));
  EXPECT_EQ(signature.weak_sums,
            (std::unordered_set<uint32_t>{weak(first), weak(second)}));

  // Header, size, id, two segments and two sums; the order of the entries
  // is the containers', so only the fixed parts are compared byte for byte.
  const std::string bytes = stored(signature);
  ASSERT_EQ(bytes.size(), 4u + 4 + 24 + 4 + 2 * 28 + 4 + 2 * 4);
  EXPECT_EQ(bytes.substr(0, 32), le32(100) + le32(0x400000) + le32(20) + id);
  EXPECT_EQ(bytes.substr(32, 4), le32(2));
  EXPECT_EQ(bytes.substr(92, 4), le32(2));

  // No signature asked for: the id alone.
  EXPECT_EQ(compute_block_signature(data.data(), data.size(), nullptr), id);
}

TEST(BlockSignature, RepeatedSegmentsAreKeptOnceButAllCountInTheId) {
  const std::string segment(4096, 'z');
  const std::string data = segment + segment + segment;
  block_signature signature;
  const std::string id =
      compute_block_signature(data.data(), data.size(), &signature);
  EXPECT_EQ(id, sha1(md5(segment) + md5(segment) + md5(segment)));
  ASSERT_EQ(signature.segments.size(), 1u);
  EXPECT_EQ(signature.segments.begin()->second.offset, 0)
      << "the first segment of a repeated content is kept";
  EXPECT_EQ(signature.weak_sums.size(), 1u);
}

TEST(BlockSignature, EmptyBlockLeavesTheSignatureAlone) {
  block_signature signature;
  signature.block_id = "kept";
  signature.block_size = 7;
  EXPECT_EQ(compute_block_signature("", 0, &signature), "");
  EXPECT_EQ(signature.block_id, "kept");
  EXPECT_EQ(signature.block_size, 7);
  EXPECT_TRUE(signature.segments.empty());
}

TEST(BlockSignature, ItemsStartAtMultiplesOfFour) {
  block_signature signature;
  signature.block_id = "abc";  // three bytes: one zero byte of padding
  signature.weak_sums.insert(0x01020304);
  EXPECT_EQ(stored(signature), le32(24) + le32(0x400000) + le32(3) +
                                   std::string("abc\0", 4) + le32(0) + le32(1) +
                                   le32(0x01020304));
}

// Data fed in uneven pieces gets the content id the cloud names: one
// block's id, else the SHA-1 of the 4 MiB blocks' ids; each block's
// signature is handed on once, in order, as it would be computed whole.
TEST(BlockSignature, ContentIdOfDataInPieces) {
  constexpr size_t kBlock = 0x400000;
  struct row {
    size_t size;
    size_t piece;
  } rows[] = {
      {1, 1},          {4097, 1000},        {100000, 4096},
      {kBlock, 65536}, {kBlock + 1, 77777}, {2 * kBlock + 5000, 262144}};
  for (const row& r : rows) {
    std::string data = pattern(r.size);
    std::vector<std::string> blocks;
    for (size_t at = 0; at < data.size(); at += kBlock)
      blocks.push_back(data.substr(at, kBlock));
    std::string ids;
    for (const std::string& b : blocks)
      ids += compute_block_signature(b.data(), b.size(), nullptr);
    const std::string expected = blocks.size() == 1 ? ids : sha1(ids);

    std::vector<std::pair<size_t, std::string>> signatures;
    content_id_builder builder([&](size_t index, const block_signature& sig) {
      signatures.emplace_back(index, stored(sig));
    });
    for (size_t at = 0; at < data.size(); at += r.piece)
      builder.add(data.data() + at, std::min(r.piece, data.size() - at));
    EXPECT_EQ(builder.finish(), expected) << r.size;
    ASSERT_EQ(signatures.size(), blocks.size()) << r.size;
    for (size_t i = 0; i < blocks.size(); ++i) {
      block_signature whole;
      compute_block_signature(blocks[i].data(), blocks[i].size(), &whole);
      EXPECT_EQ(signatures[i].first, i);
      // Same entries; the containers' order may differ, so the lengths and
      // the fixed head are compared.
      EXPECT_EQ(signatures[i].second.size(), stored(whole).size());
      EXPECT_EQ(signatures[i].second.substr(0, 32),
                stored(whole).substr(0, 32));
    }
  }
  // Nothing added: no id, no signature.
  content_id_builder none(
      [](size_t, const block_signature&) { ADD_FAILURE(); });
  EXPECT_EQ(none.finish(), "");
}

// The widths the segment digests can run at (one by one, eight side by
// side; a width the processor lacks runs at the widest it has), each set in
// turn by use(); the limit is lifted again at the end.
struct digest_widths {
  const size_t all[2] = {1, 8};
  const size_t* begin() const { return all; }
  const size_t* end() const { return all + 2; }
  void use(size_t width) const { limit_segment_digest_width(width); }
  ~digest_widths() { limit_segment_digest_width(0); }
};

// Every segment's MD5 in the signatures, however the pieces cut the data:
// the whole segments of a piece are digested several at a time where they
// fit, the rest one by one, and every width must give OpenSSL's digest of
// that segment at its offset.
TEST(BlockSignature, EverySegmentDigestMatchesWhateverThePieces) {
  constexpr size_t kBlock = 0x400000;
  constexpr size_t kSeg = block_signature::kSegmentSize;
  std::mt19937 gen(7);
  std::string data(kBlock + 9 * kSeg + 100, '\0');
  for (char& c : data)
    c = static_cast<char>(gen());
  // Pieces that hold groups of eight whole segments and more run at every
  // width, the rest at the widest the processor has.
  struct row {
    size_t piece;
    bool every_width;
  } rows[] = {{1, false},
              {3 * kSeg + 5, false},
              {40000, false},
              {8 * kSeg, false},
              {9 * kSeg - 1, false},
              {16 * kSeg, true},
              {25 * kSeg + 3, true},
              {data.size(), false}};
  digest_widths widths;
  for (size_t width : widths)
    for (const row& r : rows) {
      if (!r.every_width && width != 8)
        continue;
      const size_t piece = r.piece;
      widths.use(width);
      SCOPED_TRACE(testing::Message()
                   << "width " << width << " piece " << piece);
      std::vector<block_signature> blocks;
      content_id_builder builder(
          [&](size_t, const block_signature& sig) { blocks.push_back(sig); });
      for (size_t at = 0; at < data.size(); at += piece)
        builder.add(data.data() + at, std::min(piece, data.size() - at));
      builder.finish();
      ASSERT_EQ(blocks.size(), 2u);
      for (size_t b = 0; b < blocks.size(); ++b) {
        const size_t begin = b * kBlock;
        const size_t size = std::min(kBlock, data.size() - begin);
        EXPECT_EQ(blocks[b].segments.size(), (size + kSeg - 1) / kSeg);
        for (size_t off = 0; off < size; off += kSeg) {
          const std::string seg =
              data.substr(begin + off, std::min(kSeg, size - off));
          const auto found = blocks[b].segments.find(md5(seg));
          ASSERT_NE(found, blocks[b].segments.end())
              << "block " << b << " offset " << off;
          EXPECT_EQ(found->second.offset, static_cast<int>(off));
          EXPECT_EQ(found->second.length, static_cast<int>(seg.size()));
        }
      }
    }
}

// A block's id and signature, with its whole segments digested several at
// a time: OpenSSL's MD5 of every segment, the SHA-1 of those digests as the
// id, the same id without a signature, at every width, for lengths around
// the groups of eight segments and a last segment shorter than
// the rest.
TEST(BlockSignature, BlockIdsAndSignaturesMatchOpenSslAtEveryLength) {
  constexpr size_t kSeg = block_signature::kSegmentSize;
  std::mt19937 gen(11);
  std::string data(0x400000, '\0');
  for (char& c : data)
    c = static_cast<char>(gen());
  const size_t lengths[] = {kSeg - 1,      8 * kSeg,      8 * kSeg + 1,
                            9 * kSeg - 1,  16 * kSeg,     17 * kSeg + 5,
                            24 * kSeg + 1, 31 * kSeg - 7, data.size()};
  digest_widths widths;
  for (size_t width : widths)
    for (size_t length : lengths) {
      widths.use(width);
      SCOPED_TRACE(testing::Message()
                   << "width " << width << " length " << length);
      std::string digests;
      for (size_t off = 0; off < length; off += kSeg)
        digests += md5(data.substr(off, std::min(kSeg, length - off)));
      block_signature sig;
      const std::string id = compute_block_signature(data.data(), length, &sig);
      EXPECT_EQ(id, sha1(digests));
      EXPECT_EQ(compute_block_signature(data.data(), length, nullptr), id);
      EXPECT_EQ(sig.block_id, id);
      ASSERT_EQ(sig.segments.size(), (length + kSeg - 1) / kSeg);
      for (size_t off = 0; off < length; off += kSeg) {
        const auto found = sig.segments.find(
            md5(data.substr(off, std::min(kSeg, length - off))));
        ASSERT_NE(found, sig.segments.end()) << "offset " << off;
        EXPECT_EQ(found->second.offset, static_cast<int>(off));
      }
    }
}

// The stored form made without the tables: the same bytes and the same id
// as the tables' stored form, at every width, for blocks of distinct
// segments, of repeated ones (kept once) and of one content throughout, of
// a last segment shorter than the rest, each made twice in a row on one
// thread (the second in the room the first one used).
TEST(BlockSignature, StoredFormWithoutTablesIsTheTablesStoredForm) {
  constexpr size_t kSeg = block_signature::kSegmentSize;
  constexpr size_t kBlock = 0x400000;
  std::mt19937 gen(5);
  std::string random(kBlock, '\0');
  for (char& c : random)
    c = static_cast<char>(gen());
  // Segment i holds one of five contents: most segments repeat one before.
  std::string repeating(kBlock, '\0');
  for (size_t i = 0; i < kBlock; ++i)
    repeating[i] = static_cast<char>((i / kSeg) % 5 * 31 + i % 7);
  const std::string zeros(kBlock, '\0');
  struct shape {
    const char* name;
    const std::string* data;
    size_t length;
  };
  const shape shapes[] = {
      {"one byte", &random, 1},
      {"one short segment", &random, kSeg - 1},
      {"one segment", &random, kSeg},
      {"a group and a short one", &random, 8 * kSeg + 3},
      {"a whole block", &random, kBlock},
      {"repeated segments", &repeating, kBlock},
      {"repeated, the last one short", &repeating, 21 * kSeg + 100},
      {"one content", &zeros, kBlock},
  };
  digest_widths widths;
  for (size_t width : widths)
    for (const shape& c : shapes) {
      widths.use(width);
      SCOPED_TRACE(testing::Message() << "width " << width << ", " << c.name);
      block_signature tables;
      const std::string id =
          compute_block_signature(c.data->data(), c.length, &tables);
      const std::string expected = stored(tables);
      for (int round = 0; round < 2; ++round) {
        std::string made_id = "stale";
        EXPECT_EQ(stored_block_signature(c.data->data(), c.length, &made_id),
                  expected);
        EXPECT_EQ(made_id, id);
      }
      EXPECT_EQ(stored_block_signature(c.data->data(), c.length, nullptr),
                expected);
    }
  std::string none_id = "stale";
  EXPECT_EQ(stored_block_signature(random.data(), 0, &none_id), "");
  EXPECT_EQ(none_id, "");
}

// The whole-segment digests on their own: OpenSSL's MD5 of each segment at
// its place, at every width, for counts around the groups of eight (the
// digests before and after the written ones untouched).
TEST(BlockSignature, WholeSegmentDigestsMatchOpenSslAtEveryCount) {
  constexpr size_t kSeg = block_signature::kSegmentSize;
  std::mt19937 gen(13);
  std::string data(26 * kSeg, '\0');
  for (char& c : data)
    c = static_cast<char>(gen());
  const size_t counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 26};
  digest_widths widths;
  for (size_t width : widths)
    for (size_t count : counts) {
      widths.use(width);
      SCOPED_TRACE(testing::Message()
                   << "width " << width << " count " << count);
      std::string out((count + 2) * 16, '\x5A');
      md5_of_whole_segments(data.data(), count,
                            reinterpret_cast<uint8_t*>(out.data()) + 16);
      EXPECT_EQ(out.substr(0, 16), std::string(16, '\x5A'));
      EXPECT_EQ(out.substr((count + 1) * 16), std::string(16, '\x5A'));
      for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(out.substr((i + 1) * 16, 16), md5(data.substr(i * kSeg, kSeg)))
            << "segment " << i;
    }
}

}  // namespace
