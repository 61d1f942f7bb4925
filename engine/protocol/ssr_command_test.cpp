// The sync frame codec against byte strings written out by hand from the
// frame layout; ciphertext checked against OpenSSL's AES and gzip members
// against zlib's own reader, so the codec cannot agree with itself on a
// mistake.
#include "engine/protocol/ssr_command.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <string>

#include "common/cmd/cmd_stream.h"
#include "common/dll_factory/BaseComFactory.h"
#include "engine/protocol/sync_protocol_test_util.h"

namespace engine {

namespace {

using namespace std::string_literals;
using protocol_test::be32;
using protocol_test::encode_frame;
using protocol_test::raw_command;
using protocol_test::text_reply;

const std::string kPeer = "PEERID0123456789";
const std::string kKey = "0123456789abcdef";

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
  inflateInit2(&z, 16 + 15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  z.avail_in = static_cast<uInt>(member.size());
  std::string out(1 << 16, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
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
  raw_command with_body(17, "abc");
  EXPECT_EQ(encode_frame(with_body),
            header(17, 0, 3).replace(2, 4, be32(0x01020305)) + "abc");
}

TEST_F(SsrCommand, SequenceWrapsToZero) {
  set_command_sequence_for_testing(0x7FFFFFFE);
  EXPECT_EQ(next_command_sequence(), 0x7FFFFFFFu);
  EXPECT_EQ(next_command_sequence(), 0u);
  EXPECT_EQ(next_command_sequence(), 1u);
  EXPECT_EQ(raw_command(5).sequence(), 2u);
}

TEST_F(SsrCommand, PeerIdMustBeSixteenBytes) {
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
  char small[38];
  uint32_t n = sizeof(small);
  try {
    c.encode(small, n);
    ADD_FAILURE();
  } catch (const p2p_cmd_exception_protocol_err& e) {
    EXPECT_STREQ(e.what(), "encode len err!");
  }
  char header_only[42];
  n = sizeof(header_only);
  EXPECT_THROW(c.encode(header_only, n), p2p_cmd_exception_insufficient_write);
}

TEST_F(SsrCommand, CipherPaddingTable) {
  set_frame_key(kKey);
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
      padded.append((16 - payload.size() % 16) % 16, ' ');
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
  EXPECT_EQ(member.substr(0, 10), "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF"s);
  EXPECT_EQ(member.substr(member.size() - 4), "\x17\x00\x00\x00"s)
      << "the length, little-endian";
  EXPECT_EQ(zlib_gunzip(member), body);
  // An empty body is not compressed.
  raw_command empty(7);
  empty.set_compress(true);
  EXPECT_EQ(encode_frame(empty).size(), 39u);
}

TEST_F(SsrCommand, CompressedAndEncipheredRoundTripIgnoresThePadding) {
  set_frame_key(kKey);
  const std::string body(1000, 'z');
  raw_command out(113, body);
  out.set_compress(true);
  out.set_encrypt(true);
  const std::string frame = encode_frame(out);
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
  EXPECT_THROW(bad.decode(long_one.data(), 42), p2p_cmd_exception_protocol_err);
  EXPECT_EQ(frame_release_id(), 0x52u);
  // Not when the number is wrong: that check comes first.
  const std::string other =
      header(106, 0, 2).replace(6, 4, be32(0x53)) + "\x00\x00"s;
  EXPECT_THROW(bad.decode(other.data(), 41), p2p_cmd_exception_protocol_err);
  EXPECT_EQ(frame_release_id(), 0x52u);
  // The request carries it from then on.
  raw_command next(5);
  EXPECT_EQ(encode_frame(next).substr(6, 4), be32(0x52));
}

}  // namespace

}  // namespace engine
