/*
 * Keeps four tuning numbers of the datagram channel in atomics that start at their defaults, so
 * the readers have usable values before a load. The load takes each number from the settings
 * reader in turn, and the readers return the current one without a lock. The receive buffer's size
 * is worked out from the packet length at each call.
 */
#include "common/udp_channel/udp_setting.h"

#include <algorithm>
#include <atomic>

#include "common/dll_factory/setting.h"

namespace frame_client {

namespace {

constexpr char kSection[] = "peer_download";

struct value {
  const char* key;
  uint32_t fallback;
  std::atomic<uint32_t> current;
};

value s_send_recv_space{"P2P_DEFAULT_SEND_RECV_SPACE", 65536, 65536};
value s_data_packet_length{"P2P_DEFAULT_DATA_PACKET_LENGTH", 1024, 1024};
value s_recv_each_time{"UDP_SOCKET_PORTAL_RECV_PACKET_NUM_EACH_TIME", 100, 100};
value s_send_each_time{"UDP_SOCKET_PORTAL_SEND_PACKET_NUM_EACH_TIME", 5000,
                       5000};

}  // namespace

void load_p2p_traversal_config() {
  dll_factory::setting* reader = dll_factory::setting::GetInstance();
  for (value* v : {&s_send_recv_space, &s_data_packet_length, &s_recv_each_time,
                   &s_send_each_time}) {
    v->current =
        reader ? reader->GetNumber(kSection, v->key, v->fallback) : v->fallback;
  }
}

uint32_t p2p_default_send_recv_space() {
  return s_send_recv_space.current;
}
uint32_t p2p_default_data_packet_length() {
  return s_data_packet_length.current;
}
uint32_t udp_socket_portal_recv_packet_num_each_time() {
  return s_recv_each_time.current;
}
uint32_t udp_socket_portal_send_packet_num_each_time() {
  return s_send_each_time.current;
}

uint32_t udp_receive_buffer_size() {
  // Multiplied in 64 bits so that a huge setting cannot wrap round before the cap: 1024 gives
  // 8192, 10000 gives 65536.
  const uint64_t size = uint64_t{p2p_default_data_packet_length()} * 8;
  return static_cast<uint32_t>(std::min<uint64_t>(size, 65536));
}

}  // namespace frame_client
