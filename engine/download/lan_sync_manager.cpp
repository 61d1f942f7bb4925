/*
 * Turns a stored identity and block-server port into LAN datagrams and passes them to the UDP
 * channel. Both senders work alike: fill a command, encode it into a stack buffer, then hand over
 * the encoded bytes. The identity and the port should be set before the first keepalive, which
 * otherwise announces 0 for both.
 */
#include "engine/download/lan_sync_manager.h"

#include "common/com_utility/setting_view.h"
#include "common/utils/number_convert.h"
#include "engine/download/lan_setting_reader.h"
#include "engine/download/lan_sync_cmd.h"

namespace engine {

lan_sync_manager::lan_sync_manager() : transmitter_(nullptr) {}

lan_sync_manager::~lan_sync_manager() {
  // Stopping here, in the destructor's body, ends the channel while the other members still exist.
  transmitter_.stop();
}

frame_client::udp_start_settings lan_sync_manager::read_multicast_settings() {
  frame_client::udp_start_settings s;
  s.peer_address = lan_setting_reader::get_string(
      setting_name::kPlexa, "multicast_host", "237.0.0.7");
  // The cast keeps the low 16 bits of the 32-bit setting: 17077 passes unchanged, 65536 would
  // become 0.
  s.peer_port = static_cast<uint16_t>(lan_setting_reader::get_number(
      setting_name::kPlexa, "multicast_group_port", 17077));
  s.local_port = static_cast<uint16_t>(lan_setting_reader::get_number(
      setting_name::kPlexa, "multicast_bind_port", 17077));
  s.mode = frame_client::udp_socket::mode_multicast;
  return s;
}

void lan_sync_manager::set_user_id(uint64_t user_id) {
  user_id_ = user_id;
  set_lan_sync_user_id(user_id);
}

void lan_sync_manager::set_http_port(uint16_t port) {
  http_port_ = port;
}

void lan_sync_manager::send_keepalive() {
  try {
    lan_sync_keepalive keepalive;
    keepalive.udp_port = transmitter_.local_port();
    keepalive.http_port = http_port_;
    keepalive.user_id_text = uint64_to_string(user_id_);
    char buffer[kDatagramBufferSize];
    uint32_t length = sizeof(buffer);
    keepalive.encode(buffer, length);
    // The length sent is the command's own size, so the unused rest of the buffer stays out of the
    // datagram.
    transmitter_.send_to_peer(buffer, keepalive.total_size(), 0);
  } catch (...) {
    // Not built or not encoded: nothing goes out.
  }
}

void lan_sync_manager::send_search_resp(const std::string& content_id,
                                        const std::string& address,
                                        uint16_t port) {
  try {
    lan_sync_search_resp answer;
    answer.http_port = http_port_;
    answer.content_id = content_id;
    char buffer[kDatagramBufferSize];
    uint32_t length = sizeof(buffer);
    answer.encode(buffer, length);
    transmitter_.send_to(address, port, buffer, answer.total_size(), 0);
  } catch (...) {
    // Not built or not encoded: nothing goes out.
  }
}

}  // namespace engine
