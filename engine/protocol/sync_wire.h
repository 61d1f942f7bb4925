// What the sync-server commands share to write and read their bodies:
// big-endian writers and readers of numbers and strings (a 32-bit byte count
// and the bytes), the conversion between the wire's times (seconds since
// 1970) and the engine's (microseconds since 1601), the check of names and
// paths the server sends, and the base of the requests.
//
// Readers stand on cmd_stream: every count read off the wire is checked
// against the bytes in hand before its bytes are taken, and lists grow one
// element at a time, so a hostile count runs out of input rather than memory.
//
// Thread-safety: plain functions and per-object state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/protocol/ssr_command.h"

class cmd_stream;

namespace engine {

// Appends big-endian fields to a byte string.
class wire_out {
 public:
  void u8(uint8_t v) { bytes.push_back(static_cast<char>(v)); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void str(std::string_view text);  // 32-bit count, then the bytes

  std::string bytes;
};

// Reads big-endian fields; throws the cursor's exceptions on a shortage.
class wire_in {
 public:
  explicit wire_in(cmd_stream& stream) : s_(stream) {}
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  std::string str();
  // A string's bytes where the stream holds them, moved past as str() reads
  // them (the same check of its length against the bytes left).
  std::string_view str_view();

 private:
  cmd_stream& s_;
};

// Microseconds between 1601-01-01 and 1970-01-01 (UTC).
constexpr int64_t kFiletimeUnixOffset = 11644473600000000;

// Seconds since 1970 to microseconds since 1601; 0 stays 0 and a value too
// large to convert becomes the largest time.
int64_t wire_seconds_to_filetime(uint64_t seconds);
// Microseconds since 1601 to seconds since 1970; 0 stays 0, as does a time
// before 1970.
uint64_t filetime_to_wire_seconds(int64_t filetime);

// A name or path as the server may send it: "/", or components joined by "/"
// (one leading "/" allowed), none of them empty, "." or "..", none holding a
// NUL or "\". Anything else could point outside the sync folder.
bool valid_server_path(std::string_view path);

// UTF-8 text as the system's multibyte code page holds it.
std::string utf8_to_system_text(std::string_view text);

// A request whose body is written field by field (write_fields); the body is
// built anew for the size estimate and for the encoding, so write_fields must
// not change the request.
class sync_request : public ssr_command {
 public:
  bool encode_body(char* buffer, uint32_t& length) override;
  uint32_t body_length() override;

 protected:
  virtual void write_fields(wire_out& out) = 0;
};

}  // namespace engine
