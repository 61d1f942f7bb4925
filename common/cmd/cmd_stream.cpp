/*
 * Moves a cursor through a buffer that the caller owns and must keep alive. Writes go through
 * put() and fixed-size reads through take(); both check the room left before copying, then advance
 * pos_ and remaining_ together. Integers are copied in the host's byte order, and the _net methods
 * convert only the length prefix. Running out of room throws, so a decoder needs no check after
 * each field.
 */
#include "common/cmd/cmd_stream.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

#include "common/base/vexal_assert.h"

namespace {

std::string size_text(const char* what,
                      uint32_t n,
                      const char* middle,
                      uint32_t m,
                      const char* tail) {
  return std::string(what) + std::to_string(n) + middle + std::to_string(m) +
         tail;
}

}  // namespace

cmd_stream::cmd_stream(void* buffer, uint32_t size)
    : pos_(static_cast<uint8_t*>(buffer)), remaining_(size), writable_(true) {}

// The const_cast only lets both constructors share pos_; writable_ stays false, so put() stops the
// process before it could write to a const buffer.
cmd_stream::cmd_stream(const void* buffer, uint32_t size)
    : pos_(static_cast<uint8_t*>(const_cast<void*>(buffer))),
      remaining_(size),
      writable_(false) {}

void cmd_stream::put(const void* data, uint32_t count) {
  VEXAL_ASSERT(writable_);
  if (count > remaining_)
    throw p2p_cmd_exception_insufficient_write();
  // Returns before memcpy, which must not be given a null pointer even for zero bytes.
  if (count == 0)
    return;
  std::memcpy(pos_, data, count);
  pos_ += count;
  remaining_ -= count;
  written_ += count;
}

void cmd_stream::take(void* dest, uint32_t count) {
  if (count > remaining_)
    throw p2p_cmd_exception_insufficient_read();
  std::memcpy(dest, pos_, count);
  pos_ += count;
  remaining_ -= count;
  read_ += count;
}

void cmd_stream::write_u8(uint8_t v) {
  put(&v, sizeof(v));
}
void cmd_stream::write_u16(uint16_t v) {
  put(&v, sizeof(v));
}
void cmd_stream::write_u32(uint32_t v) {
  put(&v, sizeof(v));
}
void cmd_stream::write_u64(uint64_t v) {
  put(&v, sizeof(v));
}

// An empty text still takes four bytes, its zero length.
void cmd_stream::write_string(const std::string& text) {
  write_u32(static_cast<uint32_t>(text.size()));
  put(text.data(), static_cast<uint32_t>(text.size()));
}

void cmd_stream::write_string_net(const std::string& text) {
  write_u32(htonl(static_cast<uint32_t>(text.size())));
  put(text.data(), static_cast<uint32_t>(text.size()));
}

void cmd_stream::write_cid(const uint8_t* cid) {
  // Checks prefix and id together, so a failed call writes nothing: with 23 bytes left, the 4 + 20
  // needed do not fit, though the prefix alone would.
  if (remaining_ < sizeof(uint32_t) + kCidSize)
    throw p2p_cmd_exception_insufficient_write();
  write_u32(kCidSize);
  put(cid, kCidSize);
}

void cmd_stream::write_bytes(const void* data, uint32_t count) {
  put(data, count);
}

uint8_t cmd_stream::read_u8() {
  uint8_t v;
  take(&v, sizeof(v));
  return v;
}
uint16_t cmd_stream::read_u16() {
  uint16_t v;
  take(&v, sizeof(v));
  return v;
}
uint32_t cmd_stream::read_u32() {
  uint32_t v;
  take(&v, sizeof(v));
  return v;
}
uint64_t cmd_stream::read_u64() {
  uint64_t v;
  take(&v, sizeof(v));
  return v;
}

// The view points into the stream's buffer, without a copy, and is valid only as long as that
// buffer. Comparing the length with remaining_ before any pointer arithmetic means that a huge
// received length cannot wrap around.
std::string_view cmd_stream::read_string_body(uint32_t length) {
  if (length > remaining_) {
    throw std::runtime_error(size_text("string length [", length,
                                       "] is greater than buffer size[",
                                       remaining_, "]! it's illegal!"));
  }
  const std::string_view bytes(reinterpret_cast<const char*>(pos_), length);
  pos_ += length;
  remaining_ -= length;
  read_ += length;
  return bytes;
}

void cmd_stream::read_string(std::string& out) {
  out.assign(read_string_body(read_u32()));
}

void cmd_stream::read_string_net(std::string& out) {
  // The bytes 00 00 00 05 mean a length of 5 on any host.
  out.assign(read_string_body(ntohl(read_u32())));
}

std::string_view cmd_stream::read_string_view_net() {
  return read_string_body(ntohl(read_u32()));
}

void cmd_stream::read_cid(uint8_t* cid) {
  uint32_t length = read_u32();
  if (length > remaining_) {
    throw std::runtime_error(size_text("cid length [", length,
                                       "] is greater than buffer size[",
                                       remaining_, "]! it's illegal!"));
  }
  // A zero length stands for no id: only the prefix is consumed and the caller gets 20 zero bytes.
  if (length == 0) {
    std::memset(cid, 0, kCidSize);
    return;
  }
  // The id has room for 20 bytes only; any other length is a malformed
  // command, never a copy past the id.
  if (length != kCidSize) {
    throw p2p_cmd_exception_protocol_err(
        "cid length [" + std::to_string(length) + "] is not 20! it's illegal!");
  }
  take(cid, kCidSize);
}

void cmd_stream::read_bytes(void* dest, uint32_t count) {
  // Checked ahead of take() so that the error carries both sizes; asking for 8 bytes with 5 left
  // reports "copy bytes count[8] is greater than buffer size[5]."
  if (count > remaining_) {
    throw std::runtime_error(size_text("copy bytes count[", count,
                                       "] is greater than buffer size[",
                                       remaining_, "]."));
  }
  if (count == 0)
    return;
  take(dest, count);
}

// Returns the bytes left after the skip: with 10 left, skip(4) gives 6.
uint32_t cmd_stream::skip(uint32_t count) {
  if (count > remaining_) {
    throw std::runtime_error(size_text(
        "len [", count, "] is greater than buffer size[", remaining_, "]"));
  }
  pos_ += count;
  remaining_ -= count;
  return remaining_;
}
