/*
 * Reads and writes little-endian 32-bit values and length-prefixed strings. Strings are built on
 * the integer calls, which carry their length.
 */
#include "host/archive.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace host {

uint32_t archive_reader::read_uint32() {
  if (remaining_ < 4)
    throw archive_exception_insufficient_read();
  // Each byte is widened to unsigned before shifting, so a high top byte cannot overflow a signed
  // int. Bytes 01 02 00 00 give 513.
  uint32_t v = uint32_t(pos_[0]) | (uint32_t(pos_[1]) << 8) |
               (uint32_t(pos_[2]) << 16) | (uint32_t(pos_[3]) << 24);
  pos_ += 4;
  remaining_ -= 4;
  consumed_ += 4;
  return v;
}

std::string archive_reader::read_string() {
  uint32_t n = read_uint32();
  // Checked before the string is built; on a throw the four length bytes are already consumed.
  if (remaining_ < n)
    throw archive_exception_insufficient_read();
  std::string s(reinterpret_cast<const char*>(pos_), n);
  pos_ += n;
  remaining_ -= n;
  consumed_ += n;
  return s;
}

void archive_writer::write_uint32(uint32_t value) {
  char b[4] = {static_cast<char>(value & 0xFF),
               static_cast<char>((value >> 8) & 0xFF),
               static_cast<char>((value >> 16) & 0xFF),
               static_cast<char>((value >> 24) & 0xFF)};
  buffer_.append(b, 4);
}

void archive_writer::write_string(std::string_view text) {
  // Refused before anything is appended, so the buffer stays unchanged.
  if (text.size() > std::numeric_limits<uint32_t>::max())
    throw std::length_error("archive string longer than its length field");
  write_uint32(static_cast<uint32_t>(text.size()));
  buffer_.append(text.data(), text.size());
}

}  // namespace host
