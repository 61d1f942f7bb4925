// The LAN commands that machines of one account exchange by UDP to find each
// other and the blocks they hold. A command is one datagram: a 19-byte header
// and a body, every integer in network byte order, every string a 32-bit
// length and its bytes.
//
//   offset  bytes  field
//   0       1      head_flag            1
//   1       1      command_type         1 keepalive, 2 search, 102 answer
//   2       1      reserved             0
//   3       4      product_release_id   setting "product_release_id" ("env")
//   7       8      user_id              this process's LAN user id
//   15      4      body_length
//
// head_flag 1 keeps the first word's top three bits 0, so the UDP channel
// never takes a LAN command for a scrambled datagram; byte 1 reaches the
// receiver as the type.
//
// Encoding and decoding raise p2p_cmd_exception (common/cmd_stream.h) or, for
// a string longer than the bytes left, std::runtime_error; they never read or
// write outside the caller's buffer.
//
// Thread-safety: a command object belongs to the thread that builds or reads
// it; the process-wide user id may be set and read from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/cmd/cmd.h"

namespace engine {

// The user id every LAN command this process encodes carries in its header.
void set_lan_sync_user_id(uint64_t user_id);
uint64_t lan_sync_user_id();

class lan_sync_cmd : public cmd {
 public:
  static constexpr uint32_t kHeaderSize = 19;
  enum : uint8_t {
    type_keepalive = 1,
    type_search = 2,
    type_search_resp = 102,
  };

  // The datagram's length: the header and the body length of the last
  // encode or decode.
  uint32_t cmd_size() override;
  uint32_t total_size() { return cmd_size(); }
  // Zeroes the `length` bytes of the buffer, writes header and body, and sets
  // `length` to the datagram's length. Throws when fewer than 19 bytes are
  // given ("encode len err!") or the body does not fit.
  bool encode(char* buffer, uint32_t& length) override;
  // Reads one whole datagram of this command's type. Throws for fewer than
  // 19 bytes ("decode buff size error!"), another type ("cmd name is not
  // match!"), a length other than 19 + body_length ("len not enough!") or a
  // malformed body.
  bool decode(const char* buffer, uint32_t length) override;
  void encode_string(std::string& out) override;

  // Resets the header and sets the command's name, type and empty body.
  virtual void set_name() = 0;

  const std::string& name() const { return name_; }
  uint8_t head_flag() const { return head_flag_; }
  uint8_t command_type() const { return command_type_; }
  uint32_t product_release_id() const { return product_release_id_; }
  uint64_t user_id() const { return user_id_; }

 protected:
  lan_sync_cmd() = default;
  // Header defaults: head_flag 1, reserved 0, body_length 0, the product
  // release id from the settings and the process's user id.
  void reset();

  std::string name_;
  uint8_t head_flag_ = 1;
  uint8_t command_type_ = 0;
  uint8_t reserved_ = 0;
  uint32_t product_release_id_ = 0;
  uint64_t user_id_ = 0;
  uint32_t body_length_ = 0;
};

// "lan_sync_keepalive": the periodic presence datagram.
class lan_sync_keepalive : public lan_sync_cmd {
 public:
  lan_sync_keepalive() { set_name(); }
  void set_name() override;
  bool encode_body(char* buffer, uint32_t& length) override;
  bool decode_body(const char* buffer, uint32_t length) override;
  uint32_t body_length() override;  // 8 + text length

  uint16_t udp_port = 0;   // the sender's bound UDP port
  uint16_t http_port = 0;  // the sender's block server port; 0 when none
  std::string user_id_text;
};

// "lan_sync_seach": a block search, multicast to every machine of the
// account. The answer goes to the searcher's address at `udp_port`.
class lan_sync_search : public lan_sync_cmd {
 public:
  lan_sync_search() { set_name(); }
  void set_name() override;
  bool encode_body(char* buffer, uint32_t& length) override;
  bool decode_body(const char* buffer, uint32_t length) override;
  uint32_t body_length() override;  // 22 + content id length

  uint16_t udp_port = 0;
  std::string content_id;  // 40 lower-case hex digits
  uint64_t reserved_id = 0;
  uint64_t nsid = 0;
};

// "lan_sync_seach_resp": the answer to another machine's block search.
class lan_sync_search_resp : public lan_sync_cmd {
 public:
  lan_sync_search_resp() { set_name(); }
  void set_name() override;
  bool encode_body(char* buffer, uint32_t& length) override;
  bool decode_body(const char* buffer, uint32_t length) override;
  uint32_t body_length() override;  // 6 + content id length

  uint16_t http_port = 0;
  std::string content_id;
};

}  // namespace engine
