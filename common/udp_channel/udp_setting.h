// The settings that size the UDP datagram channel (section "peer_download"),
// read once when the plugin starts and kept as process-wide values.
//
//   key                                            default  use
//   "P2P_DEFAULT_SEND_RECV_SPACE"                  65536    socket buffers
//   "P2P_DEFAULT_DATA_PACKET_LENGTH"               1024     receive buffer / 8
//   "UDP_SOCKET_PORTAL_RECV_PACKET_NUM_EACH_TIME"  100      receives per pass
//   "UDP_SOCKET_PORTAL_SEND_PACKET_NUM_EACH_TIME"  5000     sends per pass
//
// Each is read as a 64-bit setting of which the low 32 bits count; a value
// that cannot be read keeps its default. Until the load runs, the defaults
// hold.
//
// Thread-safety: load_p2p_traversal_config() runs on the plugin's start
// thread; the readers may be called from any thread.
#pragma once

#include <cstdint>

namespace frame_client {

// Reads the four keys through the plugin's settings reader (the defaults when
// the plugin has none).
void load_p2p_traversal_config();

uint32_t p2p_default_send_recv_space();
uint32_t p2p_default_data_packet_length();
uint32_t udp_socket_portal_recv_packet_num_each_time();
uint32_t udp_socket_portal_send_packet_num_each_time();

// The UDP receive buffer's size: eight data packets, but never more than the
// largest IPv4 datagram's payload could need (65536), however large the
// setting.
uint32_t udp_receive_buffer_size();

}  // namespace frame_client
