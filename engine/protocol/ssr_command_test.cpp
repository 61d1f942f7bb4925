// The sync frame codec against byte strings written out by hand from the
// frame layout; ciphertext checked against OpenSSL's AES and gzip members
// against zlib's own reader, so the codec cannot agree with itself on a
// mistake.
#include "engine/protocol/ssr_command.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "common/cmd/cmd_stream.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/dll_utility.h"
#include "engine/protocol/sync_protocol_test_util.h"

namespace engine {

namespace {

using namespace std::string_literals;
using protocol_test::be32;
using protocol_test::encode_frame;
using protocol_test::raw_command;
using protocol_test::text_reply;

// Compares encoded commands, whole or in slices at fixed offsets, with bytes worked out in the
// test, and decodes replies built the same way. The fixture pins the process-wide values that go
// into a header (peer id, sequence, release id, account id) and the frame key, so a test can
// predict a frame in full. Encipherment and compression are first checked separately, through
// helpers that call OpenSSL and zlib directly, then together in a round trip. The last test runs
// the other way: it follows a release id from a decoded reply into the next request.
const std::string kPeer = "PEERID0123456789";
// Sixteen bytes, the key size of AES-128; the "short" key further down is refused for its length.
const std::string kKey = "0123456789abcdef";

// Works in place on its own copy and returns it. With padding off and no final call, only whole
// 16-byte blocks are enciphered, so the caller must pad `data` to a multiple of 16 first.
std::string aes_ecb(std::string data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                     reinterpret_cast<const unsigned char*>(kKey.data()),
                     nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  auto* p = reinterpret_cast<unsigned char*>(data.data());
  EVP_EncryptUpdate(ctx, p, &n, p, static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return data;
}

std::string zlib_gunzip(const std::string& member) {
  z_stream z{};
  // 15 selects the largest window and the added 16 makes zlib accept only a gzip wrapper, so a raw
  // deflate or zlib stream fails here.
  inflateInit2(&z, 16 + 15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  z.avail_in = static_cast<uInt>(member.size());
  std::string out(1 << 16, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH expects the whole result to fit in one call. A body above the 64 KiB of `out` ends
  // without Z_STREAM_END and yields the marker text; zlib_gunzip_all() takes larger ones.
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<not a gzip member>";
}

// Every frame value fixed: sequence 01020304, release 0A0B0C0D, account
// 1122334455667788, peer kPeer, no frame key.
class SsrCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_factory::peer_id_text_set(kPeer);
    // One below the expected number: taking a sequence advances the counter first, so the first
    // command of a test gets 01020304.
    set_command_sequence_for_testing(0x01020303);
    set_frame_release_id(0x0A0B0C0D);
    set_frame_account_id(0x1122334455667788);
    set_frame_key("");
  }
  void TearDown() override {
    dll_factory::peer_id_text_release();
    set_frame_release_id(0);
    set_frame_account_id(0);
    set_frame_key("");
  }
  // The fixed header of command `number` with `flags` and `body_length`.
  static std::string header(uint8_t number, uint8_t flags, uint32_t body) {
    // The string literals need their `s` suffix where they may hold zero bytes, since a plain
    // literal would end at the first one. The parts add up to 1 + 1 + 16 + 16 + 1 + 4 = 39 bytes.
    return "\x76"s + static_cast<char>(number) +
           "\x01\x02\x03\x04\x0A\x0B\x0C\x0D\x11\x22\x33\x44\x55\x66\x77\x88"s +
           kPeer + static_cast<char>(flags) + be32(body);
  }
};

TEST_F(SsrCommand, EmptyRequestIsTheBareHeaderFieldByField) {
  raw_command ping(5);
  EXPECT_EQ(ping.cmd_size(), 39u);
  const std::string frame = encode_frame(ping);
  ASSERT_EQ(frame.size(), 39u);
  EXPECT_EQ(frame, header(5, 0, 0));
  struct field {
    const char* name;
    size_t offset;
    std::string bytes;
  } const fields[] = {
      {"kind", 0, "\x76"},
      {"number", 1, "\x05"},
      {"sequence", 2, "\x01\x02\x03\x04"},
      {"release id", 6, "\x0A\x0B\x0C\x0D"},
      {"account id", 10, "\x11\x22\x33\x44\x55\x66\x77\x88"},
      {"peer id", 18, kPeer},
      {"flags", 34, "\x00"s},
      {"body length", 35, "\x00\x00\x00\x00"s},
  };
  for (const field& f : fields)
    EXPECT_EQ(frame.substr(f.offset, f.bytes.size()), f.bytes) << f.name;
  // The second command made in this test, so its sequence is one higher than the header() default;
  // the replace at offset 2 puts 01020305 there.
  raw_command with_body(17, "abc");
  EXPECT_EQ(encode_frame(with_body),
            header(17, 0, 3).replace(2, 4, be32(0x01020305)) + "abc");
}

TEST_F(SsrCommand, SequenceWrapsToZero) {
  // The counter keeps to 31 bits: after 0x7FFFFFFF comes 0, so the top bit of the sequence field
  // stays clear across the wrap.
  set_command_sequence_for_testing(0x7FFFFFFE);
  EXPECT_EQ(next_command_sequence(), 0x7FFFFFFFu);
  EXPECT_EQ(next_command_sequence(), 0u);
  EXPECT_EQ(next_command_sequence(), 1u);
  EXPECT_EQ(raw_command(5).sequence(), 2u);
}

TEST_F(SsrCommand, PeerIdMustBeSixteenBytes) {
  // The id set on a command is taken as raw bytes, so 32 letters are refused here, while the 32
  // hexadecimal digits set through the identity service below become 16 bytes.
  for (size_t size : {0u, 15u, 17u, 32u}) {
    raw_command c(5);
    c.set_peer_id(std::string(size, 'p'));
    try {
      encode_frame(c);
      ADD_FAILURE() << size << " bytes encoded";
    } catch (const p2p_cmd_exception_protocol_err& e) {
      EXPECT_STREQ(e.what(), "peerid get error!") << size;
    }
  }
  // The peer-identity service hands out 32 hexadecimal digits: the frame
  // carries the 16 bytes they spell.
  dll_factory::peer_id_text_set("00112233445566778899AABBCCDDEEFF");
  raw_command c(5);
  EXPECT_EQ(
      encode_frame(c).substr(18, 16),
      "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF"s);
}

TEST_F(SsrCommand, BufferBounds) {
  raw_command c(5, "abcd");
  // One byte less than the 39-byte header, which is a different error from a body that does not
  // fit.
  char small[38];
  uint32_t n = sizeof(small);
  try {
    c.encode(small, n);
    ADD_FAILURE();
  } catch (const p2p_cmd_exception_protocol_err& e) {
    EXPECT_STREQ(e.what(), "encode len err!");
  }
  // Room for the header and three of the four body bytes; the whole frame needs 43.
  char header_only[42];
  n = sizeof(header_only);
  EXPECT_THROW(c.encode(header_only, n), p2p_cmd_exception_insufficient_write);
}

TEST_F(SsrCommand, CipherPaddingTable) {
  set_frame_key(kKey);
  // An enciphered body is an 8-byte prefix plus the payload rounded up to 16. A payload of 17
  // becomes 32 + 8 = 40, while 16 needs no extra block and gives 16 + 8 = 24. An empty payload has
  // no prefix either, though its flag byte still says 2.
  struct row {
    size_t payload;
    uint32_t body_length;  // 0: the bare header
  } const rows[] = {{0, 0},   {1, 24},  {15, 24}, {16, 24},
                    {17, 40}, {32, 40}, {33, 56}};
  for (const row& r : rows) {
    const std::string payload(r.payload, 'x');
    raw_command c(15, payload);
    c.set_encrypt(true);
    const std::string frame = encode_frame(c);
    ASSERT_EQ(frame.size(), 39u + r.body_length) << r.payload;
    EXPECT_EQ(frame.substr(34, 5), "\x02"s + be32(r.body_length)) << r.payload;
    if (r.body_length) {
      std::string padded = payload;
      // The outer modulo keeps an exact multiple unpadded: 16 gives (16 - 0) % 16 = 0, and 17
      // gives 15 spaces.
      padded.append((16 - payload.size() % 16) % 16, ' ');
      // Bytes 39 to 42 hold the length before padding, 43 to 46 the CRC, and the ciphertext starts
      // at 47.
      EXPECT_EQ(frame.substr(39, 4), be32(static_cast<uint32_t>(r.payload)));
      EXPECT_EQ(frame.substr(47), aes_ecb(padded)) << r.payload;
    }
  }
  // The CRC word is the standard CRC-32 of the plain payload.
  raw_command c(15, "123456789");
  c.set_encrypt(true);
  EXPECT_EQ(encode_frame(c).substr(39, 8), be32(9) + be32(0xCBF43926));
  // Without a 16-byte key nothing can be enciphered.
  set_frame_key("short");
  raw_command keyless(15, "x");
  keyless.set_encrypt(true);
  try {
    encode_frame(keyless);
    ADD_FAILURE();
  } catch (const p2p_cmd_exception_protocol_err& e) {
    EXPECT_STREQ(e.what(), "encrypt key.size() err!");
  }
}

TEST_F(SsrCommand, CompressedBodyIsOneGzipMember) {
  const std::string body = "hello hello hello hello";
  raw_command c(7, body);
  c.set_compress(true);
  const std::string frame = encode_frame(c);
  EXPECT_EQ(frame[34], 1);
  const std::string member = frame.substr(39);
  EXPECT_EQ(frame.substr(35, 4), be32(static_cast<uint32_t>(member.size())));
  // The time field is zero, so equal bodies give equal members whenever they are sent. The tests
  // that compare digests depend on that.
  EXPECT_EQ(member.substr(0, 10), "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF"s);
  // Hexadecimal 17 is 23, the length of the four words and three spaces. The gzip trailer is
  // little-endian, unlike the frame's own numbers.
  EXPECT_EQ(member.substr(member.size() - 4), "\x17\x00\x00\x00"s)
      << "the length, little-endian";
  EXPECT_EQ(zlib_gunzip(member), body);
  // An empty body is not compressed.
  raw_command empty(7);
  empty.set_compress(true);
  EXPECT_EQ(encode_frame(empty).size(), 39u);
}

std::string zlib_gunzip_all(const std::string& member) {
  z_stream z{};
  inflateInit2(&z, 16 + 15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  z.avail_in = static_cast<uInt>(member.size());
  std::string out;
  int rc = Z_OK;
  // Goes on as long as zlib makes progress. A member cut short leaves no input, inflate() then
  // returns an error instead of Z_OK, and the loop ends with the marker text rather than spinning.
  while (rc == Z_OK) {
    char chunk[1 << 15];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof(chunk);
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof(chunk) - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<not a gzip member>";
}

std::string sha1_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha1(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

std::string listing_text(size_t size) {
  std::string out;
  char line[96];
  for (unsigned i = 0; out.size() < size; ++i) {
    std::snprintf(line, sizeof(line), "/photos/2014/%04u/IMG_%06u.JPG %u %u\n",
                  i / 100, i, 1000000u + i * 7919u, 1400000000u + i * 61u);
    out += line;
  }
  // The loop stops at the first line that reaches `size`, and the cut gives the exact length: 20
  // lines of 52 bytes make 1040, of which 1024 are kept.
  out.resize(size);
  return out;
}

std::string noise(size_t size, uint32_t x) {
  std::string out(size, '\0');
  for (char& c : out) {
    // Unsigned arithmetic wraps modulo 2^32, so the bytes are the same on every platform. Bits 16
    // to 23 are taken because the low bits of such a generator repeat quickly. Seed 7 gives
    // 3429651764 and a first byte of 6C.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) & 0xFF);
  }
  return out;
}

// The gzip members of compressed frames are the bytes the encoder has always
// sent (the digests were taken from it), one frame after another on one
// thread: small and large, text and noise, and a body again after others,
// so that state the encoder keeps between frames cannot show in them. Each
// is also the member zlib's own stream makes afresh.
TEST_F(SsrCommand, CompressedFramesKeepTheirBytesFrameAfterFrame) {
  struct body_case {
    const char* name;
    std::string body;
    size_t member_size;
    const char* sha1;
  } const kBodies[] = {
      {"one byte", "x", 21, "8e335726a1b2434b9992007477b7a0a5276a3aaf"},
      {"words", "hello hello hello hello", 28,
       "67ebf5aca9e8ccc116d06d5e706e010ada2d38ce"},
      {"1 KiB listing", listing_text(1024), 246,
       "4cee56c1ad9efd589b43e5cad4f7ca383832ab57"},
      {"64 KiB listing", listing_text(65536), 13851,
       "0b632b45a9426142830a4fa6e883d54368ce6164"},
      {"300 KiB noise", noise(300 * 1024, 7), 307268,
       "b11fae8ad00c06d4c0b72b7b5e42e53e22e1110a"},
      {"1 MiB of one byte", std::string(1 << 20, 'z'), 1051,
       "a204c24533d5429748e060788f94c8848060c2c4"},
      {"1 KiB listing again", listing_text(1024), 246,
       "4cee56c1ad9efd589b43e5cad4f7ca383832ab57"},
  };
  // The second round starts after the large bodies of the first, so even "one byte" is compressed
  // once with a used encoder.
  for (int round = 0; round < 2; ++round) {
    for (const body_case& c : kBodies) {
      SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
      raw_command command(113, c.body);
      command.set_compress(true);
      const std::string frame = encode_frame(command);
      // Stops the test before the index and the substr(39) below, which need a full header.
      ASSERT_GE(frame.size(), 39u);
      EXPECT_EQ(frame[34], 1);
      const std::string member = frame.substr(39);
      EXPECT_EQ(frame.substr(35, 4),
                be32(static_cast<uint32_t>(member.size())));
      EXPECT_EQ(member.size(), c.member_size);
      EXPECT_EQ(sha1_hex(member), c.sha1);
      std::string fresh;
      ASSERT_EQ(dll_factory::gzip_compress(c.body.data(), c.body.size(),
                                           &fresh),
                0);
      EXPECT_EQ(member, fresh);
      // Compared with == inside EXPECT_TRUE so that a mismatch does not print bodies of up to 1
      // MiB.
      EXPECT_TRUE(zlib_gunzip_all(member) == c.body) << "zlib reads it back";
    }
  }
}

TEST_F(SsrCommand, CompressedAndEncipheredRoundTripIgnoresThePadding) {
  set_frame_key(kKey);
  const std::string body(1000, 'z');
  raw_command out(113, body);
  out.set_compress(true);
  out.set_encrypt(true);
  const std::string frame = encode_frame(out);
  // Compression is bit 1 and encipherment bit 2, so both together make 3.
  EXPECT_EQ(frame[34], 3);
  raw_command in(113);
  ASSERT_TRUE(in.decode(frame.data(), static_cast<uint32_t>(frame.size())));
  EXPECT_EQ(in.body, body);
  EXPECT_EQ(in.flags(), 3);
  EXPECT_EQ(in.sequence(), out.sequence());
}

TEST_F(SsrCommand, EveryReplyHeaderReplacesTheReleaseId) {
  text_reply ok(105);
  const std::string good =
      header(105, 0, 2).replace(6, 4, be32(0x51)) + "\x00\x00"s;
  ASSERT_TRUE(ok.decode(good.data(), static_cast<uint32_t>(good.size())));
  EXPECT_EQ(frame_release_id(), 0x51u);
  // Also when a later check of the frame fails.
  const std::string long_one =
      header(105, 0, 2).replace(6, 4, be32(0x52)) + "\x00\x00\x00"s;
  text_reply bad(105);
  // The header announces 2 body bytes but 3 follow, 42 in all. The length check throws, yet the
  // release id has been stored by then.
  EXPECT_THROW(bad.decode(long_one.data(), 42), p2p_cmd_exception_protocol_err);
  EXPECT_EQ(frame_release_id(), 0x52u);
  // Not when the number is wrong: that check comes first.
  const std::string other =
      header(106, 0, 2).replace(6, 4, be32(0x53)) + "\x00\x00"s;
  // A reply numbered 106 given to an object that expects 105 throws before the release id is
  // touched, so 0x52 stays.
  EXPECT_THROW(bad.decode(other.data(), 41), p2p_cmd_exception_protocol_err);
  EXPECT_EQ(frame_release_id(), 0x52u);
  // The request carries it from then on.
  raw_command next(5);
  EXPECT_EQ(encode_frame(next).substr(6, 4), be32(0x52));
}

}  // namespace

}  // namespace engine
