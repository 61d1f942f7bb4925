// Light scrambling of LAN datagrams and tunnelled transport packets.
//
// A scrambled packet starts with a short random header that names one of three
// algorithms and seeds a byte-wise keystream; the payload follows, combined
// with that keystream. No key is shared: anyone who reads the header can undo
// the scrambling. It only hides the payload from casual inspection and lets a
// receiver tell scrambled packets from plain ones. It is not a cipher.
//
// Header, 9 or 10 bytes:
//   0-3   32-bit big-endian word: bits 31-29 the algorithm (1, 2 or 3),
//         bits 28-0 random
//   4     random byte K; header length = 9 + (K & 1)
//   5..   2 random bytes (K even) or 3 (K odd)
//   L-2   check byte C1 = (byte L-3 * M) ^ f(L-2)
//   L-1   check byte C2 = (C1 * M) ^ f(L-1)
// with f(p) = p * P + Q, everything in 8-bit arithmetic. A packet whose first
// word has bit 31 set, whose algorithm number is 0 or 4-7, or whose check bytes
// do not match, is plain.
//
// Keystream, one step per payload byte: p = position, q = p + 1 (0 when that
// equals the header length); header[p] ^= header[q] + A; the byte is combined
// with k = header[p]; position = q. The header bytes are the state, so the
// stream advances as bytes are processed: sender and receiver must each run
// over one packet's payload in one pass from a freshly made or checked header.
//
//   algorithm 1: b ^ k both ways
//   algorithm 2: b + k to scramble, b - k to unscramble
//   algorithm 3: k - b both ways
//
// M, P, Q and A are fixed values of the format, the same on every peer; they
// are kept in scramble_constants below and nowhere else.
//
// Thread-safety: an algorithm object holds the state of one packet and belongs
// to one thread at a time. The packet functions make their own objects and may
// be called from any thread.
#pragma once

#include <cstdint>
#include <memory>

namespace frame_client {

// The format's fixed values.
struct scramble_constants {
  static constexpr uint8_t check_multiplier = 0x9D;     // M
  static constexpr uint8_t position_multiplier = 0x3B;  // P
  static constexpr uint8_t position_offset = 0xA7;      // Q
  static constexpr uint8_t keystream_addend = 0x5C;     // A
  static constexpr uint32_t min_header_length = 9;
  static constexpr uint32_t max_header_length = 10;
};

class encryption_algorithm {
 public:
  virtual ~encryption_algorithm() = default;

  // With length 0: makes a new header from the C library's rand(), writes it
  // to `out` (which must hold max_header_length bytes), sets
  // *out_header_length and keeps the header as the state; true.
  // With length > 0: checks the header at the start of `packet`; false when
  // the packet is shorter than 5 bytes or than the header, or a check byte
  // does not match; else keeps the header as the state, sets
  // *out_header_length and answers true (`out` is not used and may be null).
  // Either way the keystream restarts at position 0.
  virtual bool make_or_check_header(const uint8_t* packet,
                                    uint32_t length,
                                    uint8_t* out,
                                    uint32_t* out_header_length);
  // Combine `length` bytes in place with the keystream; always true.
  virtual bool encrypt(uint8_t* bytes, uint32_t length) = 0;
  virtual bool decrypt(uint8_t* bytes, uint32_t length) = 0;

  uint32_t number() const { return number_; }
  uint32_t header_length() const { return header_length_; }
  uint32_t position() const { return position_; }

  // The header's check byte at `position` given the byte before it.
  static uint8_t check_byte(uint8_t previous, uint32_t position);

 protected:
  explicit encryption_algorithm(uint32_t number) : number_(number) {}

  // Advances the keystream by one step and answers its byte.
  uint8_t next_key();

 private:
  const uint32_t number_;
  uint8_t header_[scramble_constants::max_header_length] = {};
  uint32_t header_length_ = 0;  // 0 until a header was made or checked
  uint32_t position_ = 0;       // keystream position within header_
};

class encryption_algorithm_1 : public encryption_algorithm {
 public:
  encryption_algorithm_1() : encryption_algorithm(1) {}
  bool encrypt(uint8_t* bytes, uint32_t length) override;
  bool decrypt(uint8_t* bytes, uint32_t length) override;
};

class encryption_algorithm_2 : public encryption_algorithm {
 public:
  encryption_algorithm_2() : encryption_algorithm(2) {}
  bool encrypt(uint8_t* bytes, uint32_t length) override;
  bool decrypt(uint8_t* bytes, uint32_t length) override;
};

class encryption_algorithm_3 : public encryption_algorithm {
 public:
  encryption_algorithm_3() : encryption_algorithm(3) {}
  bool encrypt(uint8_t* bytes, uint32_t length) override;
  bool decrypt(uint8_t* bytes, uint32_t length) override;
};

// A new object of algorithm 1, 2 or 3; null for any other number.
std::unique_ptr<encryption_algorithm> make_encryption_algorithm(
    uint32_t number);

// The algorithm number that the packet's first word names (bits 31-29, read
// big-endian): 1, 2 or 3, or 0 when the packet is shorter than 4 bytes, has
// bit 31 set or names 0. The header itself is not checked.
uint32_t packet_algorithm(const uint8_t* packet, uint32_t length);

// For algorithm 1, 2 or 3: writes a new header of that algorithm to `dest`,
// the payload scrambled behind it, and sets *out_length to header + length.
// Any other number copies the payload unchanged. False, with nothing written,
// when the result would not fit `capacity` bytes. `source` and `dest` must not
// overlap.
bool encrypt_packet(uint32_t algorithm,
                    const uint8_t* source,
                    uint32_t length,
                    uint8_t* dest,
                    uint32_t capacity,
                    uint32_t* out_length);

// For a packet with a valid header of algorithm 1, 2 or 3: writes the payload
// after the header, unscrambled, to `dest`, sets *out_length to length -
// header length and answers the algorithm number. Otherwise copies the packet
// unchanged, sets *out_length to length and answers 0. Answers -1, with
// nothing written, when `capacity` is smaller than `length`.
int decrypt_packet(const uint8_t* packet,
                   uint32_t length,
                   uint8_t* dest,
                   uint32_t capacity,
                   uint32_t* out_length);

// The same in the caller's buffer, which holds `length` bytes of `capacity`.
// Scrambling needs room for the header behind the payload: false, with the
// buffer unchanged, when header + length exceeds `capacity`. Unscrambling
// never grows a packet and works for any length.
bool encrypt_packet_in_place(uint32_t algorithm,
                             uint8_t* buffer,
                             uint32_t length,
                             uint32_t capacity,
                             uint32_t* out_length);
int decrypt_packet_in_place(uint8_t* buffer,
                            uint32_t length,
                            uint32_t* out_length);

// The names the transport code uses for the packet functions.
inline bool wrap_packet(uint32_t algorithm,
                        const uint8_t* data,
                        uint32_t length,
                        uint8_t* dest,
                        uint32_t capacity,
                        uint32_t* out_length) {
  return encrypt_packet(algorithm, data, length, dest, capacity, out_length);
}
inline int unwrap_packet(const uint8_t* packet,
                         uint32_t length,
                         uint8_t* dest,
                         uint32_t capacity,
                         uint32_t* out_length) {
  return decrypt_packet(packet, length, dest, capacity, out_length);
}

}  // namespace frame_client
