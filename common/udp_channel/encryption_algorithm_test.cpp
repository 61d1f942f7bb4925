#include "common/udp_channel/encryption_algorithm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace frame_client {

namespace {

using bytes = std::vector<uint8_t>;

bytes pattern(uint32_t length) {
  bytes out(length);
  for (uint32_t i = 0; i < length; ++i)
    out[i] = static_cast<uint8_t>(i * 7 + 3);
  return out;
}

// Packets written out by hand from the header table and the fixed values
// M = 0x9D, f(p) = p * 0x3B + 0xA7, A = 0x5C:
//
// 9-byte header 20|40 00 00 00 | K=00 | 00 00 | C1 C2
//   C1 (position 7) = (0x00 * M) ^ f(7) = 0x00 ^ 0x44          = 0x44
//   C2 (position 8) = (0x44 * M) ^ f(8) = 0xB4 ^ 0x7F          = 0xCB
// 10-byte header 60 00 00 00 | K=01 | 00 00 00 | C1 C2
//   C1 (position 8) = 0x00 ^ f(8)                              = 0x7F
//   C2 (position 9) = (0x7F * M) ^ f(9) = 0xE3 ^ 0xBA          = 0x59
//
// Keystream over the 9-byte header with first byte 0x20:
//   s0 = 0x20 ^ (0x00 + A) = 0x7C, s1 = 0x00 ^ (0x00 + A) = 0x5C, s2 = 0x5C
// With first byte 0x40, ten steps (the ninth wraps to position 0):
//   1C 5C 5C 5C 5C 5C, s6 = 00 ^ (44 + 5C) = A0, s7 = 44 ^ (CB + 5C) = 63,
//   s8 = CB ^ (1C + 5C) = B3, s0 = 1C ^ (5C + 5C) = A4
// Over the 10-byte header with first byte 0x60: 3C 5C.
struct hand_case {
  const char* what;
  bytes packet;
  int algorithm;
  bytes payload;
};

const hand_case kHandCases[] = {
    {"algorithm 1 xors 7C 5C 5C",
     {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0xCB, 0x3D, 0x1E, 0x1F},
     1,
     {'A', 'B', 'C'}},
    {"algorithm 2 adds, keystream wraps past the header's end",
     {0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0xCB, 0x1C, 0x5C, 0x5C,
      0x5C, 0x5C, 0x5C, 0xA0, 0x63, 0xB3, 0xA4},
     2,
     bytes(10, 0)},
    {"algorithm 3 subtracts from the key, 10-byte header",
     {0x60, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x7F, 0x59, 0x3B, 0x5A},
     3,
     {0x01, 0x02}},
};

TEST(EncryptionAlgorithm, HandWrittenPacketsUnscrambleAndRescramble) {
  for (const auto& c : kHandCases) {
    SCOPED_TRACE(c.what);
    bytes out(c.packet.size());
    uint32_t out_length = 0;
    EXPECT_EQ(c.algorithm,
              decrypt_packet(c.packet.data(),
                             static_cast<uint32_t>(c.packet.size()), out.data(),
                             static_cast<uint32_t>(out.size()), &out_length));
    out.resize(out_length);
    EXPECT_EQ(c.payload, out);

    // The sending side: the same header gives the same scrambled bytes.
    auto scrambler = make_encryption_algorithm(c.algorithm);
    uint32_t header_length = 0;
    ASSERT_TRUE(scrambler->make_or_check_header(
        c.packet.data(), static_cast<uint32_t>(c.packet.size()), nullptr,
        &header_length));
    bytes scrambled = c.payload;
    scrambler->encrypt(scrambled.data(),
                       static_cast<uint32_t>(scrambled.size()));
    EXPECT_EQ(bytes(c.packet.begin() + header_length, c.packet.end()),
              scrambled);
  }
}

TEST(EncryptionAlgorithm, ChangedCheckByteLeavesThePacketPlain) {
  for (const auto& c : kHandCases) {
    const uint32_t header_length = 9 + (c.packet[4] & 1);
    for (uint32_t at : {header_length - 2, header_length - 1}) {
      for (uint8_t bit : {0x01, 0x80}) {
        SCOPED_TRACE(std::string(c.what) + ", byte " + std::to_string(at));
        bytes packet = c.packet;
        packet[at] ^= bit;
        bytes out(packet.size());
        uint32_t out_length = 0;
        EXPECT_EQ(
            0, decrypt_packet(packet.data(),
                              static_cast<uint32_t>(packet.size()), out.data(),
                              static_cast<uint32_t>(out.size()), &out_length));
        EXPECT_EQ(packet.size(), out_length);
        EXPECT_EQ(packet, out);
      }
    }
  }
}

TEST(EncryptionAlgorithm, RoundTripsForEveryAlgorithmAndLength) {
  const uint32_t kLengths[] = {0, 1, 15, 16, 1500};
  for (uint32_t algorithm = 1; algorithm <= 3; ++algorithm) {
    bool seen_9 = false, seen_10 = false;
    for (uint32_t length : kLengths) {
      // Enough draws that both header lengths turn up.
      for (int draw = 0; draw < 24; ++draw) {
        SCOPED_TRACE("algorithm " + std::to_string(algorithm) + " length " +
                     std::to_string(length));
        const bytes payload = pattern(length);
        bytes packet(length + scramble_constants::max_header_length);
        uint32_t packet_length = 0;
        ASSERT_TRUE(encrypt_packet(
            algorithm, payload.data(), length, packet.data(),
            static_cast<uint32_t>(packet.size()), &packet_length));
        const uint32_t header_length = packet_length - length;
        ASSERT_TRUE(header_length == 9 || header_length == 10);
        EXPECT_EQ(9 + (packet[4] & 1), header_length);
        seen_9 |= header_length == 9;
        seen_10 |= header_length == 10;
        // First byte 0x20-0x3F, 0x40-0x5F, 0x60-0x7F: bits 31-29 name it.
        EXPECT_EQ(algorithm, uint32_t{packet[0]} >> 5);
        if (length >= 4) {
          EXPECT_NE(0, std::memcmp(packet.data() + header_length,
                                   payload.data(), length));
        }

        bytes out(packet_length);
        uint32_t out_length = 0;
        EXPECT_EQ(static_cast<int>(algorithm),
                  decrypt_packet(packet.data(), packet_length, out.data(),
                                 packet_length, &out_length));
        out.resize(out_length);
        EXPECT_EQ(payload, out);

        // In place, in a buffer just large enough.
        bytes buffer = payload;
        buffer.resize(length + scramble_constants::max_header_length);
        uint32_t in_place_length = 0;
        ASSERT_TRUE(encrypt_packet_in_place(
            algorithm, buffer.data(), length,
            static_cast<uint32_t>(buffer.size()), &in_place_length));
        EXPECT_EQ(algorithm, packet_algorithm(buffer.data(), in_place_length));
        EXPECT_EQ(static_cast<int>(algorithm),
                  decrypt_packet_in_place(buffer.data(), in_place_length,
                                          &out_length));
        buffer.resize(out_length);
        EXPECT_EQ(payload, buffer);
      }
    }
    EXPECT_TRUE(seen_9 && seen_10) << "algorithm " << algorithm;
  }
}

TEST(EncryptionAlgorithm, AlgorithmOneAndThreeAreTheirOwnInverse) {
  for (uint32_t algorithm : {1u, 3u}) {
    auto a = make_encryption_algorithm(algorithm);
    auto b = make_encryption_algorithm(algorithm);
    uint8_t header[scramble_constants::max_header_length];
    uint32_t header_length = 0;
    ASSERT_TRUE(a->make_or_check_header(nullptr, 0, header, &header_length));
    ASSERT_TRUE(b->make_or_check_header(header, header_length, nullptr,
                                        &header_length));
    const bytes payload = pattern(40);
    bytes data = payload;
    a->encrypt(data.data(), 40);
    b->encrypt(data.data(), 40);
    EXPECT_EQ(payload, data) << "algorithm " << algorithm;
  }
}

TEST(EncryptionAlgorithm, ShortOrForeignPacketsStayPlain) {
  struct row {
    const char* what;
    bytes packet;
  };
  const row rows[] = {
      {"empty", {}},
      {"4 bytes", {0x20, 0x00, 0x00, 0x00}},
      {"9 bytes whose byte 4 asks for a 10-byte header",
       {0x20, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x7F, 0x59}},
      {"top bit set (numbers 4-7), valid check bytes",
       {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0xCB, 0x01}},
      {"algorithm 0", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0xCB}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    bytes out(r.packet.size() + 1);
    uint32_t out_length = 99;
    EXPECT_EQ(0,
              decrypt_packet(r.packet.data(),
                             static_cast<uint32_t>(r.packet.size()), out.data(),
                             static_cast<uint32_t>(out.size()), &out_length));
    EXPECT_EQ(r.packet.size(), out_length);
    EXPECT_EQ(r.packet, bytes(out.begin(), out.begin() + out_length));
  }
  // The header check itself refuses fewer than 5 bytes and fewer than the
  // header.
  encryption_algorithm_1 a;
  uint32_t header_length = 0;
  const uint8_t four[] = {0x20, 0, 0, 0};
  EXPECT_FALSE(a.make_or_check_header(four, 4, nullptr, &header_length));
  const uint8_t nine_of_ten[] = {0x20, 0, 0, 0, 1, 0, 0, 0x7F, 0x59};
  EXPECT_FALSE(a.make_or_check_header(nine_of_ten, 9, nullptr, &header_length));
}

TEST(EncryptionAlgorithm, OtherNumbersCopyUnchangedAndZeroBytesKeepPosition) {
  const bytes payload = pattern(20);
  for (uint32_t algorithm : {0u, 4u, 7u}) {
    bytes out(20);
    uint32_t out_length = 0;
    ASSERT_TRUE(encrypt_packet(algorithm, payload.data(), 20, out.data(), 20,
                               &out_length));
    EXPECT_EQ(20u, out_length);
    EXPECT_EQ(payload, out);
  }
  encryption_algorithm_2 a;
  uint8_t header[scramble_constants::max_header_length];
  uint32_t header_length = 0;
  ASSERT_TRUE(a.make_or_check_header(nullptr, 0, header, &header_length));
  uint8_t none = 0x55;
  a.encrypt(&none, 0);
  EXPECT_EQ(0u, a.position());
  EXPECT_EQ(0x55, none);
  a.encrypt(&none, 1);
  EXPECT_EQ(1u, a.position());
}

TEST(EncryptionAlgorithm, BuffersTooSmallAreRefusedUntouched) {
  const bytes payload = pattern(30);
  bytes out(39, 0xEE);
  uint32_t out_length = 0;
  // Room for the longer header is asked, whatever the draw.
  EXPECT_FALSE(
      encrypt_packet(2, payload.data(), 30, out.data(), 39, &out_length));
  EXPECT_EQ(bytes(39, 0xEE), out);
  bytes buffer = payload;
  buffer.resize(39);
  EXPECT_FALSE(encrypt_packet_in_place(2, buffer.data(), 30, 39, &out_length));
  EXPECT_EQ(payload, bytes(buffer.begin(), buffer.begin() + 30));
  EXPECT_EQ(-1,
            decrypt_packet(payload.data(), 30, out.data(), 29, &out_length));
}

TEST(EncryptionAlgorithm, InPlaceWorksForDatagramsLargerThanAnyScratch) {
  // The UDP channel receives datagrams of up to 65536 bytes.
  for (uint32_t length : {2048u, 8192u, 65000u}) {
    const bytes payload = pattern(length);
    bytes buffer = payload;
    buffer.resize(length + scramble_constants::max_header_length);
    uint32_t scrambled = 0;
    ASSERT_TRUE(encrypt_packet_in_place(3, buffer.data(), length,
                                        static_cast<uint32_t>(buffer.size()),
                                        &scrambled));
    uint32_t out_length = 0;
    EXPECT_EQ(3,
              decrypt_packet_in_place(buffer.data(), scrambled, &out_length));
    ASSERT_EQ(length, out_length);
    EXPECT_EQ(payload, bytes(buffer.begin(), buffer.begin() + length));
  }
}

}  // namespace

}  // namespace frame_client
