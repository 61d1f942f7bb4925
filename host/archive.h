// The archive primitives of the host data file: little-endian 32-bit values
// and length-prefixed strings over a memory buffer.
//
// A string is an unsigned 32-bit length n followed by n bytes; no terminator,
// no alignment. A read past the end throws archive_exception_insufficient_read.
// The writer appends to a growing buffer, so a body of any size is written
// whole.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace host {

class archive_exception_insufficient_read : public std::exception {};

class archive_reader {
 public:
  archive_reader(const void* data, size_t size)
      : pos_(static_cast<const uint8_t*>(data)), remaining_(size) {}

  uint32_t read_uint32();
  std::string read_string();

  const uint8_t* position() const { return pos_; }
  size_t remaining() const { return remaining_; }
  size_t consumed() const { return consumed_; }

 private:
  const uint8_t* pos_;
  size_t remaining_;
  size_t consumed_ = 0;
};

class archive_writer {
 public:
  void write_uint32(uint32_t value);
  void write_string(std::string_view text);

  const std::string& bytes() const { return buffer_; }
  size_t written() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

}  // namespace host
