// PipeMessageBuffer: a cursor over a fixed buffer in which the extensions
// write their requests to the engine and read its replies.
//
// Numbers are little-endian; texts are UTF-16LE without terminator, after
// their length in bytes as a uint32.
//
// Writing copies bytes at the position and advances it; a write that would
// pass the buffer's end writes nothing and marks the buffer overflowed (the
// callers check a path's length first, so a request never overflows).
//
// Reading follows the received length, not the buffer's size: a read of n
// bytes copies them when they all came, and otherwise yields n zero bytes;
// either way the position advances by n. So a reply shorter than its
// fields reads the missing ones as zero, and a field read past the end
// never reaches into the rest of the buffer.
//
//   uint8_t out[4096] = {};
//   PipeMessageBuffer w(out, sizeof out);
//   w.WriteUint8(0);
//   w.WriteText(path);
//   PipeMessageBuffer r(reply, sizeof reply, received);
//   uint8_t status = r.ReadUint8();
//
// Thread-safety: none; one buffer per request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace shell {

class PipeMessageBuffer {
 public:
  // A writer over `capacity` bytes of `buffer`.
  PipeMessageBuffer(uint8_t* buffer, size_t capacity);
  // A reader over the first `received` bytes of `buffer` (at most
  // `capacity`).
  PipeMessageBuffer(const uint8_t* buffer, size_t capacity, size_t received);

  void Write(const void* data, size_t n);
  void WriteUint8(uint8_t v);
  void WriteUint32(uint32_t v);
  // The length in bytes, then the UTF-16LE units.
  void WriteText(const std::u16string& text);

  // n bytes into `out`: copied when all n came, zeros otherwise.
  void Read(void* out, size_t n);
  uint8_t ReadUint8();
  uint32_t ReadUint32();
  // `units` UTF-16LE units from the position, as Read takes bytes.
  std::u16string ReadUnits(size_t units);

  size_t position() const { return position_; }
  // Bytes received and not yet read.
  size_t remaining() const {
    return position_ < received_ ? received_ - position_ : 0;
  }
  bool overflowed() const { return overflowed_; }

 private:
  uint8_t* out_ = nullptr;
  const uint8_t* in_ = nullptr;
  size_t capacity_ = 0;
  size_t received_ = 0;
  size_t position_ = 0;
  bool overflowed_ = false;
};

}  // namespace shell
