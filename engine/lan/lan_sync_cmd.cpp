/*
 * Turns LAN commands into datagrams and back. The base class owns the header and calls the derived
 * class's encode_body() or decode_body() for the rest, while body_length() tells encode_string()
 * how large a buffer to make. A command is ready after construction, because each constructor runs
 * set_name(); calling set_name() again clears it for reuse.
 */
#include "engine/lan/lan_sync_cmd.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include "common/cmd/cmd_stream.h"
#include "common/dll_factory/setting.h"
#include "common/utils/net_convert.h"

namespace engine {

namespace {

// Atomic because one thread may set the id while another builds a command; reset() copies it, so a
// command keeps the id it was built with.
std::atomic<uint64_t> s_user_id{0};

}  // namespace

void set_lan_sync_user_id(uint64_t user_id) {
  s_user_id = user_id;
}

uint64_t lan_sync_user_id() {
  return s_user_id;
}

void lan_sync_cmd::reset() {
  head_flag_ = 1;
  command_type_ = 0;
  reserved_ = 0;
  dll_factory::setting* reader = dll_factory::setting::GetInstance();
  product_release_id_ = reader ? reader->GetProductReleaseId() : 0;
  user_id_ = lan_sync_user_id();
  body_length_ = 0;
}

// Right only after an encode or decode: before that body_length_ is 0 and the result is 19,
// whatever the fields hold.
uint32_t lan_sync_cmd::cmd_size() {
  return kHeaderSize + body_length_;
}

bool lan_sync_cmd::encode(char* buffer, uint32_t& length) {
  if (length < kHeaderSize)
    throw p2p_cmd_exception_protocol_err("encode len err!");
  std::memset(buffer, 0, length);
  cmd_stream out(static_cast<void*>(buffer), length);
  out.write_u8(head_flag_);
  out.write_u8(command_type_);
  out.write_u8(reserved_);
  out.write_u32(htonl(product_release_id_));
  out.write_u64(hton64(user_id_));
  // This length is provisional, the whole room left in the buffer. The real one is known only
  // after encode_body() has run, and is then written over it.
  out.write_u32(htonl(length - kHeaderSize));
  uint32_t body = length - kHeaderSize;
  encode_body(buffer + kHeaderSize, body);
  body_length_ = body;
  const uint32_t field = htonl(body);
  // Offset 15 is where body_length starts: 1 + 1 + 1 + 4 + 8 bytes come before it. memcpy is used
  // because that address need not be aligned for a 32-bit store.
  std::memcpy(buffer + 15, &field, sizeof(field));
  length = kHeaderSize + body;
  return true;
}

// A throw leaves the fields read so far overwritten, so a command whose decode failed must not be
// used as if it held a datagram.
bool lan_sync_cmd::decode(const char* buffer, uint32_t length) {
  if (length < kHeaderSize)
    throw p2p_cmd_exception_protocol_err("decode buff size error!");
  cmd_stream in(static_cast<const void*>(buffer), length);
  head_flag_ = in.read_u8();
  const uint8_t type = in.read_u8();
  // Compared before anything is stored, so command_type_ keeps the value that set_name() gave it.
  if (type != command_type_)
    throw p2p_cmd_exception_protocol_err("cmd name is not match!");
  reserved_ = in.read_u8();
  product_release_id_ = ntohl(in.read_u32());
  user_id_ = ntoh64(in.read_u64());
  const uint32_t body = ntohl(in.read_u32());
  // The datagram must match exactly: with a body_length of 30 it has to be 49 bytes, and both 48
  // and 50 are refused.
  if (body != length - kHeaderSize)
    throw p2p_cmd_exception_protocol_err("len not enough!");
  body_length_ = body;
  // A body with bytes its fields do not account for is as malformed as a
  // short one: the sender does not speak this format.
  if (!decode_body(buffer + kHeaderSize, body))
    throw p2p_cmd_exception_protocol_err("len not enough!");
  return true;
}

void lan_sync_cmd::encode_string(std::string& out) {
  out.assign(kHeaderSize + body_length(), '\0');
  uint32_t length = static_cast<uint32_t>(out.size());
  encode(out.data(), length);
  out.resize(length);
}

// reset() has to come first, since it sets command_type_ back to 0.
void lan_sync_keepalive::set_name() {
  reset();
  name_ = "lan_sync_keepalive";
  command_type_ = type_keepalive;
  udp_port = 0;
  http_port = 0;
  user_id_text.clear();
}

bool lan_sync_keepalive::encode_body(char* buffer, uint32_t& length) {
  cmd_stream out(static_cast<void*>(buffer), length);
  out.write_u16(htons(udp_port));
  out.write_u16(htons(http_port));
  out.write_string_net(user_id_text);
  length = out.bytes_written();
  return true;
}

bool lan_sync_keepalive::decode_body(const char* buffer, uint32_t length) {
  cmd_stream in(static_cast<const void*>(buffer), length);
  udp_port = ntohs(in.read_u16());
  http_port = ntohs(in.read_u16());
  in.read_string_net(user_id_text);
  return in.bytes_remaining() == 0;
}

// 2 + 2 bytes of ports and 4 of string length make 8; with an empty text the datagram is 27 bytes.
// This must change together with encode_body().
uint32_t lan_sync_keepalive::body_length() {
  return 8 + static_cast<uint32_t>(user_id_text.size());
}

void lan_sync_search::set_name() {
  reset();
  name_ = "lan_sync_seach";
  command_type_ = type_search;
  udp_port = 0;
  content_id.clear();
  reserved_id = 0;
  nsid = 0;
}

bool lan_sync_search::encode_body(char* buffer, uint32_t& length) {
  cmd_stream out(static_cast<void*>(buffer), length);
  out.write_u16(htons(udp_port));
  out.write_string_net(content_id);
  out.write_u64(hton64(reserved_id));
  out.write_u64(hton64(nsid));
  length = out.bytes_written();
  return true;
}

bool lan_sync_search::decode_body(const char* buffer, uint32_t length) {
  cmd_stream in(static_cast<const void*>(buffer), length);
  udp_port = ntohs(in.read_u16());
  in.read_string_net(content_id);
  reserved_id = ntoh64(in.read_u64());
  nsid = ntoh64(in.read_u64());
  return in.bytes_remaining() == 0;
}

// 2 for the port, 4 for the string length and 8 + 8 for the two ids make 22. A 40-digit content id
// gives a body of 62 and a datagram of 81 bytes.
uint32_t lan_sync_search::body_length() {
  return 22 + static_cast<uint32_t>(content_id.size());
}

void lan_sync_search_resp::set_name() {
  reset();
  name_ = "lan_sync_seach_resp";
  command_type_ = type_search_resp;
  http_port = 0;
  content_id.clear();
}

bool lan_sync_search_resp::encode_body(char* buffer, uint32_t& length) {
  cmd_stream out(static_cast<void*>(buffer), length);
  out.write_u16(htons(http_port));
  out.write_string_net(content_id);
  length = out.bytes_written();
  return true;
}

bool lan_sync_search_resp::decode_body(const char* buffer, uint32_t length) {
  cmd_stream in(static_cast<const void*>(buffer), length);
  http_port = ntohs(in.read_u16());
  in.read_string_net(content_id);
  return in.bytes_remaining() == 0;
}

// 2 for the port and 4 for the string length; a 40-digit content id gives 46, so 65 bytes with the
// header.
uint32_t lan_sync_search_resp::body_length() {
  return 6 + static_cast<uint32_t>(content_id.size());
}

}  // namespace engine
