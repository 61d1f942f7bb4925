// The bounded byte cursor every binary command is written and read with, and
// the exceptions it and the command decoders raise.
//
// A cmd_stream walks a caller's buffer (it does not own it) and never reads or
// writes past its end: a shortage raises an exception and the cursor stays
// where it was, except that string and content-id readers have consumed their
// length word, and a string writer has written its length word, before the
// body is found not to fit. Numbers are copied as held in memory (little-endian
// here); callers that need network order swap them first. A stream is used
// either for reading or for writing, never both.
//
// Thread-safety: a stream belongs to the one thread that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// Base of the command exceptions; carries one message text.
class p2p_cmd_exception : public std::exception {
 public:
  explicit p2p_cmd_exception(std::string message)
      : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A malformed command (raised by decoders with their own texts).
class p2p_cmd_exception_protocol_err : public p2p_cmd_exception {
 public:
  using p2p_cmd_exception::p2p_cmd_exception;
};

// A command version newer than this build understands.
class p2p_cmd_exception_protocol_ver_too_high : public p2p_cmd_exception {
 public:
  using p2p_cmd_exception::p2p_cmd_exception;
};

// A fixed-size read past the end: "buffer is insufficient to read!".
class p2p_cmd_exception_insufficient_read : public p2p_cmd_exception {
 public:
  p2p_cmd_exception_insufficient_read()
      : p2p_cmd_exception("buffer is insufficient to read!") {}
};

// A write past the end: "buffer is insufficient to write!".
class p2p_cmd_exception_insufficient_write : public p2p_cmd_exception {
 public:
  p2p_cmd_exception_insufficient_write()
      : p2p_cmd_exception("buffer is insufficient to write!") {}
};

class cmd_stream {
 public:
  static constexpr uint32_t kCidSize = 20;  // a content id: a SHA-1 digest

  // A writing stream over `size` bytes at `buffer`.
  cmd_stream(void* buffer, uint32_t size);
  // A reading stream; its writers must not be called.
  cmd_stream(const void* buffer, uint32_t size);

  // Writers throw p2p_cmd_exception_insufficient_write on shortage.
  void write_u8(uint8_t v);
  void write_u16(uint16_t v);
  void write_u32(uint32_t v);
  void write_u64(uint64_t v);
  // 32-bit length as held in memory, then the bytes.
  void write_string(const std::string& text);
  // 32-bit length in network order, then the bytes.
  void write_string_net(const std::string& text);
  // The length 20, then the 20 bytes of `cid`; checked as a whole.
  void write_cid(const uint8_t* cid);
  void write_bytes(const void* data, uint32_t count);

  // Fixed-size readers throw p2p_cmd_exception_insufficient_read.
  uint8_t read_u8();
  uint16_t read_u16();
  uint32_t read_u32();
  uint64_t read_u64();
  // Length-prefixed readers throw std::runtime_error naming the declared
  // length and the bytes left when the body does not fit.
  void read_string(std::string& out);
  void read_string_net(std::string& out);
  // The string's bytes where the stream holds them (valid while its buffer
  // is), the length in network order, moved past as read_string_net does.
  std::string_view read_string_view_net();
  // A declared length of 0 zero-fills `cid`; any length other than 0 or 20
  // is a p2p_cmd_exception_protocol_err.
  void read_cid(uint8_t* cid);
  void read_bytes(void* dest, uint32_t count);
  // Moves past `count` bytes without counting them as read; returns the
  // bytes left.
  uint32_t skip(uint32_t count);

  uint32_t bytes_written() const { return written_; }
  uint32_t bytes_read() const { return read_; }
  uint32_t bytes_remaining() const { return remaining_; }
  const uint8_t* cursor() const { return pos_; }
  void reset_bytes_written() { written_ = 0; }
  void reset_bytes_read() { read_ = 0; }

 private:
  void put(const void* data, uint32_t count);
  void take(void* dest, uint32_t count);
  std::string_view read_string_body(uint32_t length);

  uint8_t* pos_;        // current position
  uint32_t remaining_;  // bytes from pos_ to the end
  uint32_t read_ = 0;
  uint32_t written_ = 0;
  bool writable_;
};
