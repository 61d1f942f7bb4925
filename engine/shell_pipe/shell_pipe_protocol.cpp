/*
 * Turns a request message into a shell_pipe_request and builds the reply and request messages.
 * Decoding starts from a malformed request and changes the kind as the bytes prove valid, with
 * each path going through read_path. The encoders append single bytes by way of put_u32 and
 * put_utf16, so the layout does not depend on the host's byte order.
 */
#include "engine/shell_pipe/shell_pipe_protocol.h"

namespace engine {

namespace {

uint32_t read_u32(const uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_u32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_utf16(std::vector<uint8_t>* out, const std::u16string& text) {
  // The length counts bytes, not units: "ab" is written as 4, then 61 00 62 00 in hex.
  put_u32(out, static_cast<uint32_t>(text.size() * 2));
  for (char16_t c : text) {
    out->push_back(static_cast<uint8_t>(c));
    out->push_back(static_cast<uint8_t>(c >> 8));
  }
}

// The path that follows a 32-bit length at `at`; false unless the length
// is positive, even and within the message, and the path holds no NUL.
bool read_path(const uint8_t* data,
               size_t size,
               size_t at,
               std::u16string* out) {
  // This check also keeps size - at below from wrapping around once at has moved past the length.
  if (size < at + 4)
    return false;
  const uint32_t length = read_u32(data + at);
  at += 4;
  // In a 9-byte message with at = 1, four bytes are left after the length, so 2 and 4 pass. Bytes
  // after the path are ignored.
  if (length == 0 || length % 2 != 0 || length > size - at)
    return false;
  out->resize(length / 2);
  for (size_t i = 0; i < out->size(); ++i) {
    const char16_t c =
        static_cast<char16_t>(data[at + 2 * i] | data[at + 2 * i + 1] << 8);
    // The units read so far stay in out, which is why the decoder clears the path on failure.
    if (c == 0)
      return false;
    (*out)[i] = c;
  }
  return true;
}

}  // namespace

shell_pipe_request decode_shell_request(const uint8_t* data, size_t size) {
  shell_pipe_request r;
  if (size == 0 || size > kShellPipeMessageMax)
    return r;
  switch (data[0]) {
    case shell_request_path_state:
      if (read_path(data, size, 1, &r.path))
        r.kind = shell_pipe_request::path_state;
      else
        r.path.clear();
      break;
    case shell_request_sync_root:
      r.kind = shell_pipe_request::sync_root;
      break;
    case shell_request_account:
      r.kind = shell_pipe_request::account;
      break;
    case shell_request_no_op:
      r.kind = shell_pipe_request::no_op;
      break;
    case shell_request_command:
      // Set first, so that a lone opcode byte or a bad path ends as bad_menu_command and not as
      // malformed, which would call for the error reply.
      r.kind = shell_pipe_request::bad_menu_command;
      if (size >= 2) {
        r.command = data[1];
        if (read_path(data, size, 2, &r.path))
          r.kind = shell_pipe_request::menu_command;
        else
          r.path.clear();
      }
      break;
    default:
      break;
  }
  return r;
}

std::vector<uint8_t> encode_path_state_reply(uint32_t state) {
  std::vector<uint8_t> out{shell_request_path_state};
  put_u32(&out, state);
  return out;
}

std::vector<uint8_t> encode_sync_root_reply(const std::u16string& root) {
  std::vector<uint8_t> out{shell_request_sync_root};
  put_utf16(&out, root);
  return out;
}

std::vector<uint8_t> encode_account_reply(uint64_t user_id,
                                          const std::string& login_text) {
  std::vector<uint8_t> out{kShellReplyAccount};
  put_u32(&out, static_cast<uint32_t>(user_id));
  put_u32(&out, static_cast<uint32_t>(user_id >> 32));
  put_u32(&out, static_cast<uint32_t>(login_text.size()));
  out.insert(out.end(), login_text.begin(), login_text.end());
  return out;
}

std::vector<uint8_t> encode_web_host_reply(const std::u16string& host) {
  std::vector<uint8_t> out{shell_request_command, shell_command_share_folder};
  put_utf16(&out, host);
  return out;
}

std::vector<uint8_t> encode_error_reply() {
  return {kShellReplyError};
}

// Nothing is checked here: an empty path is written with length 0, which decode_shell_request
// refuses.
std::vector<uint8_t> encode_path_request(uint8_t opcode,
                                         const std::u16string& path) {
  std::vector<uint8_t> out{opcode};
  put_utf16(&out, path);
  return out;
}

std::vector<uint8_t> encode_command_request(uint8_t command,
                                            const std::u16string& path) {
  std::vector<uint8_t> out{shell_request_command, command};
  put_utf16(&out, path);
  return out;
}

}  // namespace engine
