/*
 * Builds and checks the random packet header, runs the keystream over it, and scrambles or
 * unscrambles whole packets. Each packet gets a new algorithm object: make_or_check_header() loads
 * its state, and only then may the payload pass through encrypt() or decrypt(), once and in order,
 * since each byte advances that state. The packet functions first move the payload to its final
 * place and transform it there, so the in-place variants can simply pass one buffer as both source
 * and destination. Packets not recognised as scrambled are copied as they are.
 */
#include "common/udp_channel/encryption_algorithm.h"

#include <cstdlib>
#include <cstring>

namespace frame_client {

namespace {

using k = scramble_constants;

// Shifting bytes together makes the result independent of the host's byte order and of alignment.
// Widening first matters: a byte promoted to int could overflow when shifted by 24.
uint32_t read_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

// For previous 0x01 at position 7: f = 7 * 0x3B + 0xA7 = 580, cut to 0x44; 0x01 * 0x9D = 0x9D; the
// result is 0x9D ^ 0x44 = 0xD9.
uint8_t encryption_algorithm::check_byte(uint8_t previous, uint32_t position) {
  const uint8_t f = static_cast<uint8_t>(position * k::position_multiplier +
                                         k::position_offset);
  return static_cast<uint8_t>(previous * k::check_multiplier) ^ f;
}

bool encryption_algorithm::make_or_check_header(const uint8_t* packet,
                                                uint32_t length,
                                                uint8_t* out,
                                                uint32_t* out_header_length) {
  // Worked on in a local copy, so a failed check leaves the object's state as it was.
  uint8_t header[k::max_header_length];
  uint32_t header_length;
  if (length == 0) {
    // Bits 31-29 carry the number: 8192 per step in the upper half-word.
    const uint32_t upper =
        static_cast<uint32_t>(std::rand()) % 8192 + 8192 * number_;
    const uint32_t lower = static_cast<uint32_t>(std::rand()) % 65536;
    // For algorithm 2, upper lies between 0x4000 and 0x5FFF, so the word's top three bits are 010
    // and packet_algorithm() reads 2 again.
    const uint32_t word = (upper << 16) | lower;
    header[0] = static_cast<uint8_t>(word >> 24);
    header[1] = static_cast<uint8_t>(word >> 16);
    header[2] = static_cast<uint8_t>(word >> 8);
    header[3] = static_cast<uint8_t>(word);
    header[4] = static_cast<uint8_t>(std::rand());
    header_length = k::min_header_length + (header[4] & 1);
    for (uint32_t i = 5; i < header_length - 2; ++i)
      header[i] = static_cast<uint8_t>(std::rand());
    // Must run upwards, as the second check byte is computed from the first.
    for (uint32_t i = header_length - 2; i < header_length; ++i)
      header[i] = check_byte(header[i - 1], i);
    std::memcpy(out, header, header_length);
  } else {
    // Byte 4 decides the header's length, so it must exist before the full length can be tested.
    if (length < 5)
      return false;
    header_length = k::min_header_length + (packet[4] & 1);
    if (length < header_length)
      return false;
    std::memcpy(header, packet, header_length);
    // The number in the first word is not compared with number_; unscramble_into() has already
    // chosen the object by it.
    for (uint32_t i = header_length - 2; i < header_length; ++i) {
      if (header[i] != check_byte(header[i - 1], i))
        return false;
    }
  }
  std::memcpy(header_, header, header_length);
  header_length_ = header_length;
  position_ = 0;
  *out_header_length = header_length;
  return true;
}

uint8_t encryption_algorithm::next_key() {
  // Without a header there is no state to run a keystream over.
  if (header_length_ == 0)
    return 0;
  const uint32_t p = position_;
  const uint32_t q = p + 1 == header_length_ ? 0 : p + 1;
  // With header bytes 0x40 and 0x10 at p and q, the key is 0x40 ^ (0x10 + 0x5C) = 0x2C. It stays
  // in the header, so later rounds build on changed bytes.
  header_[p] ^= static_cast<uint8_t>(header_[q] + k::keystream_addend);
  position_ = q;
  return header_[p];
}

bool encryption_algorithm_1::encrypt(uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    bytes[i] ^= next_key();
  return true;
}

// The same key applied twice cancels out, provided both runs start from the same header state.
bool encryption_algorithm_1::decrypt(uint8_t* bytes, uint32_t length) {
  return encrypt(bytes, length);
}

bool encryption_algorithm_2::encrypt(uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(bytes[i] + next_key());
  return true;
}

// Wrapping at 256 undoes itself: 0xF0 + 0x20 gives 0x10, and 0x10 - 0x20 gives 0xF0.
bool encryption_algorithm_2::decrypt(uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(bytes[i] - next_key());
  return true;
}

bool encryption_algorithm_3::encrypt(uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(next_key() - bytes[i]);
  return true;
}

// k - (k - b) is b: with k = 0x10, the byte 0x30 becomes 0xE0, and 0x10 - 0xE0 is 0x30 again.
bool encryption_algorithm_3::decrypt(uint8_t* bytes, uint32_t length) {
  return encrypt(bytes, length);
}

std::unique_ptr<encryption_algorithm> make_encryption_algorithm(
    uint32_t number) {
  switch (number) {
    case 1:
      return std::make_unique<encryption_algorithm_1>();
    case 2:
      return std::make_unique<encryption_algorithm_2>();
    case 3:
      return std::make_unique<encryption_algorithm_3>();
    // Null tells the packet functions to pass the data through plain.
    default:
      return nullptr;
  }
}

uint32_t packet_algorithm(const uint8_t* packet, uint32_t length) {
  if (length < 4)
    return 0;
  const uint32_t word = read_be32(packet);
  // With bit 31 clear, the shift below can only give 0 to 3.
  if (word & 0x80000000u)
    return 0;
  return word >> 29;
}

namespace {

// The header is 9 or 10 bytes at random; asking room for the longer one
// keeps the answer independent of the draw.
bool room_for_header(uint32_t length, uint32_t capacity) {
  // Testing the capacity first keeps the subtraction from wrapping, and length + 10 is never
  // computed, as it could overflow. A payload of 100 bytes needs 110 even if the header turns out
  // to be 9.
  return capacity >= k::max_header_length &&
         capacity - k::max_header_length >= length;
}

// Writes a fresh header of `scrambler` and then the `length` bytes at
// `source`, enciphered, to `dest`; `source` may be `dest` itself. The size
// written.
uint32_t scramble_into(encryption_algorithm* scrambler,
                       const uint8_t* source,
                       uint32_t length,
                       uint8_t* dest) {
  uint8_t header[k::max_header_length];
  uint32_t header_length = 0;
  scrambler->make_or_check_header(nullptr, 0, header, &header_length);
  if (length)
    std::memmove(dest + header_length, source, length);
  // Written only after the payload has moved; with one shared buffer it would otherwise overwrite
  // the payload's first bytes.
  std::memcpy(dest, header, header_length);
  scrambler->encrypt(dest + header_length, length);
  return header_length + length;
}

// For a packet whose header names a known algorithm: writes its payload,
// deciphered, to `dest` (which may be `packet` itself), its size to
// *out_length and the algorithm's number to *number. False, writing nothing,
// for any other packet.
bool unscramble_into(const uint8_t* packet,
                     uint32_t length,
                     uint8_t* dest,
                     uint32_t* out_length,
                     int* number) {
  auto scrambler = make_encryption_algorithm(packet_algorithm(packet, length));
  uint32_t header_length = 0;
  if (!scrambler ||
      !scrambler->make_or_check_header(packet, length, nullptr, &header_length))
    return false;
  // Cannot wrap: the header check has refused packets shorter than their header.
  const uint32_t payload = length - header_length;
  // The scrambler holds its own copy of the header, so the payload may be moved over it.
  if (payload)
    std::memmove(dest, packet + header_length, payload);
  scrambler->decrypt(dest, payload);
  *out_length = payload;
  *number = static_cast<int>(scrambler->number());
  return true;
}

}  // namespace

bool encrypt_packet(uint32_t algorithm,
                    const uint8_t* source,
                    uint32_t length,
                    uint8_t* dest,
                    uint32_t capacity,
                    uint32_t* out_length) {
  auto scrambler = make_encryption_algorithm(algorithm);
  if (!scrambler) {
    if (capacity < length)
      return false;
    if (length)
      std::memmove(dest, source, length);
    *out_length = length;
    return true;
  }
  if (!room_for_header(length, capacity))
    return false;
  *out_length = scramble_into(scrambler.get(), source, length, dest);
  return true;
}

int decrypt_packet(const uint8_t* packet,
                   uint32_t length,
                   uint8_t* dest,
                   uint32_t capacity,
                   uint32_t* out_length) {
  // Measured against the whole packet, since it is not yet known whether the header will be
  // dropped.
  if (capacity < length)
    return -1;
  int number = 0;
  if (unscramble_into(packet, length, dest, out_length, &number))
    return number;
  // A failed unscramble_into() has written nothing, so a packet handled in place is still whole
  // here.
  if (length)
    std::memmove(dest, packet, length);
  *out_length = length;
  return 0;
}

bool encrypt_packet_in_place(uint32_t algorithm,
                             uint8_t* buffer,
                             uint32_t length,
                             uint32_t capacity,
                             uint32_t* out_length) {
  return encrypt_packet(algorithm, buffer, length, buffer, capacity,
                        out_length);
}

int decrypt_packet_in_place(uint8_t* buffer,
                            uint32_t length,
                            uint32_t* out_length) {
  // Capacity equals length here, so the answer -1 cannot occur.
  return decrypt_packet(buffer, length, buffer, length, out_length);
}

}  // namespace frame_client
