/*
 * Turns fields into big-endian bytes and back, and holds the time, path and text conversions that
 * go with them. The writers split a wide number into halves down to single bytes; the readers take
 * a raw word from the shared cmd_stream and swap it to host order, so reads must follow the order
 * of the writes. sync_request runs write_fields into a fresh wire_out both to measure a body and
 * to encode it.
 */
#include "engine/protocol/sync_wire.h"

#include <limits>

#include "common/cmd/cmd_stream.h"
#include "common/utils/net_convert.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace engine {

void wire_out::u16(uint16_t v) {
  u8(static_cast<uint8_t>(v >> 8));
  u8(static_cast<uint8_t>(v));
}

void wire_out::u32(uint32_t v) {
  u16(static_cast<uint16_t>(v >> 16));
  u16(static_cast<uint16_t>(v));
}

void wire_out::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v >> 32));
  u32(static_cast<uint32_t>(v));
}

void wire_out::str(std::string_view text) {
  u32(static_cast<uint32_t>(text.size()));
  bytes.append(text);
}

uint8_t wire_in::u8() {
  return s_.read_u8();
}

uint16_t wire_in::u16() {
  return ntohs(s_.read_u16());
}

uint32_t wire_in::u32() {
  return ntohl(s_.read_u32());
}

uint64_t wire_in::u64() {
  return ntoh64(s_.read_u64());
}

std::string wire_in::str() {
  std::string out;
  s_.read_string_net(out);
  return out;
}

std::string_view wire_in::str_view() {
  return s_.read_string_view_net();
}

int64_t wire_seconds_to_filetime(uint64_t seconds) {
  if (seconds == 0)
    return 0;
  // The largest count whose result still fits, 9211727563254; checking it first keeps the
  // multiplication and addition below from overflowing. One second becomes 11644473601000000.
  constexpr uint64_t kMax =
      (std::numeric_limits<int64_t>::max() - kFiletimeUnixOffset) / 1000000;
  if (seconds > kMax)
    return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(seconds) * 1000000 + kFiletimeUnixOffset;
}

uint64_t filetime_to_wire_seconds(int64_t filetime) {
  if (filetime <= kFiletimeUnixOffset)
    return 0;
  return static_cast<uint64_t>((filetime - kFiletimeUnixOffset) / 1000000);
}

bool valid_server_path(std::string_view path) {
  if (path.empty())
    return false;
  if (path.front() == '/')
    path.remove_prefix(1);
  if (path.empty())
    return true;
  // Checks one component per turn. A trailing slash leaves an empty last component, so "a/" fails,
  // as do "a//b" and "//".
  size_t start = 0;
  while (true) {
    size_t end = path.find('/', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == ".." ||
        part.find('\0') != std::string_view::npos ||
        part.find('\\') != std::string_view::npos)
      return false;
    if (end == std::string_view::npos)
      return true;
    start = end + 1;
  }
}

std::string utf8_to_system_text(std::string_view text) {
  std::string out;
  // Text that can't be converted is returned as the UTF-8 it came in, so callers get no sign of
  // the failure.
  if (platform::utf16_to_code_page(platform::ansi_code_page(),
                                   platform::utf8_to_utf16(text), &out) != 0)
    return std::string(text);
  return out;
}

bool sync_request::encode_body(char* buffer, uint32_t& length) {
  wire_out out;
  write_fields(out);
  // length holds the buffer's capacity on entry and the bytes written on return. The check comes
  // before the copy, so a short buffer is left untouched.
  if (out.bytes.size() > length)
    throw p2p_cmd_exception_insufficient_write();
  out.bytes.copy(buffer, out.bytes.size());
  length = static_cast<uint32_t>(out.bytes.size());
  return true;
}

uint32_t sync_request::body_length() {
  wire_out out;
  write_fields(out);
  return static_cast<uint32_t>(out.bytes.size());
}

}  // namespace engine
