/*
 * Moves a cursor through a byte buffer the caller owns, either laying down little-endian fields or
 * picking them up. The typed writers all end in Write and the typed readers in Read, so the bounds
 * checks sit there, with ReadUnits adding one before it allocates. Each constructor sets one of
 * the two pointers: writing to a reader marks it overflowed, and reading from a writer yields
 * zeros.
 */
#include "shell/common/pipe_message_buffer.h"

#include <cstring>

namespace shell {

PipeMessageBuffer::PipeMessageBuffer(uint8_t* buffer, size_t capacity)
    : out_(buffer), capacity_(capacity) {}

PipeMessageBuffer::PipeMessageBuffer(const uint8_t* buffer,
                                     size_t capacity,
                                     size_t received)
    : in_(buffer),
      capacity_(capacity),
      received_(received < capacity ? received : capacity) {}

void PipeMessageBuffer::Write(const void* data, size_t n) {
  // A refused write leaves position_ alone, so a shorter one after it can still land; overflowed_
  // is never cleared, so one check at the end covers them all.
  if (!out_ || n > capacity_ - position_ || position_ > capacity_) {
    overflowed_ = true;
    return;
  }
  std::memcpy(out_ + position_, data, n);
  position_ += n;
}

void PipeMessageBuffer::WriteUint8(uint8_t v) {
  Write(&v, 1);
}

void PipeMessageBuffer::WriteUint32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  Write(b, 4);
}

void PipeMessageBuffer::WriteText(const std::u16string& text) {
  WriteUint32(static_cast<uint32_t>(text.size() * 2));
  for (char16_t c : text) {
    const uint8_t b[2] = {static_cast<uint8_t>(c),
                          static_cast<uint8_t>(c >> 8)};
    Write(b, 2);
  }
}

void PipeMessageBuffer::Read(void* out, size_t n) {
  if (n == 0)
    return;
  // With 5 bytes received and position 3, a read of 4 gives zeros and moves to 7, after which
  // remaining() is 0.
  if (in_ && position_ <= received_ && n <= received_ - position_)
    std::memcpy(out, in_ + position_, n);
  else
    std::memset(out, 0, n);
  // Saturating: a length field near 2^32 must not wrap the position back.
  position_ = n > SIZE_MAX - position_ ? SIZE_MAX : position_ + n;
}

uint8_t PipeMessageBuffer::ReadUint8() {
  uint8_t v = 0;
  Read(&v, 1);
  return v;
}

uint32_t PipeMessageBuffer::ReadUint32() {
  uint8_t b[4];
  Read(b, 4);
  // Widened before shifting, since a top byte of 0x80 or more would not fit a signed int.
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

std::u16string PipeMessageBuffer::ReadUnits(size_t units) {
  std::u16string text;
  if (units > remaining() / 2) {
    // Not all came: zeros, as Read gives, without a buffer of that size.
    position_ +=
        units > (SIZE_MAX - position_) / 2 ? SIZE_MAX - position_ : units * 2;
    return std::u16string();
  }
  text.resize(units);
  for (size_t i = 0; i < units; ++i) {
    uint8_t b[2];
    Read(b, 2);
    text[i] = static_cast<char16_t>(b[0] | b[1] << 8);
  }
  return text;
}

}  // namespace shell
