// The binary statistics report protocol: the statistics frame, its base class
// stat_command, the report request cmd_report_statistic and its reply
// cmd_report_statistic_resp.
//
// A frame is a 20-byte header and a body:
//
//   offset width order content
//   0      4     BE    version (101)
//   4      4     BE    sequence (NextSequence)
//   8      4     BE    body length: the bytes after the first 12
//   12     4     LE    client version (setting "env"/"product_release_id")
//   16     2     LE    need_compress: 256 (bytes 00 01) when the body is
//                      zlib-compressed
//   18     2     LE    command id: 1 report, 2 reply
//   20     n           body (strings: u32 LE length, then the bytes)
//
// Bytes 0-11 travel in clear. From byte 12 on the frame is enciphered with
// AES-128 in ECB mode, the last block padded PKCS#7 style (1 to 16 bytes, a
// whole block of 0x10 when the text is a multiple of 16), and the body length
// becomes the ciphertext's. The key of each frame is the MD5 digest of the
// four little-endian bytes of (version + sequence + K), K a constant shared
// with the statistics server (service.ini, [stat] frame_constant).
//
// Encode never writes past the buffer it is given: EncodeRoom() (what
// ICommand::GetSize answers) leaves room for a body that grows in
// compression and for the padding, and every step checks the room left.
// Every codec failure is an io_exception with one of the texts
// "buffer is insufficient to read!", "buffer is insufficient to write!",
// "string length [n] is greater than buffer size[m]! it's illegal!",
// "no enough space to compress..", " uncompress error! ",
// "encipher failed".
//
// Thread-safety: a command object is used by one thread at a time;
// NextSequence has its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stat/command.h"

namespace stat_service {

// A process-wide counter: adds 1 and returns the new value; a value above
// 2147483647 becomes 0. The first call answers 1.
uint32_t NextSequence();
// Tests only: the next NextSequence() continues from `last`.
void set_last_sequence_for_testing(uint32_t last);

// K of the key derivation: [stat] frame_constant of service.ini, a decimal
// 32-bit number, kept once found; 0 while missing or unreadable. Never
// logged.
uint32_t stat_frame_constant();

// The 16-byte key of the frame whose clear header holds `version` and
// `sequence`.
void stat_frame_key(uint32_t version, uint32_t sequence, uint8_t key[16]);

class stat_command : public command {
 public:
  static constexpr uint32_t kVersion = 101;
  static constexpr uint16_t kCompressed = 256;
  static constexpr uint32_t kHeaderSize = 20;
  // A compressed body inflates to at most this many bytes (a reply over it
  // fails to decode).
  static constexpr uint32_t kMaxInflatedBody = 4u << 20;

  uint32_t Size() override;
  uint32_t EncodeRoom() override;
  void Encode(uint8_t* buffer, uint32_t* length) override;
  void Decode(const uint8_t* bytes, uint32_t length) override;
  std::string Dump() override;

  uint32_t version = kVersion;
  uint32_t sequence = 0;
  uint32_t _body_len = 0;
  uint32_t client_version = 0;
  uint16_t need_compress = 0;
  bool need_encrypt = true;
  // The last frame given to Decode; after decompression the inflated body.
  std::vector<uint8_t> recv_buffer;

 protected:
  stat_command();

  virtual std::string DumpBody() = 0;
  // Writes the body into `capacity` bytes at `buffer`; the bytes written.
  virtual uint32_t EncodeBody(uint8_t* buffer, uint32_t capacity) = 0;
  virtual void DecodeBody(const uint8_t* bytes, uint32_t length) = 0;
  virtual uint32_t BodySize() = 0;

 private:
  // Deflates the body in place; `room` is what the buffer holds from the
  // body's start.
  void Compress(uint8_t* body, uint32_t* length, uint32_t room);
  // Enciphers from byte 12 on; `capacity` is the whole buffer's.
  void Encipher(uint8_t* frame, uint32_t* length, uint32_t capacity);
  // False (length unchanged) when the frame is not 12 plus whole blocks or
  // its padding does not read back.
  bool Decipher(uint8_t* frame, uint32_t* length);
  // Replaces recv_buffer by the inflated `length` bytes at `data`.
  void Decompress(const uint8_t* data, uint32_t length);
};

class cmd_report_statistic : public stat_command {
 public:
  cmd_report_statistic();

  command* CreateResponse() override;

  std::string peer_id;
  uint32_t product_flag = 0;
  std::string partner_id;
  std::string vexal_version;
  std::string module_name;
  std::string stat_data_name;
  std::string stat_data;

 protected:
  std::string DumpBody() override;
  uint32_t EncodeBody(uint8_t* buffer, uint32_t capacity) override;
  void DecodeBody(const uint8_t*, uint32_t) override {}
  uint32_t BodySize() override;
};

class cmd_report_statistic_resp : public stat_command {
 public:
  cmd_report_statistic_resp();

  std::string result_data;

 protected:
  std::string DumpBody() override;
  uint32_t EncodeBody(uint8_t*, uint32_t) override { return 0; }
  void DecodeBody(const uint8_t* bytes, uint32_t length) override;
  // Only ever decoded on this side.
  uint32_t BodySize() override { return 0; }
};

}  // namespace stat_service
