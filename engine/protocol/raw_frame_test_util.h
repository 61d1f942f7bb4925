// Frames for the sync protocol's tests, fuzz target and benchmark (no test
// framework needed): a command whose body is a byte string, its reply (a
// status and a text), a whole frame in a buffer of the transport's size, and
// a 32-bit big-endian number as bytes.
#pragma once

#include <cstdint>
#include <string>

#include "common/cmd/cmd_stream.h"
#include "engine/protocol/ssr_command.h"

namespace engine {

namespace protocol_test {

// A reply of command `number`: a status, then one string when the bytes
// after the status hold one (a bare status may come padded with blanks).
class text_reply : public ssr_reply {
 public:
  explicit text_reply(uint8_t number) { set_identity("text_reply", number); }
  std::string text;

 protected:
  void decode_fields(cmd_stream& in) override {
    const uint8_t* p = in.cursor();
    bool padding = true;
    for (uint32_t i = 0; i < in.bytes_remaining(); ++i)
      padding = padding && p[i] == ' ';
    if (!padding)
      in.read_string_net(text);
  }
};

// A request (or, decoding, a frame of the same number) whose body is `body`
// as it stands; its reply is a text_reply of number + 100.
class raw_command : public ssr_command {
 public:
  explicit raw_command(uint8_t number, std::string body = {})
      : body(std::move(body)) {
    set_identity("raw_command", number);
  }
  std::string body;

  bool encode_body(char* buffer, uint32_t& length) override {
    if (body.size() > length)
      throw p2p_cmd_exception_insufficient_write();
    body.copy(buffer, body.size());
    length = static_cast<uint32_t>(body.size());
    return true;
  }
  bool decode_body(const char* buffer, uint32_t length) override {
    body.assign(buffer, length);
    return true;
  }
  uint32_t body_length() override { return static_cast<uint32_t>(body.size()); }
  ssr_command* create_reply() override {
    return new text_reply(static_cast<uint8_t>(number() + 100));
  }
};

// The whole frame of `command` in a buffer of the transport's size.
inline std::string encode_frame(ssr_command& command) {
  std::string buffer(2 * command.cmd_size() + 42, '\0');
  uint32_t length = static_cast<uint32_t>(buffer.size());
  command.encode(buffer.data(), length);
  buffer.resize(length);
  return buffer;
}

// The four bytes of `v`, most significant first.
inline std::string be32(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

}  // namespace protocol_test

}  // namespace engine
